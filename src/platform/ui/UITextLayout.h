#pragma once
// Lays rich-text elements out in lines: glyphs from the elements' fonts (a system font stands
// in for characters a font lacks), inline images, word wrapping at a width, alignment, and the
// character positions a text input needs for its caret and selection.
//
// Glyphs are rasterised at the font size times the pixel scale (screen pixels per UI unit) and
// placed in UI units, so text is sharp at any content scale.
#include <memory>
#include <string>
#include <vector>

#include "platform/Math.h"
#include "platform/assets/Texture2D.h"
#include "platform/ui/UIRichText.h"

namespace keel {

class UIFontManager;
class FontFace;

struct TextLayout {
    struct GlyphQuad {
        Ref<Texture2D> page;
        Rect rect;  // UI units, from the text's top-left corner
        Rect uv;
        Color color;
    };
    struct ImageQuad {
        std::string url;
        Rect rect;
    };
    struct Line {
        float x = 0, y = 0, height = 0, baseline = 0, width = 0;  // x: where the line starts
        int firstChar = 0, charCount = 0;  // character indexes of the whole text
    };
    struct LinkArea {
        std::string link;
        Rect rect;
    };
    std::vector<GlyphQuad> glyphs;
    std::vector<ImageQuad> images;
    std::vector<std::pair<Rect, Color>> underlines;
    std::vector<LinkArea> links;
    std::vector<Line> lines;
    // Left and right x of every character (images count as one), in text order, and its line.
    struct CharBox {
        float left = 0, right = 0;
        int line = 0;
    };
    std::vector<CharBox> chars;
    float textWidth = 0, textHeight = 0;

    // The character index a caret at a point would stand before.
    int CharIndexAt(Vector2 p) const;
    // Where a caret before character `index` stands: its x, and the top and height of its line.
    Rect CaretRect(int index, float defaultHeight) const;
};

struct TextLayoutOptions {
    float maxWidth = 0;      // 0: no wrapping
    float areaWidth = 0;     // the width lines are aligned in (the field's width)
    bool singleLine = false;
    float pixelScale = 1;    // screen pixels per UI unit
};

// Lays the elements out with the fonts of the manager (the default font for elements that name
// none, a system sans-serif when that is missing too).
TextLayout LayoutText(const std::vector<RichElement>& elements, const TextLayoutOptions& options, UIFontManager* fonts);

// The face text of a font name uses: the registered font, else the default font, else the
// system's sans-serif. Null when nothing loads.
std::shared_ptr<FontFace> ResolveFace(const std::string& fontName, UIFontManager* fonts);

}  // namespace keel
