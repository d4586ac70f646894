// Screen adaptation: the safe-area inset with the notch table, the log console and the soft
// keyboard's height.
#include <gtest/gtest.h>

#include "UIFixture.h"
#include "platform/DeviceInfo.h"
#include "platform/JavaBridge.h"

namespace keel {
namespace {

using test::EngineTest;

// Exercises the helpers that fit the UI to a device by setting up simulated platform services and
// then reading the results through static functions. Screen, DeviceInfo, UIRoot and JavaBridge are
// primed through the current engine, so MakeEngine has to come before them whenever a case needs
// another platform. The safe-area inset is computed on a read and then kept, which makes the order
// of setting and reading part of what is tested. The console and keyboard cases work the same way:
// feed input first, then ask the helper.
class ScreenAdapt : public EngineTest {};

TEST_F(ScreenAdapt, TheInsetFollowsTheSafeAreaAndTheNotchTable) {
    struct Case {
        const char* name;
        PlatformKind platform;
        int w, h;
        Rect safeArea;  // width 0: the full screen
        const char* os;
        const char* model;
        // At 2, a 2668 x 1500 screen becomes 1334 x 750 design units, so an 80 pixel cut-out is an
        // inset of 40.
        float contentScale;  // design units per pixel is its inverse
        float x, width;      // expected, UI units
    };
    // The inset is taken off both sides, even when the cut-out is on one. The right-side case has
    // 80 pixels missing on the right, so x is 80 and the width 2000 - 2 * 80 = 1840. For the MI 8
    // rows the table gives 89, hence 2248 - 178 = 2070. On iOS a 44 pixel margin yields 29 on the
    // wide screen and 0 on the squarer one.
    const Case cases[] = {
        {"Android 8.1 MI 8 reporting no cut-out", PlatformKind::Android, 2248, 1080, {}, "Android OS 8.1.0 / API-27", "Xiaomi MI 8",
         1, 89, 2248 - 178},
        {"MI 8 SE matches MI 8 first", PlatformKind::Android, 2244, 1080, {}, "Android OS 8.0.0 / API-26", "MI 8 SE", 1, 89, 2244 - 178},
        {"the same phone on Android 9", PlatformKind::Android, 2248, 1080, {}, "Android OS 9 / API-28", "MI 8", 1, 0, 2248},
        {"the table wins over a full-height safe area", PlatformKind::Android, 2248, 1080, {60, 0, 2248 - 60, 1080},
         "Android OS 8.1.0 / API-27", "MI 8", 1, 89, 2248 - 178},
        {"a model the table lacks", PlatformKind::Android, 2248, 1080, {60, 0, 2248 - 60, 1080}, "Android OS 8.1.0 / API-27",
         "Pixel 2", 1, 60, 2248 - 120},
        {"a right-side cut-out", PlatformKind::Android, 2000, 1000, {0, 0, 2000 - 80, 1000}, "Android OS 10 / API-29", "x", 1, 80,
         2000 - 160},
        {"scaled to UI units", PlatformKind::Android, 2668, 1500, {0, 0, 2668 - 80, 1500}, "API-29", "x", 2, 40, (2668 - 160) / 2.0f},
        {"iOS, a wide screen", PlatformKind::IPhonePlayer, 1000, 460, {44, 0, 1000 - 88, 460}, "iOS 16", "iPhone", 1, 29, 1000 - 58},
        {"iOS, a squarer screen", PlatformKind::IPhonePlayer, 1000, 750, {44, 0, 1000 - 88, 750}, "iOS 16", "iPad", 1, 0, 1000},
    };
    for (const Case& c : cases) {
        MakeEngine(c.platform);
        Screen& s = engine->service<Screen>();
        s.SetSize(c.w, c.h);
        // Rows with an empty rectangle leave the safe area as SetSize left it, so only the table
        // can produce an inset there.
        if (c.safeArea.width > 0) s.SetSafeArea(c.safeArea);
        engine->service<DeviceInfo>().SetOperatingSystem(c.os);
        engine->service<DeviceInfo>().SetDeviceModel(c.model);
        if (c.contentScale != 1)
            engine->service<UIRoot>().SetContentScaleFactor(static_cast<int>(c.w / c.contentScale), static_cast<int>(c.h / c.contentScale),
                                                            ScreenMatchMode::MatchHeight);
        // X is read before the width because reading X computes the inset; the next test covers a
        // width asked for without that step.
        EXPECT_FLOAT_EQ(UIUtils::GetSafeAreaX(), c.x) << c.name;
        EXPECT_FLOAT_EQ(UIUtils::GetSafeAreaWidth(), c.width) << c.name;
        // Kept: a later change of the safe area is not seen.
        s.SetSafeArea({300, 0, 100, 100});
        EXPECT_FLOAT_EQ(UIUtils::GetSafeAreaX(), c.x) << c.name;
    }
    // The 29 is the inset of the wide iOS row, and the message has to survive the later MakeEngine
    // call.
    EXPECT_TRUE(log.Contains("iOS的刘海 -- GameVersion  新:29"));
}

TEST_F(ScreenAdapt, TheWidthBeforeTheInsetIsComputedIsTheScreenWidth) {
    engine->service<Screen>().SetSize(1600, 900);
    EXPECT_FLOAT_EQ(UIUtils::GetSafeAreaWidth(), 1600);
}

TEST_F(ScreenAdapt, TheConsoleKeepsTheNewestHundredLinesNewestFirst) {
    UIUtils::StartLogConsole();
    for (int i = 1; i <= 150; ++i) Log::Info("line " + std::to_string(i));
    const auto lines = UIUtils::GetConsole();
    // Of 150 lines the oldest 50 drop out, so the range left is 150 down to 51.
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines.front(), "line 150");
    EXPECT_EQ(lines.back(), "line 51");
    // A second start captures each line twice.
    UIUtils::StartLogConsole();
    Log::Warning("twice");
    auto again = UIUtils::GetConsole();
    EXPECT_EQ(again.front(), "twice");
    EXPECT_EQ(*std::next(again.begin()), "twice");
}

TEST_F(ScreenAdapt, TheKeyboardHeightIsScaledTo1334Units) {
    MakeEngine(PlatformKind::Android);
    engine->service<Screen>().SetSize(1500, 2668);
    JavaBridge& java = engine->service<JavaBridge>();
    const JavaObject activity = java.MakeObject("com.keel.sample.SampleActivity");
    const JavaObject player = java.MakeObject(ChatViewAdaptMobileKeyBoard::kPlayerViewHolderClass);
    const JavaObject view = java.MakeObject("android.view.View");
    // The answers form a chain keyed by class and member: activity, then the player held in its
    // field, then the player's view, then the height of the rectangle the view fills in. Leaving
    // out a link would break the lookup before the height is reached.
    java.SetAnswer(JavaBridge::kPlayerClass, "currentActivity", activity);
    java.SetAnswer("com.keel.sample.SampleActivity", ChatViewAdaptMobileKeyBoard::kPlayerViewHolderField, player);
    java.SetAnswer(ChatViewAdaptMobileKeyBoard::kPlayerViewHolderClass, "getView", view);
    // A visible height of 2068 on a 2668 pixel screen leaves 600 pixels for the keyboard.
    java.SetAnswer("android.graphics.Rect", "height", std::int32_t{2668 - 600});
    EXPECT_EQ(ChatViewAdaptMobileKeyBoard::AndroidGetKeyboardHeight(), 600);
    // 600 * 1334 / 2668 = 300.
    EXPECT_FLOAT_EQ(ChatViewAdaptMobileKeyBoard::GetKeyBoardHeight(), 300);
    // The view was asked for its visible frame with the new rectangle.
    bool asked = false;
    // The size is tested before args[0] is read, so calls without arguments are passed over.
    for (const JavaCall& call : java.calls())
        if (call.method == "getWindowVisibleDisplayFrame" && call.args.size() == 1 &&
            std::get<JavaObject>(call.args[0]).className == "android.graphics.Rect")
            asked = true;
    EXPECT_TRUE(asked);
    // A missing activity is the caller's error.
    java.SetAnswer(JavaBridge::kPlayerClass, "currentActivity", JavaValue{});
    EXPECT_THROW(ChatViewAdaptMobileKeyBoard::GetKeyBoardHeight(), NullReferenceError);

    MakeEngine(PlatformKind::IPhonePlayer);
    engine->service<Screen>().SetSize(750, 1334);
    engine->service<Screen>().SetKeyboardArea({0, 0, 750, 400});
    // The screen is 1334 high here, so the scale is 1 and 400 stays 400.
    EXPECT_FLOAT_EQ(ChatViewAdaptMobileKeyBoard::GetKeyBoardHeight(), 400);

    MakeEngine(PlatformKind::LinuxPlayer);
    // A keyboard area is set on purpose: the result has to be 0 on this platform even when the
    // screen reports one.
    engine->service<Screen>().SetKeyboardArea({0, 0, 750, 400});
    EXPECT_FLOAT_EQ(ChatViewAdaptMobileKeyBoard::GetKeyBoardHeight(), 0);
}

}  // namespace
}  // namespace keel
