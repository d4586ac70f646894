/*
 * Draws sprites, whole or cut into nine parts, and plain filled rectangles, in the object's own
 * units. Setters store the new state and mark the object changed; drawing only reads it. The
 * sprite routine is static and takes all it needs as arguments, so other UI objects can share it.
 */
#include "platform/ui/UIImage.h"

#include <algorithm>

#include "platform/ui/UIDraw.h"

namespace keel {

void UIImage::SetSprite(Ref<Sprite> sprite, const UIImageSettings& settings) {
    sprite_ = std::move(sprite);
    settings_ = settings;
    MarkChanged();
}

void UIImage::SetColor(Color c) {
    if (c == color_) return;
    color_ = c;
    MarkChanged();
}

void UIImage::Setup(const UINodeDesc& node) {
    UIObject::Setup(node);
    color_ = node.color;
}

void UIImage::Draw(UIDrawContext& dc) const {
    if (sprite_ && sprite_->IsAlive()) DrawSprite(dc, *sprite_, settings_, {0, 0, width(), height()}, color_);
}

void UIImage::DrawSprite(UIDrawContext& dc, const Sprite& sprite, const UIImageSettings& st, Rect dst, Color color) {
    const Ref<Texture2D>& tex = sprite.texture();
    // A positive texture width is required because uv divides by it.
    if (!tex || !tex->IsAlive() || tex->width() <= 0) return;
    const float tw = static_cast<float>(tex->width()), th = static_cast<float>(tex->height());
    const Rect s = sprite.rect();
    auto uv = [&](float x0, float y0, float x1, float y1) { return Rect{x0 / tw, y0 / th, (x1 - x0) / tw, (y1 - y0) / th}; };
    if (!st.hasScale9) {
        dc.AddQuad(tex, dst, uv(s.x, s.y, s.x + s.width, s.y + s.height), color);
        return;
    }
    // Borders keep their size; when the image is smaller than two borders they shrink together.
    float l = std::min(st.left, s.width), r = std::min(st.right, s.width - l);
    float t = std::min(st.top, s.height), b = std::min(st.bottom, s.height - t);
    float dl = l, dr = r, dt = t, db = b;
    // Only the drawn borders shrink; the source cuts stay. Borders of 20 and 20 in a width of 30
    // give f = 0.75, so each is drawn 15 wide and the middle column vanishes.
    if (dl + dr > dst.width && dl + dr > 0) {
        const float f = dst.width / (dl + dr);
        dl *= f;
        dr *= f;
    }
    if (dt + db > dst.height && dt + db > 0) {
        const float f = dst.height / (dt + db);
        dt *= f;
        db *= f;
    }
    // Four cut lines per axis bound three columns and three rows; cell col, row lies between lines
    // col and col + 1, row and row + 1.
    const float sx[4] = {s.x, s.x + l, s.x + s.width - r, s.x + s.width};
    const float sy[4] = {s.y, s.y + t, s.y + s.height - b, s.y + s.height};
    const float dx[4] = {dst.x, dst.x + dl, dst.x + dst.width - dr, dst.x + dst.width};
    const float dy[4] = {dst.y, dst.y + dt, dst.y + dst.height - db, dst.y + dst.height};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            // A zero border or a squeezed-out middle makes an empty cell, which adds no quad.
            if (dx[col + 1] <= dx[col] || dy[row + 1] <= dy[row] || sx[col + 1] <= sx[col] || sy[row + 1] <= sy[row]) continue;
            dc.AddQuad(tex, {dx[col], dy[row], dx[col + 1] - dx[col], dy[row + 1] - dy[row]},
                       uv(sx[col], sy[row], sx[col + 1], sy[row + 1]), color);
        }
}

void UIGraph::SetColor(Color c) {
    if (c == color_) return;
    color_ = c;
    MarkChanged();
}

void UIGraph::Setup(const UINodeDesc& node) {
    UIObject::Setup(node);
    color_ = node.color;
}

void UIGraph::Draw(UIDrawContext& dc) const { dc.AddRect({0, 0, width(), height()}, color_); }

}  // namespace keel
