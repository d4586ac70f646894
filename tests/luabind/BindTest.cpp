/*
 * Describes a small C++ class to the Lua binding and drives it from Lua snippets, checking results
 * and error texts on the C++ side. Eval runs a snippet and hands back its value, while ErrorOf
 * gives the message of one that must fail. Descriptions have to be made before the environment
 * that uses them. Later tests put scene objects and value types through the same binding, then
 * dispose the environment while C++ still holds handles into it. The last part awaits C++ tasks
 * from Lua coroutines, with Tick moving the frames on.
 */
#include <gtest/gtest.h>

#include "lua/bind/Bind.h"
#include "lua/bind/CoreTypesLua.h"
#include "lua/bind/TaskLua.h"
#include "platform/Engine.h"
#include "support/LuaTestSupport.h"
#include "support/TestSupport.h"

namespace keel::lua {
namespace {

// A host class with the shapes the binding must handle.
class Counter {
public:
    int value = 0;
    static int created;
    // Returns a shared_ptr, so the Lua value and any C++ holder own the same counter and see each
    // other's changes.
    static std::shared_ptr<Counter> Make(int start) {
        ++created;
        auto c = std::make_shared<Counter>();
        c->value = start;
        return c;
    }
    int Add(int n) { return value += n; }
    int Get() const { return value; }
    void Set(int v) { value = v; }
    // The optional second parameter lets Lua leave the argument out: Join('a') gives "a-" and
    // Join('a', 'b') gives "ab".
    static std::string Join(std::string_view a, std::optional<std::string> b) { return std::string(a) + b.value_or("-"); }
    static double Half(double x) { return x / 2; }
    static std::string Half(std::string s) { return s.substr(0, s.size() / 2); }
    // Throws from inside a bound call, to check that a C++ exception arrives in Lua as an ordinary
    // error with the same text.
    static void Fail() { throw ArgumentError("the counter refuses"); }
};
int Counter::created = 0;

// Several callables given to one Static form an overload set under a single Lua name.
// &Counter::Half names two functions, so each static_cast picks one by its signature. IntFirst and
// FloatFirst hold the same two forms in opposite order, which shows whether the order of
// description affects the choice.
void Describe() {
    KEEL_LUA_ONCE({
        DescribePlatformTypes();
        Class<Counter>("Counter", "A test counter")
            .Static("Make", &Counter::Make, "start", "A new counter")
            .Static("Join", &Counter::Join)
            .Static("Half", "x", "Half of a number or of a text", static_cast<double (*)(double)>(&Counter::Half),
                    static_cast<std::string (*)(std::string)>(&Counter::Half))
            .Static("Fail", &Counter::Fail)
            .Static("Sum", [](VarArgs a) {
                // asNumber reads integers and floats alike, so Sum(1, 2, 3.5) gives 6.5, and a
                // call without arguments gives 0.
                double s = 0;
                for (auto& v : a.values) s += v.asNumber();
                return s;
            })
            // Integer and float forms, described in both orders.
            .Static("IntFirst", "a, b", "", [](int, int) { return "integer"; }, [](double, double) { return "float"; })
            .Static("FloatFirst", "a, b", "", [](double, double) { return "float"; }, [](int, int) { return "integer"; })
            .Static("IntOrText", "a", "", [](int) { return "integer"; }, [](std::string) { return "text"; })
            .Static("Mask", "x, mask", "", [](double, std::optional<int>) { return "number"; },
                    [](std::string, std::optional<int>) { return "text"; })
            .Method("Add", &Counter::Add, "n", "Adds n")
            .Property("value", &Counter::Get, &Counter::Set, "The value");
    });
}

class Bind : public test::LuaEngineTest {
protected:
    // The qualified name is needed: inside the class a plain Describe() would find this member and
    // call itself without end.
    void Describe() override { keel::lua::Describe(); }
};

TEST_F(Bind, StaticsMethodsPropertiesAndOverloads) {
    EXPECT_EQ(Eval("local c = keel.Counter.Make(3); c:Add(4); return c.value").asInteger(), 7);
    EXPECT_EQ(Eval("local c = keel.Counter.Make(1); c.value = 9; return c:Add(1)").asInteger(), 10);
    EXPECT_EQ(Eval("return keel.Counter.Join('a')").asString(), "a-");
    EXPECT_EQ(Eval("return keel.Counter.Join('a', 'b')").asString(), "ab");
    EXPECT_DOUBLE_EQ(Eval("return keel.Counter.Half(5)").asNumber(), 2.5);
    EXPECT_EQ(Eval("return keel.Counter.Half('abcd')").asString(), "ab");
    EXPECT_DOUBLE_EQ(Eval("return keel.Counter.Sum(1, 2, 3.5)").asNumber(), 6.5);
}

// The kind of the Lua number decides, not its value or the order of the forms. 0.0 and 1.0 take
// the float form although they are whole, and 2^53 is a float because Lua's ^ operator always
// gives one. With mixed arguments such as (1, 2.0) only the float form fits all of them exactly. A
// whole float is converted to an integer only where the set offers no float form for it, as with
// IntOrText(2.0) or the mask 3.0.
TEST_F(Bind, IntegersPickIntegerFormsAndFloatsFloatForms) {
    const struct {
        const char* call;
        const char* form;
    } cases[] = {
        {"IntFirst(1, 2)", "integer"},
        {"IntFirst(0.0, 1.0)", "float"},  // integral values, but floats
        {"IntFirst(0.5, 1.5)", "float"},
        {"IntFirst(1, 2.0)", "float"},    // one float is enough
        {"IntFirst(2^53, 1)", "float"},
        {"FloatFirst(1, 2)", "integer"},
        {"FloatFirst(1.0, 2.0)", "float"},
        {"FloatFirst(1, 2.5)", "float"},
        {"FloatFirst(-3, 7)", "integer"},
        // Without a float form, a float with an integral value still takes the integer one.
        {"IntOrText(2.0)", "integer"},
        {"IntOrText(2)", "integer"},
        {"IntOrText('2')", "text"},
        {"Mask(1, 3)", "number"},
        {"Mask(1.5, 3.0)", "number"},
        {"Mask('a', 3.0)", "text"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Eval(std::string("return keel.Counter.") + c.call).asString(), c.form) << c.call;
    // A fraction is never taken for an integer.
    EXPECT_NE(ErrorOf("keel.Counter.IntOrText(2.5)").find("no form of 'Counter.IntOrText' takes (number)"), std::string::npos);
    EXPECT_NE(ErrorOf("keel.Counter.Mask(1, 0.5)").find("no form of 'Counter.Mask' takes (number, number)"), std::string::npos);
    // 2^63 is a whole number but does not fit an int, so it is refused instead of being wrapped or
    // cut.
    EXPECT_NE(ErrorOf("keel.Counter.Make(2^63)").find("(integer expected, got number)"), std::string::npos);
    EXPECT_EQ(Eval("return keel.Counter.Make(4.0).value").asInteger(), 4);
}

// For methods the object itself counts as argument #1, so the missing n of Add() is reported as
// #2. Calling Add with a dot and 5 in front puts the number in the object's place and fails on #1.
// Messages write statics with a dot and methods with a colon.
TEST_F(Bind, ErrorsNameTheOperationAndArgument) {
    const struct {
        const char* code;
        const char* fragment;
    } cases[] = {
        {"keel.Counter.Make('x')", "bad argument #1 to 'Counter.Make' (integer expected, got string)"},
        {"keel.Counter.Make(1.5)", "bad argument #1 to 'Counter.Make' (integer expected, got number)"},
        {"keel.Counter.Make(1):Add()", "bad argument #2 to 'Counter:Add' (integer expected, got no value)"},
        {"keel.Counter.Make(1).Add(5, 1)", "bad argument #1 to 'Counter:Add' (Counter expected, got number)"},
        {"keel.Counter.Half(true)", "no form of 'Counter.Half' takes (boolean)"},
        {"keel.Counter.Fail()", "the counter refuses"},
        {"keel.Counter.Make(1).nope = 1", "cannot set field 'nope' of Counter"},
    };
    // Only a fragment is looked for, so text that Lua puts around the message, such as a chunk
    // position, does not matter.
    for (const auto& c : cases) EXPECT_NE(ErrorOf(c.code).find(c.fragment), std::string::npos) << c.code << " -> " << ErrorOf(c.code);
    // The environment still works after errors.
    EXPECT_EQ(Eval("return 1 + 1").asInteger(), 2);
}

// The table lookup is the stricter check. An == on userdata may go through a metamethod, but a
// table key is compared by raw identity, so t[...] finds the entry only if Find returns the very
// same userdata.
TEST_F(Bind, OneUserdataPerObjectAndDestroyedObjectsAreNotAlive) {
    auto obj = engine->CreateObject("box");
    env->Globals().Set("obj", LuaValue(LuaObject{obj, "SceneObject"}));
    EXPECT_TRUE(Eval("return keel.SceneObject.Find('box') == obj").asBool());
    EXPECT_TRUE(Eval("local t = {}; t[obj] = 1; return t[keel.SceneObject.Find('box')] == 1").asBool());
    EXPECT_EQ(Eval("return obj.transform.parent").isNil(), true);
    Eval("obj:SetActive(false)");
    EXPECT_FALSE(obj->activeSelf());
    // Lua and this test still hold the object after it is destroyed. IsAlive and tostring must go
    // on working on it, while other calls such as SetActive raise.
    engine->DestroyImmediate(*obj);
    EXPECT_FALSE(Eval("return obj:IsAlive()").asBool());
    EXPECT_NE(ErrorOf("obj:SetActive(true)").find("attempt to use a destroyed SceneObject"), std::string::npos);
    EXPECT_NE(Eval("return tostring(obj)").asString().find("destroyed"), std::string::npos);
}

// The vector starts as (1, 2, 3), y becomes 5, and doubling gives (2, 10, 6). The position is
// assigned as a whole, after the change to p. Turning the Z axis by 90 degrees about Y gives the X
// axis, with a small tolerance for float rounding.
TEST_F(Bind, ValueTypesCopyAndMutateThroughProperties) {
    auto obj = engine->CreateObject("o");
    env->Globals().Set("obj", LuaValue(LuaObject{obj, "SceneObject"}));
    Eval("local p = keel.Vector3(1, 2, 3); p.y = 5; obj.transform.localPosition = p * 2");
    EXPECT_EQ(obj->transform().localPosition(), (Vector3{2, 10, 6}));
    EXPECT_TRUE(Eval("return keel.Vector3(1,2,3) + keel.Vector3(1,1,1) == keel.Vector3(2,3,4)").asBool());
    EXPECT_NEAR(Eval("local q = keel.Quaternion.Euler(0, 90, 0); return (q * keel.Vector3(0,0,1)).x").asNumber(), 1.0, 1e-5);
}

// Function and table handles held in C++ refer to values inside the environment. A call collects
// all Lua results, here 5 and 'x', and a Lua error arrives as a LuaError that carries both message
// and traceback.
TEST_F(Bind, HandlesBecomeEmptyWhenTheEnvironmentIsDisposed) {
    auto fn = Eval("return function(a, b) return a + b, 'x' end").asFunction();
    auto r = fn(2, 3);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].asInteger(), 5);
    auto t = Eval("return {a = 1, b = {c = 'deep'}}").asTable();
    EXPECT_EQ(t.GetPath("b.c").asString(), "deep");
    auto err = Eval("return function() error('inner failure') end").asFunction();
    try {
        err();
        FAIL();
    } catch (const LuaError& e) {
        EXPECT_NE(std::string(e.what()).find("inner failure"), std::string::npos);
        EXPECT_NE(e.traceback().find("stack traceback"), std::string::npos);
    }
    // After this the handles must know that their environment is gone: they report empty, and
    // using them throws InvalidOperationError instead of reaching into a closed Lua state.
    env->Dispose();
    EXPECT_TRUE(fn.empty());
    EXPECT_TRUE(t.empty());
    EXPECT_THROW(fn(), InvalidOperationError);
    EXPECT_THROW(t.Get("a"), InvalidOperationError);
}

// Source that does not parse and precompiled chunks both end in LuaError. The dumped function is
// valid bytecode from this same environment, so the refusal is about the binary form and not about
// damaged data.
TEST_F(Bind, CompileErrorsAndBinaryChunksAreRefused) {
    EXPECT_THROW(env->DoString("local = 1"), LuaError);
    const std::string bytecode = Eval("return string.dump(function() return 1 end)").asString();
    EXPECT_THROW(env->DoBuffer(AsSpan(bytecode), "dumped"), LuaError);
}

}  // namespace
}  // namespace keel::lua

