/*
 * Writes a small application to disk, starts an engine on it and leaves the UI package loaded, so
 * that a benchmark can create its windows at once. The constructor of UIBench does all of this in
 * a fixed order: description, atlas, script and images first, then the engine, then Lua, font and
 * package. The descriptions are JSON put together from strings, and names inside them have to
 * agree with the files written and with the fields the Lua script uses. The Lua environment and
 * the UI configuration are reached through static accessors, not through the engine, so each new
 * fixture sets them again. MedianNs needs no fixture and times the floors.
 */
#pragma once
// Shared set-up of the UI benchmarks: a temporary application whose bundles hold a UI package
// "Bench" (a window of 50 components, and a 500-component screen) and its window module, built
// by the same code and naming as `keel bundle`; an engine with the resource manager, the Lua
// environment with the framework's classes, and DejaVu Sans as the default font.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_app.h"
#include "core/FrameworkLua.h"
#include "platform/assets/ImageCodec.h"
#include "platform/ui/UIConfig.h"
#include "platform/ui/UIFonts.h"
#include "scripting/LuaModule.h"
#include "ui/UIUtils.h"

namespace keel::bench {

// If the font is not installed at this path, ReadAll throws and the UIBench constructor fails with
// it.
inline constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

inline Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The median of n timed runs of fn, in nanoseconds (the floors the benchmarks compare with).
template <class F>
double MedianNs(int n, F&& fn) {
    // Needs n of at least 1, as the median is read without a check for an empty list. The second
    // clock reading is taken before push_back runs, so growth of the vector stays out of the
    // samples.
    std::vector<double> t;
    for (int i = 0; i < n; ++i) {
        const auto a = std::chrono::steady_clock::now();
        fn();
        t.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    // With 201 runs this is index 100, the exact middle; with an even n it is the upper of the two
    // middle values.
    return t[t.size() / 2];
}

// A window of 50 components: 20 rectangles, 10 images (4 nine-sliced), 10 labels, 5 buttons
// (each a frame and a title) and 5 text inputs; 15 of them named "_..." for the script.
inline std::string WindowDescription() {
    std::string children;
    // Puts the comma before each node except the first, so the list never ends in one, which JSON
    // forbids.
    auto add = [&](const std::string& node) { children += (children.empty() ? "" : ",\n") + node; };
    for (int i = 0; i < 20; ++i)
        add(R"({"name": "r)" + std::to_string(i) + R"(", "type": "graph", "xy": [)" + std::to_string(20 + i * 60) +
            R"(, 20], "size": [50, 50], "color": "#3070a0"})");
    // The first four use "frame", the image that has a scale9 entry in the package; the other six
    // use "dot".
    for (int i = 0; i < 10; ++i)
        add(R"({"name": "i)" + std::to_string(i) + R"(", "type": "image", "src": ")" + (i < 4 ? "frame" : "dot") +
            R"(", "xy": [)" + std::to_string(20 + i * 120) + R"(, 100], "size": [100, 60]})");
    // The window module sets _label0 and hooks _button0 by name, so renaming these nodes breaks
    // its OnInit.
    for (int i = 0; i < 10; ++i)
        add(R"({"name": "_label)" + std::to_string(i) + R"(", "type": "text", "xy": [)" + std::to_string(20 + i * 120) +
            R"(, 200], "fontSize": 20, "color": "#ffffff", "text": "Label )" + std::to_string(i) + R"("})");
    for (int i = 0; i < 5; ++i)
        add(R"({"name": "_button)" + std::to_string(i) + R"(", "type": "component", "src": "Button", "xy": [)" +
            std::to_string(20 + i * 220) + R"(, 300], "title": "Button )" + std::to_string(i) + R"("})");
    for (int i = 0; i < 5; ++i)
        add(R"({"name": "input)" + std::to_string(i) + R"(", "type": "input", "xy": [)" + std::to_string(20 + i * 220) +
            R"(, 400], "size": [200, 30], "fontSize": 20, "text": "text )" + std::to_string(i) + R"("})");
    // The 500-component screen: 25 rows of a rectangle, a label and 18 small images.
    std::string screen;
    // Rows are 30 apart and 28 high: the last starts at 720 and ends at 748, inside the screen's
    // 750.
    for (int r = 0; r < 25; ++r) {
        const std::string y = std::to_string(r * 30);
        screen += std::string(screen.empty() ? "" : ",\n") + R"({"name": "row)" + std::to_string(r) +
                  R"(", "type": "graph", "xy": [0, )" + y + R"(], "size": [1334, 28], "color": "#202830"})";
        // The comma is unconditional because the row's rectangle always precedes the label. The
        // idle-frame benchmark looks up "t3" by this name and changes its text.
        screen += R"(, {"name": "t)" + std::to_string(r) + R"(", "type": "text", "xy": [4, )" + y +
                  R"(], "fontSize": 18, "color": "#e0e0e0", "text": "Row )" + std::to_string(r) + R"( of the list"})";
        // Columns 0, 3, 6 and so on take "frame", giving 6 frames and 12 dots a row. The last
        // image starts at 300 + 17 * 56 = 1252 and ends at 1278, within the width of 1334.
        for (int c = 0; c < 18; ++c)
            screen += R"(, {"name": "d", "type": "image", "src": ")" + std::string(c % 3 ? "dot" : "frame") + R"(", "xy": [)" +
                      std::to_string(300 + c * 56) + ", " + y + R"(], "size": [26, 26]})";
    }
    return R"({"name": "Bench", "atlases": ["UI/Bench_atlas0.spriteatlas"], "images": {"frame": {"scale9": [2, 2, 2, 2]}},
      "components": {
        "Window": {"size": [1334, 750], "children": [)" + children + R"(]},
        "Screen": {"size": [1334, 750], "children": [)" + screen + R"(]},
        "Button": {"size": [200, 50], "extension": "button", "children": [
          {"name": "bg", "type": "image", "src": "frame", "size": [200, 50]},
          {"name": "title", "type": "text", "size": [200, 50], "autoSize": "none", "align": "center", "valign": "middle",
           "fontSize": 22, "color": "#ffffff"}]}
      }})";
}

