/*
 * Keeps a texture's pixels as four bytes each and changes them through methods that raise
 * version_, which tells the renderer to upload again. RGB24 textures store the fourth byte too,
 * and each method that writes pixels sets it to 255. ReadPixels goes through the ScreenPixels
 * service of the current engine, cuts the rectangle to both texture and screen, and turns
 * bottom-up screen coordinates into top-down rows. A released texture has size zero and no pixels.
 */
#include "platform/assets/Texture2D.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/Error.h"
#include "platform/assets/ImageCodec.h"

namespace keel {

namespace {
void CheckSize(int w, int h) {
    if (w < 1 || h < 1 || w > image::kMaxTextureSize || h > image::kMaxTextureSize)
        throw ArgumentError("Texture size " + std::to_string(w) + "x" + std::to_string(h) + " is out of range.");
}

// Byte offset of a pixel's red value. For x = 2, y = 1 in a texture 4 wide it is (1 * 4 + 2) * 4 =
// 24. Callers check the range first.
std::size_t Index(int x, int y, int width) {
    return (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
}
}  // namespace

Texture2D::Texture2D(int width, int height, std::string name, std::string resourcePath)
    : Asset(kKind, std::move(name), std::move(resourcePath)) {
    Reinitialize(width, height);
}

Texture2D::Texture2D(int width, int height, TextureFormat format, bool mipChain, std::string name)
    : Asset(kKind, std::move(name)), format_(format), mipChain_(mipChain) {
    if (format != TextureFormat::RGB24 && format != TextureFormat::RGBA32)
        throw ArgumentError("Texture format " + std::to_string(static_cast<int>(format)) +
                            " is not supported (RGB24 = 3 or RGBA32 = 4).");
    // Runs after format_ is set, because the format decides the alpha that the cleared pixels get.
    Reinitialize(width, height);
}

Ref<Texture2D> Texture2D::Create(int width, int height, std::string name) {
    return std::make_shared<Texture2D>(width, height, std::move(name));
}

Ref<Texture2D> Texture2D::Create(int width, int height, TextureFormat format, bool mipChain, std::string name) {
    return std::make_shared<Texture2D>(width, height, format, mipChain, std::move(name));
}

void Texture2D::SetFilterMode(FilterMode f) {
    // An unchanged mode leaves version_ alone, which spares the renderer a needless update.
    if (f == filter_) return;
    filter_ = f;
    ++version_;
}

void Texture2D::SetWrapMode(TextureWrapMode w) {
    if (w == wrap_) return;
    wrap_ = w;
    ++version_;
}

void Texture2D::Reinitialize(int width, int height) {
    CheckSize(width, height);
    width_ = width;
    height_ = height;
    pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    // Visits offsets 3, 7, 11 and so on, the alpha byte of each pixel.
    if (format_ == TextureFormat::RGB24)
        for (std::size_t i = 3; i < pixels_.size(); i += 4) pixels_[i] = 255;
    ++version_;
}

bool Texture2D::LoadImage(ByteSpan encoded) {
    // Decoded into a separate result, so a failure returns before any member has changed.
    auto d = image::Decode(encoded);
    if (!d) return false;
    width_ = d->width;
    height_ = d->height;
    pixels_ = std::move(d->rgba);
    if (format_ == TextureFormat::RGB24)
        for (std::size_t i = 3; i < pixels_.size(); i += 4) pixels_[i] = 255;
    ++version_;
    return true;
}

Rgba32 Texture2D::GetPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) throw KeyError("Texture coordinate out of bounds.");
    const std::size_t i = Index(x, y, width_);
    return {pixels_[i], pixels_[i + 1], pixels_[i + 2], pixels_[i + 3]};
}

void Texture2D::SetPixel(int x, int y, Rgba32 c) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) throw KeyError("Texture coordinate out of bounds.");
    const std::size_t i = Index(x, y, width_);
    pixels_[i] = c.r;
    pixels_[i + 1] = c.g;
    pixels_[i + 2] = c.b;
    pixels_[i + 3] = format_ == TextureFormat::RGB24 ? 255 : c.a;
    ++version_;
}

void Texture2D::SetPixels(Bytes rgba) {
    if (rgba.size() != pixels_.size()) throw ArgumentError("Pixel data does not match the texture size.");
    pixels_ = std::move(rgba);
    if (format_ == TextureFormat::RGB24)
        for (std::size_t i = 3; i < pixels_.size(); i += 4) pixels_[i] = 255;
    ++version_;
}

