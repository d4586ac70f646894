// Under keel: ObjectPool, SceneObjectPool, PoolInfo (ObjectManager: ObjectManagerLua.cpp).
//   local pool = keel.ObjectPool.New(function(v) ... end, nil)  -- either callback may be nil
//   pool:Release({}); local t = pool:Get(); pool.countInactive
#include "pool/PoolLua.h"

#include "lua/bind/Bind.h"
#include "lua/bind/CoreTypesLua.h"
#include "pool/ObjectPool.h"
#include "pool/PhysicsLua.h"
#include "pool/PoolInfo.h"
#include "pool/SceneObjectPool.h"

namespace keel::lua {

namespace {

// Scripts pool Lua values; two values are the same element when they are raw-equal.
using LuaObjectPool = BasicObjectPool<LuaValue>;

// Adapts an optional script function to the pool's callback type. The closure owns the function,
// so it stays referenced as long as the pool holds the callback. Whatever the script function
// returns is discarded.
LuaObjectPool::Action Callback(LuaFunction fn) {
    // An empty std::function makes the pool skip the callback. Wrapping an empty LuaFunction
    // instead would produce a callback that tests as set, and the pool would try to call it.
    if (fn.empty()) return {};
    // The pool runs this at different points: Get has already removed the element and counted it
    // active, whereas Release has not yet stored it. If the call throws during Release, the pool's
    // contents and counts are therefore unchanged.
    return [fn = std::move(fn)](const LuaValue& v) { fn.Call({v}); };
}

}  // namespace

// Describes this folder's script classes in one call, pulling in the physics and object manager
// descriptions before its own.
void DescribePoolLua() {
    DescribePlatformTypes();
    DescribePhysicsLua();
    DescribeObjectManagerLua();
    // Example of the counts: releasing a table into a new pool gives countInactive 1, countActive
    // 0, countAll 1. Get turns that into 0, 1, 1, and releasing it again restores 1, 0, 1.
    // SceneObjectPool's ReturnObjectToPool takes the pool's name first, then the object.
    // PoolInfo's New starts with poolSize 0 and fixedSize false, and its fields are filled in
    // through the setters.
    KEEL_LUA_ONCE({
        Class<LuaObjectPool>("ObjectPool", "A stack pool of Lua values that the script creates and releases into it.")
            .Static("New",
                    [](LuaFunction actionOnGet, LuaFunction actionOnRelease) {
                        // Either function may be nil, which Callback turns into no callback. The
                        // pool is created empty and shared, so it lives while a reference to it
                        // remains.
                        return std::make_shared<LuaObjectPool>(Callback(std::move(actionOnGet)),
                                                               Callback(std::move(actionOnRelease)));
                    },
                    "actionOnGet, actionOnRelease", "An empty pool; each callback receives the element and may be nil")
            .Method("Get", &LuaObjectPool::Get, "",
                    "The element released last, after actionOnGet; an empty pool is an error")
            .Method("Release", &LuaObjectPool::Release, "element",
                    "Calls actionOnRelease and keeps the element (releasing the top element again logs an error)")
            .Property("countAll", &LuaObjectPool::countAll, nullptr, "countActive + countInactive")
            .Property("countActive", &LuaObjectPool::countActive, nullptr, "Elements handed out and not released")
            .Property("countInactive", &LuaObjectPool::countInactive, nullptr, "Idle elements");

        Class<SceneObjectPool>("SceneObjectPool", "A named pool of inactive clones of one object template.")
            .Static("New",
                    [](std::string poolName, Ref<SceneObject> objectTemplate, int initCount, Transform* pool) {
                        // The name and template arrive by value and are moved into the
                        // constructor. The root is handed on as a plain pointer, so this binding
                        // takes no ownership of it.
                        return std::make_shared<SceneObjectPool>(std::move(poolName), std::move(objectTemplate),
                                                                 initCount, pool);
                    },
                    "poolName, template, initCount, pool", "A pool holding initCount clones under the root `pool`")
            .Method("NextAvailableObject", &SceneObjectPool::NextAvailableObject, "",
                    "An idle object, activated (a new clone when none is idle)")
            .Method("ReturnObjectToPool",
                    [](SceneObjectPool& p, std::string_view pool, Ref<SceneObject> po) { p.ReturnObjectToPool(pool, po); },
                    "poolName, object", "Pools the object when the name is this pool's")
            .Property("poolName", &SceneObjectPool::poolName, nullptr, "The pool's name")
            .Property("poolSize", &SceneObjectPool::poolSize, nullptr, "The initial count")
            .Property("idleCount", &SceneObjectPool::idleCount, nullptr, "Objects waiting in the pool");

        Class<PoolInfo>("PoolInfo", "The configuration of a scene-object pool (plain data).")
            .Static("New", [] { return std::make_shared<PoolInfo>(); }, "", "An empty record")
            .Property("poolName", [](PoolInfo& p) { return p.poolName; },
                      [](PoolInfo& p, std::string v) { p.poolName = std::move(v); }, "The pool's name")
            .Property("objectTemplate", [](PoolInfo& p) { return p.objectTemplate; },
                      [](PoolInfo& p, Ref<SceneObject> v) { p.objectTemplate = std::move(v); }, "The template")
            .Property("poolSize", [](PoolInfo& p) { return p.poolSize; }, [](PoolInfo& p, int v) { p.poolSize = v; },
                      "The initial count")
            .Property("fixedSize", [](PoolInfo& p) { return p.fixedSize; },
                      [](PoolInfo& p, bool v) { p.fixedSize = v; }, "Whether the pool may grow (not used by any pool)");
    });
}

}  // namespace keel::lua
