/*
 * Drives the object manager from Lua scripts on the engine and bundle that the base fixture sets
 * up. Results stay in Lua globals, so one Eval can go on with the ids and objects of the one
 * before, while the C++ side checks the same objects through the engine and the log.
 */
#include <memory>
#include <string>

#include "ObjectManagerFixture.h"
#include "lua/bind/Bind.h"
#include "lua/bind/TaskLua.h"
#include "pool/PoolLua.h"

namespace keel::test {
namespace {

class ObjectManagerLua : public ObjectManagerTest {
protected:
    void SetUp() override {
        ObjectManagerTest::SetUp();
        lua::DescribePoolLua();
        lua::DescribeTasks();
        env = std::make_unique<lua::LuaEnv>();
    }
    void TearDown() override {
        // Released before the base tears the engine down, so that what the scripts still hold in
        // globals is let go while the engine exists.
        env.reset();
        ObjectManagerTest::TearDown();
    }
    // Gives the first result only; a chunk that returns nothing yields a default LuaValue, so
    // statements and queries can share this call.
    lua::LuaValue Eval(const std::string& code) {
        auto r = env->DoString(code);
        return r.empty() ? lua::LuaValue() : r[0];
    }
    std::unique_ptr<lua::LuaEnv> env;
};

TEST_F(ObjectManagerLua, ScriptsCreateRecycleReuseAndAddressObjectsById) {
    Eval(R"(
        mgr = keel.ObjectManager.Instance
        name = "Model/Pool/Coin.obj"
        a = mgr:CreateOrGetObj(name)
        mgr:RecycleObj(a, 0, true)
        b = mgr:CreateOrGetObj(name)
        father = keel.SceneObject.New("father")
        c = mgr:CreateOrGetObj(name, father.transform)
        obj = mgr:GetObjById(c)
    )");
    EXPECT_TRUE(Eval("return a == b").asBool());
    EXPECT_TRUE(Eval("return obj.transform.parent == father.transform and obj.name == 'Coin(Clone)'").asBool());
    EXPECT_TRUE(Eval("return mgr:GetComponent(c, 'BoxCollider').size == keel.Vector3(1, 1, 1)").asBool());
    EXPECT_TRUE(Eval("return mgr:GetComponent(c, 'SphereCollider') == nil").asBool());
    // Two records, a (the same id as b) and c, both in use: c was requested when b had already
    // taken the one idle coin.
    EXPECT_EQ(Eval("return mgr.objectCount .. ' ' .. mgr:IdleCount(name) .. ' ' .. keel.ObjectManager.DestoryCount")
                  .asString(),
              "2 0 80");

    Eval("mgr:SetPos(c, 1, 2, 3); mgr:SetObjName(c, 'coin'); mgr:SetScale(c, 2); mgr:SetObjLayer(c, 5, true)");
    EXPECT_TRUE(Eval("return obj.transform.position == keel.Vector3(1, 2, 3) and obj.name == 'coin'").asBool());
    EXPECT_EQ(Obj(Eval("return c").asInteger())->layer(), 5);

    // Destroyed and unknown objects from scripts.
    EXPECT_TRUE(Eval("return mgr:ObjectIsNull(obj)").asBool());
    // ObjectIsNull answers true for a live object, and false for a destroyed one or nil.
    Eval("keel.SceneObject.DestroyImmediate(obj)");
    EXPECT_FALSE(Eval("return mgr:ObjectIsNull(obj)").asBool());
    EXPECT_FALSE(Eval("return mgr:ObjectIsNull(nil)").asBool());
    // The first SetActive still finds the record and logs only the destroyed message; the recycle
    // drops the record silently; the second SetActive therefore logs the failed lookup as well.
    Eval("mgr:SetActive(c, true); mgr:RecycleObj(c, 0, true); mgr:SetActive(c, true)");
    EXPECT_EQ(log.messages(LogType::Error),
              (std::vector<std::string>{"对象已被销毁", "该对象已经不存在GetObjById", "对象已被销毁"}));
    // Stays below the log comparison, because looking up a forgotten id logs another line.
    EXPECT_TRUE(Eval("return mgr:GetObjById(c) == nil").asBool());
}

TEST_F(ObjectManagerLua, AScriptCoroutineDrivesTheTimingStep) {
    // The scripts' own update loop: a coroutine resumed every frame calls OnUpdate.
    Eval(R"(
        mgr = keel.ObjectManager.Instance
        id = mgr:CreateOrGetObj("Model/Pool/Gem.obj")
        mgr:RecycleObjWithOutParent(id, 2)
        idleAt = nil
        keel.Spawn(function()
            while true do
                keel.Await(keel.Task.NextFrame())
                mgr:OnUpdate(keel.Time.deltaTime)
                if not idleAt and mgr:IdleCount("Model/Pool/Gem.obj") == 1 then idleAt = keel.Time.time end
            end
        end)
    )");
    engine->DestroyImmediate(*driver);  // the script's loop is the only driver
    RunTo(3);
    // Recycled at time 0 with a delay of 2, the object idles in the frame that reaches 2.0; idleAt
    // keeps that first sighting only.
    EXPECT_DOUBLE_EQ(Eval("return idleAt").asNumber(), 2.0);
}

}  // namespace
}  // namespace keel::test