void Texture2D::WritePixels(int x, int y, int w, int h, const std::uint8_t* rgba) {
    // Comparing x with width_ - w avoids the sum x + w, which could overflow. A rectangle wider
    // than the texture makes the right side negative, so it is refused for x = 0 too.
    if (x < 0 || y < 0 || w < 0 || h < 0 || x > width_ - w || y > height_ - h)
        throw ArgumentError("Pixel rectangle outside the texture.");
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    for (int r = 0; r < h; ++r)
        std::copy_n(rgba + static_cast<std::size_t>(r) * row, row,
                    pixels_.begin() + static_cast<std::ptrdiff_t>(
                        (static_cast<std::size_t>(y + r) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 4));
    if (format_ == TextureFormat::RGB24)
        for (int r = 0; r < h; ++r)
            for (int k = 0; k < w; ++k)
                pixels_[(static_cast<std::size_t>(y + r) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x + k)) * 4 + 3] = 255;
    ++version_;
}

void Texture2D::Apply() { ++version_; }

bool Texture2D::ReadPixels(Rect source, int destX, int destY, std::string* why) {
    if (pixels_.empty()) throw InvalidOperationError("ReadPixels on a destroyed texture.");
    // Whole pixels; the engine rounds the rectangle the same way.
    int sx = static_cast<int>(std::lround(source.x)), sy = static_cast<int>(std::lround(source.y));
    int w = static_cast<int>(std::lround(source.width)), h = static_cast<int>(std::lround(source.height));
    int dx = destX, dy = destY;
    // Left out: what falls outside the texture, then what falls outside the screen.
    auto clip = [](int& s, int& d, int& n, int limitD) {
        if (d < 0) { s -= d; n += d; d = 0; }
        if (d + n > limitD) n = limitD - d;
    };
    clip(sx, dx, w, width_);
    clip(sy, dy, h, height_);
    Engine* engine = Engine::TryGet();
    ScreenPixels* screen = engine ? engine->findService<ScreenPixels>() : nullptr;
    std::string reason;
    Bytes rgba;
    bool ok = false;
    if (!screen || !screen->hasReader()) {
        reason = "there is no renderer";
    } else {
        const Vector2 size = screen->size();
        // The same cut with the roles exchanged: a negative screen start moves the destination
        // forward.
        auto clipScreen = [](int& s, int& d, int& n, int limitS) {
            if (s < 0) { d -= s; n += s; s = 0; }
            if (s + n > limitS) n = limitS - s;
        };
        clipScreen(sx, dx, w, static_cast<int>(size.x));
        clipScreen(sy, dy, h, static_cast<int>(size.y));
        // Counts as success, and version_ stays the same because no pixel was written.
        if (w <= 0 || h <= 0) return true;  // nothing of the rectangle is on both
        ok = screen->Read(sx, sy, w, h, rgba, reason);
    }
    // Reached with an empty rectangle when there is no reader: nothing to fill, but the reason is
    // still reported.
    if (w <= 0 || h <= 0) {
        if (why) *why = reason;
        return ok;
    }
    // Zeros give black; the loop below sets alpha to 255 on failure, so the fill is opaque in
    // RGBA32 too.
    if (!ok) rgba.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0);
    // Screen rows come from the top down; the destination's bottom row is dy counted upwards.
    for (int row = 0; row < h; ++row) {
        // With height_ = 100, dy = 10 and h = 5, the top screen row goes to texture row 99 - 14 =
        // 85 and the last one to 99 - 10 = 89.
        const int texRow = height_ - 1 - (dy + (h - 1 - row));
        std::uint8_t* dst = &pixels_[Index(dx, texRow, width_)];
        const std::uint8_t* src = &rgba[static_cast<std::size_t>(row) * static_cast<std::size_t>(w) * 4];
        std::memcpy(dst, src, static_cast<std::size_t>(w) * 4);
        if (!ok || format_ == TextureFormat::RGB24)
            for (int x = 0; x < w; ++x) dst[x * 4 + 3] = 255;
    }
    ++version_;
    if (!ok && why) *why = reason;
    return ok;
}

Bytes Texture2D::EncodeToPNG() const {
    // A released texture has no pixels and gives empty bytes.
    if (pixels_.empty()) return {};
    if (format_ == TextureFormat::RGB24) return image::EncodePngWithoutAlpha(width_, height_, pixels_.data());
    return image::EncodePng(width_, height_, pixels_.data());
}

void Texture2D::ReleaseData() {
    // With size zero, GetPixel and SetPixel refuse every coordinate instead of indexing the empty
    // buffer.
    width_ = height_ = 0;
    pixels_.clear();
    pixels_.shrink_to_fit();
    ++version_;
}

bool ScreenPixels::Read(int x, int y, int w, int h, Bytes& rgba, std::string& why) const {
    if (!reader_) {
        why = "there is no renderer";
        return false;
    }
    return reader_(x, y, w, h, rgba, why);
}

}  // namespace keel
