#pragma once
// UI services for the scripts: the horizontal safe area of the screen in UI units (with a
// correction table for notch phones that report no cut-out), UI packages from bundles, font
// replacement, an in-memory console of the latest log lines, quitting, and Lua-defined
// component kinds. ChatViewAdaptMobileKeyBoard scales the on-screen keyboard's height to a
// 1334-unit screen height.
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "lua/bind/LuaEnv.h"
#include "platform/Log.h"
#include "platform/Math.h"

namespace keel {

class UIUtils {
public:
    static constexpr int logMaxCount = 100;

    // The left safe inset in UI units, computed once and kept.
    static float GetSafeAreaX();
    // The safe width in UI units; computes the inset first when needed.
    static float GetSafeAreaWidth();

    // Loads the description and resource bundles (referrer refName) and registers the package
    // (from the description bundle alone when the resource bundle did not load).
    static void AddPackage(const std::string& descABName, const std::string& resABName, const std::string& refName);
    // Removes a registered package and, with isDisposeAB, unloads both bundles and the assets
    // that nothing uses any more.
    static void RemovePackage(const std::string& pkgName, const std::string& descName, const std::string& resName,
                              bool isDisposeAB);
    // Text that uses the font registered as oldname renders with the system font newname.
    static void ReplaceFont(const std::string& oldname, const std::string& newname);

    // Captures every log line from now on (each call subscribes once more).
    static void StartLogConsole();
    // The captured lines, newest first, at most logMaxCount.
    static std::list<std::string> GetConsole();
    static void QuitGame();

    // Registers, for the package item url, a creator that makes an object of the UI component
    // class baseType (a class of keel, or its name) and gives it the Lua peer table that
    // table.Extend(component) returns. The errors of a bad class (InvalidCastError) or a table
    // without "Extend" (NullReferenceError) are raised each time the item is built.
    static void SetExtension(const std::string& url, const lua::LuaValue& baseType, const lua::LuaTable& table);

    // The device table (order, model key, x) for phones that report no cut-out.
    static const std::vector<std::pair<std::string, float>>& MobileKeys();

private:
    friend class UIUtilsTestAccess;
    static Rect GetSpecialSafeArea();
    // Forgets the computed inset (tests change the screen between cases).
    static void ForgetSafeArea();
    static void HandleLog(const std::string& logString, const std::string& stackTrace, LogType type);
};

class ChatViewAdaptMobileKeyBoard {
public:
    // The design height onto which keyboard heights are scaled (1334).
    static float& RESOULUTION_HEIGHT();
    // The keyboard's height in units of RESOULUTION_HEIGHT screen height; 0 off Android and iOS.
    static float GetKeyBoardHeight();
    // Pixels, through the Java side: the screen height minus the player view's visible frame.
    // Errors of the Java bridge reach the caller.
    static int AndroidGetKeyboardHeight();
    // Pixels: the height of the engine's on-screen keyboard area.
    static float IOSGetKeyboardHeight();

    // The Java names the Android path uses besides the player class and its current activity
    // (JavaBridge::kPlayerClass): the activity's field that holds the engine's player view.
    static constexpr const char* kPlayerViewHolderField = "mPlayerView";
    static constexpr const char* kPlayerViewHolderClass = "com.keel.player.KeelPlayerView";
    static constexpr const char* kViewClass = "android.view.View";
    static constexpr const char* kRectClass = "android.graphics.Rect";
};

}  // namespace keel
