#pragma once
// The UI toolkit's fonts: FreeType faces with their glyph caches, dynamic fonts known to UI text
// by alias, and the font manager that maps aliases to fonts.
//
// Glyphs are rasterised by FreeType once per (code point, pixel size, style) and kept in the
// face's glyph pages: RGBA textures whose pixels are white with the glyph's coverage as alpha,
// so text draws as coloured quads like any image.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Engine.h"
#include "platform/assets/TextAsset.h"
#include "platform/assets/Texture2D.h"

namespace keel {

struct FreeTypeLibrary;

// A rectangle packer over texture pages of one size.
class GlyphAtlas {
public:
    explicit GlyphAtlas(int pageSize = 1024) : pageSize_(pageSize) {}
    // Copies a w x h coverage bitmap (one byte a pixel, `pitch` bytes a row) into a page; the
    // page and the top-left corner of its cell come back. False for a bitmap larger than a page.
    bool Add(int w, int h, const std::uint8_t* coverage, int pitch, int& page, int& x, int& y);
    const std::vector<Ref<Texture2D>>& pages() const { return pages_; }
    int pageSize() const { return pageSize_; }

private:
    struct Shelf {
        int y, height, x;
    };
    struct Page {
        std::vector<Shelf> shelves;
        int nextY = 0;
    };
    int pageSize_;
    std::vector<Ref<Texture2D>> pages_;
    std::vector<Page> state_;
    std::vector<std::uint8_t> scratch_;
};

class FontFace {
public:
    struct Glyph {
        int page = -1;      // -1: nothing to draw (a blank)
        int x = 0, y = 0, w = 0, h = 0;  // the glyph's cell in its page, in pixels
        float left = 0;     // from the pen to the bitmap's left edge, pixels
        float top = 0;      // from the baseline up to the bitmap's top edge, pixels
        float advance = 0;  // pixels
    };
    struct Metrics {
        float ascender = 0, descender = 0, height = 0;  // pixels; descender is positive downwards
    };

    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    // A face of a font file in memory or on disk; null with the reason when FreeType refuses it.
    static std::shared_ptr<FontFace> FromBytes(Bytes bytes, std::string& error, int faceIndex = 0);
    static std::shared_ptr<FontFace> FromFile(const std::string& path, std::string& error, int faceIndex = 0);

    const std::string& familyName() const { return family_; }
    bool HasGlyph(char32_t cp) const;
    Metrics GetMetrics(int pixelSize);
    // The glyph, rasterised on first request and cached after.
    const Glyph& GetGlyph(char32_t cp, int pixelSize, bool bold = false, bool italic = false);
    // Extra advance between two characters, pixels (0 for fonts without kerning).
    float Kerning(char32_t left, char32_t right, int pixelSize);
    const std::vector<Ref<Texture2D>>& pages() const { return atlas_.pages(); }
    // How many glyphs FreeType has rendered for this face.
    std::size_t rasterisedCount() const { return rasterised_; }

private:
    FontFace() = default;
    bool SetSize(int pixelSize);

    std::shared_ptr<FreeTypeLibrary> lib_;
    void* face_ = nullptr;  // FT_Face
    Bytes bytes_;           // FreeType reads the font from here while the face lives
    std::string family_;
    int currentSize_ = 0;
    GlyphAtlas atlas_;
    std::unordered_map<std::uint64_t, Glyph> glyphs_;
    std::unordered_map<int, Metrics> metrics_;
    std::size_t rasterised_ = 0;
};

// A font wrapped for the UI toolkit under an alias: a font asset, or a system font found by
// family name. Its face is made on first use; a font that does not load logs one error naming
// the alias and draws nothing.
class DynamicFont final : public Object {
public:
    DynamicFont(std::string alias, Ref<Font> font) : Object(alias), font_(std::move(font)) {}
    // A system font by family name ("DejaVu Sans", "Noto Sans CJK SC", "sans-serif").
    static Ref<DynamicFont> System(std::string familyName);

    std::string_view KindName() const override { return "DynamicFont"; }
    const Ref<Font>& font() const { return font_; }
    bool isSystem() const { return !systemName_.empty(); }
    const std::string& systemName() const { return systemName_; }
    // Null when the font does not load.
    const std::shared_ptr<FontFace>& face();

    // The file of the installed font that best matches a family name, "" when there is none.
    static std::string FindSystemFontFile(const std::string& familyName, int* faceIndex = nullptr);
    // A system face that has a glyph for cp (for characters the text's font lacks), or null.
    static std::shared_ptr<FontFace> FallbackFace(char32_t cp);

private:
    Ref<Font> font_;
    std::string systemName_;
    std::shared_ptr<FontFace> face_;
    bool tried_ = false;
};

class UIFontManager final : public EngineService {
public:
    explicit UIFontManager(Engine&) {}
    void RegisterFont(Ref<DynamicFont> font, const std::string& alias);
    // False when nothing was registered under the alias.
    bool UnregisterFont(std::string_view alias);
    Ref<DynamicFont> GetFont(std::string_view alias) const;
    std::size_t count() const { return fonts_.size(); }
    // Counts registrations, so laid-out text knows when its font may have changed.
    std::uint64_t version() const { return version_; }

private:
    std::map<std::string, Ref<DynamicFont>, std::less<>> fonts_;
    std::uint64_t version_ = 0;
};

}  // namespace keel
