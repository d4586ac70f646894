// Named events, animation events scoped to their scene object, and Util.CallMethod.
#include <gtest/gtest.h>

#include "LuaHostFixture.h"
#include "scripting/CallMethod.h"
#include "scripting/LuaBehaviour.h"
#include "scripting/LuaEvent.h"

namespace keel {
namespace {

using lua::LuaValue;
using test::LuaHostTest;

// Tools offers a function with two results, a nested function and a field that is no function.
// NotTable is a module that loads but returns a string.
class LuaEventTest : public LuaHostTest {
protected:
    // CALLS is set to 0 when the Tools module runs, so it counts calls only as long as the module
    // is not run again.
    void SetUp() override {
        LuaHostTest::SetUp();
        Start({{"Tools", "CALLS = 0\n"
                         "return {Add = function(a, b) CALLS = CALLS + 1; return a + b, 'sum' end,\n"
                         "        sub = {Twice = function(x) CALLS = CALLS + 1; return x * 2 end},\n"
                         "        notAFunction = 5}"},
               {"NotTable", "return 'just text'"}});
    }
};

// A second AddEvent under the same name replaces the first callback. Host and scripts share one
// registry, so either side can raise the event.
TEST_F(LuaEventTest, CallEventCallsTheLatestCallbackWithPositionalArguments) {
    Run(R"(
        keel.LuaEvent.AddEvent("OnPay", function(...) rec("first", ...) end)
        keel.LuaEvent.AddEvent("OnPay", function(...) rec("second", select('#', ...), ...) end)
    )");
    // The middle value is nil. The callback must still count 3 arguments, so a nil may neither end
    // the list nor be dropped from it.
    LuaEvent::CallEvent("OnPay", {LuaValue("gold"), LuaValue(), LuaValue(3)});
    Run("keel.LuaEvent.CallEvent('OnPay', 'from a script')");
    EXPECT_EQ(Trace(), "second 3 gold nil 3,second 1 from a script");
    EXPECT_EQ(LuaEvent::callbacks().size(), 1u);
}

// An event without a callback is no error for the caller, only a warning that names it. After
// Clear, a name that was once registered behaves like one that never was.
TEST_F(LuaEventTest, AnUnknownOrClearedEventOnlyWarns) {
    LuaEvent::CallEvent("Nobody", {});
    EXPECT_EQ(log.Count(LogType::Warning, "=LuaEvent=CallEvent=Nobody=Not Find="), 1);
    Run("keel.LuaEvent.AddEvent('OnLogin', function() rec('login') end)");
    LuaEvent::Clear();
    EXPECT_TRUE(LuaEvent::callbacks().empty());
    LuaEvent::CallEvent("OnLogin", {LuaValue(1)});
    EXPECT_EQ(log.Count(LogType::Warning, "=LuaEvent=CallEvent=OnLogin=Not Find="), 1);
    EXPECT_EQ(Trace(), "");
}

// An error in a callback passes through CallEvent: C++ callers get a LuaError, and script callers
// get a Lua error they can catch.
TEST_F(LuaEventTest, ACallbackErrorReachesTheCaller) {
    Run("keel.LuaEvent.AddEvent('OnFail', function() error('callback failed') end)");
    try {
        LuaEvent::CallEvent("OnFail", {});
        FAIL() << "no error";
    } catch (const LuaError& e) {
        EXPECT_NE(std::string(e.what()).find("callback failed"), std::string::npos);
    }
    EXPECT_NE(ErrorOf("keel.LuaEvent.CallEvent('OnFail')").find("callback failed"), std::string::npos);
    // A callback may replace itself while it runs.
    Run("keel.LuaEvent.AddEvent('Once', function() keel.LuaEvent.AddEvent('Once', function() rec('next') end); rec('once') end)");
    // The first call swaps the registry entry while the old function is still running, and that
    // function must still reach rec('once'). Only the second call sees the replacement.
    LuaEvent::CallEvent("Once", {});
    LuaEvent::CallEvent("Once", {});
    EXPECT_EQ(Trace(), "once,next");
}

// The result is empty when no function was called; otherwise it holds all the values returned,
// here the sum 7 and the text.
TEST_F(LuaEventTest, CallMethodCallsOneFunctionOfAModule) {
    auto r = CallMethod("Tools", "Add", {LuaValue(2), LuaValue(5)});
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].asInteger(), 7);
    EXPECT_EQ((*r)[1].asString(), "sum");
    // Dots in the name step into nested tables, so this finds Twice inside sub and returns 8.
    EXPECT_EQ((*CallMethod("Tools", "sub.Twice", {LuaValue(4)}))[0].asInteger(), 8);
    // A name the table lacks, or that is not a function: nothing is called.
    EXPECT_FALSE(CallMethod("Tools", "Missing", {}).has_value());
    EXPECT_FALSE(CallMethod("Tools", "notAFunction", {}).has_value());
    // sub.Missing is already nil, so the lookup has to stop there instead of indexing it for
    // Deeper.
    EXPECT_FALSE(CallMethod("Tools", "sub.Missing.Deeper", {}).has_value());
    // Add and sub.Twice ran once each. The 2 also shows that the module was not run again between
    // them, as that would have set the count back to 0.
    EXPECT_EQ(Run("return CALLS").asInteger(), 2);
    // Scripts get one explicit nil for a missing function, not an empty result list, so select
    // counts 1.
    EXPECT_EQ(Run("return select('#', keel.Util.CallMethod('Tools', 'Missing'))").asInteger(), 1);
    EXPECT_TRUE(Run("return keel.Util.CallMethod('Tools', 'Missing') == nil").asBool());
    // The extra parentheses cut the results down to the first, dropping the text that Add returns
    // as well.
    EXPECT_EQ(Run("return (keel.Util.CallMethod('Tools', 'Add', 1, 2))").asInteger(), 3);
}

