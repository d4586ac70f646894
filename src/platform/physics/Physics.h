#pragma once
// Ray casts against the colliders of the current engine's scene (Engine::Get()).
//
// A ray cast considers every collider that is enabled on an object active in the hierarchy and
// whose object's layer is in the layer mask (bit `layer` of the mask; layers outside 0..31 are
// in no mask). The ray's direction need not have unit length, but a zero or non-finite direction
// is an ArgumentError. A ray whose origin lies inside a collider hits that collider at distance
// 0, at the origin, with the reversed ray direction as the normal. Hits farther than maxDistance
// are ignored.
#include <limits>
#include <vector>

#include "platform/Math.h"
#include "platform/Object.h"

namespace keel {

class Component;
class Transform;

struct Ray {
    Vector3 origin;
    Vector3 direction;
    Vector3 GetPoint(float distance) const { return origin + direction * distance; }
};

struct RaycastHit {
    Vector3 point{};
    Vector3 normal{};
    float distance = 0;
    Ref<Component> collider;
    // The collider's transform; valid while the collider is alive.
    Transform* transform = nullptr;
};

class Physics {
public:
    static constexpr float kInfinity = std::numeric_limits<float>::infinity();
    static constexpr int kAllLayers = -1;

    // The nearest hit (ties go to the collider enabled first). On a miss `out` is reset.
    static bool Raycast(const Ray& ray, RaycastHit& out, float maxDistance = kInfinity, int layerMask = kAllLayers);
    static bool Raycast(Vector3 origin, Vector3 direction, RaycastHit& out, float maxDistance = kInfinity,
                        int layerMask = kAllLayers);

    // Every collider the ray hits, one hit each, nearest first.
    static std::vector<RaycastHit> RaycastAll(const Ray& ray, float maxDistance = kInfinity,
                                              int layerMask = kAllLayers);
    static std::vector<RaycastHit> RaycastAll(Vector3 origin, Vector3 direction, float maxDistance = kInfinity,
                                              int layerMask = kAllLayers);
};

}  // namespace keel
