/*
 * Casts a caller's ray into the physics scene, or one through the last pointer press to name the
 * object hit.
 */
#include "util/objects/UtilClick.h"

#include "util/PointerRecord.h"

namespace keel {

bool Util::Raycast(Vector3 origin, Vector3 direction, RaycastHit& hit, float maxDistance) {
    return Physics::Raycast(origin, direction, hit, maxDistance);
}

std::optional<std::string> Util::GetClickObject(const Camera* camera) {
    if (!Alive(camera)) return std::nullopt;
    const Vector2 press = PointerRecord::LastPress();
    const Ray ray = camera->ScreenPointToRay({press.x, press.y, 0});
    RaycastHit hit;
    // A collider that is not alive counts as a miss, since the name is read through it.
    if (!Physics::Raycast(ray, hit, Physics::kInfinity) || !Alive(hit.collider)) return std::nullopt;
    return hit.collider->sceneObject().name();
}

}  // namespace keel
