/*
 * Converts between screen pixels and world space, chooses the main camera and loads and saves
 * camera settings. Both conversions pass through view coordinates running from -1 to 1 across the
 * screen, and share the screen size, aspect and half-extents, so a change to one must be mirrored
 * in the other. Enabling a camera adds it to the PhysicsScene, whose list main() searches.
 */
#include "platform/physics/Camera.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/Engine.h"
#include "platform/Screen.h"
#include "platform/physics/Fields.h"
#include "platform/physics/PhysicsScene.h"

namespace keel {

KEEL_REGISTER_COMPONENT(Camera)

Vector2 CameraScreenSize() {
    // Without an engine or a Screen service the default size is used, so the conversions work
    // there too.
    Engine* e = Engine::TryGet();
    if (const Screen* s = e ? e->findService<Screen>() : nullptr)
        return {static_cast<float>(s->width()), static_cast<float>(s->height())};
    return {static_cast<float>(Screen::kDefaultWidth), static_cast<float>(Screen::kDefaultHeight)};
}

float Camera::aspect() const {
    if (aspectOverride_ > 0) return aspectOverride_;
    const Vector2 s = CameraScreenSize();
    return s.y > 0 ? s.x / s.y : 1.0f;
}

Ray Camera::ScreenPointToRay(Vector3 screen) const {
    const Vector2 px = CameraScreenSize();
    // On a screen 1334 wide, x = 0 gives -1, 667 gives 0 and 1334 gives 1. A zero-sized screen
    // maps to the centre instead of dividing by zero.
    const float nx = px.x > 0 ? 2 * screen.x / px.x - 1 : 0;
    const float ny = px.y > 0 ? 2 * screen.y / px.y - 1 : 0;
    const Transform& t = transform();
    const Vector3 pos = t.position();
    const Quaternion rot = t.rotation();
    if (orthographic_) {
        const Vector3 local{nx * orthographicSize_ * aspect(), ny * orthographicSize_, near_};
        return {pos + rot * local, rot * Vector3{0, 0, 1}};
    }
    const float tanHalf = std::tan(fieldOfView_ * 0.5f * kDeg2Rad);
    // The view direction at unit depth; the ray starts where it crosses the near plane.
    const Vector3 atUnitDepth{nx * tanHalf * aspect(), ny * tanHalf, 1};
    return {pos + rot * (atUnitDepth * near_), (rot * atUnitDepth).Normalized()};
}

Vector3 Camera::WorldToScreenPoint(Vector3 world) const {
    const Vector2 px = CameraScreenSize();
    const Transform& t = transform();
    // Undoes translation, then rotation; scale is left out, so local.z stays in world units.
    const Vector3 local = t.rotation().Inverse() * (world - t.position());
    float nx, ny;
    if (orthographic_) {
        nx = local.x / (orthographicSize_ * aspect());
        ny = local.y / orthographicSize_;
    } else {
        const float tanHalf = std::tan(fieldOfView_ * 0.5f * kDeg2Rad);
        // The visible half-height grows with depth: at 60 degrees and z = 10 it is about 5.77, so
        // a point that high lands on the top edge.
        nx = local.x / (local.z * tanHalf * aspect());
        ny = local.y / (local.z * tanHalf);
    }
    return {(nx + 1) * px.x / 2, (ny + 1) * px.y / 2, local.z};
}

Camera* Camera::main() {
    Engine* engine = Engine::TryGet();
    auto* scene = engine ? engine->findService<PhysicsScene>() : nullptr;
    if (!scene) return nullptr;
    Camera* best = nullptr;
    for (Camera* c : scene->cameras()) {
        if (!c->IsActiveAndEnabled() || c->sceneObject().tag() != "MainCamera") continue;
        // Comparing ids makes the result independent of the order of the scene's list.
        if (!best || c->GetInstanceID() < best->GetInstanceID()) best = c;
    }
    return best;
}

void Camera::OnEnable() { engine().service<PhysicsScene>().Add(this); }

void Camera::OnDisable() {
    // Looked up with findService, unlike in OnEnable, so disabling does nothing when there is no
    // PhysicsScene.
    if (auto* scene = engine().findService<PhysicsScene>()) scene->Remove(this);
}

void Camera::LoadFields(const nlohmann::json& f) {
    using physics_fields::Read;
    bool on = enabled();
    Read(f, "Camera", "enabled", on);
    Read(f, "Camera", "fieldOfView", fieldOfView_);
    Read(f, "Camera", "nearClipPlane", near_);
    Read(f, "Camera", "farClipPlane", far_);
    Read(f, "Camera", "orthographic", orthographic_);
    Read(f, "Camera", "orthographicSize", orthographicSize_);
    Read(f, "Camera", "depth", depth_);
    float flags = static_cast<float>(clearFlags_);
    Read(f, "Camera", "clearFlags", flags);
    // Checked as a float before the cast, which would otherwise truncate 2.5 to a valid 2. The
    // throw leaves the enabled state alone, but the fields read above keep their new values.
    if (flags != 1 && flags != 2 && flags != 3 && flags != 4)
        throw FormatError("Camera field 'clearFlags' must be 1 (skybox), 2 (solid colour), 3 (depth) or 4 (nothing)");
    clearFlags_ = static_cast<CameraClearFlags>(static_cast<int>(flags));
    Read(f, "Camera", "backgroundColor", background_);
    float mask = static_cast<float>(cullingMask_);
    Read(f, "Camera", "cullingMask", mask);
    cullingMask_ = static_cast<int>(mask);
    // Applied last, once the other fields hold their loaded values.
    SetEnabled(on);
}

void Camera::SaveFields(nlohmann::json& f) const {
    f["enabled"] = enabled();
    f["fieldOfView"] = fieldOfView_;
    f["nearClipPlane"] = near_;
    f["farClipPlane"] = far_;
    f["orthographic"] = orthographic_;
    f["orthographicSize"] = orthographicSize_;
    f["depth"] = depth_;
    // Stored as the number that LoadFields checks and casts back.
    f["clearFlags"] = static_cast<int>(clearFlags_);
    f["backgroundColor"] = nlohmann::json::array({background_.r, background_.g, background_.b, background_.a});
    f["cullingMask"] = cullingMask_;
}

}  // namespace keel
