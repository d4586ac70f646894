#pragma once
// Small fixtures for the asset tests: encoded images and clips made in the test, a resource tree
// on disk, and a builder run with a simple bundle naming.
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include <stb/stb_image_write.h>

#include "platform/assets/AssetCompiler.h"
#include "platform/assets/BundleBuilder.h"
#include "platform/assets/BundleFormat.h"
#include "platform/assets/ImageCodec.h"
#include "support/TestSupport.h"

namespace keel::test {

// A w x h image whose pixel (x, y) is (x, y, seed, 255), so positions can be checked after packing.
inline Bytes RgbaPattern(int w, int h, std::uint8_t seed) {
    Bytes px(static_cast<std::size_t>(w * h * 4));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &px[static_cast<std::size_t>((y * w + x) * 4)];
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = seed;
            p[3] = 255;
        }
    return px;
}

inline Bytes Png(int w, int h, std::uint8_t seed = 7) {
    const Bytes px = RgbaPattern(w, h, seed);
    return image::EncodePng(w, h, px.data());
}

inline Bytes Jpeg(int w, int h) {
    const Bytes px = RgbaPattern(w, h, 0);
    Bytes out;
    stbi_write_jpg_to_func(
        [](void* ctx, void* data, int size) {
            auto* o = static_cast<Bytes*>(ctx);
            o->insert(o->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
        },
        &out, w, h, 4, px.data(), 90);
    return out;
}

// A WAV file holding `frames` frames of `channels` channels; sample i (interleaved) is `value(i)`
// in [-1, 1], stored with the given sample size.
template <class F>
Bytes Wav(int bits, bool isFloat, int channels, int rate, int frames, F value) {
    Bytes data;
    const int total = frames * channels;
    for (int i = 0; i < total; ++i) {
        const double v = value(i);
        if (isFloat && bits == 32) {
            float f = static_cast<float>(v);
            std::uint8_t b[4];
            std::memcpy(b, &f, 4);
            data.insert(data.end(), b, b + 4);
        } else if (isFloat) {
            double d = v;
            std::uint8_t b[8];
            std::memcpy(b, &d, 8);
            data.insert(data.end(), b, b + 8);
        } else if (bits == 8) {
            data.push_back(static_cast<std::uint8_t>(std::lround(v * 127.0) + 128));
        } else {
            const double scale = std::ldexp(1.0, bits - 1) - 1;
            const auto s = static_cast<std::int64_t>(std::llround(v * scale));
            for (int k = 0; k < bits / 8; ++k) data.push_back(static_cast<std::uint8_t>(s >> (8 * k)));
        }
    }
    auto u32 = [](Bytes& b, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    };
    auto u16 = [](Bytes& b, std::uint16_t v) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    Bytes w = ToBytes("RIFF");
    u32(w, static_cast<std::uint32_t>(36 + data.size()));
    for (char c : std::string("WAVEfmt ")) w.push_back(static_cast<std::uint8_t>(c));
    u32(w, 16);
    u16(w, isFloat ? 3 : 1);
    u16(w, static_cast<std::uint16_t>(channels));
    u32(w, static_cast<std::uint32_t>(rate));
    u32(w, static_cast<std::uint32_t>(rate * channels * bits / 8));
    u16(w, static_cast<std::uint16_t>(channels * bits / 8));
    u16(w, static_cast<std::uint16_t>(bits));
    for (char c : std::string("data")) w.push_back(static_cast<std::uint8_t>(c));
    u32(w, static_cast<std::uint32_t>(data.size()));
    w.insert(w.end(), data.begin(), data.end());
    return w;
}

inline Bytes FakeTtf() {
    Bytes b = {0x00, 0x01, 0x00, 0x00};
    b.resize(64, 0);
    return b;
}

// A source tree: files below <root>/Assets/BundleResources/.
class SourceTree {
public:
    std::string Write(const std::string& resourcePath, std::string_view content) const {
        return dir.Write(std::string(AssetCompiler::kResourceRoot) + resourcePath, content);
    }
    std::string Write(const std::string& resourcePath, const Bytes& content) const {
        return dir.Write(std::string(AssetCompiler::kResourceRoot) + resourcePath, content);
    }
    void Remove(const std::string& resourcePath) const {
        std::filesystem::remove(dir.path() / AssetCompiler::kResourceRoot / resourcePath);
    }
    std::filesystem::path root() const { return dir.path(); }
    // Dates every file an hour back, as in a tree that was not just written.
    void Age() const {
        namespace fs = std::filesystem;
        const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
        for (auto& e : fs::recursive_directory_iterator(dir.path()))
            if (e.is_regular_file()) fs::last_write_time(e.path(), old);
    }

    TempDir dir;
};

// Bundles named after the first folder of the path (lower-cased), or an explicit table.
struct SimpleNaming {
    std::map<std::string, std::string> explicitNames;
    std::map<std::string, int> offsets;

    std::string NameOf(const std::string& path) const {
        if (auto it = explicitNames.find(path); it != explicitNames.end()) return it->second;
        const auto slash = path.find('/');
        return AsciiLower(slash == std::string::npos ? "root" : path.substr(0, slash));
    }
    int OffsetOf(const std::string& bundle) const {
        if (auto it = offsets.find(bundle); it != offsets.end()) return it->second;
        return static_cast<int>(bundle.size() % 5);
    }
};

inline BuildOptions Options(const SourceTree& src, const std::filesystem::path& out, const SimpleNaming& naming) {
    BuildOptions o;
    o.sourceRoot = src.root();
    o.outputDir = out;
    o.platformBundleName = "Android";
    o.bundleNameOf = [&naming](const std::string& p) { return naming.NameOf(p); };
    o.bundleOffsetOf = [&naming](const std::string& b) { return naming.OffsetOf(b); };
    return o;
}

}  // namespace keel::test
