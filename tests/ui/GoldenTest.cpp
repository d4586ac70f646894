// Golden images: a window with text and an emoji drawn by the UI's software renderer, compared
// with the PNGs kept beside the tests. KEEL_UPDATE_GOLDEN=1 writes the pictures instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "UIFixture.h"
#include "platform/assets/ImageCodec.h"
#include "platform/ui/UIText.h"
#include "platform/ui/UIWindow.h"
#include "ui/EmojiMgr.h"

namespace keel {
namespace {

namespace fs = std::filesystem;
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

// Per-channel difference allowed, and how many pixels may exceed it (font rasteriser updates).
constexpr int kTolerance = 8;
constexpr double kMaxBadFraction = 0.002;

class Golden : public UITest {
protected:
    void Check(const std::string& name, int screenW, int screenH, int designW, int designH) {
        engine->service<Screen>().SetSize(screenW, screenH);
        if (designW != screenW)
            engine->service<UIRoot>().SetContentScaleFactor(designW, designH, ScreenMatchMode::MatchWidth);
        StartUI({}, {}, kCard);
        EmojiMgr::getInstance().AddEmoji(0x1F600, "Test", "1f600");
        auto win = std::make_shared<UIWindow>();
        win->SetContentPane(std::dynamic_pointer_cast<UIComponent>(UIPackage::CreateObject("Test", "Card")));
        win->Show();
        Tick();
        ASSERT_EQ(std::dynamic_pointer_cast<UIRichTextField>(win->contentPane()->GetChild("_rich"))->layout().images.size(), 1u);
        const Ref<Texture2D> shot = stage().Capture();
        const fs::path golden = fs::path(KEEL_UI_GOLDEN_DIR) / (name + ".png");
        if (const char* u = std::getenv("KEEL_UPDATE_GOLDEN"); u && std::string(u) == "1") {
            fs::create_directories(golden.parent_path());
            tmp.Write("g.png", shot->EncodeToPNG());
            fs::copy_file(tmp.path() / "g.png", golden, fs::copy_options::overwrite_existing);
            GTEST_SKIP() << "wrote " << golden;
        }
        ASSERT_TRUE(fs::exists(golden)) << golden << " is missing (KEEL_UPDATE_GOLDEN=1 writes it)";
        const Bytes want = test::ReadBytes(golden.string());
        auto decoded = image::Decode(want);
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->width, shot->width());
        ASSERT_EQ(decoded->height, shot->height());
        std::size_t bad = 0;
        int worst = 0;
        for (std::size_t i = 0; i < decoded->rgba.size(); ++i) {
            const int d = std::abs(static_cast<int>(decoded->rgba[i]) - static_cast<int>(shot->pixels()[i]));
            worst = std::max(worst, d);
            if (d > kTolerance) ++bad;
        }
        const double fraction = static_cast<double>(bad) / static_cast<double>(decoded->rgba.size());
        if (fraction > kMaxBadFraction) {
            tmp.Write(name + "-actual.png", shot->EncodeToPNG());
            fs::copy_file(tmp.path() / (name + "-actual.png"), fs::temp_directory_path() / (name + "-actual.png"),
                          fs::copy_options::overwrite_existing);
        }
        EXPECT_LE(fraction, kMaxBadFraction) << name << ": " << bad << " channels differ by more than " << kTolerance
                                             << " (worst " << worst << "); the picture is in " << fs::temp_directory_path();
    }
};

TEST_F(Golden, AWindowWithTextAndAnEmoji) { Check("window_text_emoji", 400, 200, 400, 200); }

// The same window on a screen twice as large: glyphs are rasterised at the screen's size.
TEST_F(Golden, AWindowAtTwiceTheDesignSize) { Check("window_text_emoji_x2", 800, 400, 400, 200); }

}  // namespace
}  // namespace keel
