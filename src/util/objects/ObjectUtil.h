#pragma once
// Scene-object, transform and camera shortcuts for scripts. Angles are Euler angles in degrees
// (turned into radians with the factor 0.017453292, kDeg2Rad). A missing object, transform or
// main camera - null or destroyed - is a NullReferenceError naming the operation. Main thread
// only.
#include "platform/SceneObject.h"

namespace keel {

class ObjectTemplate;
class Sprite;
class SpriteRenderer;

class ObjectUtil {
public:
    // The target point of the last LerpCameraPos, (0, 0, 0) at start.
    static Vector3 vec3();
    static void SetVec3(Vector3 v);

    // Sets the object's own active flag.
    static void SetActive(SceneObject* obj, bool isActice);
    // Whether the object is active in the hierarchy (its own flag and all its parents').
    static bool GetObjectActive(SceneObject* obj);
    static Transform* GetTransform(SceneObject* obj);

    // The main camera's transform (Camera::main()).
    static Transform* GetCameraTran();
    // Logs the main camera's object, then sets the camera's world position.
    static void SetCameraPos(float x, float y, float z);
    // Eases the main camera toward (x, its current height, z) by deltaTime x 5 (at most all) of
    // the remaining way; called once per frame it closes a fixed share of the distance.
    static void LerpCameraPos(float x, float z);

    static void SetObjectLocalRotation(Transform* trans, float x, float y, float z);
    static void SetObjectRotation(Transform* trans, float x, float y, float z);
    // World rotation from the current world Euler angles plus (x, y, z).
    static void AddObjectRotation(Transform* trans, float x, float y, float z);

    // Each form sets the LOCAL position.
    static void SetObjectTransform(Transform* trans, Vector3 pos);
    static void SetObjectTransform(Transform* trans, float x, float y, float z);
    static void SetObjectTransform(SceneObject* obj, Vector3 pos);
    static void SetObjectTransform(SceneObject* obj, float x, float y, float z);

    // Logs the world position.
    static void LogPos(SceneObject* obj);

    // Local scale.
    static void SetScale(Transform* trans, Vector3 scale);
    static void SetScale(Transform* trans, float x, float y, float z);

    // Sets the sprite of the object's sprite renderer (null clears it); an object without one is a
    // NullReferenceError.
    static void SetTexture(SceneObject* obj, Ref<Sprite> sp);
    // Keeps the renderer's red, green and blue and sets its alpha.
    static void ReSetSpriteRendererAlpha(SpriteRenderer* sp, float Newalpha);
    static void ReSetSpriteRendererColor(SpriteRenderer* sp, float r, float g, float b, float a);

    // A new object tree under parent, from an object template asset or cloned from a scene
    // object; either way the tree keeps its local position, rotation and scale.
    static Ref<SceneObject> AttachChild(SceneObject* parent, ObjectTemplate* templ);
    static Ref<SceneObject> AttachChild(SceneObject* parent, SceneObject* templ);

    // Re-parents the child keeping its world position. A null parent transform makes the child a
    // root; a null parent object is an error (it has no transform to take).
    static void SetParent(SceneObject* child, SceneObject* parent);
    static void SetParent(Transform* child, Transform* parent);

    // Destroys the object at the end of the frame.
    static void DestoryObj(SceneObject* obj);

    static Vector3 GetLocalPosition(SceneObject* obj);
    static Vector3 GetLocalPosition(Transform* trans);

    // A short vibration of the device.
    static void Vibrate();
};

}  // namespace keel
