/*
 * Plays sprite-sheet animations on a quad by writing the cell range, speed, start time and offset
 * into vertex channels, so a running animation needs no work per frame. Awake builds a
 * collection's materials, property blocks and name table in shared registries, or reuses them if
 * another player has, and the last counted player to go releases them. The play methods turn a
 * name into a page and animation index and fill the channels. Pause, Resume and SetSpeedScale
 * recompute the offsets so that the shown frame carries on. Update runs just for the finish
 * callback and the effect timer.
 */
#include "animation/EfficientAnimationPlayer.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/Math.h"
#include "platform/Log.h"
#include "platform/SceneObject.h"
#include "platform/Statics.h"
#include "platform/assets/AssetRef.h"
#include "platform/render/Graphics.h"

namespace keel {

KEEL_REGISTER_COMPONENT(EfficientAnimationPlayer)

namespace {

using Type = EfficientAnimationShaderType;

// The floating-point remainder with the sign of x: x - n * trunc(x / n).
float Rem(float x, float n) { return Remainder(x, n); }
// Round half to even, to a whole number.
float RoundEven(float x) { return std::nearbyint(x); }
int Trunc(float x) { return static_cast<int>(x); }

// Looks up without inserting: operator[] on the shared maps would leave a null entry behind for a
// page that was never built, while this throws and names what is missing.
template <class Map>
auto& At(Map& m, int key, const char* what) {
    auto it = m.find(key);
    if (it == m.end()) throw KeyError(std::string("EfficientAnimationPlayer: page ") + std::to_string(key) + " has no " + what);
    return it->second;
}

constexpr const char* kPreviewMode = "_PREVIEWMODE";

}  // namespace

EfficientAnimationRegistries& EfficientAnimationPlayer::Registries() {
    return Statics::Get<EfficientAnimationRegistries>();
}

unsigned EfficientAnimationPlayer::callbacks() const { return mask_; }

// Has to run after a change to callback_, loop, paused_ or effectResetPending_, since these decide
// whether Update is wanted.
void EfficientAnimationPlayer::UpdateCallbacks() {
    // Only players with a running timer take part in the frame's Update pass.
    const bool timing = (callback_ && !loop && !paused_) || effectResetPending_;
    const unsigned want = timing ? static_cast<unsigned>(kUpdate) : 0u;
    if (want == mask_) return;
    // callbacks() returns mask_, so it is set before the refresh.
    mask_ = want;
    RefreshCallbacks();
}

Ref<Mesh> EfficientAnimationPlayer::CreateQuadMesh() {
    auto m = Mesh::Create("EfficientAnimationQuad");
    const Vector3 v[4] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
    const Vector4 uv0[4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}};
    const Vector4 zero[4] = {};
    const Color white[4] = {Color::White(), Color::White(), Color::White(), Color::White()};
    const int tri[6] = {0, 2, 1, 0, 3, 2};
    m->SetVertices(v);
    m->SetUVs(0, std::span<const Vector4>(uv0));
    // The unused channels get full-length arrays too: Awake copies the channels into uvs_, and
    // later writes only overwrite entries that are there, so an empty copy would stay empty.
    for (int c = 1; c < Mesh::kUvChannels; ++c) m->SetUVs(c, std::span<const Vector4>(zero));
    m->SetColors(white);
    m->SetTriangles(tri);
    return m;
}

void EfficientAnimationPlayer::SetAnimationCollectionInfo(Ref<DataAsset> asset) {
    collectionAsset_ = asset;
    if (!asset) {
        collection_.reset();
        collectionName_.clear();
        return;
    }
    const auto* info = asset->As<AnimationCollectionInfo>();
    if (!info) {
        // collectionAsset_ still holds the asset of the wrong type, so SaveFields writes the same
        // reference back although no collection is in use.
        Log::Error(sceneObject().name() + " : the data asset " + asset->name() + " is not an AnimationCollectionInfo");
        collection_.reset();
        return;
    }
    // The pointer aims at the collection inside the asset but shares ownership of the asset
    // itself, so the data lives as long as the player holds it.
    collection_ = std::shared_ptr<const AnimationCollectionInfo>(asset, info);
    collectionName_ = asset->name();
}

