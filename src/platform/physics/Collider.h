#pragma once
// Colliders: shapes on scene objects that ray casts hit. A collider takes part in ray casts
// while it is enabled on an object that is active in the hierarchy.
#include <nlohmann/json_fwd.hpp>

#include "platform/SceneObject.h"

namespace keel {

struct Ray;

class Collider : public Component {
    KEEL_COMPONENT(Collider, Component)
public:
    unsigned callbacks() const override { return 0; }

    // Intersects a world-space ray whose direction has unit length with the shape, placed by the
    // object's world transform. On a hit, distance is the world distance from the origin to the
    // first point of the shape (0 when the origin is inside it) and normal the outward surface
    // normal there (the reversed ray direction for an origin inside). Shapes whose transform
    // collapses them (a zero scale) are never hit.
    virtual bool IntersectRay(const Ray& ray, float& distance, Vector3& normal) const = 0;

    // Enabling and disabling keep the engine's list of colliders current.
    void OnEnable() final;
    void OnDisable() final;

    // "enabled"; the shapes add their own fields.
    void LoadFields(const nlohmann::json& fields) override;
    void SaveFields(nlohmann::json& fields) const override;

protected:
    Collider() = default;

private:
    friend class PhysicsScene;
    std::size_t sceneSlot_ = static_cast<std::size_t>(-1);  // index in the scene's colliders
};

// A box of `size`, centred on `center`, in the object's local space: it follows the object's
// position, rotation and scale through the whole hierarchy.
class BoxCollider final : public Collider {
    KEEL_COMPONENT(BoxCollider, Collider)
public:
    BoxCollider() = default;

    Vector3 center() const { return center_; }
    void SetCenter(Vector3 c) { center_ = c; }
    Vector3 size() const { return size_; }
    void SetSize(Vector3 s) { size_ = s; }

    bool IntersectRay(const Ray& ray, float& distance, Vector3& normal) const override;

    // "center": [x, y, z], "size": [x, y, z]
    void LoadFields(const nlohmann::json& fields) override;
    void SaveFields(nlohmann::json& fields) const override;

private:
    Vector3 center_{};
    Vector3 size_{1, 1, 1};
};

// A sphere around `center` (local space). Its world radius is `radius` times the largest
// absolute component of the object's world scale, so it stays a sphere under any scale.
class SphereCollider final : public Collider {
    KEEL_COMPONENT(SphereCollider, Collider)
public:
    SphereCollider() = default;

    Vector3 center() const { return center_; }
    void SetCenter(Vector3 c) { center_ = c; }
    float radius() const { return radius_; }
    void SetRadius(float r) { radius_ = r; }

    bool IntersectRay(const Ray& ray, float& distance, Vector3& normal) const override;

    // "center": [x, y, z], "radius": r
    void LoadFields(const nlohmann::json& fields) override;
    void SaveFields(nlohmann::json& fields) const override;

private:
    Vector3 center_{};
    float radius_ = 0.5f;
};

}  // namespace keel
