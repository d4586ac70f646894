/*
 * Holds what the asset kinds share: kind names and the check of a stored kind byte, the
 * lower-casing of names and paths, and the destroy step. Destroy does its work once and hands over
 * to the subclass through ReleaseData. The string helpers keep no state and return new strings.
 */
#include "platform/assets/Asset.h"

#include "platform/TextCase.h"
#include "platform/assets/TextWords.h"

namespace keel {

const char* AssetKindName(AssetKind k) {
    switch (k) {
        case AssetKind::ObjectTemplate: return "ObjectTemplate";
        case AssetKind::Texture2D: return "Texture2D";
        case AssetKind::Sprite: return "Sprite";
        case AssetKind::SpriteAtlas: return "SpriteAtlas";
        case AssetKind::Font: return "Font";
        case AssetKind::AudioClip: return "AudioClip";
        case AssetKind::Material: return "Material";
        case AssetKind::TextAsset: return "TextAsset";
        case AssetKind::DataAsset: return "DataAsset";
        case AssetKind::BundleManifest: return "BundleManifest";
        case AssetKind::Shader: return "Shader";
    }
    return "Asset";
}

std::optional<AssetKind> AssetKindFromByte(std::uint8_t b) {
    // A range test is enough because the enumerators run from 1 to 11 without gaps: 0 and 12 give
    // null. A kind added after Shader needs the upper bound moved.
    if (b < static_cast<std::uint8_t>(AssetKind::ObjectTemplate) ||
        b > static_cast<std::uint8_t>(AssetKind::Shader))
        return std::nullopt;
    return static_cast<AssetKind>(b);
}

std::string AsciiLower(std::string_view s) {
    // Eight characters a step; every load checks a bundle's asset paths with this.
    const std::size_t n = s.size();
    std::string out(n, '\0');
    if (n < 8) {
        for (std::size_t i = 0; i < n; ++i) {
            const char c = s[i];
            out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        return out;
    }
    std::uint64_t w;
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        std::memcpy(&w, s.data() + i, 8);
        w = AsciiLowerWord(w);
        std::memcpy(out.data() + i, &w, 8);
    }
    // With 11 characters the loop writes 0 to 7 and this block rewrites 3 to 10. It needs n of at
    // least 8, which the early return ensures.
    if (n % 8 != 0) {
        // The last eight characters, over some already written: they lower to the same bytes.
        std::memcpy(&w, s.data() + n - 8, 8);
        w = AsciiLowerWord(w);
        std::memcpy(out.data() + n - 8, &w, 8);
    }
    return out;
}

std::string AssetShortName(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Sought after the directory is cut off, so "v1.2/readme" gives "readme". Only the last
    // extension goes: "a.b.txt" gives "a.b".
    const auto dot = file.rfind('.');
    if (dot != std::string_view::npos) file = file.substr(0, dot);
    return ToLowerInvariant(file);
}

Asset::Asset(AssetKind kind, std::string name, std::string resourcePath)
    : Object(std::move(name)), kind_(kind), resourcePath_(std::move(resourcePath)) {}

void Asset::Destroy() {
    // The mark is set before ReleaseData, so an override runs on an asset already marked
    // destroyed.
    if (!IsAlive()) return;
    MarkDestroyed();
    ReleaseData();
}

}  // namespace keel