void EfficientAnimationPlayer::SetAnimationCollectionInfo(std::shared_ptr<const AnimationCollectionInfo> info,
                                                          std::string assetName) {
    // A collection handed over directly has no asset behind it, so SaveFields has a null asset to
    // save.
    collectionAsset_.reset();
    collection_ = std::move(info);
    collectionName_ = std::move(assetName);
}

// ------------------------------------------------------------------ initialisation and release

void EfficientAnimationPlayer::Awake() {
    // The collection must be set by now. The early returns below leave _thisInit false, after
    // which the calls guarded by Checks log an error and do nothing.
    const std::string& objectName = sceneObject().name();
    if (!collection_) {
        Log::Error(objectName + " : EfficientAnimationPlayer do not have AnimationCollectionInfo");
        return;
    }
    auto filter = sceneObject().GetComponent<MeshFilter>();
    if (!filter) {
        Log::Error(objectName + " : EfficientAnimationPlayer script can only add to game object with MeshFilter");
        return;
    }
    EfficientAnimationRegistries& reg = Registries();
    const AnimationCollectionInfo& info = *collection_;
    mesh_ = CreateQuadMesh();
    filter->SetSharedMesh(mesh_);
    renderer_ = sceneObject().GetComponent<MeshRenderer>();
    if (!renderer_) {
        Log::Error(objectName + " : EfficientAnimationPlayer script can only add to game object with MeshFilter");
        return;
    }
    // Integer division gives the ids of one block the same order. If the maximum were 100, a
    // firstId of 250 would sort at sortingOrderStart + 2.
    renderer_->SetSortingOrder(sortingOrderStart + info.firstId / collectionMaterialMaxNumber);
    // A random phase from 0 up to 1, as a fraction of the animation's length, so that players
    // looping the same animation need not show the same frame.
    loopOffset = std::uniform_real_distribution<float>(0.0f, 1.0f)(reg.random);

    // The flag is true only between a completed build and the release of the collection, so a
    // player arriving later just takes the finished name table.
    if (auto built = reg._animationCollectionInit.find(info.firstId); built != reg._animationCollectionInit.end() && built->second) {
        _roleAnimationsID = reg._roleAnimationsIDDictionary[info.firstId];
    } else {
        if (info.atlasInfos.empty()) return;  // no pages: silently uninitialised
        for (const AtlasInfo& page : info.atlasInfos) {
            // The registries are keyed by page id alone, so two collections must not use the same
            // id. pageOwner tells a page this collection registered earlier, which is kept, from
            // one that belongs to another.
            if (reg._materialAll.count(page.id)) {
                if (auto owner = reg.pageOwner.find(page.id); owner != reg.pageOwner.end() && owner->second != info.firstId)
                    throw ArgumentError(collectionName_ + ": atlas page " + std::to_string(page.id) +
                                        " is already a page of the collection whose firstId is " +
                                        std::to_string(owner->second));
                continue;
            }
            reg.pageOwner[page.id] = info.firstId;
            // Sharing works only if the other page is already registered, from an earlier entry of
            // this list or another collection. Otherwise the page falls to the branch below and
            // gets copies of its own.
            if (page.atlasId >= 0 && reg._materialAll.count(page.atlasId)) {
                // Shared with that page: the same objects, not copies.
                reg._materialAll[page.id] = reg._materialAll[page.atlasId];
                if (auto it = reg._effectMaterialAll.find(page.atlasId); it != reg._effectMaterialAll.end())
                    reg._effectMaterialAll[page.id] = it->second;
                if (auto it = reg._effectMaterialTypeAll.find(page.atlasId); it != reg._effectMaterialTypeAll.end())
                    reg._effectMaterialTypeAll[page.id] = it->second;
            } else {
                if (!info.defaultMaterial)
                    throw NullReferenceError(collectionName_ + ": the collection has no defaultMaterial");
                // The queue follows the page's distance from firstId: page 203 of a collection
                // starting at 200 gets 3003. The effect copies lie whole multiples of
                // effectMaterialTypeStep above that.
                const int queue = 3000 + (page.id - info.firstId);
                auto base = Material::Copy(*info.defaultMaterial);
                // The keyword is switched off on the copy, so the collection's template material
                // stays as it was.
                base->DisableKeyword(kPreviewMode);
                base->SetName(std::to_string(page.id));
                base->SetRenderQueue(queue);
                reg._materialAll[page.id] = base;
                if (!info.effectMaterials.empty()) {
                    auto mats = std::make_shared<MaterialList>();
                    auto types = std::make_shared<ShaderTypeList>();
                    // k counts from 1 so that even the first effect material gets a queue step
                    // above the base material.
                    for (std::size_t k = 1; k <= info.effectMaterials.size(); ++k) {
                        const Ref<Material>& tmpl = info.effectMaterials[k - 1];
                        if (!tmpl)
                            throw NullReferenceError(collectionName_ + ": effect material " + std::to_string(k - 1) +
                                                     " is not loaded");
                        auto m = Material::Copy(*tmpl);
                        m->DisableKeyword(kPreviewMode);
                        m->SetRenderQueue(queue + static_cast<int>(k) * effectMaterialTypeStep);
                        // Both lists keep the order of the collection's effect materials. Awake,
                        // PlayByIndex and PlayEffect find a type's position in one list and use it
                        // as the index into the other, so the orders must match.
                        mats->push_back(m);
                        types->push_back(info.effectShaderTypes.at(k - 1));
                    }
                    reg._effectMaterialAll[page.id] = mats;
                    reg._effectMaterialTypeAll[page.id] = types;
                }
            }
            if (!page.texture)
                Log::Error(collectionName_ + ": atlas page " + std::to_string(page.id) +
                           " has no texture (its image did not load); the page draws blank");
            // Grid and texture sit in a block per page, not in the material, so pages that share a
            // material can still differ. ReleaseCollection also takes the block as the sign that a
            // page exists.
            auto block = std::make_shared<MaterialPropertyBlock>();
            block->SetInt("_ColNum", page.colNumber);
            block->SetInt("_RowNum", page.rowNumber);
            block->SetFloat("_ColBlank", page.colBlank);
            block->SetFloat("_RowBlank", page.rowBlank);
            block->SetTexture("_MainTex", page.texture);
            reg._propertyBlockAll[page.id] = block;
        }
        auto& table = reg._roleAnimationsIDDictionary[info.firstId];
        if (table)
            table->Clear();
        else
            table = std::make_shared<AnimationNameTable>();
        for (std::size_t i = 0; i < info.roleAndAnimationNames.size(); ++i) {
            const std::string& entry = info.roleAndAnimationNames[i];
            // The split is at the first underscore, so a role cannot contain one but an animation
            // can: hero_run_fast is the animation run_fast of the role hero.
            const auto us = entry.find('_');
            if (us == std::string::npos)
                throw ArgumentError(collectionName_ + ": the animation name " + entry + " has no \"_\" between role and animation");
            const std::string role = entry.substr(0, us), anim = entry.substr(us + 1);
            auto& roleTable = table->byRole[role];
            if (!roleTable) {
                roleTable = std::make_shared<RoleAnimations>();
                // Added when the role is first met, so the role list follows the order of the
                // collection's names.
                table->roles.push_back(role);
            }
            const auto& loc = info.animationLoactions.at(i);
            if (!roleTable->byName.emplace(anim, AnimationIndex{loc.first, loc.second}).second)
                throw ArgumentError(collectionName_ + ": the animation " + entry + " is named twice");
            roleTable->names.push_back(anim);
        }
        // Set after the last step that can throw, so a build that fails part-way is not taken for
        // a finished one.
        reg._animationCollectionInit[info.firstId] = true;
        _roleAnimationsID = table;
    }

    // Must be true before the first play below, which goes through Checks.
    _thisInit = true;
    for (int c = 0; c < Mesh::kUvChannels; ++c) uvs_[c] = mesh_->uvs(c);
    colors_ = mesh_->colors();
    _uv1 = _uv2 = _uv3 = _uv4 = {};
    _roleNames = _roleAnimationsID->roles;

    animationTable_ = _roleAnimationsID->Find(thisRoleName);
    // This play sets page_, which the choice of material below needs. An unknown animation is only
    // logged here, but then RequirePage throws for want of a page; an unknown role throws at once.
    PlayAnimationLoop(thisAnimationName, {}, 0);

    Ref<Material> initial;
    if (info.initShaderType != Type::Base) {
        auto it = std::find(info.effectShaderTypes.begin(), info.effectShaderTypes.end(), info.initShaderType);
        if (it != info.effectShaderTypes.end()) {
            const auto& list = *At(reg._effectMaterialAll, RequirePage("initialisation").id, "effect materials");
            initial = list.at(static_cast<std::size_t>(it - info.effectShaderTypes.begin()));
        }
    }
    if (!initial) initial = At(reg._materialAll, RequirePage("initialisation").id, "base material");
    // Comes after the play because PlayByIndex also sets a material, which this one replaces.
    renderer_->SetSharedMaterial(initial);

    reg._collectionReferenceCount[info.firstId] += 1;
    counted_ = true;
}

