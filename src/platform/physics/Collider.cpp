#include "platform/physics/Collider.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/Holes.h"
#include "platform/physics/Fields.h"
#include "platform/physics/Physics.h"
#include "platform/physics/PhysicsScene.h"

namespace keel {

KEEL_REGISTER_COMPONENT(BoxCollider)
KEEL_REGISTER_COMPONENT(SphereCollider)

namespace {

float Axis(Vector3 v, int i) { return i == 0 ? v.x : i == 1 ? v.y : v.z; }

// World direction to the object's local space (the inverse of the linear part of its
// local-to-world map: each level's rotation and scale, from the root down). False when a scale
// of zero collapses the space.
bool DirectionToLocal(const Transform& t, Vector3& v) {
    if (const Transform* p = t.parent())
        if (!DirectionToLocal(*p, v)) return false;
    const Vector3 s = t.localScale();
    if (s.x == 0 || s.y == 0 || s.z == 0) return false;
    const Vector3 r = t.localRotation().Inverse() * v;
    v = {r.x / s.x, r.y / s.y, r.z / s.z};
    return true;
}

// A local surface normal to world space: the inverse transpose of the linear part, which for
// each level is its rotation with the scale divided instead of multiplied. Keeps normals
// perpendicular to faces under non-uniform scale.
Vector3 NormalToWorld(const Transform& t, Vector3 n) {
    for (const Transform* k = &t; k; k = k->parent()) {
        const Vector3 s = k->localScale();
        n = k->localRotation() * Vector3{n.x / s.x, n.y / s.y, n.z / s.z};
    }
    return n.Normalized();
}

bool Finite(Vector3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

// ---------------------------------------------------------------- PhysicsScene

void PhysicsScene::SetSlot(Collider* c, std::size_t i) { c->sceneSlot_ = i; }

const std::vector<Collider*>& PhysicsScene::colliders() const {
    if (colliderHoles_) CloseHoles(colliders_, colliderHoles_, SetSlot);
    return colliders_;
}

void PhysicsScene::Add(Collider* c) {
    if (c->sceneSlot_ < colliders_.size() && colliders_[c->sceneSlot_] == c) return;
    c->sceneSlot_ = colliders_.size();
    colliders_.push_back(c);
}

void PhysicsScene::Remove(Collider* c) {
    if (c->sceneSlot_ >= colliders_.size() || colliders_[c->sceneSlot_] != c) return;
    LeaveHole(colliders_, c->sceneSlot_, colliderHoles_);
    c->sceneSlot_ = static_cast<std::size_t>(-1);
    CloseHolesWhenHalf(colliders_, colliderHoles_, SetSlot);
}

// ---------------------------------------------------------------- Collider

void Collider::OnEnable() { engine().service<PhysicsScene>().Add(this); }

void Collider::OnDisable() {
    if (auto* scene = engine().findService<PhysicsScene>()) scene->Remove(this);
}

void Collider::LoadFields(const nlohmann::json& fields) {
    bool on = enabled();
    physics_fields::Read(fields, KindName().data(), "enabled", on);
    SetEnabled(on);
}

void Collider::SaveFields(nlohmann::json& fields) const { fields["enabled"] = enabled(); }

// ---------------------------------------------------------------- BoxCollider

bool BoxCollider::IntersectRay(const Ray& ray, float& distance, Vector3& normal) const {
    const Transform& t = transform();
    Vector3 d = ray.direction;
    if (!DirectionToLocal(t, d)) return false;
    // The local ray o + d*s is the world ray mapped into local space with the same parameter,
    // so s is the world distance along the unit world direction.
    const Vector3 o = t.InverseTransformPoint(ray.origin);
    if (!Finite(o) || !Finite(d)) return false;
    const Vector3 half{std::fabs(size_.x) / 2, std::fabs(size_.y) / 2, std::fabs(size_.z) / 2};
    const Vector3 lo = center_ - half, hi = center_ + half;

    float tEnter = -Physics::kInfinity, tExit = Physics::kInfinity;
    int enterAxis = -1;
    float enterSign = 0;
    for (int i = 0; i < 3; ++i) {
        const float oi = Axis(o, i), di = Axis(d, i), loi = Axis(lo, i), hii = Axis(hi, i);
        if (di == 0) {
            if (oi < loi || oi > hii) return false;  // parallel to this slab and outside it
            continue;
        }
        float t1 = (loi - oi) / di, t2 = (hii - oi) / di;
        if (t1 > t2) std::swap(t1, t2);
        if (t1 > tEnter) {
            tEnter = t1;
            enterAxis = i;
            enterSign = di > 0 ? -1.0f : 1.0f;  // entering through the low face faces -axis
        }
        tExit = std::min(tExit, t2);
    }
    if (tExit < tEnter || tExit < 0) return false;
    if (tEnter <= 0) {
        distance = 0;
        normal = -ray.direction;
        return true;
    }
    Vector3 n{};
    if (enterAxis == 0) n.x = enterSign;
    else if (enterAxis == 1) n.y = enterSign;
    else n.z = enterSign;
    distance = tEnter;
    normal = NormalToWorld(t, n);
    return true;
}

void BoxCollider::LoadFields(const nlohmann::json& fields) {
    Collider::LoadFields(fields);
    physics_fields::Read(fields, "BoxCollider", "center", center_);
    physics_fields::Read(fields, "BoxCollider", "size", size_);
}

void BoxCollider::SaveFields(nlohmann::json& fields) const {
    Collider::SaveFields(fields);
    fields["center"] = physics_fields::Write(center_);
    fields["size"] = physics_fields::Write(size_);
}

// ---------------------------------------------------------------- SphereCollider

bool SphereCollider::IntersectRay(const Ray& ray, float& distance, Vector3& normal) const {
    const Transform& t = transform();
    const Vector3 s = t.lossyScale();
    const float r = std::fabs(radius_) * std::max({std::fabs(s.x), std::fabs(s.y), std::fabs(s.z)});
    if (!(r > 0) || !std::isfinite(r)) return false;
    const Vector3 c = t.TransformPoint(center_);
    const Vector3 oc = ray.origin - c;
    const float b = oc.Dot(ray.direction);
    const float k = oc.Dot(oc) - r * r;
    if (k <= 0) {
        distance = 0;
        normal = -ray.direction;
        return true;
    }
    const float disc = b * b - k;
    if (disc < 0) return false;
    const float hit = -b - std::sqrt(disc);
    if (hit < 0) return false;  // the sphere is behind the origin
    distance = hit;
    normal = (ray.GetPoint(hit) - c).Normalized();
    return true;
}

void SphereCollider::LoadFields(const nlohmann::json& fields) {
    Collider::LoadFields(fields);
    physics_fields::Read(fields, "SphereCollider", "center", center_);
    physics_fields::Read(fields, "SphereCollider", "radius", radius_);
}

void SphereCollider::SaveFields(nlohmann::json& fields) const {
    Collider::SaveFields(fields);
    fields["center"] = physics_fields::Write(center_);
    fields["radius"] = radius_;
}

}  // namespace keel
