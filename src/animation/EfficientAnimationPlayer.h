#pragma once
// The sprite-sheet animation player: one quad per scene object (with a mesh filter and a mesh
// renderer), whose vertex channels tell the shader which cells to show and how fast, so frames
// advance on the GPU without work on the main thread. Players of one collection share one set of
// materials per atlas page and one name table, in static registries built by the first player
// and released when the last counted player goes.
//
// Vertex channels (the same on all four vertices, except UV0):
//   UV0    corner u, v (0 or 1), 0, 0
//   UV1    first frame's column + 0.5, its row + 0.5, frame count - 1, frames per second
//          (speed included, 0 while paused)
//   UV2    0 looping / 1 once, loop start offset in frames, shader time of the play, once offset
//   UV3    the page's offsetAndScale
//   UV4    shader time of the last effect, the object's world x, y, z then
//   colour tint rgb x strength, tint alpha
// The shader's frame (as GetFrameNow): with T the shader time ("_Time".y), looping
// frame = rem(UV2.y + T * UV1.w, UV1.z + 1); once frame = clamp(UV2.w + (T - UV2.z) * UV1.w, 0,
// UV1.z); rem(x, n) = x - n * trunc(x / n). The cell is (first column, row) + frame in reading
// order on the page's grid.
//
// Template fields: "animationCollectionInfo": asset reference to the collection's data asset,
// "thisRoleName", "thisAnimationName": strings.
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "animation/AnimationCollectionInfo.h"
#include "platform/Component.h"
#include "platform/assets/DataAsset.h"
#include "platform/render/MaterialPropertyBlock.h"
#include "platform/render/Renderer.h"

namespace keel {

class Graphics;

namespace animation_detail {
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;
}  // namespace animation_detail

// (page index, animation index)
struct AnimationIndex {
    int page = 0;
    int animation = 0;
    friend bool operator==(const AnimationIndex&, const AnimationIndex&) = default;
};

// A role's animations, in the order of the collection's name list.
struct RoleAnimations {
    std::vector<std::string> names;
    animation_detail::StringMap<AnimationIndex> byName;
};

// The collection's name table: role -> animation -> (page index, animation index). Players hold
// their role's table itself, so emptying the name table leaves the tables players use intact.
struct AnimationNameTable {
    std::vector<std::string> roles;
    animation_detail::StringMap<std::shared_ptr<RoleAnimations>> byRole;
    void Clear() {
        roles.clear();
        byRole.clear();
    }
    std::shared_ptr<RoleAnimations> Find(std::string_view role) const {
        auto it = byRole.find(role);
        return it == byRole.end() ? nullptr : it->second;
    }
};

using MaterialList = std::vector<Ref<Material>>;
using ShaderTypeList = std::vector<EfficientAnimationShaderType>;

// The players' shared tables, one set per process (reset with the engine's statics).
struct EfficientAnimationRegistries {
    std::unordered_map<int, Ref<Material>> _materialAll;
    std::unordered_map<int, std::shared_ptr<MaterialList>> _effectMaterialAll;
    std::unordered_map<int, std::shared_ptr<ShaderTypeList>> _effectMaterialTypeAll;
    std::unordered_map<int, std::shared_ptr<MaterialPropertyBlock>> _propertyBlockAll;
    std::unordered_map<int, std::shared_ptr<AnimationNameTable>> _roleAnimationsIDDictionary;
    std::unordered_map<int, bool> _animationCollectionInit;
    std::unordered_map<int, int> _collectionReferenceCount;
    // page id -> firstId of the collection that registered it: a page id that two collections
    // both use is refused instead of drawing with the other collection's page.
    std::unordered_map<int, int> pageOwner;
    // Loop offsets of new players; seeded the same way every run, so runs repeat.
    std::mt19937 random{20240611u};
};

class EfficientAnimationPlayer final : public Component {
    KEEL_COMPONENT(EfficientAnimationPlayer, Component)
public:
    static constexpr int collectionMaterialMaxNumber = 1000;
    static constexpr int effectMaterialTypeStep = 100;
    static constexpr int sortingOrderStart = -10000;

    using Callback = std::function<void()>;

    EfficientAnimationPlayer() = default;
    unsigned callbacks() const override;