void EfficientAnimationPlayer::OnDestroy() { ReleaseReference(); }

void EfficientAnimationPlayer::ReleaseReference() {
    // Only a player that added itself to the count takes itself off it: a player that never
    // finished its initialisation must not release the registries of the players that did.
    if (!collection_ || !counted_) return;
    // Cleared before the count goes down, so a second call cannot take this player off twice.
    counted_ = false;
    EfficientAnimationRegistries& reg = Registries();
    const int firstId = collection_->firstId;
    auto it = reg._collectionReferenceCount.find(firstId);
    if (it == reg._collectionReferenceCount.end()) return;
    if (--it->second <= 0) ReleaseCollection(firstId);
}

void EfficientAnimationPlayer::ReleaseCollection(int index) {
    EfficientAnimationRegistries& reg = Registries();
    reg._animationCollectionInit[index] = false;
    if (auto it = reg._roleAnimationsIDDictionary.find(index); it != reg._roleAnimationsIDDictionary.end()) {
        if (it->second) it->second->Clear();
        reg._roleAnimationsIDDictionary.erase(it);
    }
    std::vector<std::shared_ptr<MaterialList>> lists;
    std::vector<std::shared_ptr<ShaderTypeList>> typeLists;
    // Page ids must run on from firstId without a gap, because the walk stops at the first id that
    // has no property block: with pages 200 to 202 it ends at 203.
    for (int i = 0; i < collectionMaterialMaxNumber; ++i) {
        const int p = index + i;
        auto block = reg._propertyBlockAll.find(p);
        if (block == reg._propertyBlockAll.end()) break;
        reg._materialAll.erase(p);
        if (auto m = reg._effectMaterialAll.find(p); m != reg._effectMaterialAll.end()) {
            // Lists are only collected here and judged after the loop. By then this collection's
            // pages are out of the maps, so pages of its own that share a list do not count as
            // users of it.
            lists.push_back(m->second);
            reg._effectMaterialAll.erase(m);
            if (auto t = reg._effectMaterialTypeAll.find(p); t != reg._effectMaterialTypeAll.end()) {
                typeLists.push_back(t->second);
                reg._effectMaterialTypeAll.erase(t);
            }
        }
        reg._propertyBlockAll.erase(block);
        reg.pageOwner.erase(p);
    }
    // The lists are emptied unless a page of another collection still shares them.
    for (auto& l : lists)
        if (std::none_of(reg._effectMaterialAll.begin(), reg._effectMaterialAll.end(),
                         [&](const auto& kv) { return kv.second == l; }))
            l->clear();
    for (auto& t : typeLists)
        if (std::none_of(reg._effectMaterialTypeAll.begin(), reg._effectMaterialTypeAll.end(),
                         [&](const auto& kv) { return kv.second == t; }))
            t->clear();
}

