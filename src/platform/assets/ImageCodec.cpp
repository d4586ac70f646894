/*
 * Turns PNG or JPEG data in memory into RGBA8 pixels, and raw pixels into PNG bytes, by way of
 * stb. Decoding goes in a fixed order: the length check, loading stb, a header read that bounds
 * the dimensions, and only then the full decode. The encoders all end in EncodePngChannels, which
 * gathers stb's output in a byte vector.
 */
#include "platform/assets/ImageCodec.h"

#include <climits>
#include <cstring>

#include "platform/assets/StbApi.h"

namespace keel::image {

namespace {
bool CheckSize(ByteSpan encoded, std::string* reason) {
    if (encoded.empty()) {
        if (reason) *reason = "empty image data";
        return false;
    }
    // stb takes the length as an int, so the casts in Info and Decode rely on this limit.
    if (encoded.size() > static_cast<std::size_t>(INT_MAX)) {
        if (reason) *reason = "image data too large";
        return false;
    }
    return true;
}
}  // namespace

bool Info(ByteSpan encoded, int& width, int& height, std::string* reason) {
    if (!CheckSize(encoded, reason)) return false;
    if (!StbLoaded(reason)) return false;
    int comp = 0;
    if (!stbi_info_from_memory(encoded.data(), static_cast<int>(encoded.size()), &width, &height, &comp)) {
        if (reason) {
            const char* r = stbi_failure_reason();
            *reason = std::string("not a PNG or JPEG image (") + (r ? r : "unknown") + ")";
        }
        return false;
    }
    // A side of 16384 passes and 16385 is refused. The caller's width and height already hold the
    // header's values at this point, even when the answer is false.
    if (width <= 0 || height <= 0 || width > kMaxTextureSize || height > kMaxTextureSize) {
        if (reason)
            *reason = "image size " + std::to_string(width) + "x" + std::to_string(height) +
                      " exceeds the maximum texture size " + std::to_string(kMaxTextureSize);
        return false;
    }
    return true;
}

std::optional<Decoded> Decode(ByteSpan encoded, std::string* reason) {
    int w = 0, h = 0;
    if (!Info(encoded, w, h, reason)) return std::nullopt;
    int comp = 0;
    // The final 4 asks stb for four channels whatever the file holds, so comp (the file's own
    // count) is not used afterwards.
    stbi_uc* px = stbi_load_from_memory(encoded.data(), static_cast<int>(encoded.size()), &w, &h, &comp, 4);
    if (!px) {
        if (reason) {
            const char* r = stbi_failure_reason();
            *reason = std::string("cannot decode image (") + (r ? r : "unknown") + ")";
        }
        return std::nullopt;
    }
    Decoded d;
    d.width = w;
    d.height = h;
    // At the size limit this is 16384 * 16384 * 4 = 1073741824 bytes.
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    d.rgba.assign(px, px + n);
    stbi_image_free(px);
    return d;
}

Bytes EncodePng(int width, int height, const std::uint8_t* rgba) { return EncodePngChannels(width, height, rgba, 4); }

Bytes EncodePngRgb(int width, int height, const std::uint8_t* rgb) { return EncodePngChannels(width, height, rgb, 3); }

// Skips every fourth byte: pixel 1 is read from rgba[4] to rgba[6] and written to rgb[3] to
// rgb[5].
Bytes EncodePngWithoutAlpha(int width, int height, const std::uint8_t* rgba) {
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    Bytes rgb(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        rgb[i * 3] = rgba[i * 4];
        rgb[i * 3 + 1] = rgba[i * 4 + 1];
        rgb[i * 3 + 2] = rgba[i * 4 + 2];
    }
    return EncodePngRgb(width, height, rgb.data());
}

Bytes EncodePngChannels(int width, int height, const std::uint8_t* data, int channels) {
    Bytes out;
    if (width <= 0 || height <= 0) return out;
    LoadStb();  // without the library there is no PNG to give: IoError
    // stb may hand over the file in several pieces, so the callback appends. The last argument is
    // the row stride in bytes: rows are tightly packed, so 10 RGB pixels take 30.
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
            auto* o = static_cast<Bytes*>(ctx);
            const auto* p = static_cast<const std::uint8_t*>(data);
            o->insert(o->end(), p, p + size);
        },
        &out, width, height, channels, data, width * channels);
    return out;
}

}  // namespace keel::image
