#pragma once
// Textures: a size and RGBA8 pixels (rows from the top down). Nothing is drawn; the pixels are
// kept so that decoding, atlas packing and screen captures can be checked.
#include "platform/Bytes.h"
#include "platform/assets/Asset.h"

namespace keel {

struct Rgba32 {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Rgba32&, const Rgba32&) = default;
};

class Texture2D final : public Asset {
public:
    static constexpr AssetKind kKind = AssetKind::Texture2D;

    // An empty (transparent black) texture; ArgumentError for a size outside 1..16384.
    Texture2D(int width, int height, std::string name = {}, std::string resourcePath = {});
    static Ref<Texture2D> Create(int width, int height, std::string name = {});

    int width() const { return width_; }
    int height() const { return height_; }
    const Bytes& pixels() const { return pixels_; }

    // Decodes a PNG or JPEG image and re-sizes the texture to it; false (texture unchanged) when
    // the bytes are not a decodable image.
    bool LoadImage(ByteSpan encoded);
    // Re-sizes and clears the pixels.
    void Reinitialize(int width, int height);
    // KeyError outside the texture.
    Rgba32 GetPixel(int x, int y) const;
    void SetPixel(int x, int y, Rgba32 c);
    // ArgumentError unless rgba holds width * height * 4 bytes.
    void SetPixels(Bytes rgba);
    // Replaces the pixels of a w x h rectangle at (x, y) with rgba (rows from the top down,
    // w * 4 bytes a row). ArgumentError for a rectangle outside the texture.
    void WritePixels(int x, int y, int w, int h, const std::uint8_t* rgba);
    // Counts the changes of the pixels, so a copy elsewhere (a GPU texture) knows when it is stale.
    std::uint64_t revision() const { return revision_; }
    Bytes EncodeToPNG() const;

private:
    void ReleaseData() override;

    int width_ = 0;
    int height_ = 0;
    Bytes pixels_;
    std::uint64_t revision_ = 0;
};

}  // namespace keel
