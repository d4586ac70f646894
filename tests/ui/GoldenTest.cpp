// Golden images: a window with text and an emoji drawn by the UI's software renderer and by the
// GPU renderer, compared with the PNGs kept beside the tests (KEEL_UPDATE_GOLDEN=1 writes them).
#include <gtest/gtest.h>

#include <cstdlib>

#include "UIFixture.h"
#include "animation/CaptureScreen.h"
#include "platform/render/Graphics.h"
#include "support/GoldenImage.h"
#include "platform/ui/UIText.h"
#include "platform/ui/UIWindow.h"
#include "ui/EmojiMgr.h"

namespace keel {
namespace {

using test::UITest;

const char* kCard = R"({
  "name": "Test",
  "atlases": ["UI/Test_atlas0.spriteatlas"],
  "images": {"frame": {"scale9": [2, 2, 2, 2]}},
  "components": {
    "Card": {"size": [400, 200], "children": [
      {"name": "bg", "type": "graph", "size": [400, 200], "color": "#1d2b3a"},
      {"name": "panel", "type": "image", "src": "frame", "xy": [10, 10], "size": [380, 180]},
      {"name": "_title", "type": "text", "xy": [24, 20], "text": "Keel UI", "fontSize": 28, "color": "#ffffff", "bold": true},
      {"name": "_rich", "type": "richtext", "xy": [24, 70], "size": [352, 60], "autoSize": "height", "fontSize": 20,
       "color": "#e0e0e0", "text": "Hello [color=#ff6060]world[/color] \ud83d\ude00 [u]underlined[/u]"},
      {"name": "_half", "type": "graph", "xy": [24, 150], "size": [120, 24], "color": "#40a0ff", "alpha": 0.5}
    ]}
  }
})";

class Golden : public UITest {
protected:
    // The card window on a screen of w x h pixels whose design size is dw x dh.
    void ShowCard(int w, int h, int dw, int dh) {
        engine->service<Screen>().SetSize(w, h);
        if (dw != w) engine->service<UIRoot>().SetContentScaleFactor(dw, dh, ScreenMatchMode::MatchWidth);
        StartUI({}, {}, kCard);
        EmojiMgr::getInstance().AddEmoji(0x1F600, "Test", "1f600");
        auto win = std::make_shared<UIWindow>();
        win->SetContentPane(std::dynamic_pointer_cast<UIComponent>(UIPackage::CreateObject("Test", "Card")));
        win->Show();
        window = win;
        Tick();
        ASSERT_EQ(std::dynamic_pointer_cast<UIRichTextField>(win->contentPane()->GetChild("_rich"))->layout().images.size(), 1u);
    }
    Ref<UIWindow> window;
};

TEST_F(Golden, AWindowWithTextAndAnEmoji) {
    ShowCard(400, 200, 400, 200);
    EXPECT_TRUE(test::MatchesGolden(stage().Capture()->pixels(), 400, 200, "ui/golden/window_text_emoji.png"));
}

// The same window on a screen twice as large: glyphs are rasterised at the screen's size.
TEST_F(Golden, AWindowAtTwiceTheDesignSize) {
    ShowCard(800, 400, 400, 200);
    EXPECT_TRUE(test::MatchesGolden(stage().Capture()->pixels(), 800, 400, "ui/golden/window_text_emoji_x2.png"));
}

// The renderer draws the same list over its picture: what screen captures show.
TEST_F(Golden, TheRendererDrawsTheSameWindow) {
    if (const char* u = std::getenv("KEEL_UPDATE_GOLDEN"); u && *u && std::string(u) != "0")
        GTEST_SKIP() << "the golden image is the software renderer's";
    ShowCard(400, 200, 400, 200);
    Graphics& g = engine->service<Graphics>();
    if (!g.Open()) GTEST_SKIP() << "no renderer here: " << g.unavailableReason();
    Bytes px;
    std::string why;
    ASSERT_TRUE(g.ReadPixels(0, 0, 400, 200, px, why)) << why;
    EXPECT_TRUE(test::MatchesGolden(px, 400, 200, "ui/golden/window_text_emoji.png", {.channel = 12, .outlierFraction = 0.01}));
}

// The screen capture of the scene object "capture_screen" shows the UI too.
TEST_F(Golden, CaptureScreenShowsTheWindow) {
    if (const char* u = std::getenv("KEEL_UPDATE_GOLDEN"); u && *u && std::string(u) != "0")
        GTEST_SKIP() << "the golden image is the software renderer's";
    ShowCard(400, 200, 400, 200);
    if (!engine->service<Graphics>().Open()) GTEST_SKIP() << "no renderer here";
    Ref<Texture2D> shot;
    engine->CreateObject("capture_screen")->AddComponent<CaptureScreen>()->Capture(400, 200, [&](Ref<Texture2D> t) {
        shot = std::move(t);
    });
    Tick();
    ASSERT_TRUE(shot);
    EXPECT_TRUE(test::MatchesGolden(shot->pixels(), 400, 200, "ui/golden/window_text_emoji.png", {.channel = 12, .outlierFraction = 0.01}));
}

}  // namespace
}  // namespace keel
