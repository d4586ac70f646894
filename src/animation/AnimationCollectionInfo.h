#pragma once
// The sprite-sheet animation data assets: a collection of animations laid out as grids of cells
// on atlas pages. Collections are data assets of record type "AnimationCollectionInfo", written
// in JSON in the resource tree ("Anim/Heroes.asset") and built by `keel bundle`:
//
//   {"type": "AnimationCollectionInfo", "record": {
//     "firstId": 3000,                       id of the first page; pages are numbered on from it
//     "collectionName": "Heroes",            descriptive
//     "roleAndAnimationNames": ["hero_idle", "hero_attack_2", ...],   role, "_", animation
//     "animationLoactions": [[0, 0], [0, 1], ...],   (page index, animation index) per name
//     "atlasInfos": [{
//         "id": 3000, "atlasId": -1,         atlasId >= 0 shares that page's materials
//         "texture": {"$ref": "Anim/Heroes/page0.png"},
//         "offsetAndScale": [x, y, z, w],    handed to the shader in UV3
//         "colNumber": 4, "rowNumber": 4, "colBlank": 0.0, "rowBlank": 0.0,
//         "animationLocations": [{"AnimationID": 1, "RoleName": "hero", "AnimationName": "idle",
//             "LocationMin": 0, "LocationMax": 3, "FPS": 8, "aspect": 1.0,
//             "vertices": [[x, y, z] x 4]}]}],
//     "initShaderType": "Base",              or another effect, by name or number
//     "defaultMaterial": {"$ref": "Anim/Materials/Base.mat"},
//     "effectShaderTypes": ["Gray", "Flash"],          parallel to effectMaterials
//     "effectMaterials": [{"$ref": "..."}, ...]}}
//
// Every field but "collectionName", "initShaderType" and the effect lists is required. A record
// of the wrong shape is refused with the JSON pointer of the bad value (the bundle logs it with
// the asset's name). What only the player can tell (a name without "_", a page without a
// texture) is reported when a player is initialised.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/Math.h"
#include "platform/assets/Material.h"
#include "platform/assets/Texture2D.h"

namespace keel {

// Effect flags; the combined values are the sums of their parts. Values above 15 are timed
// effects that can return to the base material by themselves.
enum class EfficientAnimationShaderType : int {
    Base = 0,
    Gray = 1,
    Dissipation = 16,
    Flash = 32,
    Scale = 64,
    DissipationAndFlash = 48,
    DissipationAndScale = 80,
    FlashAndScale = 96,
    DissipationAndFlashAndScale = 112,
};

// "Base", "Gray", ...; the number as text for a value that has no name.
std::string EfficientAnimationShaderTypeName(EfficientAnimationShaderType t);
std::optional<EfficientAnimationShaderType> EfficientAnimationShaderTypeFromName(std::string_view name);

struct AnimationLocationInfo {
    int AnimationID = 0;
    std::string RoleName;
    std::string AnimationName;
    int LocationMin = 0;
    int LocationMax = 0;
    int FPS = 0;
    float aspect = 0;
    std::array<Vector3, 4> vertices{};
};

struct AtlasInfo {
    int id = 0;
    int atlasId = -1;
    Ref<Texture2D> texture;
    Vector4 offsetAndScale{};
    int colNumber = 1;
    int rowNumber = 1;
    float colBlank = 0;
    float rowBlank = 0;
    std::vector<AnimationLocationInfo> animationLocations;
};

struct AnimationCollectionInfo {
    int firstId = 0;
    std::string collectionName;
    std::vector<std::string> roleAndAnimationNames;
    std::vector<std::pair<int, int>> animationLoactions;  // (x, y): page index, animation index
    std::vector<AtlasInfo> atlasInfos;
    EfficientAnimationShaderType initShaderType = EfficientAnimationShaderType::Base;
    Ref<Material> defaultMaterial;
    std::vector<EfficientAnimationShaderType> effectShaderTypes;
    std::vector<Ref<Material>> effectMaterials;

    static constexpr const char* kRecordType = "AnimationCollectionInfo";
    // FormatError naming the JSON pointer of a bad value; asset references resolve against the
    // loaded bundles.
    static AnimationCollectionInfo FromJson(const nlohmann::json& record);
};

}  // namespace keel