// Separates two failures: a module that loads but gives no table logs an assertion and raises a
// null reference, while a module that cannot be loaded raises a LuaError.
TEST_F(LuaEventTest, CallMethodOnAModuleThatIsNotATableLogsAndRaises) {
    EXPECT_THROW(CallMethod("NotTable", "Anything", {}), NullReferenceError);
    EXPECT_EQ(log.Count(LogType::Error, "Assert Failed! NotTable Script Must Return Lua Table with functions!"), 1);
    EXPECT_NE(ErrorOf("keel.Util.CallMethod('NotTable', 'Anything')").find("Object reference not set"), std::string::npos);
    // The log is not cleared in between, so the call from the script brings the count from 1 to 2.
    EXPECT_EQ(log.Count(LogType::Error, "Assert Failed! NotTable Script Must Return Lua Table with functions!"), 2);
    EXPECT_THROW(CallMethod("Missing/Module", "F", {}), LuaError);
}

// ---------------------------------------------------------------- animation events

class AnimationEventTest : public LuaHostTest {
protected:
    // Both objects register the same event name, hit, so the tests fail if names are not kept
    // apart by object. The globals ea and eb keep the two components within reach of later
    // scripts.
    void SetUp() override {
        LuaHostTest::SetUp();
        Start({});
        a = engine->CreateObject("A");
        b = engine->CreateObject("B");
        auto g = lua().env().Globals();
        g.Set("a", LuaValue(lua::LuaObject{a, "SceneObject"}));
        g.Set("b", LuaValue(lua::LuaObject{b, "SceneObject"}));
        Run(R"(
            ea = a:AddComponent("LuaAnimationEvent")
            eb = b:AddComponent("LuaAnimationEvent")
            ea:AddEvent("hit", function(...) rec("A hit", select('#', ...)) end)
            eb:AddEvent("hit", function() rec("B hit") end)
        )");
    }
    // Rebuilds the registry key of an event: the name, an underscore and the object's instance id.
    // For an id of 12, hit becomes hit_12.
    std::string Scoped(const Ref<SceneObject>& o, const std::string& name) {
        return name + "_" + std::to_string(o->GetInstanceID());
    }
    // These references keep the objects in memory after the engine destroys them, so their ids can
    // still be read to build the keys.
    Ref<SceneObject> a, b;
};