// ------------------------------------------------------------------ checks and helpers

bool EfficientAnimationPlayer::Checks(bool collectionCheck) const {
    if (collectionCheck && !collection_) {
        Log::Error(sceneObject().name() + ": animationCollectionInfo is null");
        return false;
    }
    if (!_thisInit) {
        Log::Error(sceneObject().name() + ": not init");
        return false;
    }
    return true;
}

const AtlasInfo& EfficientAnimationPlayer::RequirePage(const char* op) const {
    if (!page_) throw NullReferenceError(sceneObject().name() + ": " + op + " needs an animation that played (no current page)");
    return *page_;
}

const AnimationLocationInfo& EfficientAnimationPlayer::CurrentLocation(const char* op) const {
    const AtlasInfo& page = RequirePage(op);
    // A negative animationId becomes a huge index in the cast, so at() throws for it as it does
    // for one past the end.
    return page.animationLocations.at(static_cast<std::size_t>(animationId));
}

// The frame formulas must use this clock, the one the start time in _uv2.z was taken from; engine
// delta time serves only the callback and effect timers.
float EfficientAnimationPlayer::ShaderTime() const {
    if (!graphics_) graphics_ = &engine().service<Graphics>();
    return graphics_->shaderTime();
}

void EfficientAnimationPlayer::WriteChannel(int channel, Vector4 value) {
    auto& list = uvs_[channel];
    // All corners get the same value, so interpolation across the quad leaves it constant for
    // every pixel.
    std::fill(list.begin(), list.end(), value);
    if (mesh_) mesh_->SetUVs(channel, std::span<const Vector4>(list));
}