// New makes W the instance's metatable, so OnInit and OnOpen are found through __index. OnInit
// reads self._button0 and self._label0, which must be set before it runs.
inline const char* kWindowModule = R"(
local W = {}
W.__index = W
function W.New(win) return setmetatable({ window = win }, W) end
function W:OnInit()
    self._button0.onClick:Add(function() self.clicked = true end)
    self._label0.text = "Ready"
end
function W:OnOpen() self.opened = (self.opened or 0) + 1 end
return W
)";

// Owns the application and, through it, the engine; windows made from the package should be
// disposed of while the fixture still exists.
class UIBench {
public:
    UIBench() : app_("keel-bench-ui") {
        const auto res = app_.resources();
        std::filesystem::create_directories(res / "UI");
        std::filesystem::create_directories(res / "LDt/UI/Bench");
        std::filesystem::create_directories(app_.dir() / "src/Assets/Art/Bench");
        // Each stream here is a temporary, closed at the end of its statement, so the file is
        // complete before Start runs.
        std::ofstream(res / "UI/Bench_uidef.json") << WindowDescription();
        // The sprite folder is the one under src that receives the two images below; the
        // description refers to them by file name without extension.
        std::ofstream(res / "UI/Bench_atlas0.spriteatlas") << R"({"sprites": ["Assets/Art/Bench/"]})";
        std::ofstream(res / "LDt/UI/Bench/Window.txt") << kWindowModule;
        WritePng(app_.dir() / "src/Assets/Art/Bench/dot.png", 8, false);
        WritePng(app_.dir() / "src/Assets/Art/Bench/frame.png", 12, true);
        app_.Start();
        engine = app_.engine.get();
        DescribeFrameworkLua();
        LuaModule::Instance().InitEnv();
        // No text node in the description names a font, so the default has to be in place before
        // anything is created.
        auto font = std::make_shared<Font>("dejavu", ReadAll(kDejaVu));
        engine->service<UIFontManager>().RegisterFont(std::make_shared<DynamicFont>("Main", font), "Main");
        UIConfig::Get().defaultFont = "Main";
        UIUtils::AddPackage("ui/bench_uidef", "ui/bench_res", "bench");
    }

private:
    // Makes an n by n image of four bytes a pixel, all 255. With frame set, the first byte of each
    // inner pixel drops to 60, leaving a border two pixels wide that matches the scale9 values:
    // for n = 12 the inner part is 8 by 8, starting at byte (2 * 12 + 2) * 4 = 104.
    static void WritePng(const std::filesystem::path& p, int n, bool frame) {
        Bytes px(static_cast<std::size_t>(n * n * 4), 255);
        if (frame)
            for (int y = 2; y < n - 2; ++y)
                for (int x = 2; x < n - 2; ++x) px[static_cast<std::size_t>((y * n + x) * 4)] = 60;
        const Bytes png = image::EncodePng(n, n, px.data());
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    BenchApp app_;

public:
    // Borrowed from app_, which owns it; valid only as long as this fixture lives.
    Engine* engine = nullptr;
};

}  // namespace keel::bench
