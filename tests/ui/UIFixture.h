#pragma once
// A real engine with the framework's script API and a UI package "Test" built by the same
// builder and naming as `keel bundle`: its description UI/Test_uidef.json goes to the bundle
// ui/test_uidef and its atlas UI/Test_atlas0.spriteatlas (art kept outside the bundled tree) to
// ui/test_res. UIUtils.AddPackage registers it; DejaVu Sans is the default font.
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "platform/Input.h"
#include "platform/Screen.h"
#include "platform/UIRoot.h"
#include "platform/assets/ImageCodec.h"
#include "platform/ui/UIConfig.h"
#include "platform/ui/UIFonts.h"
#include "platform/ui/UIPackage.h"
#include "platform/ui/UIStage.h"
#include "scripting/LuaHostFixture.h"
#include "ui/UIUtils.h"

namespace keel {
class UIUtilsTestAccess {
public:
    static void ForgetSafeArea() { UIUtils::ForgetSafeArea(); }
    static Rect SpecialSafeArea() { return UIUtils::GetSpecialSafeArea(); }
};
}  // namespace keel

namespace keel::test {

inline std::string SolidPng(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    Bytes px(static_cast<std::size_t>(w * h * 4));
    for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
        px[i + 3] = a;
    }
    const Bytes png = image::EncodePng(w, h, px.data());
    return std::string(png.begin(), png.end());
}

// A frame: white 1-pixel border, dark inside (for nine-slice checks).
inline std::string FramePng(int n) {
    Bytes px(static_cast<std::size_t>(n * n * 4));
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            std::uint8_t* p = &px[static_cast<std::size_t>((y * n + x) * 4)];
            const bool edge = x < 2 || y < 2 || x >= n - 2 || y >= n - 2;
            p[0] = p[1] = p[2] = edge ? 255 : 40;
            p[3] = 255;
        }
    const Bytes png = image::EncodePng(n, n, px.data());
    return std::string(png.begin(), png.end());
}

inline const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

inline Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The package description used by most tests.
inline const char* kTestPackage = R"({
  "name": "Test",
  "atlases": ["UI/Test_atlas0.spriteatlas"],
  "images": {"frame": {"scale9": [2, 2, 2, 2]}},
  "components": {
    "Main": {"size": [1334, 750], "children": [
      {"name": "bg", "type": "graph", "size": [1334, 750], "color": "#203040"},
      {"name": "_title", "type": "text", "xy": [40, 30], "text": "Hello", "fontSize": 32, "color": "#ffffff"},
      {"name": "_ok", "type": "component", "src": "Button", "xy": [100, 200], "title": "OK"},
      {"name": "plain", "type": "image", "src": "red", "xy": [400, 200]},
      {"name": "_", "type": "graph", "xy": [600, 200], "size": [10, 10]},
      {"name": "_rich", "type": "richtext", "xy": [40, 400], "text": "A[color=#ff0000]B[/color]", "fontSize": 24}
    ]},
    "Button": {"size": [160, 48], "extension": "button", "children": [
      {"name": "bg", "type": "image", "src": "frame", "size": [160, 48]},
      {"name": "title", "type": "text", "xy": [0, 10], "size": [160, 28], "autoSize": "none", "align": "center",
       "fontSize": 22, "color": "#ffffff"},
      {"name": "_inner", "type": "graph", "xy": [0, 0], "size": [4, 4], "touchable": false}
    ]},
    "Item": {"size": [200, 30], "extension": "label", "children": [
      {"name": "title", "type": "text", "size": [200, 30], "autoSize": "none"}
    ]},
    "Lister": {"size": [200, 100], "children": [
      {"name": "list", "type": "list", "defaultItem": "Item", "size": [200, 100], "lineGap": 5,
       "items": [{"title": "one"}, {"title": "two"}]}
    ]},
    "Star": {"size": [20, 20], "children": [{"name": "dot", "type": "image", "src": "white", "size": [20, 20]}]}
  }
})";

inline std::map<std::string, std::string> PackageAssets(const std::string& description = kTestPackage) {
    return {
        {"UI/Test_uidef.json", description},
        {"UI/Test_atlas0.spriteatlas", R"({"sprites": ["Assets/Art/UI/Test/"], "padding": 2})"},
        {"../Art/UI/Test/white.png", SolidPng(8, 8, 255, 255, 255)},
        {"../Art/UI/Test/red.png", SolidPng(12, 10, 255, 0, 0)},
        {"../Art/UI/Test/frame.png", FramePng(12)},
        {"../Art/UI/Test/1f600.png", SolidPng(16, 16, 255, 200, 0)},
    };
}

class UITest : public LuaHostTest {
protected:
    void SetUp() override {
        LuaHostTest::SetUp();
        auto font = std::make_shared<Font>("dejavu", ReadBytes(kDejaVu));
        engine->service<UIFontManager>().RegisterFont(std::make_shared<DynamicFont>("Main", font), "Main");
        UIConfig::Get().defaultFont = "Main";
    }

    // Builds the package (and modules and other assets), starts the resource manager and Lua,
    // and registers the package.
    void StartUI(const Files& modules = {}, Files assets = {}, const std::string& description = kTestPackage) {
        for (auto& [k, v] : PackageAssets(description)) assets.emplace(k, v);
        Start(modules, assets);
        UIUtils::AddPackage("ui/test_uidef", "ui/test_res", "test");
        ASSERT_TRUE(UIPackage::GetByName("Test")) << "the package did not register";
    }

    UIStage& stage() { return engine->service<UIStage>(); }
    Input& input() { return engine->service<Input>(); }

    // A press and a release at a root point (design units), each in its own frame.
    void Click(Vector2 rootPoint) {
        const float s = engine->service<UIRoot>().contentScaleFactor();
        const float h = static_cast<float>(engine->service<Screen>().height());
        const Vector2 px{rootPoint.x * s, h - rootPoint.y * s};
        input().InjectPointerDown(0, px);
        Tick();
        input().InjectPointerUp(0, px);
        Tick();
    }
};

}  // namespace keel::test
