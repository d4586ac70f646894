/*
 * Turns font files into measured, textured glyphs and finds system fonts when the game has none
 * that fit. An alias leads to a dynamic font, which opens its face once; the face then renders
 * each requested glyph with FreeType and packs the bitmap into its own atlas pages. Pixel size is
 * state of the FreeType face, so metrics, glyphs and kerning set it before they read anything.
 * Both native libraries are opened on first need, and a failure to open them comes back as an
 * empty result with a message.
 */
#include "platform/ui/UIFonts.h"

#include <fstream>
#include <iterator>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

#include "platform/LazyLibrary.h"
#include "platform/Log.h"
#include "platform/Statics.h"

namespace keel {

namespace {

// FreeType (with libpng and the brotli decoder it brings) is opened when the first face is made,
// so a program that draws no text (keel bundle, keel serve) does not load it at start-up.
#define KEEL_FREETYPE_FUNCTIONS(X) X(FT_Init_FreeType) X(FT_Done_FreeType) X(FT_New_Memory_Face) X(FT_Done_Face) \
    X(FT_Set_Pixel_Sizes) X(FT_Get_Char_Index) X(FT_Load_Glyph) X(FT_Render_Glyph) X(FT_Get_Kerning) \
    X(FT_GlyphSlot_Embolden) X(FT_GlyphSlot_Oblique)
KEEL_LAZY_FUNCTIONS(KEEL_FREETYPE_FUNCTIONS, LoadFreeType, "libfreetype.so.6")

}  // namespace

// One FreeType library for the process while any face uses it.
struct FreeTypeLibrary {
    FT_Library lib = nullptr;
    ~FreeTypeLibrary() {
        if (lib) FT_Done_FreeType(lib);
    }
    // Faces hold the strong references and only a weak one stays here, so FreeType closes with its
    // last face and a later call starts it again. A failure stores nothing, so the next call tries
    // afresh.
    static std::shared_ptr<FreeTypeLibrary> Shared(std::string& error) {
        static std::weak_ptr<FreeTypeLibrary> current;
        if (auto l = current.lock()) return l;
        try {
            LoadFreeType();
        } catch (const std::exception& e) {
            error = e.what();
            return nullptr;
        }
        auto l = std::make_shared<FreeTypeLibrary>();
        if (FT_Init_FreeType(&l->lib) != 0) {
            // Null keeps the destructor from closing a library that did not start.
            l->lib = nullptr;
            error = "FreeType did not start";
            return nullptr;
        }
        current = l;
        return l;
    }
};

namespace {

FT_Face Face(void* f) { return static_cast<FT_Face>(f); }

// Fontconfig is only needed for system fonts (by name, or for characters the game's fonts lack):
// it is opened then, not at start-up.
#define KEEL_FONTCONFIG_FUNCTIONS(X) X(FcInitLoadConfigAndFonts) X(FcConfigDestroy) X(FcFini) \
    X(FcConfigSubstitute) X(FcDefaultSubstitute) X(FcFontMatch) X(FcPatternGetString) X(FcPatternGetInteger) \
    X(FcPatternDestroy) X(FcNameParse) X(FcPatternCreate) X(FcPatternAddCharSet) X(FcPatternAddString) \
    X(FcCharSetCreate) X(FcCharSetAddChar) X(FcCharSetDestroy)
KEEL_LAZY_FUNCTIONS(KEEL_FONTCONFIG_FUNCTIONS, LoadFontconfig, "libfontconfig.so.1")

// Fontconfig is set up once and let go when the process ends; null without it.
FcConfig* FontConfig() {
    // The constructor runs on the first call only, so a failed load is remembered as a null config
    // and warned about once.
    static struct Holder {
        bool loaded = false;
        FcConfig* config = nullptr;
        Holder() {
            try {
                LoadFontconfig();
                loaded = true;
                config = FcInitLoadConfigAndFonts();
            } catch (const std::exception& e) {
                Log::Warning(std::string("system fonts are not available: ") + e.what());
            }
        }
        ~Holder() {
            if (config) FcConfigDestroy(config);
            // This depends on loaded and not on config, because the library can be open although
            // no configuration came back. FcFini goes last, after the config is destroyed.
            if (loaded) FcFini();
        }
    } holder;
    return holder.config;
}

// Substitution edits the pattern in place, but it stays the caller's to destroy. The result is
// empty without a configuration or a match, and faceIndex is written only when the match carries
// an index.
std::string MatchFile(FcPattern* pattern, int* faceIndex) {
    FcConfig* cfg = FontConfig();
    if (!cfg) return {};
    FcConfigSubstitute(cfg, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(cfg, pattern, &result);
    std::string out;
    if (match) {
        FcChar8* file = nullptr;
        // The string belongs to the match, so it is copied before FcPatternDestroy below.
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) out = reinterpret_cast<const char*>(file);
        int index = 0;
        if (faceIndex && FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) *faceIndex = index;
        FcPatternDestroy(match);
    }
    return out;
}

// Faces opened for fallback characters, by file and face index, and the choice per code point.
struct FallbackFaces {
    // Code points found in the same file share one face, and so its glyph pages. byCodePoint also
    // stores null, so a character that no system font has is searched for once.
    std::map<std::pair<std::string, int>, std::shared_ptr<FontFace>> byFile;
    std::unordered_map<char32_t, std::shared_ptr<FontFace>> byCodePoint;
};

}  // namespace

// ---------------------------------------------------------------- GlyphAtlas

bool GlyphAtlas::Add(int w, int h, const std::uint8_t* coverage, int pitch, int& page, int& x, int& y) {
    // One empty pixel to the right of and below each glyph keeps filtering from picking up a
    // neighbour. On a 1024 page the largest glyph is therefore 1023 x 1023.
    constexpr int kPad = 1;
    if (w + kPad > pageSize_ || h + kPad > pageSize_) return false;
    // Takes the first shelf that is tall enough and has room, else opens a new one below. On an
    // empty page a 10 x 12 glyph opens a shelf of height 13 and lands at 0,0; an 8 x 9 glyph then
    // fits it (10 <= 13), lands at x = 11 and moves the shelf's x to 20.
    auto place = [&](std::size_t p) -> bool {
        Page& pg = state_[p];
        for (Shelf& s : pg.shelves)
            if (h + kPad <= s.height && s.x + w + kPad <= pageSize_) {
                x = s.x;
                y = s.y;
                s.x += w + kPad;
                return true;
            }
        if (pg.nextY + h + kPad > pageSize_) return false;
        // The width needs no test here, since the check at the top of Add ensures that a glyph
        // fits an empty row. A shelf's height is fixed from now on.
        pg.shelves.push_back({pg.nextY, h + kPad, w + kPad});
        x = 0;
        y = pg.nextY;
        pg.nextY += h + kPad;
        return true;
    };
    bool placed = false;
    for (std::size_t p = 0; p < state_.size() && !placed; ++p)
        if (place(p)) {
            page = static_cast<int>(p);
            placed = true;
        }
    if (!placed) {
        // pages_ and state_ grow together, so one index names a texture and its shelves.
        pages_.push_back(Texture2D::Create(pageSize_, pageSize_, "UIGlyphs"));
        // White everywhere, transparent until a glyph is written.
        Bytes blank(static_cast<std::size_t>(pageSize_) * static_cast<std::size_t>(pageSize_) * 4, 255);
        for (std::size_t i = 3; i < blank.size(); i += 4) blank[i] = 0;
        pages_.back()->SetPixels(std::move(blank));
        state_.emplace_back();
        page = static_cast<int>(state_.size()) - 1;
        if (!place(state_.size() - 1)) return false;
    }
    if (w > 0 && h > 0) {
        scratch_.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                std::uint8_t* d = &scratch_[(static_cast<std::size_t>(r) * static_cast<std::size_t>(w) + static_cast<std::size_t>(c)) * 4];
                d[0] = d[1] = d[2] = 255;
                // Rows are stepped by pitch, which may differ from w when the source pads its
                // rows.
                d[3] = coverage[static_cast<std::ptrdiff_t>(r) * pitch + c];
            }
        pages_[static_cast<std::size_t>(page)]->WritePixels(x, y, w, h, scratch_.data());
    }
    return true;
}

