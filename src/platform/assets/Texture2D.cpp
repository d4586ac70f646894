#include "platform/assets/Texture2D.h"

#include <algorithm>

#include "platform/Error.h"
#include "platform/assets/ImageCodec.h"

namespace keel {

namespace {
void CheckSize(int w, int h) {
    if (w < 1 || h < 1 || w > image::kMaxTextureSize || h > image::kMaxTextureSize)
        throw ArgumentError("Texture size " + std::to_string(w) + "x" + std::to_string(h) + " is out of range.");
}
}  // namespace

Texture2D::Texture2D(int width, int height, std::string name, std::string resourcePath)
    : Asset(kKind, std::move(name), std::move(resourcePath)) {
    Reinitialize(width, height);
}

Ref<Texture2D> Texture2D::Create(int width, int height, std::string name) {
    return std::make_shared<Texture2D>(width, height, std::move(name));
}

void Texture2D::Reinitialize(int width, int height) {
    CheckSize(width, height);
    width_ = width;
    height_ = height;
    pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    ++revision_;
}

bool Texture2D::LoadImage(ByteSpan encoded) {
    auto d = image::Decode(encoded);
    if (!d) return false;
    width_ = d->width;
    height_ = d->height;
    pixels_ = std::move(d->rgba);
    ++revision_;
    return true;
}

Rgba32 Texture2D::GetPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) throw KeyError("Texture coordinate out of bounds.");
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 4;
    return {pixels_[i], pixels_[i + 1], pixels_[i + 2], pixels_[i + 3]};
}

void Texture2D::SetPixel(int x, int y, Rgba32 c) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) throw KeyError("Texture coordinate out of bounds.");
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 4;
    pixels_[i] = c.r;
    pixels_[i + 1] = c.g;
    pixels_[i + 2] = c.b;
    pixels_[i + 3] = c.a;
    ++revision_;
}

void Texture2D::SetPixels(Bytes rgba) {
    if (rgba.size() != pixels_.size()) throw ArgumentError("Pixel data does not match the texture size.");
    pixels_ = std::move(rgba);
    ++revision_;
}

void Texture2D::WritePixels(int x, int y, int w, int h, const std::uint8_t* rgba) {
    if (x < 0 || y < 0 || w < 0 || h < 0 || x > width_ - w || y > height_ - h)
        throw ArgumentError("Pixel rectangle outside the texture.");
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    for (int r = 0; r < h; ++r)
        std::copy_n(rgba + static_cast<std::size_t>(r) * row, row,
                    pixels_.begin() + static_cast<std::ptrdiff_t>(
                        (static_cast<std::size_t>(y + r) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 4));
    ++revision_;
}

Bytes Texture2D::EncodeToPNG() const {
    if (pixels_.empty()) return {};
    return image::EncodePng(width_, height_, pixels_.data());
}

void Texture2D::ReleaseData() {
    width_ = height_ = 0;
    pixels_.clear();
    pixels_.shrink_to_fit();
}

}  // namespace keel