void EfficientAnimationPlayer::WriteColors() {
    std::fill(colors_.begin(), colors_.end(), color);
    if (mesh_) mesh_->SetColors(colors_);
}

// ------------------------------------------------------------------ playback

std::optional<std::vector<std::string>> EfficientAnimationPlayer::GetAnimationNames(std::string_view roleName) const {
    // No value means no name table or an unknown role, which differs from a role with an empty
    // list.
    if (!_roleAnimationsID) return std::nullopt;
    auto role = _roleAnimationsID->Find(roleName);
    if (!role) return std::nullopt;
    return role->names;
}

bool EfficientAnimationPlayer::SetRole(std::string_view roleName) {
    if (!Checks(true)) return false;
    auto role = _roleAnimationsID ? _roleAnimationsID->Find(roleName) : nullptr;
    // An unknown role leaves the present one in place. A known one only switches the table for
    // later plays; the animation on screen goes on.
    if (!role) return false;
    thisRoleName = std::string(roleName);
    animationTable_ = std::move(role);
    return true;
}

bool EfficientAnimationPlayer::PlayAnimation(std::string_view animationName, bool playLoop, Callback callBack,
                                             float animationTime) {
    if (!Checks(true)) return false;
    return PlayByName(animationName, playLoop, std::move(callBack), animationTime);
}

bool EfficientAnimationPlayer::PlayAnimationLoop(std::string_view animationName, Callback callBack, float animationTime) {
    if (!Checks(false)) return false;
    thisAnimationName = std::string(animationName);
    return PlayByName(animationName, true, std::move(callBack), animationTime);
}

bool EfficientAnimationPlayer::PlayAnimationOnce(std::string_view animationName, Callback callBack, float animationTime) {
    if (!Checks(false)) return false;
    thisAnimationName = std::string(animationName);
    return PlayByName(animationName, false, std::move(callBack), animationTime);
}

bool EfficientAnimationPlayer::PlayByName(std::string_view animationName, bool playLoop, Callback callBack,
                                          float animationTime) {
    // The lookup is repeated while there is no table, so a thisRoleName set since then can still
    // be found. A missing role throws, but a missing animation is logged and returns false.
    if (!animationTable_ && _roleAnimationsID) animationTable_ = _roleAnimationsID->Find(thisRoleName);
    if (!animationTable_)
        throw NullReferenceError(sceneObject().name() + ": no animation table: the role " + thisRoleName +
                                 " is not in the collection");
    auto it = animationTable_->byName.find(animationName);
    if (it == animationTable_->byName.end()) {
        Log::Error("can not find animation named " + std::string(animationName));
        return false;
    }
    if (thisAnimationName != animationName) thisAnimationName = std::string(animationName);
    // This is the page's position in atlasInfos, not the page id that keys the registries.
    atlasId = it->second.page;
    animationId = it->second.animation;
    return PlayByIndex(atlasId, animationId, playLoop, std::move(callBack), animationTime);
}

