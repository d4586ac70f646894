// keel.ObjectManager: the object manager as scripts see it.
//   local mgr = keel.ObjectManager.Instance
//   mgr:Init()
//   local id = mgr:CreateOrGetObj("Model/Pool/Coin.obj")        -- or (name, fatherTransform)
//   mgr:SetPos(id, 1, 2, 3); mgr:RecycleObj(id, 0, true)
//   mgr:OnUpdate(keel.Time.deltaTime)                           -- every frame
#include "lua/bind/Bind.h"
#include "lua/bind/CoreTypesLua.h"
#include "pool/ObjectManager.h"
#include "pool/PoolLua.h"

namespace keel::lua {

// Binds ObjectManager as a script class: where a signature fits, the member function is bound
// directly, and lambdas adapt the rest. Scripts reach the single instance through the Instance
// property, which has no setter, and hold objects as integer ids that they pass back to the other
// methods. Time advances for them through OnUpdate. For example, RecycleObj(id, 5, true) at time
// stamp 100 makes the object due for its idle list at 105 and for destruction at 113; the destroy
// check that acts on it can come later, since checks run once 3 s of deltas have accumulated.
void DescribeObjectManagerLua() {
    // Comes before the class description because the signatures below use types this function does
    // not describe itself, such as Transform, SceneObject and Component.
    DescribePlatformTypes();
    // Overloaded members cannot be bound by bare name. CreateOrGetObj therefore gets one lambda
    // per argument count, and they differ in effect: a father passed as null makes the object a
    // root, while the one-argument form sets no parent. MoveOneToPool needs the static_cast to
    // select the public int version over the private ObjData& one. ObjectIsNull is static in C++,
    // so its lambda accepts a manager and ignores it, which lets scripts call it with a colon like
    // the rest. The two counts are cast from size_t to lua_Integer, and objectCount is a property
    // while IdleCount is a method because it needs a name.
    KEEL_LUA_ONCE({
        using M = ObjectManager;
        Class<ObjectManager>("ObjectManager",
                             "Scene objects made from templates by name and addressed by id; recycled objects are "
                             "reused newest first and destroyed 8 s later if still idle.")
            .StaticProperty("Instance", [] { return &ObjectManager::Instance(); }, nullptr, "The object manager")
            .Constant("DestoryCount", ObjectManager::DestoryCount)
            .Constant("DestoryDelay", ObjectManager::DestoryDelay)
            .Method("Init", &M::Init, "", "Creates the pool root \"ObjectPool\"; again after DestroyAll")
            .Method("CreateOrGetObj", "TemplateName [, father]",
                    "The id of a reused idle object of that template or of a new one; under father (a transform) "
                    "keeping its world position when given",
                    [](M& m, std::string_view name) { return m.CreateOrGetObj(name); },
                    [](M& m, std::string_view name, Transform* father) { return m.CreateOrGetObj(name, father); })
            .Method("RecycleObj", &M::RecycleObj, "Uuid, timeStamp, isWithOutParent",
                    "Deactivates the object; idle now (timeStamp 0) or after timeStamp seconds; destroyed 8 s later "
                    "if still idle")
            .Method("RecycleObjWithOutParent", &M::RecycleObjWithOutParent, "Uuid, timeStamp",
                    "RecycleObj(Uuid, timeStamp, true)")
            .Method("MoveOneToPool", static_cast<void (M::*)(int)>(&M::MoveOneToPool), "objId",
                    "Puts one recycled object into its idle list now")
            .Method("MoveToPool", &M::MoveToPool, "", "Handles the next delayed recycle when it is due")
            .Method("OnUpdate", &M::OnUpdate, "dt", "The per-frame step; call every frame with the frame's delta")
            .Method("DestroyAll", &M::DestroyAll, "", "Destroys every managed object and the pool root")
            .Method("GetObjById", &M::GetObjById, "uuid", "The object, or nil (logged) for an unknown id")
            .Method("GetComponent", &M::GetComponent, "Uuid, componentName",
                    "The object's component of that kind, or nil")
            .Method("SetParentById", &M::SetParentById, "uuid, parentId",
                    "Makes the object a child of another managed object, keeping its world position")
            .Method("SetParent", &M::SetParent, "uuid, parentTrans",
                    "Makes the object a child of a transform, keeping its local values")
            .Method("SetActive", &M::SetActive, "uuid, active", "Activates or deactivates the object")
            .Method("SetLocalPos", &M::SetLocalPos, "uuid, x, y, z", "Local position")
            .Method("SetPos", &M::SetPos, "uuid, x, y, z", "World position")
            .Method("SetRota", &M::SetRota, "uuid, x, y, z", "Local Euler angles, degrees")
            .Method("Rotate", &M::Rotate, "uuid, x, y, z", "Rotates by Euler angles in local space")
            .Method("SetScale", &M::SetScale, "uuid, mScale", "Uniform local scale")
            .Method("SetDetailScale", &M::SetDetailScale, "uuid, x, y, z", "Local scale")
            .Method("SetObjLayer", &M::SetObjLayer, "uuid, targetLayer, isSetChild",
                    "The object's layer, and with isSetChild every active descendant's")
            .Method("SetObjName", &M::SetObjName, "Uuid, name", "Renames the object")
            .Method("NewObject", &M::NewObject, "", "A new empty scene object, not managed")
            .Method("ObjectIsNull", [](M&, SceneObject* obj) { return ObjectManager::ObjectIsNull(obj); }, "obj",
                    "True for a live object, false for nil or a destroyed one")
            .Property("objectCount", [](M& m) { return static_cast<lua_Integer>(m.objectCount()); }, nullptr,
                      "Objects managed now (in use, recycled or idle)")
            .Method("IdleCount", [](M& m, std::string_view name) { return static_cast<lua_Integer>(m.idleCount(name)); },
                    "TemplateName", "Idle objects of that template");
    });
}

}  // namespace keel::lua
