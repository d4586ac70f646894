#pragma once
// What the UI draws: a list of textured, coloured quads in screen pixels (origin at the top-left
// corner, y down), in drawing order, each optionally cut by a clip rectangle. The stage builds
// the list from its tree; a renderer draws it. UISoftwareRenderer draws it on the CPU into a
// texture (headless captures and golden-image tests); a GPU renderer draws the same list.
#include <vector>

#include "platform/Math.h"
#include "platform/assets/Texture2D.h"

namespace keel {

struct UIQuad {
    Ref<Texture2D> texture;  // null is not drawn
    Rect rect;               // screen pixels
    Rect uv;                 // fractions of the texture, v from the top row
    Color color{1, 1, 1, 1}; // multiplies the texture; alpha included
    int clip = -1;           // index into UIDrawList::clips, -1 for none
    bool gray = false;       // drawn in shades of grey (grayed-out objects)
};

struct UIDrawList {
    std::vector<UIQuad> quads;
    std::vector<Rect> clips;  // screen pixels
    void Clear() {
        quads.clear();
        clips.clear();
    }
    // A 4 x 4 opaque white texture for filled rectangles, carets and underlines.
    static const Ref<Texture2D>& WhiteTexture();
};

// The state of one object while the tree is walked: where its units land on the screen.
struct UIDrawContext {
    UIDrawList& list;
    Vector2 origin{};          // screen pixels of the object's (0, 0)
    Vector2 scale{1, 1};       // screen pixels per unit of the object
    float alpha = 1;
    float brightness = 1;      // multiplies the colours (a pressed button draws darker)
    bool grayed = false;
    int clip = -1;

    // A quad over a rectangle of the object's units; skipped when fully transparent or cut away.
    void AddQuad(const Ref<Texture2D>& texture, Rect local, Rect uv, Color color) const;
    // A filled rectangle.
    void AddRect(Rect local, Color color) const { AddQuad(UIDrawList::WhiteTexture(), local, {0, 0, 1, 1}, color); }
    // The screen rectangle of a rectangle of the object's units.
    Rect ToScreen(Rect local) const;
};

// Draws quads into an RGBA texture on the CPU: bilinear sampling, source-over blending with
// straight alpha, clip rectangles honoured.
class UISoftwareRenderer {
public:
    // The RGBA pixels (rows from the top down) of a width x height picture of `background`
    // with the list drawn over it.
    static Bytes Render(const UIDrawList& list, int width, int height, Color background = {0, 0, 0, 1});
    // The same into a texture of any size.
    static void Render(const UIDrawList& list, Texture2D& target, Color background = {0, 0, 0, 1});
    // Draws one quad over RGBA pixels.
    static void DrawQuad(const UIQuad& q, const Rect* clip, std::uint8_t* pixels, int width, int height);
};

}  // namespace keel
