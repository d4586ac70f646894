/*
 * Exercises the Lua bindings for the value pool, the scene object pool and its settings record,
 * and for ray casts and cameras. Each test runs snippets through Eval, whose globals last from one
 * call to the next, and reads back single values to compare; ErrorOf is used where a snippet is
 * meant to fail and its message matters. Scene objects made in C++ are handed to the scripts with
 * SetGlobal.
 */
#include <gtest/gtest.h>

#include "lua/bind/Bind.h"
#include "platform/Engine.h"
#include "platform/physics/Camera.h"
#include "platform/physics/Collider.h"
#include "pool/PoolLua.h"
#include "support/LuaTestSupport.h"
#include "support/TestSupport.h"

namespace keel::lua {
namespace {

class PoolLua : public test::LuaEngineTest {
protected:
    void Describe() override { DescribePoolLua(); }
};

TEST_F(PoolLua, ObjectPoolOfLuaValuesWithLuaCallbacks) {
    Eval(R"(
        calls = {}
        pool = keel.ObjectPool.New(function(v) calls[#calls+1] = "get " .. v.id end,
                                   function(v) calls[#calls+1] = "release " .. v.id end)
        a, b = {id = "a"}, {id = "b"}
        pool:Release(a); pool:Release(b)
        first = pool:Get()
    )");
    // Last in, first out: b was released after a and so comes back first.
    EXPECT_TRUE(Eval("return first == b").asBool());
    EXPECT_EQ(Eval("return table.concat(calls, ',')").asString(), "release a,release b,get b");
    // Two values are known to the pool, b handed out and a idle.
    EXPECT_EQ(Eval("return pool.countAll .. ' ' .. pool.countActive .. ' ' .. pool.countInactive").asString(), "2 1 1");

    // The same table released twice in a row: logged once, idle twice.
    Eval("pool:Release(a)");
    EXPECT_EQ(log.Count(LogType::Error, "Internal error. Trying to destroy object that is already released to pool."), 1);
    // The double release left a in the pool twice, so two Gets return the same table before it is
    // empty.
    EXPECT_TRUE(Eval("return pool:Get() == a and pool:Get() == a and pool.countInactive == 0").asBool());
    // The pool makes no values of its own, so Get on an empty one raises an error instead of
    // returning nil.
    EXPECT_NE(ErrorOf("pool:Get()").find("Stack empty."), std::string::npos);

    // Nil callbacks; errors inside a callback reach the caller.
    EXPECT_EQ(Eval("local p = keel.ObjectPool.New(); p:Release(5); p:Release('x'); return p:Get() .. p:Get()").asString(), "x5");
    EXPECT_NE(ErrorOf("keel.ObjectPool.New(nil, function() error('no thanks') end):Release(1)").find("no thanks"),
              std::string::npos);
}

TEST_F(PoolLua, SceneObjectPoolAndPoolInfo) {
    auto templ = engine->CreateObject("coin");
    auto root = engine->CreateObject("coins");
    SetGlobal("templ", templ);
    SetGlobal("root", root);
    // The pool starts with two clones under root, so one is left idle after the first is taken.
    Eval(R"(
        pool = keel.SceneObjectPool.New("coins", templ, 2, root.transform)
        o = pool:NextAvailableObject()
    )");
    EXPECT_EQ(Eval("return o.name .. ' ' .. tostring(o.activeSelf) .. ' ' .. pool.idleCount").asString(),
              "coin(Clone) true 1");
    EXPECT_TRUE(Eval("return o.transform.parent == root.transform").asBool());
    // A wrong pool name is logged and the object stays out. The idle count of 2 after the proper
    // return confirms it was not added here, which would have made 3.
    Eval("pool:ReturnObjectToPool('gems', o)");
    EXPECT_EQ(log.Count(LogType::Error, "Trying to add object to incorrect pool coins "), 1);
    EXPECT_TRUE(Eval("pool:ReturnObjectToPool('coins', o); return not o.activeSelf and pool.idleCount == 2").asBool());
    // A nil object raises an error in the script, whereas a wrong pool name is only logged.
    EXPECT_NE(ErrorOf("pool:ReturnObjectToPool('coins', nil)").find("missing or destroyed"), std::string::npos);

    // Writes each field and reads it back in one string; the boolean needs tostring because Lua
    // does not concatenate booleans.
    EXPECT_EQ(Eval(R"(
        local info = keel.PoolInfo.New()
        info.poolName = "coins"; info.objectTemplate = templ; info.poolSize = 4; info.fixedSize = true
        return info.poolName .. info.objectTemplate.name .. info.poolSize .. tostring(info.fixedSize))")
                  .asString(),
              "coinscoin4true");
}

TEST_F(PoolLua, RayCastsCollidersAndCamerasFromScripts) {
    // A box of size 2 centred at z = 5 spans z from 4 to 6, so a ray from the origin meets it at
    // distance 4 on the face towards -z. The second cast stops at 3 and misses.
    Eval(R"(
        box = keel.SceneObject.New("crate")
        box.transform.position = keel.Vector3(0, 0, 5)
        collider = box:AddComponent("BoxCollider")
        collider.size = keel.Vector3(2, 2, 2)
        ok, hit = keel.Physics.Raycast(keel.Vector3(0, 0, 0), keel.Vector3(0, 0, 1))
        ok2, hit2 = keel.Physics.Raycast(keel.Ray(keel.Vector3(0, 0, 0), keel.Vector3(0, 0, 1)), 3)
    )");
    EXPECT_TRUE(Eval("return ok").asBool());
    EXPECT_EQ(Eval("return hit.distance").asNumber(), 4);
    EXPECT_TRUE(Eval("return hit.point == keel.Vector3(0, 0, 4) and hit.normal == keel.Vector3(0, 0, -1)").asBool());
    EXPECT_TRUE(Eval("return hit.collider == collider and hit.collider.kind == 'BoxCollider'").asBool());
    EXPECT_TRUE(Eval("return hit.transform == box.transform").asBool());
    EXPECT_TRUE(Eval("return ok2 == false and hit2 == nil").asBool());
    EXPECT_EQ(Eval("return #keel.Physics.RaycastAll(keel.Vector3(0, 0, -10), keel.Vector3(0, 0, 1), 100)").asInteger(), 1);
    // A default Vector3 has no direction to cast along, and that is raised as an error rather than
    // reported as a miss.
    EXPECT_NE(ErrorOf("keel.Physics.Raycast(keel.Vector3(), keel.Vector3())").find("non-zero"), std::string::npos);
    Eval("keel.SceneObject.DestroyImmediate(box)");
    // The stored hit outlives the box: its transform reads as nil, and a new cast finds nothing.
    EXPECT_TRUE(Eval("return hit.transform == nil and not keel.Physics.Raycast(keel.Vector3(), keel.Vector3(0, 0, 1))").asBool());

    EXPECT_TRUE(Eval("return keel.Camera.main == nil").asBool());
    // The main camera is found by its tag. The point lies on the right edge at mid-height, so the
    // ray runs along (2, 0, 1), whose length is the square root of 5; normalised, x is about
    // 0.894.
    Eval(R"(
        local c = keel.SceneObject.New("Main Camera")
        c.tag = "MainCamera"
        cam = c:AddComponent("Camera")
        cam.fieldOfView = 90
        cam.aspect = 2
        ray = keel.Camera.main:ScreenPointToRay(keel.Vector3(1334, 375, 0))
    )");
    EXPECT_TRUE(Eval("return keel.Camera.main == cam").asBool());
    // fov 90, aspect 2: the right edge of the screen is two units out per unit of depth.
    EXPECT_NEAR(Eval("return ray.direction.x").asNumber(), 2 / std::sqrt(5.0), 1e-5);
    // The way back: (2, 0, 1) lies on that same edge ray and must project to x = 1334 again.
    EXPECT_NEAR(Eval("return cam:WorldToScreenPoint(keel.Vector3(2, 0, 1)).x").asNumber(), 1334, 1e-3);
}

}  // namespace
}  // namespace keel::lua