// ---------------------------------------------------------------- FontFace

FontFace::~FontFace() {
    // The destructor body runs before the members go, so the font bytes and the FreeType library
    // still exist while the face is closed.
    if (face_) FT_Done_Face(Face(face_));
}

std::shared_ptr<FontFace> FontFace::FromBytes(Bytes bytes, std::string& error, int faceIndex) {
    std::shared_ptr<FontFace> f(new FontFace());
    f->lib_ = FreeTypeLibrary::Shared(error);
    if (!f->lib_) return nullptr;
    // The bytes move to their final place first, because FT_New_Memory_Face keeps a pointer to
    // them and does not copy.
    f->bytes_ = std::move(bytes);
    if (f->bytes_.empty()) {
        error = "the font file is empty";
        return nullptr;
    }
    FT_Face face = nullptr;
    const FT_Error e = FT_New_Memory_Face(f->lib_->lib, f->bytes_.data(), static_cast<FT_Long>(f->bytes_.size()), faceIndex, &face);
    if (e != 0 || !face) {
        error = "FreeType cannot read the font (error " + std::to_string(e) + ")";
        return nullptr;
    }
    f->face_ = face;
    f->family_ = face->family_name ? face->family_name : "";
    return f;
}

std::shared_ptr<FontFace> FontFace::FromFile(const std::string& path, std::string& error, int faceIndex) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return nullptr;
    }
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return FromBytes(std::move(b), error, faceIndex);
}

