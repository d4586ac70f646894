/*
 * Checks the screen's size, safe area, sleep timeout and keyboard area, and how the UI root turns
 * that size into design units. The root divides the screen size by a scale factor worked out from
 * the design size and the match mode. Tests therefore change Screen and read UIRoot straight
 * afterwards, with no frame run in between.
 */
#include <gtest/gtest.h>

#include "platform/Error.h"
#include "platform/Screen.h"
#include "platform/UIRoot.h"
#include "support/TestSupport.h"

namespace keel {
namespace {

using test::EngineTest;
using ScreenTest = EngineTest;

TEST_F(ScreenTest, DefaultsAndSafeAreaFollowingTheSizeUntilSet) {
    auto& s = engine->service<Screen>();
    EXPECT_EQ(s.width(), 1334);
    EXPECT_EQ(s.height(), 750);
    EXPECT_EQ(s.sleepTimeout(), Screen::SystemSetting);
    EXPECT_EQ(s.safeArea(), (Rect{0, 0, 1334, 750}));
    EXPECT_FALSE(s.keyboardVisible());

    s.SetSize(2340, 1080);
    EXPECT_EQ(s.safeArea(), (Rect{0, 0, 2340, 1080}));
    // Once set, the area stops following the size, so the change to 2400 must leave it alone until
    // ResetSafeArea.
    s.SetSafeArea({89, 0, 2251, 1080});
    s.SetSize(2400, 1080);
    EXPECT_EQ(s.safeArea(), (Rect{89, 0, 2251, 1080})) << "an explicit safe area stays";
    s.ResetSafeArea();
    EXPECT_EQ(s.safeArea(), (Rect{0, 0, 2400, 1080}));

    s.SetKeyboardArea({0, 0, 2400, 600});
    EXPECT_TRUE(s.keyboardVisible());
    // An empty rectangle is what hides the keyboard.
    s.SetKeyboardArea({});
    EXPECT_FALSE(s.keyboardVisible());
}

TEST_F(ScreenTest, RejectsImpossibleValues) {
    auto& s = engine->service<Screen>();
    EXPECT_THROW(s.SetSize(0, 750), ArgumentError);
    EXPECT_THROW(s.SetSize(1334, -1), ArgumentError);
    // The check cannot simply refuse negative numbers, because NeverSleep is -1 and has to pass.
    EXPECT_THROW(s.SetSleepTimeout(-3), ArgumentError);
    EXPECT_THROW(s.SetDpi(0), ArgumentError);
    s.SetSleepTimeout(Screen::NeverSleep);
    EXPECT_EQ(s.sleepTimeout(), -1);
    s.SetSleepTimeout(30);
    EXPECT_EQ(s.sleepTimeout(), 30);
    // The refused sizes have left the old one in place.
    EXPECT_EQ(s.width(), 1334);
}

TEST_F(ScreenTest, UIRootSizeIsScreenSizeInDesignUnits) {
    struct Case {
        int w, h;
        ScreenMatchMode mode;
        float scale, rootW, rootH;
    };
    // MatchWidth scales by w / 1334, MatchHeight by h / 750, and MatchWidthOrHeight takes the
    // smaller of the two. For 2340x1080 these are about 1.754 and 1.44, so 1.44 wins and the root
    // is 2340 / 1.44 = 1625 wide. For 1024x768 they are about 0.768 and 1.024, so the width
    // decides.
    const Case cases[] = {
        {1334, 750, ScreenMatchMode::MatchWidth, 1.0f, 1334, 750},
        {2668, 1500, ScreenMatchMode::MatchHeight, 2.0f, 1334, 750},
        {1920, 1080, ScreenMatchMode::MatchWidth, 1920.0f / 1334, 1334, 1080 * 1334.0f / 1920},
        {2340, 1080, ScreenMatchMode::MatchHeight, 1.44f, 1625, 750},
        {2340, 1080, ScreenMatchMode::MatchWidth, 2340.0f / 1334, 1334, 1080 * 1334.0f / 2340},
        {2340, 1080, ScreenMatchMode::MatchWidthOrHeight, 1.44f, 1625, 750},
        {1024, 768, ScreenMatchMode::MatchWidthOrHeight, 1024.0f / 1334, 1334, 768 * 1334.0f / 1024},
    };
    for (const auto& c : cases) {
        // A new engine for each case, since the first two checks need a root whose scale has not
        // been set.
        MakeEngine();
        engine->service<Screen>().SetSize(c.w, c.h);
        auto& ui = engine->service<UIRoot>();
        EXPECT_FLOAT_EQ(ui.width(), static_cast<float>(c.w)) << "before any scale";
        EXPECT_FLOAT_EQ(ui.height(), static_cast<float>(c.h));
        ui.SetContentScaleFactor(1334, 750, c.mode);
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + UIRoot::MatchModeName(c.mode));
        EXPECT_EQ(ui.matchMode(), c.mode);
        EXPECT_FLOAT_EQ(ui.contentScaleFactor(), c.scale);
        EXPECT_NEAR(ui.width(), c.rootW, 1e-3);
        EXPECT_NEAR(ui.height(), c.rootH, 1e-3);
    }
}

TEST_F(ScreenTest, UIRootFollowsScreenChangesAndNamesModes) {
    auto& ui = engine->service<UIRoot>();
    ui.SetContentScaleFactor(1334, 750, ScreenMatchMode::MatchHeight);
    // The size changes after the scale was set, so the factor has to be worked out again: 1500 /
    // 750 = 2, which makes the width 3000 / 2 = 1500.
    engine->service<Screen>().SetSize(3000, 1500);
    EXPECT_FLOAT_EQ(ui.height(), 750);
    EXPECT_FLOAT_EQ(ui.width(), 1500);
    EXPECT_STREQ(UIRoot::MatchModeName(ScreenMatchMode::MatchWidthOrHeight), "MatchWidthOrHeight");
    EXPECT_STREQ(UIRoot::MatchModeName(ScreenMatchMode::MatchWidth), "MatchWidth");
    EXPECT_STREQ(UIRoot::MatchModeName(ScreenMatchMode::MatchHeight), "MatchHeight");
    EXPECT_THROW(ui.SetContentScaleFactor(0, 750, ScreenMatchMode::MatchWidth), ArgumentError);
}

}  // namespace
}  // namespace keel
