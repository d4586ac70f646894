#pragma once
// Assets: the engine objects that bundles hold. Every asset has a short name (the lower-cased file
// name of its resource path without directory and extension), the resource path it was built
// from (relative to "Assets/BundleResources/", as written; empty for assets made at run time) and
// a kind. Unloading a bundle with its objects destroys the assets loaded from it: they then report
// !IsAlive() and drop their data.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Object.h"

namespace keel {

// Stored in bundle files as one byte: never renumber.
enum class AssetKind : std::uint8_t {
    ObjectTemplate = 1,
    Texture2D = 2,
    Sprite = 3,
    SpriteAtlas = 4,
    Font = 5,
    AudioClip = 6,
    Material = 7,
    TextAsset = 8,
    DataAsset = 9,
    BundleManifest = 10,
    Shader = 11,
};

const char* AssetKindName(AssetKind k);  // "Texture2D", ...
std::optional<AssetKind> AssetKindFromByte(std::uint8_t b);

// Lower-cased file name without directory and extension: "Model/UI/Item/Cell.obj" gives "cell".
std::string AssetShortName(std::string_view resourcePath);
// ASCII lower-casing, as used for short names and resource-path lookups.
std::string AsciiLower(std::string_view s);

class Asset : public Object {
public:
    AssetKind kind() const { return kind_; }
    std::string_view KindName() const override { return AssetKindName(kind_); }
    const std::string& resourcePath() const { return resourcePath_; }
    void SetResourcePath(std::string p) { resourcePath_ = std::move(p); }

    // Marks the asset destroyed and frees its data. Idempotent.
    void Destroy();

protected:
    Asset(AssetKind kind, std::string name, std::string resourcePath = {});
    // Frees the kind's data when the asset is destroyed.
    virtual void ReleaseData() {}

private:
    AssetKind kind_;
    std::string resourcePath_;
};

template <class T>
Ref<T> AssetCast(const Ref<Asset>& a) {
    if (!a || a->kind() != T::kKind) return nullptr;
    return std::static_pointer_cast<T>(a);
}

}  // namespace keel
