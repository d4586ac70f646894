#pragma once
// Renderer components. A renderer that is enabled on an active object is drawn by every camera
// whose culling mask has the object's layer, with its materials, in the order of the material's
// render queue, then the renderer's sorting order (then, for queues above 2500, back to front).
//
// Template fields:
//   MeshRenderer  "material": asset reference, or "materials": [references]; "sortingOrder": int;
//                 "enabled": bool
//   MeshFilter    none (the mesh is made by code)
#include <memory>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/Component.h"
#include "platform/assets/Material.h"
#include "platform/render/MaterialPropertyBlock.h"
#include "platform/render/Mesh.h"

namespace keel {

class Graphics;

class Renderer : public Component {
    KEEL_COMPONENT(Renderer, Component)
public:
    unsigned callbacks() const override { return 0; }

    // The first material; setting it replaces the list with that one material.
    Ref<Material> sharedMaterial() const { return materials_.empty() ? nullptr : materials_[0]; }
    void SetSharedMaterial(Ref<Material> m);
    const std::vector<Ref<Material>>& sharedMaterials() const { return materials_; }
    void SetSharedMaterials(std::vector<Ref<Material>> m);
    // The renderer's own copy of its first material, made on first use ("<name> (Instance)"),
    // as the engine's renderer.material does.
    Ref<Material> material();

    int sortingOrder() const { return sortingOrder_; }
    void SetSortingOrder(int o) { sortingOrder_ = o; }

    // Copies the block's current values (the block can change afterwards without effect).
    void SetPropertyBlock(const MaterialPropertyBlock& block);
    // Fills `block` with the renderer's values (empty when none were set).
    void GetPropertyBlock(MaterialPropertyBlock& block) const;
    bool HasPropertyBlock() const { return properties_ && !properties_->empty(); }
    const std::shared_ptr<const PropertyValues>& propertyValues() const { return properties_; }

    // The mesh to draw, null for none.
    virtual const Mesh* drawMesh() const = 0;

    void OnEnable() override;
    void OnDisable() override;
    void LoadFields(const nlohmann::json& fields) override;
    void SaveFields(nlohmann::json& fields) const override;

protected:
    Renderer() = default;

private:
    friend class Graphics;
    std::vector<Ref<Material>> materials_;
    bool ownMaterial_ = false;
    int sortingOrder_ = 0;
    std::shared_ptr<const PropertyValues> properties_;
    Graphics* registeredWith_ = nullptr;
    std::size_t slot_ = 0;
};

class MeshFilter final : public Component {
    KEEL_COMPONENT(MeshFilter, Component)
public:
    MeshFilter() = default;
    unsigned callbacks() const override { return 0; }

    const Ref<Mesh>& sharedMesh() const { return mesh_; }
    void SetSharedMesh(Ref<Mesh> m) { mesh_ = std::move(m); }
    // The same mesh: meshes are made by code here, so there is no shared asset to copy from.
    const Ref<Mesh>& mesh() const { return mesh_; }
    void SetMesh(Ref<Mesh> m) { mesh_ = std::move(m); }

private:
    Ref<Mesh> mesh_;
};

class MeshRenderer final : public Renderer {
    KEEL_COMPONENT(MeshRenderer, Renderer)
public:
    MeshRenderer() = default;
    const Mesh* drawMesh() const override;

private:
    mutable std::weak_ptr<MeshFilter> filter_;
};

}  // namespace keel
