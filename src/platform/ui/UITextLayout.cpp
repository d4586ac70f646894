/*
 * Turns rich-text elements into placed glyph quads, images, underlines and link areas. LayoutText
 * makes one item per character, using ResolveFace to pick fonts, then cuts the items into line
 * ranges, measures each line's box and finally places the content. Placement comes last because
 * alignment may need the widest line. Font metrics arrive in screen pixels and are divided by the
 * pixel scale, so results are in UI units. CharIndexAt and CaretRect answer caret questions from
 * the finished lines and character boxes.
 */
#include "platform/ui/UITextLayout.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/Statics.h"
#include "platform/ui/UIConfig.h"
#include "platform/ui/UIFonts.h"

namespace keel {

namespace {

struct SystemDefaultFace {
    std::shared_ptr<FontFace> face;
    // Remembers that the search was made, even when it found nothing, so a failed search is not
    // repeated for every text.
    bool tried = false;
};

// Characters that may start or end a line anywhere (CJK ideographs, kana, hangul, full-width forms).
bool BreaksAnywhere(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// The ideographic space U+3000 also lies in a BreaksAnywhere range, so it counts as both a space
// and a free break point. A no-break space is not listed and offers no break.
bool IsSpace(char32_t c) { return c == ' ' || c == '\t' || c == 0x3000; }

// One character, image or line break. The pointers are borrowed: el points into the caller's
// elements and glyph to what GetGlyph returned, so both must stay valid until the layout is
// finished.
struct Item {
    enum Kind { Glyph, Image, Break } kind = Glyph;
    char32_t cp = 0;
    const RichElement* el = nullptr;
    FontFace* face = nullptr;
    const FontFace::Glyph* glyph = nullptr;
    float advance = 0;   // UI units, letter spacing and kerning included
    float ascent = 0, descent = 0;
    float imgW = 0, imgH = 0;
    bool space = false;
    bool anywhere = false;
};

}  // namespace

std::shared_ptr<FontFace> ResolveFace(const std::string& fontName, UIFontManager* fonts) {
    if (fonts) {
        if (!fontName.empty())
            if (Ref<DynamicFont> f = fonts->GetFont(fontName))
                if (const auto& face = f->face()) return face;
        const std::string& d = UIConfig::Get().defaultFont;
        // The comparison skips a second lookup when the default font is the one that has just
        // failed.
        if (!d.empty() && d != fontName)
            if (Ref<DynamicFont> f = fonts->GetFont(d))
                if (const auto& face = f->face()) return face;
    }
    auto& sys = Statics::Get<SystemDefaultFace>();
    if (!sys.tried) {
        sys.tried = true;
        int index = 0;
        const std::string file = DynamicFont::FindSystemFontFile("sans-serif", &index);
        std::string error;
        if (!file.empty()) sys.face = FontFace::FromFile(file, error, index);
    }
    return sys.face;
}

// The first line whose bottom lies below the point wins, so a point in the gap between two lines
// belongs to the lower one, and a point under the text to the last line.
int TextLayout::CharIndexAt(Vector2 p) const {
    if (chars.empty() || lines.empty()) return 0;
    int line = static_cast<int>(lines.size()) - 1;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (p.y < lines[i].y + lines[i].height) {
            line = static_cast<int>(i);
            break;
        }
    const Line& l = lines[static_cast<std::size_t>(line)];
    int best = l.firstChar;
    for (int i = l.firstChar; i < l.firstChar + l.charCount; ++i) {
        const CharBox& c = chars[static_cast<std::size_t>(i)];
        // The middle of a character decides: for a box from 10 to 20, x = 14 puts the caret before
        // it and x = 15 after it.
        if (p.x >= (c.left + c.right) / 2) best = i + 1;
    }
    // A caret does not stand after the line break that ends its line.
    if (best > l.firstChar && best == l.firstChar + l.charCount && line + 1 < static_cast<int>(lines.size())) --best;
    return best;
}

// An index outside the characters, negative ones included, puts the caret at the end of the text.
// The width is 0, so the caller chooses how thick the caret looks.
Rect TextLayout::CaretRect(int index, float defaultHeight) const {
    if (lines.empty()) return {0, 0, 0, defaultHeight};
    float x = lines.front().x;
    int line = 0;
    if (index >= 0 && index < static_cast<int>(chars.size())) {
        x = chars[static_cast<std::size_t>(index)].left;
        line = chars[static_cast<std::size_t>(index)].line;
    } else if (!chars.empty()) {
        x = chars.back().right;
        line = chars.back().line;
        // After a final line break the caret starts the next (empty) line.
        if (line + 1 < static_cast<int>(lines.size())) {
            ++line;
            x = lines[static_cast<std::size_t>(line)].x;
        }
    }
    const Line& l = lines[static_cast<std::size_t>(std::clamp(line, 0, static_cast<int>(lines.size()) - 1))];
    return {x, l.y, 0, l.height};
}

TextLayout LayoutText(const std::vector<RichElement>& elements, const TextLayoutOptions& o, UIFontManager* fonts) {
    TextLayout out;
    const float scale = o.pixelScale > 0 ? o.pixelScale : 1;
    // Holds a reference to each resolved face during the layout, so the raw pointers given out by
    // faceOf stay valid, and each font name is resolved once.
    std::map<std::string, std::shared_ptr<FontFace>> faces;
    auto faceOf = [&](const std::string& name) -> FontFace* {
        auto it = faces.find(name);
        if (it == faces.end()) it = faces.emplace(name, ResolveFace(name, fonts)).first;
        return it->second.get();
    };
    // At font size 12 and scale 1.5 glyphs are made at 18 pixels; an advance of 9 pixels then
    // counts as 6 UI units. The minimum of 1 keeps a tiny scale from asking for size 0.
    auto pixelsOf = [&](const UITextFormat& f) { return std::max(1, static_cast<int>(std::lround(static_cast<float>(f.fontSize) * scale))); };

    // Items, one per character.
    std::vector<Item> items;
    float defaultAscent = 0, defaultDescent = 0;
    for (const RichElement& e : elements) {
        FontFace* face = faceOf(e.format.font);
        const int px = pixelsOf(e.format);
        // With no face at all, the height is split 80/20 around the baseline, so the text still
        // takes up vertical space though it has no glyphs or advances.
        FontFace::Metrics m = face ? face->GetMetrics(px) : FontFace::Metrics{px * 0.8f, px * 0.2f, static_cast<float>(px)};
        const float asc = m.ascender / scale, desc = m.descender / scale;
        if (defaultAscent == 0 && defaultDescent == 0) {
            defaultAscent = asc;
            defaultDescent = desc;
        }
        if (e.kind == RichElement::Kind::Image) {
            Item it;
            it.kind = Item::Image;
            it.el = &e;
            it.imgW = e.imageWidth > 0 ? e.imageWidth : static_cast<float>(e.format.fontSize);
            it.imgH = e.imageHeight > 0 ? e.imageHeight : static_cast<float>(e.format.fontSize);
            it.advance = it.imgW + e.format.letterSpacing;
            it.descent = desc;
            // The image stands on the bottom of the text's descent and grows upwards. With ascent
            // 16 and descent 4, an image 40 high gets ascent 36, a line of 40; one 10 high leaves
            // the ascent at 16.
            it.ascent = std::max(asc, it.imgH - desc);
            it.anywhere = true;
            items.push_back(it);
            continue;
        }
        // Reset for each element, so no kerning is applied across a change of format.
        char32_t prev = 0;
        FontFace* prevFace = nullptr;
        for (char32_t cp : utf8::Decode(e.text)) {
            // A carriage return gets no item, so "\r\n" makes one line break and counts as one
            // character index.
            if (cp == '\r') continue;
            Item it;
            it.el = &e;
            it.ascent = asc;
            it.descent = desc;
            if (cp == '\n') {
                it.kind = Item::Break;
                it.cp = cp;
                items.push_back(it);
                prev = 0;
                continue;
            }
            const char32_t shown = cp == '\t' ? U' ' : cp;
            FontFace* f = face;
            if (f && !f->HasGlyph(shown) && !IsSpace(shown))
                if (auto fb = DynamicFont::FallbackFace(shown)) f = fb.get();
            it.cp = cp;
            it.face = f;
            it.space = IsSpace(cp);
            it.anywhere = BreaksAnywhere(cp);
            if (f) {
                it.glyph = &f->GetGlyph(shown, px, e.format.bold, e.format.italic);
                it.advance = it.glyph->advance / scale + e.format.letterSpacing;
                if (f != face) {
                    const FontFace::Metrics fm = f->GetMetrics(px);
                    it.ascent = std::max(asc, fm.ascender / scale);
                    it.descent = std::max(desc, fm.descender / scale);
                }
                // Kerning belongs between the two characters, so it goes on the advance of the
                // item already pushed. A nonzero prev guarantees that this item is the previous
                // character of the same element.
                if (prev && prevFace == f && !items.empty()) items.back().advance += f->Kerning(prev, shown, px) / scale;
            }
            prev = shown;
            prevFace = f;
            items.push_back(it);
        }
    }
    if (defaultAscent == 0 && defaultDescent == 0) {
        // No element at all: the default font's line, for the caret of an empty input.
        UITextFormat f;
        FontFace* face = faceOf("");
        const int px = pixelsOf(f);
        const FontFace::Metrics m = face ? face->GetMetrics(px) : FontFace::Metrics{px * 0.8f, px * 0.2f, static_cast<float>(px)};
        defaultAscent = m.ascender / scale;
        defaultDescent = m.descender / scale;
    }

    // Lines: greedy, breaking after spaces, around characters that break anywhere, or inside a
    // word that alone is wider than the line.
    const bool wrap = o.maxWidth > 0 && !o.singleLine;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;  // [begin, end) of items per line
    std::size_t begin = 0;
    float x = 0;
    std::size_t lastBreak = 0;  // items before it may end the line; 0: none yet
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        if (it.kind == Item::Break) {
            // The break stays in the line it ends, which keeps item indexes and character indexes
            // equal.
            ranges.push_back({begin, i + 1});
            begin = i + 1;
            x = 0;
            lastBreak = 0;
            continue;
        }
        // A space never starts a new line; it may hang over the edge. The small tolerance keeps
        // rounding errors from wrapping text that fits exactly.
        if (wrap && i > begin && !it.space && x + it.advance > o.maxWidth + 0.01f) {
            // With a width of 50 and 10 per character, "ab cdef" overflows at "e". The last break
            // is after the space, so the line takes "ab ", and "cd" moves down with x recomputed
            // as 20. Without a break point the word is cut before the current item.
            std::size_t cut = lastBreak > begin ? lastBreak : i;
            if (it.anywhere) cut = i;
            ranges.push_back({begin, cut});
            begin = cut;
            x = 0;
            for (std::size_t k = begin; k < i; ++k) x += items[k].advance;
            lastBreak = 0;
        }
        x += it.advance;
        if (it.space || it.anywhere) lastBreak = i + 1;
        if (i + 1 < items.size() && items[i + 1].anywhere) lastBreak = i + 1;
    }
    // Pushed even when empty, so there is at least one line, and "ab\n" yields two, the second for
    // the caret.
    ranges.push_back({begin, items.size()});