// FreeType returns index 0 for a character the font does not map.
bool FontFace::HasGlyph(char32_t cp) const { return FT_Get_Char_Index(Face(face_), cp) != 0; }

bool FontFace::SetSize(int px) {
    if (px == currentSize_) return true;
    // A width of 0 tells FreeType to use the height for both. currentSize_ changes only on
    // success, so a failed size is not taken for the current one.
    if (FT_Set_Pixel_Sizes(Face(face_), 0, static_cast<FT_UInt>(px)) != 0) return false;
    currentSize_ = px;
    return true;
}

FontFace::Metrics FontFace::GetMetrics(int px) {
    if (auto it = metrics_.find(px); it != metrics_.end()) return it->second;
    Metrics m;
    if (SetSize(px)) {
        const FT_Size_Metrics& sm = Face(face_)->size->metrics;
        // FreeType gives these in 1/64 pixel: 960 is 15 pixels. Its descender is negative below
        // the baseline, so -256 becomes 4.
        m.ascender = static_cast<float>(sm.ascender) / 64.0f;
        m.descender = -static_cast<float>(sm.descender) / 64.0f;
        m.height = static_cast<float>(sm.height) / 64.0f;
    }
    // Covers a size that could not be set as well as fonts without usable metrics: at 20 pixels
    // the line gets 16 above the baseline and 4 below.
    if (m.ascender + m.descender <= 0) {
        m.ascender = static_cast<float>(px) * 0.8f;
        m.descender = static_cast<float>(px) * 0.2f;
    }
    if (m.height < m.ascender + m.descender) m.height = m.ascender + m.descender;
    metrics_.emplace(px, m);
    return m;
}

const FontFace::Glyph& FontFace::GetGlyph(char32_t cp, int px, bool bold, bool italic) {
    // The code point takes bits 0 to 20, the size bits 21 to 39, bold bit 40 and italic bit 41.
    // 'A' (65) at 16 pixels in plain style gives 65 + 16 * 2097152 = 33554497. Sizes must stay
    // below 524288, or they would run into the style bits.
    const std::uint64_t key = static_cast<std::uint64_t>(cp) | (static_cast<std::uint64_t>(px) << 21) |
                              (static_cast<std::uint64_t>(bold) << 40) | (static_cast<std::uint64_t>(italic) << 41);
    if (auto it = glyphs_.find(key); it != glyphs_.end()) return it->second;
    // Whatever fails below, this entry is cached as it stands, so a glyph that cannot be loaded
    // stays blank and is not tried again.
    Glyph g;
    FT_Face face = Face(face_);
    if (SetSize(px)) {
        const FT_UInt index = FT_Get_Char_Index(face, cp);
        if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) == 0) {
            // Both styles are made from the loaded glyph, so they must come before rendering.
            // Emboldening can also widen the advance, which is why that is read afterwards.
            if (italic) FT_GlyphSlot_Oblique(face->glyph);
            if (bold) FT_GlyphSlot_Embolden(face->glyph);
            if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
                ++rasterised_;
                const FT_Bitmap& bm = face->glyph->bitmap;
                g.advance = static_cast<float>(face->glyph->advance.x) / 64.0f;
                g.left = static_cast<float>(face->glyph->bitmap_left);
                g.top = static_cast<float>(face->glyph->bitmap_top);
                const int w = static_cast<int>(bm.width), h = static_cast<int>(bm.rows);
                // A space has no bitmap: it skips the atlas and keeps page -1, but its advance
                // still moves the pen.
                if (w > 0 && h > 0) {
                    std::vector<std::uint8_t> gray;
                    const std::uint8_t* src = bm.buffer;
                    int pitch = bm.pitch;
                    // One-bit bitmaps hold eight pixels a byte, highest bit first, and are widened
                    // to 0 or 255 for the atlas. Column 10 is byte 1 under mask 0x80 >> 2 = 0x20.
                    if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
                        gray.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
                        for (int r = 0; r < h; ++r)
                            for (int c = 0; c < w; ++c)
                                gray[static_cast<std::size_t>(r * w + c)] =
                                    (bm.buffer[r * bm.pitch + c / 8] & (0x80 >> (c % 8))) ? 255 : 0;
                        src = gray.data();
                        pitch = w;
                    }
                    if (bm.pixel_mode == FT_PIXEL_MODE_GRAY || bm.pixel_mode == FT_PIXEL_MODE_MONO) {
                        int page = -1, x = 0, y = 0;
                        // If the bitmap is too large for a page, g keeps page -1 with the advance
                        // and offsets already set.
                        if (atlas_.Add(w, h, src, pitch, page, x, y)) g = {page, x, y, w, h, g.left, g.top, g.advance};
                    }
                }
            }
        }
    }
    // References to unordered_map elements survive later insertions, so the caller's glyph stays
    // valid while others are added.
    return glyphs_.emplace(key, g).first->second;
}