bool EfficientAnimationPlayer::PlayByIndex(int p, int a, bool playLoop, Callback callBack, float animationTime) {
    const AnimationCollectionInfo& info = *collection_;
    if (p < 0 || p >= static_cast<int>(info.atlasInfos.size())) return false;
    page_ = &info.atlasInfos[static_cast<std::size_t>(p)];
    if (a < 0 || a >= static_cast<int>(page_->animationLocations.size())) return false;
    loop = playLoop;
    atlasId = p;
    animationId = a;
    EfficientAnimationRegistries& reg = Registries();
    // An effect in force is kept across a change of animation, but its material must be the new
    // page's copy. If that page does not have the effect, the renderer keeps the material it has.
    if (playShaderType == Type::Base) {
        renderer_->SetSharedMaterial(At(reg._materialAll, page_->id, "base material"));
    } else if (auto types = reg._effectMaterialTypeAll.find(page_->id); types != reg._effectMaterialTypeAll.end()) {
        auto at = std::find(types->second->begin(), types->second->end(), playShaderType);
        if (at != types->second->end())
            renderer_->SetSharedMaterial(
                At(reg._effectMaterialAll, page_->id, "effect materials")->at(static_cast<std::size_t>(at - types->second->begin())));
    }
    renderer_->SetPropertyBlock(*At(reg._propertyBlockAll, page_->id, "property block"));

    const AnimationLocationInfo& L = page_->animationLocations[static_cast<std::size_t>(a)];
    // Start column and row, at the cell's centre, and the last frame's index. With 8 columns,
    // LocationMin 10 and LocationMax 17, x is 2.5, y is 1.5 and z is 7, so N is 8 frames.
    _uv1.x = static_cast<float>(L.LocationMin % page_->colNumber) + 0.5f;
    _uv1.y = static_cast<float>(L.LocationMin / page_->colNumber) + 0.5f;
    _uv1.z = static_cast<float>(L.LocationMax - L.LocationMin);
    const float N = _uv1.z + 1;
    const float fps = static_cast<float>(L.FPS);
    // A still (0 fps) has no pass to stretch: the speed would become infinite for later plays.
    if (animationTime > 0.001f && fps > 0) speedScale = (N / fps) / animationTime;
    // Frames per second actually played. Eight frames at 16 fps last 0.5 s; an animationTime of 2
    // s makes speedScale 0.25 and this 4. speedScale stays for later plays that give no time.
    _uv1.w = speedScale * fps;
    // Holds the mode (0 loop, 1 once), the loop's offset in frames, the start time and the once
    // mode's offset. The loop offset is a whole frame: 0.4 of 8 frames is 3.2 and becomes 3.
    _uv2 = {loop ? 0.0f : 1.0f, RoundEven(loopOffset * N), ShaderTime(), 0};
    onceOffset_ = 0;
    _uv3 = page_->offsetAndScale;

    std::fill(uvs_[1].begin(), uvs_[1].end(), _uv1);
    std::fill(uvs_[2].begin(), uvs_[2].end(), _uv2);
    std::fill(uvs_[3].begin(), uvs_[3].end(), _uv3);
    // The aspect goes only to corners whose UV0.z is already positive (never on this quad).
    for (Vector4& v : uvs_[0])
        if (v.z > 0) v.z = L.aspect;
    // Channel 4 is left out, so the start time and position of a running effect survive a new
    // play.
    for (int c = 0; c < 4; ++c) mesh_->SetUVs(c, std::span<const Vector4>(uvs_[c]));
    WriteColors();
    // The corners come from the animation, so the quad can change shape from one animation to the
    // next.
    mesh_->SetVertices(L.vertices);

    if (callBack && !loop) {
        callback_ = std::move(callBack);
        callbackClock_ = 0;
        // The play's length in seconds, 8 frames at 4 per second being 2 s. At 0 fps it is
        // infinite, so the callback of a still never falls due.
        callbackTime_ = N / _uv1.w;
    }
    UpdateCallbacks();
    return true;
}

// Gives the frame within the animation, 0 to N - 1, not the sheet cell. With N 8 and speed 4, a
// loop with offset 3 at time 10.5 is at 45, which wraps to 5. A once play begun at 10 is at frame
// 6 at 11.5 and holds 7 from 12 on.
int EfficientAnimationPlayer::GetFrameNow() const {
    const float T = ShaderTime();
    const float N = _uv1.z + 1;
    if (loop) return Trunc(Rem(_uv2.y + T * _uv1.w, N));
    return Trunc(std::clamp(_uv2.w + (T - _uv2.z) * _uv1.w, 0.0f, N - 1));
}