    // Line boxes.
    float y = 0;
    for (std::size_t li = 0; li < ranges.size(); ++li) {
        auto [b, e] = ranges[li];
        TextLayout::Line line;
        float asc = 0, desc = 0, w = 0, trailing = 0;
        for (std::size_t k = b; k < e; ++k) {
            const Item& it = items[k];
            if (it.kind == Item::Break) continue;
            asc = std::max(asc, it.ascent);
            desc = std::max(desc, it.descent);
            w += it.advance;
            // Sums only the spaces at the line's end, since any other item resets it. They are
            // taken off the width so that they do not shift centred or right-aligned text.
            trailing = it.space ? trailing + it.advance : 0;
        }
        if (asc == 0 && desc == 0) {
            // A line holding only a break takes the break's own font height; the empty last line
            // takes the first element's.
            asc = e > b ? items[b].ascent : defaultAscent;
            desc = e > b ? items[b].descent : defaultDescent;
        }
        line.width = w - trailing;
        line.height = asc + desc;
        line.y = y;
        line.baseline = y + asc;
        line.firstChar = static_cast<int>(b);
        line.charCount = static_cast<int>(e - b);
        float spacing = 0;
        for (std::size_t k = b; k < e; ++k) {
            spacing = items[k].el ? items[k].el->format.lineSpacing : 3;
            break;
        }
        // Spacing goes between lines only, so the text height ends at the bottom of the last line.
        y += line.height + (li + 1 < ranges.size() ? spacing : 0);
        out.lines.push_back(line);
        out.textWidth = std::max(out.textWidth, line.width);
    }
    out.textHeight = y;

