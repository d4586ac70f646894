/*
 * Answers ray casts with one linear pass over the colliders that the engine's PhysicsScene lists.
 * Both queries first normalise the ray and then give CastAll a callback: Raycast keeps the closest
 * hit, RaycastAll collects the hits and sorts them. As the direction has unit length from then on,
 * hit distances and maxDistance are world distances whatever length the caller passed.
 */
#include "platform/physics/Physics.h"

#include <algorithm>
#include <cmath>

#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/physics/Collider.h"
#include "platform/physics/PhysicsScene.h"

namespace keel {

namespace {

// The range test guards the shift, which is undefined for a negative count or one of 32 and more.
// A mask of 5 admits layers 0 and 2, and -1 becomes 32 set bits.
bool InMask(int layer, int layerMask) {
    return layer >= 0 && layer < 32 && ((static_cast<unsigned>(layerMask) >> layer) & 1u) != 0;
}

Ray Normalised(const Ray& ray) {
    const Vector3 d = ray.direction;
    const float m = d.Magnitude();
    if (!std::isfinite(m) || m < 1e-12f || !std::isfinite(ray.origin.x) || !std::isfinite(ray.origin.y) ||
        !std::isfinite(ray.origin.z))
        throw ArgumentError("Physics.Raycast: the ray needs a finite origin and a non-zero, finite direction");
    return {ray.origin, d / m};
}

// Calls fn(hit) for every collider the ray hits within maxDistance, in enabling order.
template <class F>
void CastAll(const Ray& unitRay, float maxDistance, int layerMask, F&& fn) {
    Engine& engine = Engine::Get();
    auto* scene = engine.findService<PhysicsScene>();
    // The negated comparison also turns away a NaN maxDistance. Zero is allowed and still finds
    // colliders around the origin.
    if (!scene || !(maxDistance >= 0)) return;
    // Copy: the list only changes from component callbacks, but a caller's fn may cause those.
    const std::vector<Collider*> colliders = scene->colliders();
    for (Collider* c : colliders) {
        if (!c->IsActiveAndEnabled() || !InMask(c->sceneObject().layer(), layerMask)) continue;
        float distance = 0;
        Vector3 normal{};
        if (!c->IntersectRay(unitRay, distance, normal) || distance > maxDistance) continue;
        RaycastHit hit;
        hit.point = distance == 0 ? unitRay.origin : unitRay.GetPoint(distance);
        hit.normal = normal;
        hit.distance = distance;
        hit.collider = std::static_pointer_cast<Component>(c->shared_from_this());
        hit.transform = &c->transform();
        fn(std::move(hit));
    }
}

}  // namespace

bool Physics::Raycast(const Ray& ray, RaycastHit& out, float maxDistance, int layerMask) {
    const Ray unit = Normalised(ray);
    RaycastHit best;
    bool any = false;
    CastAll(unit, maxDistance, layerMask, [&](RaycastHit&& h) {
        // Strictly less, so the earlier collider keeps a tie: of the distances 3, 2, 2 the second
        // one wins.
        if (!any || h.distance < best.distance) {
            best = std::move(h);
            any = true;
        }
    });
    out = any ? std::move(best) : RaycastHit{};
    return any;
}

bool Physics::Raycast(Vector3 origin, Vector3 direction, RaycastHit& out, float maxDistance, int layerMask) {
    return Raycast(Ray{origin, direction}, out, maxDistance, layerMask);
}

std::vector<RaycastHit> Physics::RaycastAll(const Ray& ray, float maxDistance, int layerMask) {
    const Ray unit = Normalised(ray);
    std::vector<RaycastHit> hits;
    CastAll(unit, maxDistance, layerMask, [&](RaycastHit&& h) { hits.push_back(std::move(h)); });
    // The stable sort leaves hits at equal distance in enabling order, matching how Raycast
    // settles ties.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const RaycastHit& a, const RaycastHit& b) { return a.distance < b.distance; });
    return hits;
}

std::vector<RaycastHit> Physics::RaycastAll(Vector3 origin, Vector3 direction, float maxDistance, int layerMask) {
    return RaycastAll(Ray{origin, direction}, maxDistance, layerMask);
}

}  // namespace keel
