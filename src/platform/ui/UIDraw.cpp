/*
 * Turns rectangles in object units into screen quads and paints such quads on the CPU. AddQuad
 * applies the context's alpha, brightness, scale and mirroring and drops what cannot be seen, so a
 * quad holds final screen values and needs only its clip index resolved against the same list.
 * Render fills the background, then passes the quads in list order to DrawQuad, where each blends
 * over the pixels left by those before it.
 */
#include "platform/ui/UIDraw.h"

#include <algorithm>
#include <cmath>

namespace keel {

// Built on the first call and shared from then on; 4 * 4 texels of 4 bytes, all 255.
const Ref<Texture2D>& UIDrawList::WhiteTexture() {
    static const Ref<Texture2D> white = [] {
        auto t = Texture2D::Create(4, 4, "UIWhite");
        t->SetPixels(Bytes(4 * 4 * 4, 255));
        return t;
    }();
    return white;
}

// The result has a positive size even when the scale is negative: origin 100, scale -2 and a local
// span of 0 to 10 give 100 and 80, returned as x 80, width 20. The mirroring is therefore lost
// here, and AddQuad puts it back through the uv.
Rect UIDrawContext::ToScreen(Rect l) const {
    const float x0 = origin.x + scale.x * l.x, x1 = origin.x + scale.x * (l.x + l.width);
    const float y0 = origin.y + scale.y * l.y, y1 = origin.y + scale.y * (l.y + l.height);
    return {std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0)};
}

void UIDrawContext::AddQuad(const Ref<Texture2D>& texture, Rect local, Rect uv, Color color) const {
    if (!texture || local.width <= 0 || local.height <= 0) return;
    color.a *= alpha;
    if (color.a <= 0) return;
    if (brightness != 1) {
        color.r *= brightness;
        color.g *= brightness;
        color.b *= brightness;
    }
    const Rect r = ToScreen(local);
    if (r.width <= 0 || r.height <= 0) return;
    if (clip >= 0) {
        const Rect& c = list.clips[static_cast<std::size_t>(clip)];
        // Drops only quads wholly outside the clip, and touching edges count as outside. A partly
        // covered quad is stored whole and cut when drawn.
        if (r.x >= c.x + c.width || r.y >= c.y + c.height || r.x + r.width <= c.x || r.y + r.height <= c.y) return;
    }
    // A stretched quad keeps its samples half a texel inside its part of the texture, so
    // filtering on the GPU does not blend in the neighbouring pixels of an atlas (nine-slice
    // cells, packed sprites).
    const float tw = static_cast<float>(texture->width()), th = static_cast<float>(texture->height());
    // For 16 texels of a 64-wide texture drawn 32 pixels wide, uv.x moves by 0.5 / 64 and the
    // width shrinks to 15 / 64. A part of one texel or less is left as it is, since the inset
    // would leave it no width.
    if (tw > 0 && uv.width * tw > 1 && r.width > uv.width * tw + 0.5f) uv = {uv.x + 0.5f / tw, uv.y, uv.width - 1 / tw, uv.height};
    if (th > 0 && uv.height * th > 1 && r.height > uv.height * th + 0.5f) uv = {uv.x, uv.y + 0.5f / th, uv.width, uv.height - 1 / th};
    // A negative scale mirrors the picture.
    if (scale.x < 0) uv = {uv.x + uv.width, uv.y, -uv.width, uv.height};
    if (scale.y < 0) uv = {uv.x, uv.y + uv.height, uv.width, -uv.height};
    list.quads.push_back({texture, r, uv, color, clip, grayed});
}

namespace {

struct Sampler {
    const std::uint8_t* px;
    int w, h;
    int minX, maxX, minY, maxY;  // texels the quad may read (its sub-rectangle of the texture)

    // Clamping repeats the edge texel of the quad's part where a sample falls outside it, and
    // keeps the read inside the pixel data.
    void Texel(int x, int y, float out[4]) const {
        x = std::clamp(x, minX, maxX);
        y = std::clamp(y, minY, maxY);
        const std::uint8_t* p = px + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4;
        for (int i = 0; i < 4; ++i) out[i] = p[i];
    }
    // Bilinear at texel coordinates (texel centres at .5).
    void Sample(float tx, float ty, float out[4]) const {
        // At tx 2.5 this gives texel 2 with weight 0 for its neighbour. Near the edge tx 0.2 gives
        // -0.3, which floor takes to -1 where a plain cast would give 0.
        const float fx = tx - 0.5f, fy = ty - 0.5f;
        const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
        const float ax = fx - static_cast<float>(x0), ay = fy - static_cast<float>(y0);
        float a[4], b[4], c[4], d[4];
        Texel(x0, y0, a);
        Texel(x0 + 1, y0, b);
        Texel(x0, y0 + 1, c);
        Texel(x0 + 1, y0 + 1, d);
        for (int i = 0; i < 4; ++i) {
            const float top = a[i] + (b[i] - a[i]) * ax;
            const float bottom = c[i] + (d[i] - c[i]) * ax;
            out[i] = (top + (bottom - top) * ay) / 255.0f;
        }
    }
};

}  // namespace

