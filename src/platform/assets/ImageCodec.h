#pragma once
// PNG and JPEG decoding (stb_image) and PNG encoding (stb_image_write) for textures and the
// bundle builder. Decoded pixels are RGBA8, rows from the top of the image down.
#include <optional>
#include <string>

#include "platform/Bytes.h"

namespace keel::image {

// Larger images are refused before any pixel memory is taken.
inline constexpr int kMaxTextureSize = 16384;

struct Decoded {
    int width = 0;
    int height = 0;
    Bytes rgba;
};

// Reads the size from the image header without decoding; false with a reason otherwise.
bool Info(ByteSpan encoded, int& width, int& height, std::string* reason = nullptr);
std::optional<Decoded> Decode(ByteSpan encoded, std::string* reason = nullptr);
// rgba holds width * height * 4 bytes.
Bytes EncodePng(int width, int height, const std::uint8_t* rgba);
// rgb holds width * height * 3 bytes; the PNG has no alpha channel.
Bytes EncodePngRgb(int width, int height, const std::uint8_t* rgb);
// rgba holds width * height * 4 bytes; the PNG leaves the alpha channel out.
Bytes EncodePngWithoutAlpha(int width, int height, const std::uint8_t* rgba);
Bytes EncodePngChannels(int width, int height, const std::uint8_t* data, int channels);

}  // namespace keel::image