namespace keel::lua {
namespace {

// Needs two frames before it has a result, which sets the Tick counts below: Later(4) gives 40
// after the second frame.
Task<int> Later(int v) {
    co_await NextFrame();
    co_await NextFrame();
    co_return v * 10;
}

void DescribeTaskTest() {
    KEEL_LUA_ONCE({
        DescribeTasks();
        struct Ops {};
        Class<Ops>("Ops").Static("Later", &Later).Static("Boom", []() -> Task<int> {
            co_await NextFrame();
            throw ArgumentError("task boom");
        });
    });
}

// The environment is built anew after Ops is described, and the snippets run in that one. Spawn
// runs the coroutine at once up to its first Await, so "start" is logged before any frame. Two
// frames finish Later(4), and the coroutine goes straight on to await Boom. One more frame makes
// Boom throw, and pcall around keel.Await catches that as a normal Lua error.
TEST_F(Bind, AwaitResumesTheCoroutineWithTheResult) {
    DescribeTaskTest();
    env = std::make_unique<LuaEnv>();
    Eval(R"(
        log = {}
        keel.Spawn(function()
            log[#log+1] = "start"
            local v = keel.Await(keel.Ops.Later(4))
            log[#log+1] = "got " .. v
            local ok, err = pcall(keel.Await, keel.Ops.Boom())
            log[#log+1] = tostring(ok) .. " " .. tostring(err):match("task boom")
        end))");
    EXPECT_EQ(Eval("return table.concat(log, ',')").asString(), "start");
    Tick(2);
    EXPECT_EQ(Eval("return table.concat(log, ',')").asString(), "start,got 40");
    Tick(1);
    EXPECT_EQ(Eval("return table.concat(log, ',')").asString(), "start,got 40,false task boom");
    // Stopped tasks never call back; awaiting outside a coroutine is a clear error.
    Eval("t = keel.Ops.Later(1); t:Start(); t:Stop(); done = false; keel.Spawn(function() keel.Await(t); done = true end)");
    // Three frames are more than the two that Later needs, so done would be true by now if
    // stopping had not cut the task off.
    Tick(3);
    EXPECT_FALSE(Eval("return done").asBool());
    EXPECT_NE(ErrorOf("keel.Await(keel.Ops.Later(1))").find("inside a coroutine"), std::string::npos);
}

}  // namespace
}  // namespace keel::lua