float FontFace::Kerning(char32_t left, char32_t right, int px) {
    FT_Face face = Face(face_);
    // The size must be set first because FreeType scales kerning to the face's current size. A
    // distance of -64 comes back as -1 pixel.
    if (!FT_HAS_KERNING(face) || !SetSize(px)) return 0;
    FT_Vector d{};
    if (FT_Get_Kerning(face, FT_Get_Char_Index(face, left), FT_Get_Char_Index(face, right), FT_KERNING_DEFAULT, &d) != 0)
        return 0;
    return static_cast<float>(d.x) / 64.0f;
}

// ---------------------------------------------------------------- DynamicFont

Ref<DynamicFont> DynamicFont::System(std::string familyName) {
    auto f = std::make_shared<DynamicFont>(familyName, nullptr);
    // A non-empty systemName_ is what sends face() to Fontconfig instead of the font asset, which
    // is null here.
    f->systemName_ = std::move(familyName);
    return f;
}

const std::shared_ptr<FontFace>& DynamicFont::face() {
    if (tried_) return face_;
    // Set before the attempt, so a font that fails is not loaded, or reported, again on each use.
    tried_ = true;
    std::string error;
    if (!systemName_.empty()) {
        int index = 0;
        const std::string file = FindSystemFontFile(systemName_, &index);
        if (file.empty()) error = "no system font matches " + systemName_;
        else face_ = FontFace::FromFile(file, error, index);
    } else if (!Alive(font_)) {
        error = "it has no font file";
    } else {
        face_ = FontFace::FromBytes(font_->bytes(), error);
    }
    if (!face_) Log::Error("UI font " + name() + " does not load: " + error);
    return face_;
}

std::string DynamicFont::FindSystemFontFile(const std::string& familyName, int* faceIndex) {
    // This call also opens Fontconfig, which has to happen before FcNameParse can be used.
    if (!FontConfig()) return {};
    FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(familyName.c_str()));
    if (!p) return {};
    std::string file = MatchFile(p, faceIndex);
    FcPatternDestroy(p);
    return file;
}

// Asks Fontconfig for a sans-serif font covering the character, opens or reuses that file's face
// and remembers the answer, null included.
std::shared_ptr<FontFace> DynamicFont::FallbackFace(char32_t cp) {
    auto& cache = Statics::Get<FallbackFaces>();
    if (auto it = cache.byCodePoint.find(cp); it != cache.byCodePoint.end()) return it->second;
    std::shared_ptr<FontFace> face;
    if (FontConfig()) {
        FcPattern* p = FcPatternCreate();
        FcCharSet* cs = FcCharSetCreate();
        FcCharSetAddChar(cs, cp);
        FcPatternAddCharSet(p, FC_CHARSET, cs);
        FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
        int index = 0;
        const std::string file = MatchFile(p, &index);
        // The pattern holds its own reference to the character set, so both are released here.
        FcCharSetDestroy(cs);
        FcPatternDestroy(p);
        if (!file.empty()) {
            // A file that fails to open leaves a null slot, so another character that leads to it
            // tries again.
            auto& slot = cache.byFile[{file, index}];
            if (!slot) {
                std::string error;
                slot = FontFace::FromFile(file, error, index);
            }
            // Fontconfig returns its closest match even if that lacks the character, so the face
            // itself is asked.
            if (slot && slot->HasGlyph(cp)) face = slot;
        }
    }
    cache.byCodePoint.emplace(cp, face);
    return face;
}

// ---------------------------------------------------------------- UIFontManager

void UIFontManager::RegisterFont(Ref<DynamicFont> font, const std::string& alias) {
    fonts_[alias] = std::move(font);
    // Replacing a font under an existing alias counts too, since text laid out with the old one is
    // then out of date.
    ++version_;
}

bool UIFontManager::UnregisterFont(std::string_view alias) {
    auto it = fonts_.find(alias);
    if (it == fonts_.end()) return false;
    fonts_.erase(it);
    ++version_;
    return true;
}

Ref<DynamicFont> UIFontManager::GetFont(std::string_view alias) const {
    auto it = fonts_.find(alias);
    return it == fonts_.end() ? nullptr : it->second;
}

}  // namespace keel