void EfficientAnimationPlayer::SetSpeedScale(float scale) {
    const AtlasInfo& page = RequirePage("SetSpeedScale");
    if (animationId < 0 || animationId >= static_cast<int>(page.animationLocations.size())) return;
    if (!Checks(true)) return;
    const float fps = static_cast<float>(page.animationLocations[static_cast<std::size_t>(animationId)].FPS);
    const float T = ShaderTime();
    const float N = _uv1.z + 1;
    if (loop) {
        // c is where the new speed alone would be now and d is the frame shown; the new offset is
        // their difference. With N 8, 16 fps, offset 3, speed 4 and time 10.5, d is 5. Scale 0.5
        // gives c = 84 mod 8 = 4, so e is 1, and 1 + 84 wraps to 5 again.
        const float c = Rem(T * fps * scale, N);
        const float d = Rem(_uv2.y + T * _uv1.w, N);
        // N - 1 and the final 1 add a whole turn, because Rem keeps the sign of its argument and d
        // - c can be negative.
        const int e = Trunc(Rem((N - 1) + static_cast<float>(Trunc(d) - Trunc(c)) + 1, N));
        loopOffset = static_cast<float>(e) / N;
        _uv2.y = N * (static_cast<float>(e) / N);
    } else {
        // The frames played at the new speed since the start are not capped at the last frame:
        // capped, a speed-up after a slow-down jumped ahead. The offset is then whatever brings
        // the shown frame back to b.
        const float b = std::clamp(_uv2.w + (T - _uv2.z) * _uv1.w, 0.0f, N - 1);
        const float a = std::max((T - _uv2.z) * fps * scale, 0.0f);
        // May be negative. One second after the start at speed 4, b is 4; scale 0.5 at 16 fps
        // gives a = 8, so the offset is -4 and the sum is still 4.
        onceOffset_ = Trunc(b) - Trunc(a);
        _uv2.w = static_cast<float>(onceOffset_);
    }
    speedScale = scale;
    _uv1.w = scale * fps;
    WriteChannel(1, _uv1);
    WriteChannel(2, _uv2);
}

// Freezes the picture by storing the shown frame as the offset and setting the speed in the
// channel to 0. speedScale is left alone because Resume needs it to restore the speed.
void EfficientAnimationPlayer::Pause() {
    if (!Checks(true)) return;
    const float T = ShaderTime();
    const float N = _uv1.z + 1;
    int a;
    if (loop) {
        a = Trunc(Rem(_uv2.y + T * _uv1.w, N));
        loopOffset = static_cast<float>(a) / N;
        _uv2.y = N * (static_cast<float>(a) / N);
    } else {
        a = Trunc(std::clamp(_uv2.w + (T - _uv2.z) * _uv1.w, 0.0f, N - 1));
        onceOffset_ = a;
        _uv2.w = static_cast<float>(a);
    }
    _uv1.w = 0;
    pauseFrame_ = a;
    WriteChannel(1, _uv1);
    WriteChannel(2, _uv2);
    paused_ = true;
    // paused_ takes the finish callback out of the timing, so its clock stands still until Resume.
    UpdateCallbacks();
}

void EfficientAnimationPlayer::Resume() {
    if (!Checks(true)) return;
    const float fps = static_cast<float>(CurrentLocation("Resume").FPS);
    const float T = ShaderTime();
    const float N = _uv1.z + 1;
    if (loop) {
        // The shader clock ran on during the pause, so the offset is worked out anew. Paused at
        // frame 5 of 8, with speed 4 and time 20.75, c is 83 mod 8 = 3 and d is 2; 2 + 83 wraps to
        // 5.
        const int c = Trunc(Rem(T * fps * speedScale, N));
        const int d = Trunc(Rem((N - 1) + static_cast<float>(pauseFrame_ - c) + 1, N));
        loopOffset = static_cast<float>(d) / N;
        _uv2.y = N * (static_cast<float>(d) / N);
    } else {
        // Not capped at the last frame either: a pause longer than the rest of the animation
        // would otherwise resume at its end instead of at the paused frame.
        const float a = std::max(speedScale * (T - _uv2.z) * fps, 0.0f);
        // Pause left the start time in place, so a includes the time spent paused. Started at 10,
        // paused at frame 4 and resumed at 20 with speed 4, a is 40 and the offset -36.
        onceOffset_ = pauseFrame_ - Trunc(a);
        _uv2.w = static_cast<float>(onceOffset_);
    }
    _uv1.w = speedScale * fps;
    WriteChannel(1, _uv1);
    WriteChannel(2, _uv2);
    paused_ = false;
    UpdateCallbacks();
}

void EfficientAnimationPlayer::SetLoopOffset(float offset) {
    if (!Checks(true)) return;
    loopOffset = offset;
    // Scaled by the last frame's index, so with 8 frames an offset of 1 gives frame 7, and 0.5
    // gives 3.5, rounded to the even 4. Only loop mode reads this value.
    _uv2.y = RoundEven(_uv1.z * offset);
    WriteChannel(2, _uv2);
}