// The 0 in the trace shows that the callback gets no arguments, although DoAction itself was given
// the event name.
TEST_F(AnimationEventTest, EachObjectReachesItsOwnFunction) {
    EXPECT_EQ(Run("return ea:GetRealName('hit')").asString(), Scoped(a, "hit"));
    EXPECT_EQ(LuaAnimationEvent::events().size(), 2u);
    EXPECT_TRUE(LuaAnimationEvent::events().count(Scoped(b, "hit")));
    // The way an animation clip raises its event: a message to the object's components.
    EXPECT_TRUE(a->SendMessage("DoAction", "hit"));
    b->SendMessage("DoAction", "hit");
    // Raising a name nobody registered must neither throw nor leave anything in the trace.
    a->SendMessage("DoAction", "never registered");
    Run("eb:DoAction('hit')");
    EXPECT_EQ(Trace(), "A hit 0,B hit,B hit");
}

// Adding a name again replaces its function, and RemoveEvent affects only the name it is given.
TEST_F(AnimationEventTest, ReplaceRemoveAndClear) {
    Run(R"(
        ea:AddEvent("hit", function() rec("A hit again") end)
        ea:AddEvent("step", function() rec("A step") end)
    )");
    auto ea = a->GetComponent<LuaAnimationEvent>();
    // hit was added in SetUp and again here but is listed once, so the list holds no duplicates
    // and keeps the order of first registration.
    EXPECT_EQ(ea->cacheEventNames, (std::vector<std::string>{Scoped(a, "hit"), Scoped(a, "step")}));
    a->SendMessage("DoAction", "hit");
    // Removing a name twice, or one that was never added, does nothing and raises no error.
    Run("ea:RemoveEvent('hit'); ea:RemoveEvent('hit'); ea:RemoveEvent('unknown')");
    a->SendMessage("DoAction", "hit");
    a->SendMessage("DoAction", "step");
    EXPECT_EQ(ea->cacheEventNames, (std::vector<std::string>{Scoped(a, "step")}));
    EXPECT_EQ(Trace(), "A hit again,A step");

    // The static Clear empties the registry and leaves each component's list alone.
    LuaAnimationEvent::Clear();
    EXPECT_TRUE(LuaAnimationEvent::events().empty());
    // From here on the list still names step while the registry has no entry for it. Code that
    // walks the list must cope with names that are not found.
    EXPECT_EQ(ea->cacheEventNames.size(), 1u);
    b->SendMessage("DoAction", "hit");
    EXPECT_EQ(Trace(), "A hit again,A step");
}

// Keys depend on the object and not on the component, so hit from the second component replaces
// the function that the first one registered.
TEST_F(AnimationEventTest, DestroyingTheObjectRemovesItsScopedNames) {
    // A second component on the same object shares the entries.
    Run(R"(
        local second = a:AddComponent("LuaAnimationEvent")
        second:AddEvent("hit", function() rec("A hit by the second") end)
        second:AddEvent("land", function() rec("A land") end)
    )");
    // The message reaches both components and each looks up the same key, so one message runs the
    // function twice.
    a->SendMessage("DoAction", "hit");
    EXPECT_EQ(Trace(), "A hit by the second,A hit by the second");  // both components act on the shared entry
    // Unlike DestroyImmediate, Destroy is given a frame to take effect before the registry is
    // checked.
    engine->Destroy(a);
    Tick();
    EXPECT_FALSE(LuaAnimationEvent::events().count(Scoped(a, "hit")));
    EXPECT_FALSE(LuaAnimationEvent::events().count(Scoped(a, "land")));
    // Three entries existed: hit and land for the first object and hit for the other. Only the
    // last may remain, and it must still work.
    EXPECT_EQ(LuaAnimationEvent::events().size(), 1u);
    b->SendMessage("DoAction", "hit");
    EXPECT_EQ(Trace(), "A hit by the second,A hit by the second,B hit");
    // The script's userdata outlives the component, so a late AddEvent must be refused and not
    // register a name for a dead object.
    EXPECT_NE(ErrorOf("ea:AddEvent('x', function() end)").find("destroyed"), std::string::npos);
}

// The error has to come out of SendMessage as a LuaError; neither the component nor the message
// dispatch may swallow it.
TEST_F(AnimationEventTest, ACallbackErrorReachesTheClipsCaller) {
    Run("eb:AddEvent('boom', function() error('animation callback failed') end)");
    try {
        b->SendMessage("DoAction", "boom");
        FAIL() << "no error";
    } catch (const LuaError& e) {
        EXPECT_NE(std::string(e.what()).find("animation callback failed"), std::string::npos);
    }
}

}  // namespace
}  // namespace keel
