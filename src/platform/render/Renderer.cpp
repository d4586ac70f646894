/*
 * Gives renderers their materials, property values and saved fields, and finds the mesh a
 * MeshRenderer draws. Enabling registers the renderer with the Graphics service, and disabling
 * takes it out of the one it is registered with. ownMaterial_ records whether the first material
 * is a private copy: material() makes that copy once, and setting shared materials clears the flag
 * so that the next call copies the new one.
 */
#include "platform/render/Renderer.h"

#include <nlohmann/json.hpp>

#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/SceneObject.h"
#include "platform/assets/AssetRef.h"
#include "platform/render/Graphics.h"

namespace keel {

KEEL_REGISTER_COMPONENT(MeshFilter)
KEEL_REGISTER_COMPONENT(MeshRenderer)

void Renderer::SetSharedMaterial(Ref<Material> m) {
    materials_.assign(1, std::move(m));
    ownMaterial_ = false;
}

void Renderer::SetSharedMaterials(std::vector<Ref<Material>> m) {
    materials_ = std::move(m);
    ownMaterial_ = false;
}

Ref<Material> Renderer::material() {
    if (ownMaterial_ && !materials_.empty()) return materials_[0];
    Ref<Material> src = sharedMaterial();
    // The list may be empty or start with a null entry. Past this check it has a first element, so
    // materials_[0] can be written.
    if (!src) return nullptr;
    auto copy = Material::Copy(*src);
    copy->SetName(src->name() + " (Instance)");
    materials_[0] = copy;
    ownMaterial_ = true;
    return copy;
}

void Renderer::SetPropertyBlock(const MaterialPropertyBlock& block) {
    // Shares the block's set instead of copying it; the block copies before its next change. An
    // empty block is stored as null, which removes the override.
    properties_ = block.isEmpty() ? nullptr : block.Snapshot();
}

void Renderer::GetPropertyBlock(MaterialPropertyBlock& block) const { block.Assign(properties_); }

void Renderer::OnEnable() { engine().service<Graphics>().Register(this); }

void Renderer::OnDisable() {
    if (registeredWith_) registeredWith_->Unregister(this);
}

// Absent fields keep their current values. Fields are applied as they are read, so an error in a
// later one leaves the earlier ones in place.
void Renderer::LoadFields(const nlohmann::json& f) {
    if (!f.is_object()) throw ArgumentError(std::string(KindName()) + " fields must be an object.");
    if (auto it = f.find("material"); it != f.end()) SetSharedMaterial(ResolveAssetRef<Material>(*it));
    // Read after "material", so this list wins when both are given.
    if (auto it = f.find("materials"); it != f.end()) {
        if (!it->is_array()) throw ArgumentError(std::string(KindName()) + " field 'materials' must be an array.");
        // Collected separately, so a reference that throws leaves the current materials untouched.
        std::vector<Ref<Material>> list;
        for (const auto& m : *it) list.push_back(ResolveAssetRef<Material>(m));
        SetSharedMaterials(std::move(list));
    }
    if (auto it = f.find("sortingOrder"); it != f.end()) {
        if (!it->is_number_integer()) throw ArgumentError(std::string(KindName()) + " field 'sortingOrder' must be an integer.");
        sortingOrder_ = it->get<int>();
    }
    if (auto it = f.find("enabled"); it != f.end()) {
        if (!it->is_boolean()) throw ArgumentError(std::string(KindName()) + " field 'enabled' must be true or false.");
        SetEnabled(it->get<bool>());
    }
}

void Renderer::SaveFields(nlohmann::json& f) const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& m : materials_) list.push_back(SaveAssetRef(m));
    // Written as a list even for a single material; LoadFields accepts either form.
    f["materials"] = list;
    f["sortingOrder"] = sortingOrder_;
    f["enabled"] = enabled();
}

const Mesh* MeshRenderer::drawMesh() const {
    auto filter = filter_.lock();
    // The weak pointer saves a component lookup on each draw without keeping the filter alive. A
    // filter that is gone, dead or about to be destroyed is looked up again, so one added later is
    // found as well.
    if (!filter || !filter->IsAlive() || filter->IsDestroyPending()) {
        filter = sceneObject().GetComponent<MeshFilter>();
        filter_ = filter;
    }
    return filter ? filter->sharedMesh().get() : nullptr;
}

}  // namespace keel
