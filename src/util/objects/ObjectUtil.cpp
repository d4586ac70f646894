/*
 * Wraps common scene operations in static calls that check their target first and then forward to
 * the engine's own objects. Object, transform and sprite-renderer arguments pass through the Need
 * overloads, and camera calls go through MainCamera, so a missing target ends in an error that
 * carries the operation's name instead of a null access. The calls are independent of each other.
 * The one piece of state kept here is the vector that LerpCameraPos writes and scripts can read or
 * set.
 */
#include "util/objects/ObjectUtil.h"

#include <algorithm>

#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/DeviceInfo.h"
#include "platform/Statics.h"
#include "platform/assets/ObjectTemplate.h"
#include "platform/assets/SpriteRenderer.h"
#include "platform/physics/Camera.h"

namespace keel {

namespace {

// Held through Statics rather than as a plain global; vec3() and SetVec3 are the way to it.
struct ObjectUtilState {
    Vector3 vec3{};
};

// Turns a checked pointer into a reference, so callers can chain on the result. The op text must
// match the public method's name, because it is what a script author sees in the message.
SceneObject& Need(SceneObject* obj, const char* op) {
    if (!Alive(obj)) throw NullReferenceError(std::string("ObjectUtil.") + op + ": the object is missing or destroyed");
    return *obj;
}

Transform& Need(Transform* t, const char* op) {
    if (!Alive(t)) throw NullReferenceError(std::string("ObjectUtil.") + op + ": the transform is missing or destroyed");
    return *t;
}

SpriteRenderer& Need(SpriteRenderer* r, const char* op) {
    if (!Alive(r)) throw NullReferenceError(std::string("ObjectUtil.") + op + ": the sprite renderer is missing or destroyed");
    return *r;
}

// Looked up afresh on each call and not cached, so a change of main camera takes effect at the
// next call.
Camera& MainCamera(const char* op) {
    Camera* cam = Camera::main();
    if (!cam) throw NullReferenceError(std::string("ObjectUtil.") + op + ": there is no main camera");
    return *cam;
}

// Degrees to a rotation, in the engine's order (z, then x, then y).
Quaternion FromEuler(float x, float y, float z) { return Quaternion::Euler({x, y, z}); }

}  // namespace

Vector3 ObjectUtil::vec3() { return Statics::Get<ObjectUtilState>().vec3; }
void ObjectUtil::SetVec3(Vector3 v) { Statics::Get<ObjectUtilState>().vec3 = v; }

void ObjectUtil::SetActive(SceneObject* obj, bool isActice) { Need(obj, "SetActive").SetActive(isActice); }

// Not the mirror of SetActive: after setting an object active under an inactive parent, this still
// returns false.
bool ObjectUtil::GetObjectActive(SceneObject* obj) { return Need(obj, "GetObjectActive").activeInHierarchy(); }

Transform* ObjectUtil::GetTransform(SceneObject* obj) { return &Need(obj, "GetTransform").transform(); }

Transform* ObjectUtil::GetCameraTran() { return &MainCamera("GetCameraTran").transform(); }

void ObjectUtil::SetCameraPos(float x, float y, float z) {
    Camera& cam = MainCamera("SetCameraPos");
    Log::Info(cam.sceneObject().name());
    cam.transform().SetPosition({x, y, z});
}

void ObjectUtil::LerpCameraPos(float x, float z) {
    Camera& cam = MainCamera("LerpCameraPos");
    Transform& t = cam.transform();
    const Vector3 current = t.position();
    // Uses the current height for y, so the difference in y is zero and the easing never changes
    // the height.
    const Vector3 target{x, current.y, z};
    // Only a record for readers of vec3; the movement below uses the local target, so setting vec3
    // from outside does not steer the camera.
    SetVec3(target);
    // At a deltaTime of 0.02 the share is 0.1: from (0, 10, 0) toward x 8, z 4 the camera goes to
    // (0.8, 10, 0.4), then to (1.52, 10, 0.76). From 0.2 seconds up the share is capped at 1, so a
    // slow frame lands on the target rather than beyond it.
    const float share = std::clamp(cam.engine().deltaTime() * 5.0f, 0.0f, 1.0f);
    t.SetPosition(current + (target - current) * share);
}

void ObjectUtil::SetObjectLocalRotation(Transform* trans, float x, float y, float z) {
    Need(trans, "SetObjectLocalRotation").SetLocalRotation(FromEuler(x, y, z));
}

void ObjectUtil::SetObjectRotation(Transform* trans, float x, float y, float z) {
    Need(trans, "SetObjectRotation").SetRotation(FromEuler(x, y, z));
}

void ObjectUtil::AddObjectRotation(Transform* trans, float x, float y, float z) {
    Transform& t = Need(trans, "AddObjectRotation");
    const Vector3 e = t.eulerAngles();
    // Adds angle by angle and rebuilds the rotation, which is not the same as turning about the
    // object's own axes. A sum past a full turn is fine: 350 plus 20 gives 370, the same rotation
    // as 10.
    t.SetRotation(FromEuler(e.x + x, e.y + y, e.z + z));
}

void ObjectUtil::SetObjectTransform(Transform* trans, Vector3 pos) {
    Need(trans, "SetObjectTransform").SetLocalPosition(pos);
}

void ObjectUtil::SetObjectTransform(Transform* trans, float x, float y, float z) {
    Need(trans, "SetObjectTransform").SetLocalPosition({x, y, z});
}

void ObjectUtil::SetObjectTransform(SceneObject* obj, Vector3 pos) {
    Need(obj, "SetObjectTransform").transform().SetLocalPosition(pos);
}

void ObjectUtil::SetObjectTransform(SceneObject* obj, float x, float y, float z) {
    Need(obj, "SetObjectTransform").transform().SetLocalPosition({x, y, z});
}

void ObjectUtil::LogPos(SceneObject* obj) { Log::Info(Need(obj, "LogPos").transform().position().ToString()); }

void ObjectUtil::SetScale(Transform* trans, Vector3 scale) { Need(trans, "SetScale").SetLocalScale(scale); }

void ObjectUtil::SetScale(Transform* trans, float x, float y, float z) {
    Need(trans, "SetScale").SetLocalScale({x, y, z});
}

void ObjectUtil::SetTexture(SceneObject* obj, Ref<Sprite> sp) {
    // Two different failures are told apart: a missing object is caught by Need, an object without
    // the component by the check below.
    const Ref<SpriteRenderer> r = Need(obj, "SetTexture").GetComponent<SpriteRenderer>();
    if (!r) throw NullReferenceError("ObjectUtil.SetTexture: the object has no sprite renderer");
    r->SetSprite(std::move(sp));
}

void ObjectUtil::ReSetSpriteRendererAlpha(SpriteRenderer* sp, float Newalpha) {
    SpriteRenderer& r = Need(sp, "ReSetSpriteRendererAlpha");
    Color c = r.color();
    // Only alpha is replaced in a copy of the colour, which is then set as a whole.
    c.a = Newalpha;
    r.SetColor(c);
}

void ObjectUtil::ReSetSpriteRendererColor(SpriteRenderer* sp, float r, float g, float b, float a) {
    Need(sp, "ReSetSpriteRendererColor").SetColor({r, g, b, a});
}

Ref<SceneObject> ObjectUtil::AttachChild(SceneObject* parent, ObjectTemplate* templ) {
    Transform& p = Need(parent, "AttachChild").transform();
    if (!Alive(templ)) throw NullReferenceError("ObjectUtil.AttachChild: the object template is missing or destroyed");
    return templ->Instantiate(&p);
}

Ref<SceneObject> ObjectUtil::AttachChild(SceneObject* parent, SceneObject* templ) {
    Transform& p = Need(parent, "AttachChild").transform();
    if (!Alive(templ)) throw NullReferenceError("ObjectUtil.AttachChild: the template object is missing or destroyed");
    // Passing false lets the clone keep the template's local values under the new parent, unlike
    // SetParent below, which passes true to hold the world position.
    return p.sceneObject().engine().Instantiate(*templ, &p, false);
}

void ObjectUtil::SetParent(SceneObject* child, SceneObject* parent) {
    Transform& c = Need(child, "SetParent").transform();
    // With an unrotated, unscaled parent at (2, 0, 0), a child at world (5, 0, 0) ends up with
    // local position (3, 0, 0).
    c.SetParent(&Need(parent, "SetParent").transform(), true);
}

void ObjectUtil::SetParent(Transform* child, Transform* parent) {
    Transform& c = Need(child, "SetParent");
    // Null is allowed and detaches the child, but a parent that was destroyed is not null and must
    // raise an error instead of silently making the child a root.
    if (parent) Need(parent, "SetParent");
    c.SetParent(parent, true);
}

void ObjectUtil::DestoryObj(SceneObject* obj) {
    SceneObject& o = Need(obj, "DestoryObj");
    // The object's own engine does the destroying, so o must still be alive when this is called; a
    // null or destroyed object has already thrown.
    o.engine().Destroy(o);
}

Vector3 ObjectUtil::GetLocalPosition(SceneObject* obj) {
    return Need(obj, "GetLocalPosition").transform().localPosition();
}

Vector3 ObjectUtil::GetLocalPosition(Transform* trans) { return Need(trans, "GetLocalPosition").localPosition(); }

void ObjectUtil::Vibrate() { Engine::Get().service<DeviceInfo>().Vibrate(); }

}  // namespace keel
