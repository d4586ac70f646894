#pragma once
// Textures: a size, a format and RGBA8 pixels (rows from the top down) kept on the CPU. The
// renderer (platform/render) uploads them to the GPU when it first draws with them and again
// after they change; version() tells it that they did.
#include <functional>
#include <string>

#include "platform/Bytes.h"
#include "platform/Engine.h"
#include "platform/Math.h"
#include "platform/assets/Asset.h"

namespace keel {

struct Rgba32 {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Rgba32&, const Rgba32&) = default;
};

// The engine's numbers, as scripts pass them.
enum class TextureFormat { RGB24 = 3, RGBA32 = 4 };
enum class FilterMode { Point = 0, Bilinear = 1, Trilinear = 2 };
enum class TextureWrapMode { Repeat = 0, Clamp = 1 };

class Texture2D final : public Asset {
public:
    static constexpr AssetKind kKind = AssetKind::Texture2D;

    // An empty (transparent black; opaque black for RGB24) texture; ArgumentError for a size
    // outside 1..16384.
    Texture2D(int width, int height, std::string name = {}, std::string resourcePath = {});
    Texture2D(int width, int height, TextureFormat format, bool mipChain, std::string name = {});
    static Ref<Texture2D> Create(int width, int height, std::string name = {});
    static Ref<Texture2D> Create(int width, int height, TextureFormat format, bool mipChain, std::string name = {});

    int width() const { return width_; }
    int height() const { return height_; }
    // RGBA8, rows from the top down; RGB24 textures keep alpha at 255.
    const Bytes& pixels() const { return pixels_; }
    TextureFormat format() const { return format_; }
    bool mipChain() const { return mipChain_; }

    // Sampling, as the renderer applies it (bilinear and clamped unless set).
    FilterMode filterMode() const { return filter_; }
    void SetFilterMode(FilterMode f);
    TextureWrapMode wrapMode() const { return wrap_; }
    void SetWrapMode(TextureWrapMode w);

    // Counts changes of the pixels, the size and the sampling.
    std::uint64_t version() const { return version_; }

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
    // Pixel changes reach the GPU on the next draw whether or not Apply is called; Apply is kept
    // for scripts written against engines that need it.
    void Apply();
    // Copies the rectangle `source` of the rendered screen (pixels, origin at the bottom-left, as
    // screen positions are) into the texture with its bottom-left corner at (destX, destY), also
    // counted from the bottom. Parts outside the screen or the texture are left out. When there
    // is no picture to read (no renderer, or one without a display) the rectangle is filled with
    // black and false is answered with the reason.
    bool ReadPixels(Rect source, int destX, int destY, std::string* why = nullptr);
    // PNG with an alpha channel for RGBA32, without one for RGB24.
    Bytes EncodeToPNG() const;

private:
    void ReleaseData() override;

    int width_ = 0;
    int height_ = 0;
    TextureFormat format_ = TextureFormat::RGBA32;
    bool mipChain_ = false;
    FilterMode filter_ = FilterMode::Bilinear;
    TextureWrapMode wrap_ = TextureWrapMode::Clamp;
    std::uint64_t version_ = 1;
    Bytes pixels_;
};

// The picture Texture2D::ReadPixels reads from. The renderer installs the reader for its engine.
class ScreenPixels final : public EngineService {
public:
    // Reads w x h pixels at (x, y) (from the bottom-left; the rectangle lies inside the screen)
    // into `rgba` as RGBA8 rows from the top down; false with a reason when there is no picture.
    using Reader = std::function<bool(int x, int y, int w, int h, Bytes& rgba, std::string& why)>;

    explicit ScreenPixels(Engine&) {}
    void SetReader(Reader r, std::function<Vector2()> size) {
        reader_ = std::move(r);
        size_ = std::move(size);
    }
    bool hasReader() const { return static_cast<bool>(reader_); }
    // The size of the screen the reader reads.
    Vector2 size() const { return size_ ? size_() : Vector2{}; }
    bool Read(int x, int y, int w, int h, Bytes& rgba, std::string& why) const;

private:
    Reader reader_;
    std::function<Vector2()> size_;
};

}  // namespace keel
