// The UI framework's classes as scripts see them.
#include "ui/UILua.h"

#include <lua.hpp>

#include "lua/bind/Bind.h"
#include "platform/ui/UIText.h"
#include "ui/CustomImageLoader.h"
#include "ui/EmojiMgr.h"
#include "ui/UIAniCurveModel.h"
#include "ui/UIController.h"
#include "ui/UIHostCallback.h"
#include "ui/UIUtils.h"

namespace keel {

namespace {

using lua::Class;
using lua::LuaFunction;
using lua::LuaValue;
using lua::LuaValues;

// callback(): runs the host's function; its error becomes a Lua error once the C++ frames are gone.
bool InvokeHost(lua_State* L) {
    // No C++ exception may pass through the Lua C API, so both handlers turn one into a message on
    // the Lua stack and the function answers false.
    try {
        // For a call metamethod, Lua puts the called object itself at index 1; further arguments
        // from the script are ignored. A null box or an empty function counts as success and does
        // nothing.
        auto* cb = static_cast<UIHostCallback*>(lua::CastBox(L, 1, &lua::ClassOf<UIHostCallback>()));
        if (cb && cb->fn) cb->fn();
        return true;
    } catch (const std::exception& e) {
        // Lua makes its own copy of the text, so the message stays valid after the exception
        // object is destroyed at the end of the handler.
        lua_pushstring(L, e.what());
    } catch (...) {
        // Reached by thrown values that do not derive from std::exception and so carry no text to
        // pass on.
        lua_pushstring(L, "unknown error in a host callback");
    }
    // False promises the caller that the error message is on top of the stack, which is where
    // lua_error looks for it.
    return false;
}

// Split from InvokeHost because lua_error does not return and, in a Lua built as C, jumps out
// without running destructors. By this point the handlers have finished and this frame holds
// nothing that needs destroying. Keep objects with destructors out of this function.
int CallHost(lua_State* L) {
    if (!InvokeHost(L)) return lua_error(L);
    // Zero is the number of results, so the script's call yields no value even when the host
    // function has run.
    return 0;
}

}  // namespace

void DescribeUILua() {
    // The toolkit's classes come first because the windows and loaders below name them as bases.
    // UIObjectValue also depends on this order: it searches the described classes from the last to
    // the first and takes the first match as the most derived, so a base described after its
    // subclass would hide it.
    DescribeToolkitLua();
    KEEL_LUA_ONCE({
        Class<UIHostCallback>("UIHostCallback", "A host function a script calls like a Lua function.")
            .Meta("__call", CallHost)
            .Method("Invoke", [](UIHostCallback& c) {
                // An empty function is ignored here just as in the call form, so a script may use
                // either form without checking the callback first.
                if (c.fn) c.fn();
            }, "", "Calls it");

        Class<UIController>("UIController", "A window whose hooks run in a Lua instance (module UI/<package>/<name>).")
            .Base<UIWindow>()
            .Static("New", "pkgName, uiName, isFull, isAdapter",
                    "A window of the package component; isAdapter (default true) narrows it by the safe area",
                    [](std::string pkg, std::string name, bool isFull) { return UIController::New(std::move(pkg), std::move(name), isFull); },
                    [](std::string pkg, std::string name, bool isFull, bool isAdapter) {
                        // Two overloads are needed because a default argument is not part of what
                        // a callable exposes. With three arguments New applies its own default of
                        // true for isAdapter; with four the script's value is passed on.
                        return UIController::New(std::move(pkg), std::move(name), isFull, isAdapter);
                    })
            .Method("SetArgs", [](UIController& w, std::optional<std::vector<LuaValue>> args) {
                // A missing list becomes a null pointer, which SetArgs answers with
                // NullReferenceError, while an empty list is valid and leaves just the instance as
                // argument. The pointer refers to this lambda's own parameter, which is enough
                // because SetArgs copies the values before it returns.
                w.SetArgs(args ? &*args : nullptr);
            }, "args", "The arguments of DoOpenAnim and OnOpen after the instance")
            .Property("pkgName", &UIController::pkgName, nullptr, "UI package name")
            .Property("uiName", &UIController::uiName, nullptr, "Component name in the package")
            .Property("isFull", &UIController::isFull, nullptr, "Made full-screen after initialisation")
            .Property("isAdapter", &UIController::isAdapter, nullptr, "Narrowed by the safe-area inset")
            .Property("luaTable", &UIController::luaTable, nullptr, "The Lua instance")
            .Property("key", [](UIController& w) { return w.key; }, [](UIController& w, std::string k) { w.key = std::move(k); },
                      "Script-defined window key")
            .Property("uiType", [](UIController& w) { return w.uiType; }, [](UIController& w, int t) { w.uiType = t; },
                      "Script-defined window type");

        Class<UIMgr>("UIMgr", "The alert box, which the scripts implement through tmp.")
            .StaticProperty("Ins", [] { return &UIMgr::Ins(); }, nullptr, "The singleton")
            .Property("tmp", [](UIMgr& m) { return m.tmp; }, [](UIMgr& m, LuaFunction f) { m.tmp = std::move(f); },
                      "function(descTxt, extraTxt, cb) that shows the alert")
            .Method("OpenAlert", [](UIMgr& m, const std::string& d, const std::string& e, const LuaValue& cb) { m.OpenAlert(d, e, cb); },
                    "descTxt, extraTxt, cb", "Calls tmp with the three values");

        Class<UIUtils>("UIUtils", "Safe area, UI packages, fonts, the log console, quit and Lua-defined components.")
            .Static("GetSafeAreaX", &UIUtils::GetSafeAreaX, "", "Left safe inset in UI units")
            .Static("GetSafeAreaWidth", &UIUtils::GetSafeAreaWidth, "", "Safe width in UI units")
            .Static("AddPackage", &UIUtils::AddPackage, "descABName, resABName, refName", "Loads the bundles and registers the package")
            .Static("RemovePackage", &UIUtils::RemovePackage, "pkgName, descName, resName, isDisposeAB",
                    "Removes the package, unloading its bundles when asked")
            .Static("ReplaceFont", &UIUtils::ReplaceFont, "oldname, newname", "The font oldname becomes the system font newname")
            .Static("StartLogConsole", &UIUtils::StartLogConsole, "", "Captures log lines")
            .Static("GetConsole", [] {
                // GetConsole returns a fresh copy at each call, so it is kept in a local: both
                // iterators below must come from the same list.
                const std::list<std::string> l = UIUtils::GetConsole();
                // The list is copied into a vector in the same order, so the newest line stays at
                // the front.
                return std::vector<std::string>(l.begin(), l.end());
            }, "", "The captured lines, newest first")
            .Static("QuitGame", &UIUtils::QuitGame, "", "Quits the application")
            .Static("SetExtension", &UIUtils::SetExtension, "url, baseType, table",
                    "Builds the package item url as baseType with the peer table.Extend(component) returns");

        Class<ChatViewAdaptMobileKeyBoard>("ChatViewAdaptMobileKeyBoard", "The soft keyboard's height for chat views.")
            .StaticProperty("RESOULUTION_HEIGHT", [] { return ChatViewAdaptMobileKeyBoard::RESOULUTION_HEIGHT(); },
                            [](float h) { ChatViewAdaptMobileKeyBoard::RESOULUTION_HEIGHT() = h; }, "Design height (1334)")
            .Static("GetKeyBoardHeight", &ChatViewAdaptMobileKeyBoard::GetKeyBoardHeight, "",
                    "Keyboard height in units of RESOULUTION_HEIGHT screen height")
            .Static("AndroidGetKeyboardHeight", &ChatViewAdaptMobileKeyBoard::AndroidGetKeyboardHeight, "", "Pixels, on Android")
            .Static("IOSGetKeyboardHeight", &ChatViewAdaptMobileKeyBoard::IOSGetKeyboardHeight, "", "Pixels, on iOS");

        Class<CustomImageLoader>("CustomImageLoader", "The loader that resolves external images through ResMgr.")
            .Base<UILoader>();

        Class<EmojiMgr>("EmojiMgr", "Emoji: code points shown as images of UI packages.")
            .Static("getInstance", [] { return EmojiMgr::Shared(); }, "", "The singleton")
            .Static("Clear", &EmojiMgr::Clear, "", "Forgets the singleton")
            .Method("GetEmoji", &EmojiMgr::GetEmoji, "", "The registry")
            .Method("AddEmoji", [](EmojiMgr& m, std::int64_t key, std::string pkg, std::string res) {
                // The key arrives as a 64-bit integer so that the range can be checked before
                // narrowing. Otherwise 4294967297 would wrap to 1 and register the wrong
                // character. The limit is the last Unicode code point: 128512 (1F600 in
                // hexadecimal) passes, 1114112 is refused.
                if (key < 0 || key > 0x10FFFF) throw ArgumentError("AddEmoji: " + std::to_string(key) + " is not a code point.");
                // The cast loses nothing, since the check above has limited the key to 21 bits.
                m.AddEmoji(static_cast<std::uint32_t>(key), pkg, res);
            }, "key, pkgName, resName", "Registers the image named by the key's hexadecimal digits")
            .Method("TextInputAddEmoji", &EmojiMgr::TextInputAddEmoji, "input, resName", "Replaces the input's selection by the emoji")
            .Method("GetEmojiByResName", [](EmojiMgr&, const std::string& r) { return EmojiMgr::GetEmojiByResName(r); }, "resName",
                    "The character of a hexadecimal code point")
            .Method("EmojiTo16String", [](EmojiMgr&, const std::string& t) { return EmojiMgr::EmojiTo16String(t); }, "text",
                    "The first code point in lower-case hexadecimal")
            .Property("UbbParser", [](EmojiMgr& m) { return std::shared_ptr<UBBParser>(m.shared_from_this(), &m.UbbParser); },
                      nullptr, "The UBB markup parser");

        Class<UIAniCurve>("UIAniCurve", "A named animation curve.")
            .Property("curveName", [](UIAniCurve& c) { return c.curveName; }, nullptr, "Its name")
            .Property("curve", [](UIAniCurve& c) { return &c.curve; }, nullptr, "The curve")
            .Method("Evaluate", &UIAniCurve::Evaluate, "time", "The curve at a time");

        Class<UIAniCurveModel>("UIAniCurveModel", "The UI animation curves (data asset UIAniCurve/UIAniCurveModel).")
            .StaticProperty("Instance", [] { return &UIAniCurveModel::Instance(); }, nullptr, "The curve set")
            .StaticProperty("path", [] { return UIAniCurveModel::path; }, nullptr, "The project folder of curve files")
            .Property("name", [](UIAniCurveModel& m) { return m.name; }, nullptr, "Its name")
            .Property("curveIndex", &UIAniCurveModel::curveIndex, &UIAniCurveModel::SetCurveIndex, "Index kept for the scripts")
            .Property("curveList", [](UIAniCurveModel& m) {
                // The result is a new vector of pointers into the model's own curves. Adding to or
                // removing from the result leaves the model as it is, but the pointers hold only
                // while the model's vector is not resized or replaced.
                std::vector<UIAniCurve*> out;
                // The loop variable has to be a reference: with a copy, the stored address would
                // be that of a temporary that ends with each pass.
                for (UIAniCurve& c : m.curveList()) out.push_back(&c);
                return out;
            }, nullptr, "The curves")
            .Method("GetCurve", &UIAniCurveModel::GetCurve, "name", "The curve of that name, or nil")
            .Method("DeleteCurveFile", &UIAniCurveModel::DeleteCurveFile, "name", "Deletes the curve's file; whether it existed")
            .Method("SaveObject", &UIAniCurveModel::SaveObject, "", "Nothing at run time");
    });
}

}  // namespace keel