void EfficientAnimationPlayer::SetColorTint(Color tint, float strength) {
    if (!Checks(true)) return;
    // Strength scales red, green and blue but not alpha, and nothing is clamped here: (1, 0.5, 0,
    // 0.8) at strength 2 becomes (2, 1, 0, 0.8). The colour is kept, and PlayByIndex writes it
    // again.
    color = {tint.r * strength, tint.g * strength, tint.b * strength, tint.a};
    WriteColors();
}

void EfficientAnimationPlayer::RecordEffectStart() {
    // The position is taken once, at the start of the effect, and does not follow the object
    // afterwards.
    const Vector3 p = transform().position();
    _uv4 = {ShaderTime(), p.x, p.y, p.z};
    WriteChannel(4, _uv4);
}

void EfficientAnimationPlayer::PlayEffect(EfficientAnimationShaderType type, bool reset) {
    EfficientAnimationRegistries& reg = Registries();
    const AtlasInfo& page = RequirePage("PlayEffect");
    if (type == Type::Base) {
        renderer_->SetSharedMaterial(At(reg._materialAll, page.id, "base material"));
        playShaderType = Type::Base;
        return;
    }
    const auto& types = collection_->effectShaderTypes;
    auto it = std::find(types.begin(), types.end(), type);
    if (it == types.end()) {
        Log::Error(collectionName_ + " do not find material,type is : " + EfficientAnimationShaderTypeName(type));
        return;
    }
    // The position in the collection's type list serves as the index into the page's lists, which
    // relies on the order Awake built them in.
    const auto i = static_cast<std::size_t>(it - types.begin());
    const Ref<Material>& m = At(reg._effectMaterialAll, page.id, "effect materials")->at(i);
    renderer_->SetSharedMaterial(m);
    playShaderType = At(reg._effectMaterialTypeAll, page.id, "effect types")->at(i);
    // Only types numbered above 15 can return to the base material by themselves; others last
    // until another change. The plain assignment also cancels a reset still pending from an
    // earlier effect.
    effectResetPending_ = reset && static_cast<int>(type) > 15;
    RecordEffectStart();
    effectDuration_ = m->GetFloat("_EffectTime");
    effectClock_ = 0;
    UpdateCallbacks();
}

void EfficientAnimationPlayer::Update() {
    const float delta = engine().deltaTime();
    if (callback_ && !loop && !paused_) {
        callbackClock_ += delta;
        if (callbackTime_ < callbackClock_) {
            // Cleared first: the callback may start a play that sets a new one, or destroy us.
            Callback cb = std::move(callback_);
            callback_ = nullptr;
            callbackTime_ = callbackClock_ = 0;
            // Keeps this object in memory if the callback destroys it, so that IsAlive can still
            // be asked afterwards.
            auto self = shared_from_this();
            UpdateCallbacks();
            cb();
            if (!IsAlive()) return;
        }
    }
    // This timer does not look at paused_, so an effect runs out even while the animation is
    // paused.
    if (effectResetPending_) {
        effectClock_ += delta;
        if (effectDuration_ < effectClock_) {
            if (page_) renderer_->SetSharedMaterial(At(Registries()._materialAll, page_->id, "base material"));
            playShaderType = Type::Base;
            effectClock_ = effectDuration_ = 0;
            effectResetPending_ = false;
        }
    }
    // Leaves the Update pass once neither timer is running.
    UpdateCallbacks();
}

// ------------------------------------------------------------------ fields

void EfficientAnimationPlayer::LoadFields(const nlohmann::json& f) {
    if (!f.is_object()) throw ArgumentError("EfficientAnimationPlayer fields must be an object.");
    if (auto it = f.find("animationCollectionInfo"); it != f.end()) SetAnimationCollectionInfo(ResolveAssetRef<DataAsset>(*it));
    auto str = [&](const char* key, std::string& out) {
        if (auto it = f.find(key); it != f.end()) {
            if (!it->is_string()) throw ArgumentError(std::string("EfficientAnimationPlayer field '") + key + "' must be a string.");
            out = it->get<std::string>();
        }
    };
    str("thisRoleName", thisRoleName);
    str("thisAnimationName", thisAnimationName);
}

void EfficientAnimationPlayer::SaveFields(nlohmann::json& f) const {
    f["animationCollectionInfo"] = SaveAssetRef(collectionAsset_);
    f["thisRoleName"] = thisRoleName;
    f["thisAnimationName"] = thisAnimationName;
}

}  // namespace keel
