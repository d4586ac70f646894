// keel.ObjectUtil: the scene-object shortcuts. Overloaded operations pick their form by the
// argument types, e.g. ObjectUtil.SetObjectTransform(obj, keel.Vector3(1, 2, 3)) or
// ObjectUtil.SetObjectTransform(obj.transform, 1, 2, 3).
#include "lua/bind/Bind.h"
#include "lua/bind/CoreTypesLua.h"
#include "platform/assets/ObjectTemplate.h"
#include "platform/assets/SpriteRenderer.h"
#include "util/objects/ObjectHelpersLua.h"
#include "util/objects/ObjectUtil.h"
#include "util/objects/UtilClick.h"

namespace keel::lua {

// The single call that makes all the object helpers known to scripts. It only delegates: each part
// owns its own class descriptions and can also be called alone, because repeated calls describe
// nothing twice. A new helper in this group needs its describe function called here to come along
// with the others.
void DescribeObjectHelpersLua() {
    DescribeObjectUtilLua();
    DescribeCSVFileHelperLua();
    DescribeToolExtensionsLua();
    // Declared in UtilClick.h and not beside the other three, so that include is needed for this
    // one call.
    DescribeUtilClickLua();
}

// An overloaded name such as SetObjectTransform stands for several functions, so each form is
// picked out with a static_cast to its exact signature. A form added to ObjectUtil stays invisible
// to scripts until it is listed here too. The argument order of Static differs as well: a single
// function comes right after the name, while overloads come last, after the argument names and the
// help text. vec3 can be assigned by scripts, but the next LerpCameraPos overwrites it.
void DescribeObjectUtilLua() {
    // The signatures below take and return platform types such as SceneObject, Transform and
    // Vector3, so these are described first. The call stands outside the once-only block and
    // therefore runs each time this function does.
    DescribePlatformTypes();
    // Limits the class description to one run, so calling this function directly and again through
    // DescribeObjectHelpersLua does not register ObjectUtil a second time.
    KEEL_LUA_ONCE({
        using O = ObjectUtil;
        Class<ObjectUtil>("ObjectUtil", "Scene-object, transform and camera shortcuts; angles in degrees.")
            .StaticProperty("vec3", &O::vec3, &O::SetVec3, "The target point of the last LerpCameraPos")
            .Static("SetActive", &O::SetActive, "obj, isActice", "Sets the object's own active flag")
            .Static("GetObjectActive", &O::GetObjectActive, "obj", "Whether the object is active in the hierarchy")
            .Static("GetTransform", &O::GetTransform, "obj", "The object's transform")
            .Static("GetCameraTran", &O::GetCameraTran, "", "The main camera's transform")
            .Static("SetCameraPos", &O::SetCameraPos, "x, y, z", "Logs the main camera, then sets its world position")
            .Static("LerpCameraPos", &O::LerpCameraPos, "x, z",
                    "Eases the main camera toward (x, its height, z); call once per frame")
            .Static("SetObjectLocalRotation", &O::SetObjectLocalRotation, "trans, x, y, z",
                    "Local rotation from Euler angles")
            .Static("SetObjectRotation", &O::SetObjectRotation, "trans, x, y, z", "World rotation from Euler angles")
            .Static("AddObjectRotation", &O::AddObjectRotation, "trans, x, y, z",
                    "World rotation from the current world Euler angles plus these")
            .Static("SetObjectTransform", "trans or obj, then position or x, y, z", "Sets the local position",
                    static_cast<void (*)(Transform*, Vector3)>(&O::SetObjectTransform),
                    static_cast<void (*)(Transform*, float, float, float)>(&O::SetObjectTransform),
                    static_cast<void (*)(SceneObject*, Vector3)>(&O::SetObjectTransform),
                    static_cast<void (*)(SceneObject*, float, float, float)>(&O::SetObjectTransform))
            .Static("LogPos", &O::LogPos, "obj", "Logs the world position")
            .Static("SetScale", "trans, then scale or x, y, z", "Sets the local scale",
                    static_cast<void (*)(Transform*, Vector3)>(&O::SetScale),
                    static_cast<void (*)(Transform*, float, float, float)>(&O::SetScale))
            .Static("SetParent", "child, parent (objects or transforms)",
                    "Re-parents the child keeping its world position",
                    static_cast<void (*)(Transform*, Transform*)>(&O::SetParent),
                    static_cast<void (*)(SceneObject*, SceneObject*)>(&O::SetParent))
            .Static("SetTexture", &O::SetTexture, "obj, sp", "Sets the sprite of the object's sprite renderer")
            .Static("ReSetSpriteRendererAlpha", &O::ReSetSpriteRendererAlpha, "sp, Newalpha",
                    "Sets the renderer's alpha, keeping its red, green and blue")
            .Static("ReSetSpriteRendererColor", &O::ReSetSpriteRendererColor, "sp, r, g, b, a",
                    "Sets the renderer's colour")
            .Static("AttachChild", "parent, template (an ObjectTemplate or a scene object)",
                    "A new object tree under parent, keeping the template's local values",
                    static_cast<Ref<SceneObject> (*)(SceneObject*, ObjectTemplate*)>(&O::AttachChild),
                    static_cast<Ref<SceneObject> (*)(SceneObject*, SceneObject*)>(&O::AttachChild))
            .Static("Vibrate", &O::Vibrate, "", "A short vibration of the device")
            .Static("DestoryObj", &O::DestoryObj, "obj", "Destroys the object at the end of the frame")
            .Static("GetLocalPosition", "obj or trans", "The local position",
                    static_cast<Vector3 (*)(Transform*)>(&O::GetLocalPosition),
                    static_cast<Vector3 (*)(SceneObject*)>(&O::GetLocalPosition));
    });
}

}  // namespace keel::lua