    static EfficientAnimationRegistries& Registries();
    // A new quad: corners (+-0.5, +-0.5, 0), UV0 at the corners, UV1..UV4 zero, white.
    static Ref<Mesh> CreateQuadMesh();
    static void ReleaseCollection(int index);

    // --- the collection, as the editor sets it (before the player wakes) ---
    void SetAnimationCollectionInfo(Ref<DataAsset> asset);
    void SetAnimationCollectionInfo(std::shared_ptr<const AnimationCollectionInfo> info, std::string assetName);
    const std::shared_ptr<const AnimationCollectionInfo>& animationCollectionInfo() const { return collection_; }
    const std::string& collectionAssetName() const { return collectionName_; }

    // --- playback ---
    std::vector<std::string> GetRoleNames() const { return _roleNames; }
    // Null (nullopt) when the role is unknown or the player has no name table.
    std::optional<std::vector<std::string>> GetAnimationNames(std::string_view roleName) const;
    bool SetRole(std::string_view roleName);
    bool PlayAnimation(std::string_view animationName, bool playLoop, Callback callBack = {}, float animationTime = 0);
    bool PlayAnimationLoop(std::string_view animationName, Callback callBack = {}, float animationTime = 0);
    bool PlayAnimationOnce(std::string_view animationName, Callback callBack = {}, float animationTime = 0);
    int GetFrameNow() const;
    void SetSpeedScale(float scale);
    void Pause();
    void Resume();
    void SetLoopOffset(float offset);
    void SetColorTint(Color tint, float strength);
    void PlayEffect(EfficientAnimationShaderType type, bool reset);

    // --- public fields ---
    std::string thisRoleName;
    std::string thisAnimationName;
    int atlasId = 0;      // index into the collection's atlasInfos of the current animation
    int animationId = 0;  // index into that page's animationLocations
    bool loop = true;
    EfficientAnimationShaderType playShaderType = EfficientAnimationShaderType::Base;
    float loopOffset = 0;
    float speedScale = 1;
    Color color = Color::White();
    Vector4 _uv1{}, _uv2{}, _uv3{}, _uv4{};

    bool initialized() const { return _thisInit; }
    bool paused() const { return paused_; }
    bool callbackPending() const { return static_cast<bool>(callback_); }
    bool effectResetPending() const { return effectResetPending_; }
    const AtlasInfo* currentPage() const { return page_; }
    const Ref<Mesh>& mesh() const { return mesh_; }
    const Ref<MeshRenderer>& meshRenderer() const { return renderer_; }

    void Awake() override;
    void Update() override;
    void OnDestroy() override;
    void LoadFields(const nlohmann::json& fields) override;
    void SaveFields(nlohmann::json& fields) const override;

private:
    bool Checks(bool collectionCheck) const;
    bool PlayByName(std::string_view animationName, bool playLoop, Callback callBack, float animationTime);
    bool PlayByIndex(int page, int animation, bool playLoop, Callback callBack, float animationTime);
    const AtlasInfo& RequirePage(const char* op) const;
    const AnimationLocationInfo& CurrentLocation(const char* op) const;
    float ShaderTime() const;
    void WriteChannel(int channel, Vector4 value);
    void WriteColors();
    void RecordEffectStart();
    void UpdateCallbacks();
    void ReleaseReference();

    mutable Graphics* graphics_ = nullptr;  // the shader time's clock, looked up once
    std::shared_ptr<const AnimationCollectionInfo> collection_;
    std::string collectionName_;
    Ref<DataAsset> collectionAsset_;
    Ref<Mesh> mesh_;
    Ref<MeshRenderer> renderer_;
    std::vector<Vector4> uvs_[Mesh::kUvChannels];
    std::vector<Color> colors_;
    std::shared_ptr<AnimationNameTable> _roleAnimationsID;
    std::vector<std::string> _roleNames;
    bool _thisInit = false;
    bool counted_ = false;  // added to the collection's reference count

    const AtlasInfo* page_ = nullptr;
    int onceOffset_ = 0;
    std::shared_ptr<RoleAnimations> animationTable_;
    Callback callback_;
    float callbackTime_ = 0, callbackClock_ = 0;
    int pauseFrame_ = 0;
    bool paused_ = false;
    bool effectResetPending_ = false;
    float effectClock_ = 0, effectDuration_ = 0;
    unsigned mask_ = 0;
};

}  // namespace keel