// The texture must not be null, and pixels must hold width * height * 4 bytes. The clip may be
// null.
void UISoftwareRenderer::DrawQuad(const UIQuad& q, const Rect* clip, std::uint8_t* pixels, int width, int height) {
    const Texture2D& t = *q.texture;
    if (!t.IsAlive() || t.width() <= 0 || t.pixels().empty()) return;
    float x0 = q.rect.x, y0 = q.rect.y, x1 = q.rect.x + q.rect.width, y1 = q.rect.y + q.rect.height;
    // The bounds start as the whole picture and only shrink, which keeps the writes inside the
    // buffer.
    float cx0 = 0, cy0 = 0, cx1 = static_cast<float>(width), cy1 = static_cast<float>(height);
    if (clip) {
        cx0 = std::max(cx0, clip->x);
        cy0 = std::max(cy0, clip->y);
        cx1 = std::min(cx1, clip->x + clip->width);
        cy1 = std::min(cy1, clip->y + clip->height);
    }
    // Pixels whose centres lie inside the quad and the clip.
    const int px0 = static_cast<int>(std::ceil(std::max(x0, cx0) - 0.5f));
    const int py0 = static_cast<int>(std::ceil(std::max(y0, cy0) - 0.5f));
    const int px1 = static_cast<int>(std::ceil(std::min(x1, cx1) - 0.5f));
    const int py1 = static_cast<int>(std::ceil(std::min(y1, cy1) - 0.5f));
    if (px0 >= px1 || py0 >= py1) return;

    const float tw = static_cast<float>(t.width()), th = static_cast<float>(t.height());
    // Mirrored quads have a negative uv size, so the ends are sorted before the texel range is
    // taken.
    const float ux0 = std::min(q.uv.x, q.uv.x + q.uv.width), ux1 = std::max(q.uv.x, q.uv.x + q.uv.width);
    const float vy0 = std::min(q.uv.y, q.uv.y + q.uv.height), vy1 = std::max(q.uv.y, q.uv.y + q.uv.height);
    // The small offsets absorb rounding error: an end at texel 16 gives a last texel of 15, even
    // if the product comes out slightly above 16.
    Sampler s{t.pixels().data(), t.width(), t.height(),
              std::clamp(static_cast<int>(std::floor(ux0 * tw + 1e-4f)), 0, t.width() - 1),
              std::clamp(static_cast<int>(std::ceil(ux1 * tw - 1e-4f)) - 1, 0, t.width() - 1),
              std::clamp(static_cast<int>(std::floor(vy0 * th + 1e-4f)), 0, t.height() - 1),
              std::clamp(static_cast<int>(std::ceil(vy1 * th - 1e-4f)) - 1, 0, t.height() - 1)};
    const float c[4] = {q.color.r, q.color.g, q.color.b, q.color.a};
    for (int py = py0; py < py1; ++py) {
        // Measured from the quad's own top, not the clipped one, so clipping cuts the picture
        // without shifting it.
        const float v = q.uv.y + (static_cast<float>(py) + 0.5f - y0) / q.rect.height * q.uv.height;
        std::uint8_t* row = pixels + static_cast<std::size_t>(py) * static_cast<std::size_t>(width) * 4;
        for (int px = px0; px < px1; ++px) {
            const float u = q.uv.x + (static_cast<float>(px) + 0.5f - x0) / q.rect.width * q.uv.width;
            float src[4];
            s.Sample(u * tw, v * th, src);
            for (int i = 0; i < 4; ++i) src[i] *= c[i];
            if (q.gray) {
                // The tint is already applied, so it affects the grey. The weights add up to 1,
                // which leaves white as white.
                const float l = 0.299f * src[0] + 0.587f * src[1] + 0.114f * src[2];
                src[0] = src[1] = src[2] = l;
            }
            const float a = src[3];
            if (a <= 0) continue;
            std::uint8_t* d = row + static_cast<std::size_t>(px) * 4;
            const float da = static_cast<float>(d[3]) / 255.0f;
            // Colours are stored unmultiplied, so the blended sum is divided by the resulting
            // alpha. White at alpha 0.5 over opaque black gives 0.5 / 1, stored as 128.
            const float oa = a + da * (1 - a);
            for (int i = 0; i < 3; ++i) {
                const float dc = static_cast<float>(d[i]) / 255.0f;
                const float oc = oa > 0 ? (src[i] * a + dc * da * (1 - a)) / oa : 0;
                d[i] = static_cast<std::uint8_t>(std::lround(std::clamp(oc, 0.0f, 1.0f) * 255.0f));
            }
            d[3] = static_cast<std::uint8_t>(std::lround(std::clamp(oa, 0.0f, 1.0f) * 255.0f));
        }
    }
}

Bytes UISoftwareRenderer::Render(const UIDrawList& list, int width, int height, Color background) {
    Bytes px(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    const std::uint8_t bg[4] = {static_cast<std::uint8_t>(std::lround(std::clamp(background.r, 0.0f, 1.0f) * 255)),
                                static_cast<std::uint8_t>(std::lround(std::clamp(background.g, 0.0f, 1.0f) * 255)),
                                static_cast<std::uint8_t>(std::lround(std::clamp(background.b, 0.0f, 1.0f) * 255)),
                                static_cast<std::uint8_t>(std::lround(std::clamp(background.a, 0.0f, 1.0f) * 255))};
    for (std::size_t i = 0; i < px.size(); i += 4) std::copy_n(bg, 4, px.begin() + static_cast<std::ptrdiff_t>(i));
    for (const UIQuad& q : list.quads) {
        if (!q.texture) continue;
        // An index outside the list gives null, and the quad is then cut only by the picture's
        // edges.
        const Rect* clip = q.clip >= 0 && q.clip < static_cast<int>(list.clips.size())
                               ? &list.clips[static_cast<std::size_t>(q.clip)] : nullptr;
        DrawQuad(q, clip, px.data(), width, height);
    }
    return px;
}

// The target's old pixels are replaced, not blended with.
void UISoftwareRenderer::Render(const UIDrawList& list, Texture2D& target, Color background) {
    target.SetPixels(Render(list, target.width(), target.height(), background));
}

}  // namespace keel
