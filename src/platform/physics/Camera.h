#pragma once
// Cameras: the view a screen position is cast from. A camera looks along its transform's
// forward axis (+z) with +y up and +x to the right; its world position and rotation place it
// (its scale does not). Screen positions are in pixels with the origin at the bottom-left.
#include <nlohmann/json_fwd.hpp>

#include "platform/SceneObject.h"
#include "platform/physics/Physics.h"

namespace keel {

// The size in pixels of the screen cameras render to: the engine's Screen service (1334 x 750
// unless set). This is the one place cameras learn it.
Vector2 CameraScreenSize();

// What a camera clears before it draws (the engine's numbers).
enum class CameraClearFlags { Skybox = 1, SolidColor = 2, Depth = 3, Nothing = 4 };

class Camera final : public Component {
    KEEL_COMPONENT(Camera, Component)
public:
    Camera() = default;
    unsigned callbacks() const override { return 0; }

    // Vertical field of view in degrees (perspective cameras).
    float fieldOfView() const { return fieldOfView_; }
    void SetFieldOfView(float degrees) { fieldOfView_ = degrees; }
    float nearClipPlane() const { return near_; }
    void SetNearClipPlane(float d) { near_ = d; }
    float farClipPlane() const { return far_; }
    void SetFarClipPlane(float d) { far_ = d; }
    bool orthographic() const { return orthographic_; }
    void SetOrthographic(bool o) { orthographic_ = o; }
    // Half the view's height in world units (orthographic cameras).
    float orthographicSize() const { return orthographicSize_; }
    void SetOrthographicSize(float s) { orthographicSize_ = s; }

    // Width over height: the screen's unless set; ResetAspect returns to the screen's.
    float aspect() const;
    void SetAspect(float a) { aspectOverride_ = a; }
    void ResetAspect() { aspectOverride_ = 0; }
    float pixelWidth() const { return CameraScreenSize().x; }
    float pixelHeight() const { return CameraScreenSize().y; }

    // Rendering (platform/render): cameras draw in order of depth (then of creation), each
    // clearing as its flags say (Skybox clears to the background colour, there is no sky) and
    // drawing the renderers whose object layer is in the culling mask.
    float depth() const { return depth_; }
    void SetDepth(float d) { depth_ = d; }
    CameraClearFlags clearFlags() const { return clearFlags_; }
    void SetClearFlags(CameraClearFlags f) { clearFlags_ = f; }
    Color backgroundColor() const { return background_; }
    void SetBackgroundColor(Color c) { background_ = c; }
    int cullingMask() const { return cullingMask_; }
    void SetCullingMask(int m) { cullingMask_ = m; }

    // The ray from the near plane through a screen position (x, y in pixels; z is ignored).
    // Perspective rays start on the near plane and point away from the camera's position;
    // orthographic rays start on the near plane and all point forward.
    Ray ScreenPointToRay(Vector3 screen) const;
    // Pixels (x, y) and z = the point's distance in front of the camera along its forward axis,
    // in world units. Points behind a perspective camera get z < 0 and mirrored x, y; points in
    // its plane (z = 0) have no screen position (infinite x, y).
    Vector3 WorldToScreenPoint(Vector3 world) const;

    // The first camera (lowest instance id) that is enabled, on an active object tagged
    // "MainCamera"; null when there is none.
    static Camera* main();

    void OnEnable() override;
    void OnDisable() override;

    // "fieldOfView", "nearClipPlane", "farClipPlane", "orthographic", "orthographicSize", "enabled",
    // "depth", "clearFlags" (1..4), "backgroundColor" ([r, g, b, a]), "cullingMask"
    void LoadFields(const nlohmann::json& fields) override;
    void SaveFields(nlohmann::json& fields) const override;

private:
    float fieldOfView_ = 60;
    float near_ = 0.3f;
    float far_ = 1000;
    bool orthographic_ = false;
    float orthographicSize_ = 5;
    float aspectOverride_ = 0;  // 0: the screen's
    float depth_ = -1;
    CameraClearFlags clearFlags_ = CameraClearFlags::Skybox;
    Color background_{0.19215687f, 0.3019608f, 0.4745098f, 0};
    int cullingMask_ = -1;
};

}  // namespace keel
