#pragma once
// Golden-image checks: a rendered picture against a PNG kept beside the tests. Pictures differ a
// little between rasterisers (Mesa's software one, GPUs), so each channel may be off by a few
// levels, and a few pixels (edges) may be off by more. KEEL_UPDATE_GOLDEN=1 writes the PNGs
// instead; a mismatch writes the picture that was drawn next to the build for a look.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Bytes.h"
#include "platform/assets/ImageCodec.h"
#include "support/TestSupport.h"

namespace keel::test {

struct GoldenTolerance {
    int channel = 8;                 // levels of 255 each channel may differ by
    double outlierFraction = 0.002;  // share of pixels that may differ by more
};

// rgba: w x h RGBA8 rows from the top down. `golden` is relative to the source tree's tests/.
inline ::testing::AssertionResult MatchesGolden(const Bytes& rgba, int w, int h, const std::string& golden,
                                                GoldenTolerance tol = {}) {
    const std::filesystem::path path = std::filesystem::path(SourceDir()) / "tests" / golden;
    const char* update = std::getenv("KEEL_UPDATE_GOLDEN");
    if (update && *update && std::string(update) != "0") {
        std::filesystem::create_directories(path.parent_path());
        const Bytes png = image::EncodePng(w, h, rgba.data());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                    static_cast<std::streamsize>(png.size()));
        return ::testing::AssertionSuccess() << "wrote " << path;
    }
    const std::string file = ReadFile(path);
    const Bytes bytes(file.begin(), file.end());
    auto expected = image::Decode(bytes);
    auto keep = [&] {
        const std::filesystem::path out = std::filesystem::path(BuildDir()) / "golden-actual" / golden;
        std::filesystem::create_directories(out.parent_path());
        const Bytes png = image::EncodePng(w, h, rgba.data());
        std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                   static_cast<std::streamsize>(png.size()));
        return out.string();
    };
    if (!expected) return ::testing::AssertionFailure() << "no golden image " << path << " (picture in " << keep() << ")";
    if (expected->width != w || expected->height != h)
        return ::testing::AssertionFailure() << golden << " is " << expected->width << " x " << expected->height
                                             << ", the picture " << w << " x " << h;
    int outliers = 0, worst = 0, worstX = 0, worstY = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4;
            int d = 0;
            for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(rgba[i + c]) - int(expected->rgba[i + c])));
            if (d > tol.channel) ++outliers;
            if (d > worst) worst = d, worstX = x, worstY = y;
        }
    if (outliers > tol.outlierFraction * w * h)
        return ::testing::AssertionFailure() << golden << ": " << outliers << " pixels differ by more than "
                                             << tol.channel << " (worst " << worst << " at " << worstX << ", "
                                             << worstY << "); the picture drawn is " << keep();
    return ::testing::AssertionSuccess();
}

}  // namespace keel::test
