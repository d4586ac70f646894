// Under keel: Ray, RaycastHit, Physics, Collider, BoxCollider, SphereCollider, Camera.
//   local ok, hit = keel.Physics.Raycast(origin, direction, maxDistance, layerMask)
//   local ok, hit = keel.Physics.Raycast(ray, maxDistance, layerMask)
//   hit.point, hit.normal, hit.distance, hit.collider, hit.transform
#include "pool/PhysicsLua.h"

#include "lua/bind/CoreTypesLua.h"
#include "platform/physics/Camera.h"
#include "platform/physics/Collider.h"

namespace keel::lua {

namespace {

using HitRef = std::shared_ptr<RaycastHit>;

// Shared by both Raycast overloads; the tuple becomes the two script results, ok and hit. An
// omitted maxDistance means unlimited range and an omitted layerMask means all layers. The
// defaults replace absent values only: an explicit 0 for either is passed on as 0.
std::tuple<bool, HitRef> Cast(const Ray& ray, std::optional<float> maxDistance, std::optional<int> layerMask) {
    // Allocated before the cast because Raycast writes its result through a reference; the shared
    // pointer then lets the script keep the hit after this call returns.
    auto hit = std::make_shared<RaycastHit>();
    const bool ok = Physics::Raycast(ray, *hit, maxDistance.value_or(Physics::kInfinity),
                                     layerMask.value_or(Physics::kAllLayers));
    // On a miss the pointer is dropped, so a script gets false with no hit instead of a RaycastHit
    // whose fields describe nothing.
    return {ok, ok ? hit : nullptr};
}

// Shared by both RaycastAll overloads, with the same defaults as Cast. There is no success flag:
// when nothing is hit the result is an empty list, so scripts test its length.
std::vector<HitRef> CastAll(const Ray& ray, std::optional<float> maxDistance, std::optional<int> layerMask) {
    std::vector<HitRef> out;
    // Each hit is moved into its own shared object, so a script can keep one hit without holding
    // the whole list. Appending in loop order preserves the order RaycastAll delivered.
    for (auto& h : Physics::RaycastAll(ray, maxDistance.value_or(Physics::kInfinity),
                                       layerMask.value_or(Physics::kAllLayers)))
        out.push_back(std::make_shared<RaycastHit>(std::move(h)));
    return out;
}

// A raw Lua C function, unlike the typed lambdas below, so it has to check and unpack argument 1
// itself.
int RayToString(lua_State* L) {
    ValueBox* vb = ToValueBox(L, 1);
    // The class pointer is compared by identity, so a boxed value of another class is refused
    // before its bytes are read as a Ray. luaL_error does not return; the return just satisfies
    // the compiler.
    if (!vb || vb->cls != &ClassOf<Ray>()) return luaL_error(L, "Ray expected");
    // The Ray is stored inside the box, kValueOffset bytes from its start; the cast to char* makes
    // the offset count in bytes. The copy is taken only after the check above has established the
    // type.
    const Ray r = *reinterpret_cast<const Ray*>(reinterpret_cast<char*>(vb) + kValueOffset);
    // Here %f expects a lua_Number, which the floats match through their promotion to double. Lua
    // formats it by its own number rules, not with the six decimals of printf.
    lua_pushfstring(L, "Origin: (%f, %f, %f), Dir: (%f, %f, %f)", r.origin.x, r.origin.y, r.origin.z, r.direction.x,
                    r.direction.y, r.direction.z);
    // The number of results: the one string left on top of the stack.
    return 1;
}

}  // namespace

// Describes the value and hit types first, then the cast functions, then the colliders and the
// camera. Collider precedes BoxCollider and SphereCollider, which name it as their base; keep a
// base ahead of its derived classes when adding one.
void DescribePhysicsLua() {
    DescribePlatformTypes();
    // The Ray getters return a Vector3 by value, so changing a component of a vector read from a
    // ray does not alter the ray; assign a whole vector instead. A RaycastHit has no setters. It
    // may outlive the collider it names, so its transform getter checks Alive before
    // dereferencing, while point, normal and distance stay readable. PhysicsFace is an empty local
    // type that gives the Physics class a C++ type to be registered under.
    KEEL_LUA_ONCE({
        Class<Ray>("Ray", "A ray: an origin and a direction (value).")
            .Value()
            .Static("New", [](Vector3 origin, Vector3 direction) { return Ray{origin, direction}; },
                    "origin, direction", "A new ray; keel.Ray(origin, direction) does the same")
            .Property("origin", [](Ray& r) { return r.origin; }, [](Ray& r, Vector3 v) { r.origin = v; },
                      "Where the ray starts")
            .Property("direction", [](Ray& r) { return r.direction; }, [](Ray& r, Vector3 v) { r.direction = v; },
                      "Where it points")
            .Method("GetPoint", &Ray::GetPoint, "distance", "origin + direction * distance")
            .ToString(RayToString);

        Class<RaycastHit>("RaycastHit", "What a ray cast hit.")
            .Property("point", [](RaycastHit& h) { return h.point; }, nullptr, "The hit point in world space")
            .Property("normal", [](RaycastHit& h) { return h.normal; }, nullptr, "The surface normal there")
            .Property("distance", [](RaycastHit& h) { return h.distance; }, nullptr, "Distance from the ray's origin")
            .Property("collider", [](RaycastHit& h) { return h.collider; }, nullptr, "The collider hit")
            .Property("transform",
                      [](RaycastHit& h) -> Transform* { return Alive(h.collider) ? &h.collider->transform() : nullptr; },
                      nullptr, "The collider's transform (nil once the collider is destroyed)");

        struct PhysicsFace {};
        Class<PhysicsFace>("Physics", "Ray casts against the colliders of the scene.")
            .Static("Raycast", "origin, direction [, maxDistance [, layerMask]] or ray [, maxDistance [, layerMask]]",
                    "true and the nearest hit, or false; a ray starting inside a collider hits it at distance 0",
                    [](const Ray& ray, std::optional<float> maxDistance, std::optional<int> layerMask) {
                        // Argument count cannot separate the two overloads: Raycast(ray, 50) and
                        // Raycast(origin, direction) both pass two. The types decide, a Ray first
                        // here and two vectors in the other, which builds a Ray and joins the same
                        // path.
                        return Cast(ray, maxDistance, layerMask);
                    },
                    [](Vector3 origin, Vector3 direction, std::optional<float> maxDistance,
                       std::optional<int> layerMask) { return Cast({origin, direction}, maxDistance, layerMask); })
            .Static("RaycastAll", "origin, direction [, maxDistance [, layerMask]] or ray [, maxDistance [, layerMask]]",
                    "Every hit, nearest first",
                    [](const Ray& ray, std::optional<float> maxDistance, std::optional<int> layerMask) {
                        // Takes the same argument forms as Raycast, so a change to one signature
                        // should be mirrored in the other.
                        return CastAll(ray, maxDistance, layerMask);
                    },
                    [](Vector3 origin, Vector3 direction, std::optional<float> maxDistance,
                       std::optional<int> layerMask) { return CastAll({origin, direction}, maxDistance, layerMask); });

        Class<Collider>("Collider", "A shape that ray casts hit while it is enabled on an active object.")
            .Base<Component>();
        Class<BoxCollider>("BoxCollider", "A box in the object's local space.")
            .Base<Collider>()
            .Property("center", &BoxCollider::center, &BoxCollider::SetCenter, "Centre in local space")
            .Property("size", &BoxCollider::size, &BoxCollider::SetSize, "Size in local space");
        Class<SphereCollider>("SphereCollider", "A sphere; its radius scales with the largest scale component.")
            .Base<Collider>()
            .Property("center", &SphereCollider::center, &SphereCollider::SetCenter, "Centre in local space")
            .Property("radius", &SphereCollider::radius, &SphereCollider::SetRadius, "Radius before scaling");

        Class<Camera>("Camera", "A view of the scene; screen positions are pixels from the bottom-left.")
            .Base<Component>()
            .StaticProperty("main", [] { return Camera::main(); }, nullptr,
                            "The first enabled camera on an active object tagged \"MainCamera\", or nil")
            .Property("fieldOfView", &Camera::fieldOfView, &Camera::SetFieldOfView, "Vertical field of view, degrees")
            .Property("nearClipPlane", &Camera::nearClipPlane, &Camera::SetNearClipPlane, "Distance of the near plane")
            .Property("farClipPlane", &Camera::farClipPlane, &Camera::SetFarClipPlane, "Distance of the far plane")
            .Property("orthographic", &Camera::orthographic, &Camera::SetOrthographic, "Parallel projection")
            .Property("orthographicSize", &Camera::orthographicSize, &Camera::SetOrthographicSize,
                      "Half the view's height in world units")
            .Property("aspect", &Camera::aspect, &Camera::SetAspect, "Width over height (the screen's unless set)")
            .Property("pixelWidth", &Camera::pixelWidth, nullptr, "Screen width in pixels")
            .Property("pixelHeight", &Camera::pixelHeight, nullptr, "Screen height in pixels")
            .Method("ResetAspect", &Camera::ResetAspect, "", "Uses the screen's aspect again")
            .Method("ScreenPointToRay", &Camera::ScreenPointToRay, "position",
                    "The ray through a screen position (pixels; z ignored)")
            .Method("WorldToScreenPoint", &Camera::WorldToScreenPoint, "position",
                    "Pixels of a world point, with z its depth in front of the camera");
    });
}

}  // namespace keel::lua
