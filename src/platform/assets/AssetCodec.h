#pragma once
// Asset payloads (formats in BundleFormat.h): decoding into assets, and the checks and encoders
// that the asset compiler shares with the reader.
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/Bytes.h"
#include "platform/assets/BundleFormat.h"
#include "platform/assets/Sprite.h"

namespace keel::asset_codec {

// The asset an entry's payload holds; null with a reason when the payload is malformed.
Ref<Asset> Decode(const bundle_format::EntryInfo& entry, ByteSpan payload, std::string& reason);

// Checks of the JSON payloads; `where` is the JSON pointer of the bad value.
bool CheckMaterial(const nlohmann::json& m, std::string& where, std::string& reason);
bool CheckDataAsset(const nlohmann::json& d, std::string& where, std::string& reason);

Bytes EncodeAtlas(const std::vector<Bytes>& pagePngs, const std::vector<AtlasSpriteInfo>& sprites);
// Page spans point into `payload`.
bool DecodeAtlas(ByteSpan payload, std::vector<ByteSpan>& pages, std::vector<AtlasSpriteInfo>& sprites,
                 std::string& reason);

}  // namespace keel::asset_codec
