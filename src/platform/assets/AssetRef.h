#pragma once
// Asset references in serialised fields (component fields of object templates, data records):
//
//   {"$ref": "UI/Icons/Sword.png"}               an asset by resource path (relative to
//                                                "Assets/BundleResources/"); a texture also serves
//                                                as a sprite over the whole texture
//   {"$ref": "Atlas/Common.spriteatlas:icon"}    the sprite "icon" of an atlas
//   {"$id": 1234, "$ref": "..."}                 a live asset by instance id, written when a scene
//                                                object is cloned ("$ref" is the fallback)
//   null                                         no asset
//
// References resolve against the bundles loaded at the moment of resolution. A sprite whose atlas
// is not loaded raises the atlas request (SpriteAtlasManager) and is bound when it arrives.
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/assets/Asset.h"

namespace keel {

bool IsAssetRef(const nlohmann::json& v);
// Every "$ref" path in a JSON tree, in document order; for atlas sprites the atlas path.
void CollectAssetRefs(const nlohmann::json& v, std::vector<std::string>& out);
// Splits "Atlas/Common.spriteatlas:icon" into path and sprite name (empty when there is none).
std::pair<std::string, std::string> SplitSpriteRef(std::string_view ref);

// The asset at a resource path in a loaded bundle of the current engine, or null.
Ref<Asset> FindLoadedAsset(std::string_view resourcePath, AssetKind kind);

// Resolves a reference field to an asset of `kind`. Null for null, for a reference that no loaded
// bundle answers (logged), and for a sprite whose atlas has been requested: lateBind then gets the
// sprite when a handler delivers the atlas after this call returns. ArgumentError for a value that
// is not a reference.
Ref<Asset> ResolveAssetRef(const nlohmann::json& v, AssetKind kind,
                           const std::function<void(Ref<Asset>)>& lateBind = {});
template <class T>
Ref<T> ResolveAssetRef(const nlohmann::json& v, const std::function<void(Ref<T>)>& lateBind = {}) {
    std::function<void(Ref<Asset>)> cb;
    if (lateBind) cb = [lateBind](Ref<Asset> a) { lateBind(AssetCast<T>(a)); };
    return AssetCast<T>(ResolveAssetRef(v, T::kKind, cb));
}

// The field value that resolves back to this asset (null for none).
nlohmann::json SaveAssetRef(const Ref<Asset>& a);

}  // namespace keel
