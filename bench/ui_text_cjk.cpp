// Laying out and rasterising 1,000 CJK characters that no glyph cache holds yet, against
// FreeType's own load-and-render of the same glyphs from the same font in the same run (the
// floor); and the same text again, when every glyph is cached and none is rasterised.
#include <benchmark/benchmark.h>

#include "Targets.h"
#include <filesystem>
#include <fstream>
#include <iterator>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "platform/Engine.h"
#include "platform/ui/UIConfig.h"
#include "platform/ui/UIFonts.h"
#include "platform/ui/UIRichText.h"
#include "platform/ui/UITextLayout.h"

namespace {

using namespace keel;

constexpr int kChars = 1000;
// Serves both as the layout's font size and as FreeType's pixel size, so the two sides are asked
// for the same size.
constexpr int kPixels = 24;

// The font's bytes, a text of characters it has, and an engine for its font manager. It must
// outlive the FreeType faces opened on bytes, since FreeType reads that memory without copying it.
struct Cjk {
    Bytes bytes;
    int index = 0;
    std::u32string text;
    std::unique_ptr<Engine> engine;

    Cjk() {
        EngineConfig cfg;
        cfg.persistentDataPath = (std::filesystem::temp_directory_path() / "keel-bench-ui-cjk").string();
        cfg.packedFilesPath = cfg.persistentDataPath;
        engine = std::make_unique<Engine>(cfg);
        // Also fills index, the face to use within the file, as one font file can hold several.
        const std::string file = DynamicFont::FindSystemFontFile("Noto Sans CJK SC", &index);
        std::ifstream in(file, std::ios::binary);
        // A file that does not open gives no bytes here and no exception; the probe's result is
        // the check.
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::string err;
        auto probe = FontFace::FromBytes(bytes, err, index);
        if (!probe) throw std::runtime_error("no CJK font: " + err);
        // Takes the first 1,000 characters from U+4E00 on that the font has, skipping gaps. Each
        // code point is visited once, so no character repeats and a new face finds none of them
        // cached.
        for (char32_t c = 0x4E00; static_cast<int>(text.size()) < kChars; ++c)
            if (probe->HasGlyph(c)) text.push_back(c);
    }
    // One element holds the whole text, three UTF-8 bytes a character. It names its font "CJK", so
    // a font must be registered under that name before the layout.
    std::vector<RichElement> Elements() const {
        RichElement e;
        e.text = utf8::Encode(text);
        e.format.fontSize = kPixels;
        e.format.font = "CJK";
        return {e};
    }
};

void BM_LayoutAndRasterise1000NewCjk(benchmark::State& state) {
    Cjk cjk;
    FT_Library lib;
    FT_Init_FreeType(&lib);
    TextLayoutOptions o;
    o.maxWidth = 1334;
    const auto elements = cjk.Elements();
    UIFontManager& fonts = cjk.engine->service<UIFontManager>();
    double ours = 0, floor = 0;
    std::size_t glyphs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A face with an empty glyph cache, opened outside the timing.
        auto font = std::make_shared<DynamicFont>("CJK", std::make_shared<Font>("cjk", cjk.bytes));
        // The elements are built once and refer to the font by name, so each new font goes in
        // under the same name.
        fonts.RegisterFont(font, "CJK");
        // Called for its effect alone: the face is opened now instead of inside the timed layout.
        font->face();
        state.ResumeTiming();
        // A clock of its own, beside the benchmark's timer, gives a total that can be divided by
        // FreeType's, measured the same way.
        const auto t0 = std::chrono::steady_clock::now();
        const TextLayout l = LayoutText(elements, o, &fonts);
        ours += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        glyphs = l.glyphs.size();
        state.PauseTiming();
        // FreeType alone on a fresh face of the same font.
        FT_Face face;
        FT_New_Memory_Face(lib, cjk.bytes.data(), static_cast<FT_Long>(cjk.bytes.size()), cjk.index, &face);
        // A width of 0 means the same as the height.
        FT_Set_Pixel_Sizes(face, 0, kPixels);
        const auto t1 = std::chrono::steady_clock::now();
        // Each call renders into the face's single glyph slot over the previous one, so the floor
        // includes no layout and no storing of glyphs.
        for (char32_t c : cjk.text) FT_Load_Char(face, c, FT_LOAD_RENDER);
        floor += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t1).count();
        FT_Done_Face(face);
        state.ResumeTiming();
    }
    FT_Done_FreeType(lib);
    state.SetItemsProcessed(state.iterations() * kChars);
    state.counters["glyphs"] = static_cast<double>(glyphs);
    state.counters["freetype_us"] = floor / static_cast<double>(state.iterations()) / 1000;
    // Both totals cover the same iterations, so they divide directly: 30 ms against 20 ms gives
    // 1.5, within the target's limit of 2.
    state.counters["x_freetype"] = ours / floor;
}
// The count is fixed because each iteration also does untimed work, opening two faces and running
// the floor.
BENCHMARK(BM_LayoutAndRasterise1000NewCjk)->Unit(benchmark::kMicrosecond)->Iterations(20);
KEEL_BENCH_TARGET({.run = "BM_LayoutAndRasterise1000NewCjk", .maxValue = 2, .counter = "x_freetype",
                   .note = "new CJK glyphs against FreeType alone"});

// Best case: the same text again; every glyph is cached and none is rasterised.
void BM_LayoutCached1000Cjk(benchmark::State& state) {
    Cjk cjk;
    UIFontManager& fonts = cjk.engine->service<UIFontManager>();
    auto font = std::make_shared<DynamicFont>("CJK", std::make_shared<Font>("cjk", cjk.bytes));
    fonts.RegisterFont(font, "CJK");
    TextLayoutOptions o;
    o.maxWidth = 1334;
    const auto elements = cjk.Elements();
    // Fills the glyph cache before the count is taken, so the difference reported at the end
    // covers the timed layouts only and is 0 when the cache serves them all.
    LayoutText(elements, o, &fonts);
    const std::size_t before = font->face()->rasterisedCount();
    for (auto _ : state) benchmark::DoNotOptimize(LayoutText(elements, o, &fonts).glyphs.size());
    state.SetItemsProcessed(state.iterations() * kChars);
    state.counters["rasterised_again"] = static_cast<double>(font->face()->rasterisedCount() - before);
}
BENCHMARK(BM_LayoutCached1000Cjk)->Unit(benchmark::kMicrosecond);

}  // namespace