    // Glyphs and images.
    const float area = o.areaWidth > 0 ? o.areaWidth : out.textWidth;
    out.chars.resize(items.size());
    for (std::size_t li = 0; li < ranges.size(); ++li) {
        auto [b, e] = ranges[li];
        TextLayout::Line& line = out.lines[li];
        const UIAlign align = e > b && items[b].el ? items[b].el->format.align
                              : !elements.empty()   ? elements.front().format.align
                                                    : UIAlign::Left;
        float pen = align == UIAlign::Center ? (area - line.width) / 2 : align == UIAlign::Right ? area - line.width : 0;
        // Snaps the start to a whole screen pixel: at scale 1.5, 10.5 becomes 16 pixels, about
        // 10.67 units.
        pen = std::round(pen * scale) / scale;
        line.x = pen;
        for (std::size_t k = b; k < e; ++k) {
            const Item& it = items[k];
            out.chars[k] = {pen, pen + (it.kind == Item::Break ? 0 : it.advance), static_cast<int>(li)};
            if (it.kind == Item::Break) continue;
            const RichElement& el = *it.el;
            if (it.kind == Item::Image) {
                const float bottom = line.baseline + it.descent;
                out.images.push_back({el.imageUrl, {pen, bottom - it.imgH, it.imgW, it.imgH}});
            } else if (it.glyph && it.glyph->page >= 0) {
                const FontFace::Glyph& g = *it.glyph;
                // Glyph offsets are in pixels, so the corner is rounded in pixel space before
                // going back to UI units. Otherwise the bitmap would fall between screen pixels
                // and blur.
                const float gx = std::round(pen * scale + g.left);
                const float gy = std::round(line.baseline * scale - g.top);
                // The page width divides both u and v, so glyph pages must be square.
                const float ps = static_cast<float>(it.face->pages()[static_cast<std::size_t>(g.page)]->width());
                out.glyphs.push_back({it.face->pages()[static_cast<std::size_t>(g.page)],
                                      {gx / scale, gy / scale, static_cast<float>(g.w) / scale, static_cast<float>(g.h) / scale},
                                      {static_cast<float>(g.x) / ps, static_cast<float>(g.y) / ps, static_cast<float>(g.w) / ps,
                                       static_cast<float>(g.h) / ps},
                                      el.format.color});
            }
            if (el.format.underline) {
                // One sixteenth of the font size, but at least one screen pixel: size 24 at scale
                // 2 gives 3 pixels, or 1.5 units.
                const float thick = std::max(1.0f, std::round(static_cast<float>(el.format.fontSize) * scale / 16)) / scale;
                const float uy = std::round((line.baseline + std::max(1.0f / scale, it.descent * 0.3f)) * scale) / scale;
                out.underlines.push_back({{pen, uy, it.advance, thick}, el.format.color});
            }
            if (!el.link.empty()) {
                const Rect r{pen, line.y, it.advance, line.height};
                // Characters of the same link that touch on one line share a single rectangle; a
                // link that wraps gets one per line.
                if (!out.links.empty() && out.links.back().link == el.link && out.links.back().rect.y == r.y &&
                    std::abs(out.links.back().rect.x + out.links.back().rect.width - r.x) < 0.01f)
                    out.links.back().rect.width += r.width;
                else
                    out.links.push_back({el.link, r});
            }
            pen += it.advance;
        }
    }
    return out;
}

}  // namespace keel
