// After DisposeEnv every handle made in the old environment is empty: named-event callbacks,
// Lua-driven components, animation events, cached imports, plain handles and coroutines that
// wait for a task. Nothing calls into the freed state (run under ASan).
#include <gtest/gtest.h>

#include "LuaHostFixture.h"
#include "scripting/CallMethod.h"
#include "scripting/LuaBehaviour.h"
#include "scripting/LuaEvent.h"

namespace keel {
namespace {

using lua::LuaValue;
using test::LuaHostTest;

const char* const kView = R"(
local V = {}
V.__index = V
function V.New(c) RUNS = (RUNS or 0) + 1; return setmetatable({}, V) end
function V:Update() rec("Update") end
function V:LateUpdate() rec("LateUpdate") end
function V:OnDestroy() rec("OnDestroy") end
function V:OnApplicationFocus() rec("Focus") end
return V
)";

class AfterDisposeEnv : public LuaHostTest {};

TEST_F(AfterDisposeEnv, EveryHandleOfTheOldEnvironmentIsEmpty) {
    Start({{"View", kView}, {"Tools", "RUNS = (RUNS or 0) + 1; return {Get = function() return RUNS end}"}});
    auto obj = engine->CreateObject("Viewed");
    Ref<LuaBehaviour> view = LuaBehaviour::AddLuaComponent(*obj, "View");
    lua().env().Globals().Set("obj", LuaValue(lua::LuaObject{obj, "SceneObject"}));
    Run(R"(
        keel.LuaEvent.AddEvent("OnPay", function() rec("paid") end)
        obj:AddComponent("LuaAnimationEvent"):AddEvent("hit", function() rec("hit") end)
        keel.Spawn(function()
            keel.Await(keel.Task.Seconds(0.1))
            rec("resumed after the wait")
        end)
    )");
    const LuaValue tools = lua().Import("Tools");
    const lua::LuaFunction fn = Run("return function() return 1 end").asFunction();
    Tick();
    ClearTrace();

    lua().DisposeEnv();
    log.Clear();

    EXPECT_TRUE(fn.empty());
    EXPECT_TRUE(tools.isNil());
    EXPECT_TRUE(view->cacheTable().empty());
    ASSERT_EQ(LuaEvent::callbacks().count("OnPay"), 1u);  // kept until Clear, but empty
    EXPECT_TRUE(LuaEvent::callbacks().at("OnPay").empty());
    for (const auto& [name, handle] : LuaAnimationEvent::events()) EXPECT_TRUE(handle.empty()) << name;

    // Calling one is a clear error; the host paths that only call registered handles skip them.
    try {
        fn();
        FAIL() << "no error";
    } catch (const InvalidOperationError& e) {
        EXPECT_NE(std::string(e.what()).find("disposed"), std::string::npos);
    }
    EXPECT_THROW(tools.asTable().Get("Get"), InvalidOperationError);
    EXPECT_THROW(obj->SendMessage("DoAction", "hit"), InvalidOperationError);
    LuaEvent::CallEvent("OnPay", {});
    EXPECT_EQ(log.Count(LogType::Warning, "=LuaEvent=CallEvent=OnPay=Not Find="), 1);
    EXPECT_THROW(CallMethod("Tools", "Get", {}), NullReferenceError);

    // The component and the waiting coroutine go quiet.
    Tick(10);
    engine->SetApplicationFocus(false);
    engine->DestroyImmediate(*obj);
    EXPECT_EQ(log.messages(LogType::Exception).size(), 0u);

    // A new environment does not revive them, and modules run afresh in it.
    InitEnv();
    EXPECT_TRUE(fn.empty());
    EXPECT_TRUE(LuaEvent::callbacks().at("OnPay").empty());
    EXPECT_EQ((*CallMethod("Tools", "Get", {}))[0].asInteger(), 1);
    EXPECT_EQ(Trace(), "");
}

// Disposal while a component's instance and a task's callback still reference the state, then
// the engine and every static table torn down in turn.
TEST_F(AfterDisposeEnv, TeardownInAnyOrderIsSafe) {
    Start({{"View", kView}});
    for (int i = 0; i < 3; ++i) LuaBehaviour::AddLuaComponent(*engine->CreateObject("V" + std::to_string(i)), "View");
    Run(R"(
        local t = keel.Task.Seconds(5)
        t:Start()
        t:OnDone(function() rec("done") end)
        keel.LuaEvent.AddEvent("E", function() end)
        KEEP = t
    )");
    Tick(2);
    lua().DisposeEnv();
    Tick(2);
    InitEnv();
    LuaBehaviour::AddLuaComponent(*engine->CreateObject("Fresh"), "View");
    Tick(1);
    EXPECT_EQ(Trace(), "Update,LateUpdate");
    engine.reset();  // objects, then the environment and the registries go with the engine
}

}  // namespace
}  // namespace keel
