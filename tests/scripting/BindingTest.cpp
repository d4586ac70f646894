// The framework's classes as scripts see them: argument errors, object identity, destroyed
// objects, and frame-spread tasks driven from scripts.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "LuaHostFixture.h"
#include "scripting/LuaBehaviour.h"

namespace keel {
namespace {

using lua::LuaValue;
using test::LuaHostTest;

// Puts the component passed to New and to Awake into globals, so tests can compare the two
// userdata. These globals also keep the userdata reachable, which is why the destruction test sets
// them to nil.
const char* const kHolder = R"(
local H = {}
H.__index = H
function H.New(c) NEW_ARG = c; return setmetatable({c = c}, H) end
function H:Awake(c) AWAKE_ARG = c end
return H
)";

// A template with one child, whose name the task test reads back to show that the whole tree was
// instantiated.
const char* const kCellTemplate = R"({"name": "Cell", "components": [], "children": [{"name": "Icon"}]})";

// Each test starts with the Holder module and one cell template available. Scripts report through
// globals or through rec, whose calls Trace joins with commas.
class BindingTest : public LuaHostTest {
protected:
    void SetUp() override {
        LuaHostTest::SetUp();
        Start({{"Holder", kHolder}}, {{"Model/Cell/Cell.obj", kCellTemplate}});
    }
    // Runs frames until done() holds or 10 seconds of real time have passed. It does not report a
    // timeout, so the caller has to check the result afterwards. The short sleep lets worker
    // threads get on between frames.
    template <class F>
    void TickUntil(F done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < until) {
            Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Adds up both log types, because a failure can be logged as an error or as an exception.
    int Errors() const { return static_cast<int>(log.messages(LogType::Error).size() + log.messages(LogType::Exception).size()); }
};

TEST_F(BindingTest, BadArgumentsNameTheOperationAndTheArgument) {
    const struct {
        const char* code;
        const char* message;
    } cases[] = {
        {"keel.LuaBehaviour.AddLuaComponent(nil, 'Holder')",
         "bad argument #1 to 'LuaBehaviour.AddLuaComponent' (SceneObject expected, got nil)"},
        {"keel.LuaBehaviour.AddLuaComponent(keel.SceneObject.New('o'), 5)",
         "bad argument #2 to 'LuaBehaviour.AddLuaComponent' (string expected, got number)"},
        {"keel.LuaBehaviour.AddLuaComponent(keel.Vector3(1, 2, 3), 'Holder')",
         "bad argument #1 to 'LuaBehaviour.AddLuaComponent' (SceneObject expected, got Vector3)"},
        {"keel.LuaEvent.AddEvent('E', 5)", "bad argument #2 to 'LuaEvent.AddEvent' (function expected, got number)"},
        {"keel.LuaEvent.CallEvent({})", "bad argument #1 to 'LuaEvent.CallEvent' (string expected, got table)"},
        {"keel.LuaModule.Instance:Import(5)", "bad argument #2 to 'LuaModule:Import' (string expected, got number)"},
        {"keel.LuaModule.Instance.Import('Holder')", "bad argument #1 to 'LuaModule:Import' (LuaModule expected, got string)"},
        {"keel.LuaModule.Instance:CreateByNew()", "bad argument #2 to 'LuaModule:CreateByNew' (string expected, got no value)"},
        {"keel.Util.CallMethod(nil, 'F')", "bad argument #1 to 'Util.CallMethod' (string expected, got nil)"},
        {"keel.SceneObject.New('o'):AddComponent('LuaAnimationEvent'):AddEvent('x', 'y')",
         "bad argument #3 to 'LuaAnimationEvent:AddEvent' (function expected, got string)"},
        {"local c = keel.LuaBehaviour.AddLuaComponent(keel.SceneObject.New('p'), 'Holder'); c.LuaPath = 1",
         "bad argument #2 to 'LuaBehaviour.LuaPath' (string expected, got number)"},
        {"keel.LuaBehaviour.GetBehaviour('Model/None.obj')", "The given key 'Model/None.obj' was not present"},
        {"keel.LuaBehaviour.AddLuaComponent(keel.SceneObject.New('q'), 'Missing')", "module 'Missing' not found"},
    };
    for (const auto& c : cases) {
        const std::string got = ErrorOf(c.code);
        // Searches for the message instead of comparing the whole text, since the script position
        // comes before it and more may follow.
        EXPECT_NE(got.find(c.message), std::string::npos) << c.code << "\n  -> " << got;
        // The position of the offending call in the script leads the message.
        EXPECT_EQ(got.rfind("[string \"test\"]:1:", 0), 0u) << got;
    }
    EXPECT_EQ(Run("return 1 + 1").asInteger(), 2);  // the environment is still sound
}

// The operations with several forms that take numbers, each called with integers and floats.
TEST_F(BindingTest, NumberOverloadsFollowTheArgumentsKind) {
    // The draws are random, so a wrong bound would show only now and then. If Random(0, 3) could
    // return 3, one draw in four would do so, and 50 rounds would miss it less than once in a
    // million runs. The mixed call with 0 and 1.0 must pick the float form.
    EXPECT_TRUE(Run(R"(
        local U = keel.Util
        for _ = 1, 50 do
            local f = U.Random(0.5, 1.5)
            assert(math.type(f) == "float" and f >= 0.5 and f <= 1.5, "Random(0.5, 1.5) -> " .. tostring(f))
            local g = U.Random(0.0, 1.0)
            assert(math.type(g) == "float" and g >= 0 and g <= 1, "Random(0.0, 1.0) -> " .. tostring(g))
            local h = U.Random(0, 1.0)
            assert(math.type(h) == "float", "Random(0, 1.0) -> " .. tostring(h))
            local i = U.Random(0, 3)
            assert(math.type(i) == "integer" and i >= 0 and i < 3, "Random(0, 3) -> " .. tostring(i))
        end
        -- Forms that take only floats take integers too; integer parameters take integral floats.
        local o = keel.SceneObject.New("n")
        keel.ObjectUtil.SetScale(o.transform, 2, 3.5, 4)
        keel.ObjectUtil.SetObjectTransform(o, 1, 2.0, 3)
        assert(o.transform.localScale == keel.Vector3(2, 3.5, 4))
        assert(o.transform.localPosition == keel.Vector3(1, 2, 3))
        local b = keel.ByteBuffer.New("abcdef")
        assert(b:ReadBytes(2) == "ab" and b:ReadBytes(2.0) == "cd")
        return true
    )").asBool());
    // 1.5 has no integer value, so no form fits, whereas the 2.0 above converts exactly and is
    // accepted.
    EXPECT_NE(ErrorOf("keel.ByteBuffer.New('abc'):ReadBytes(1.5)").find("no form of 'ByteBuffer:ReadBytes'"), std::string::npos);
}

// rawequal skips any __eq metamethod, so it holds only for the very same userdata. Table keys are
// compared in the same raw way: with a second userdata for one component, the lookup in t would
// find nothing.
TEST_F(BindingTest, OneUserdataPerEngineObject) {
    EXPECT_TRUE(Run(R"(
        local o = keel.SceneObject.New("Holder")
        local c = keel.LuaBehaviour.AddLuaComponent(o, "Holder")
        assert(rawequal(c, NEW_ARG), "New got another userdata")
        assert(rawequal(c, AWAKE_ARG), "Awake got another userdata")
        assert(rawequal(c, o:GetComponent("LuaBehaviour")))
        assert(rawequal(c.sceneObject, o))
        assert(rawequal(keel.SceneObject.Find("Holder"), o))
        assert(rawequal(c.transform, o.transform))
        assert(c.instance.c == c and c.kind == "LuaBehaviour")
        local t = {[c] = "by component"}
        return t[o:GetComponent("LuaBehaviour")] == "by component"
    )").asBool());
    // The same object from the host side is the same userdata too.
    auto comp = engine->Find("Holder")->GetComponent<LuaBehaviour>();
    // Pushes the component from C++ with its type name. The engine object must lead back to the
    // userdata that scripts already hold, not to a new one.
    lua().env().Globals().Set("fromHost", LuaValue(lua::LuaObject{comp, "LuaBehaviour"}));
    EXPECT_TRUE(Run("return rawequal(fromHost, NEW_ARG)").asBool());
}

// Covers two cases: first the scripts still hold the object and both its components, then they
// hold only a component whose object has been let go.
TEST_F(BindingTest, DestroyedObjectsAnswerNotAlive) {
    Run(R"(
        obj = keel.SceneObject.New("Doomed")
        comp = keel.LuaBehaviour.AddLuaComponent(obj, "Holder")
        anim = obj:AddComponent("LuaAnimationEvent")
        keel.SceneObject.DestroyImmediate(obj)
        NEW_ARG, AWAKE_ARG = nil, nil
    )");
    // Drop every host reference, so only the userdata keep the objects.
    EXPECT_EQ(engine->Find("Doomed"), nullptr);
    // The three globals stay reachable, so their userdata survive the collection and can still be
    // asked about the dead objects.
    Run("collectgarbage()");
    // IsAlive has to answer for a destroyed object where other members raise an error. Joining the
    // three results checks them in one comparison.
    EXPECT_EQ(Run("return tostring(obj:IsAlive()) .. tostring(comp:IsAlive()) .. tostring(anim:IsAlive())").asString(),
              "falsefalsefalse");
    EXPECT_NE(Run("return tostring(comp)").asString().find("destroyed"), std::string::npos);
    // Mixes property reads, property writes and method calls over all three userdata, as each kind
    // of access has to make the check for itself.
    const char* const uses[] = {
        "return obj.name",         "obj:SetActive(true)",       "return comp.LuaPath",
        "return comp.sceneObject", "return comp.transform",     "return comp.instance",
        "anim:AddEvent('x', print)", "return anim:GetRealName('x')", "return obj.transform",
        "comp.enabled = false",
    };
    for (const char* code : uses) {
        const std::string err = ErrorOf(code);
        EXPECT_NE(err.find("attempt to use a destroyed"), std::string::npos) << code << " -> " << err;
    }
    // Comparing must not raise either, so scripts can still look for a dead object in their own
    // tables.
    EXPECT_TRUE(Run("return obj == obj and comp ~= obj").asBool());

    // A component whose object is gone from memory too: only the component's userdata is left.
    Run(R"(
        local o = keel.SceneObject.New("Lonely")
        lonely = keel.LuaBehaviour.AddLuaComponent(o, "Holder")
        keel.SceneObject.DestroyImmediate(o)
        o, NEW_ARG, AWAKE_ARG = nil, nil, nil
        collectgarbage()
        collectgarbage()
    )");
    // The script above collects twice because Lua finalizes a userdata in one cycle and frees it
    // in a later one. Even kind, which needs no scene object, is refused now.
    for (const char* code : {"return lonely.sceneObject", "return lonely.transform", "return lonely.kind"})
        EXPECT_NE(ErrorOf(code).find("attempt to use a destroyed LuaBehaviour"), std::string::npos) << code;
}

// Spawn passes its extra arguments on to the function. Await returns the task's result, or raises
// the task's failure as an error that pcall can catch inside the coroutine.
TEST_F(BindingTest, ScriptsAwaitFrameSpreadTasks) {
    Run(R"(
        keel.Spawn(function(a, b)
            rec("args", a, b)
            local tpl = keel.Await(keel.ResMgr.Instance:LoadTemplate("Model/Cell/Cell.obj"))
            local cell = tpl:Instantiate()
            rec("cell", cell.transform:GetChild(0).sceneObject.name)
            keel.Await(keel.Task.Seconds(0.1))
            rec("after the wait")
            local ok, err = pcall(keel.Await, keel.ResMgr.Instance:LoadTemplate("Model/None/None.obj"))
            rec("missing template", ok, err == nil)
        end, "x", 2)
    )");
    // No frame has run yet, so this shows that Spawn runs the function at once, up to its first
    // Await.
    EXPECT_EQ(Trace(), "args x 2");
    // Bundles are read on a worker thread: frames run until the coroutine is through.
    TickUntil([&] { return Trace().find("missing template") != std::string::npos; });
    // The last entry reads false false because pcall reports the failure and err is not nil.
    EXPECT_EQ(Trace(), "args x 2,cell Icon,after the wait,missing template false false");
    // The missing template's failure is the only one, and the engine reports it.
    EXPECT_EQ(Errors(), 2);
    EXPECT_TRUE(log.Contains("of Model/None/None.obj did not load"));
}

// Covers a task stopped before its start, one stopped while running and one whose owning component
// dies. The fourth, done, is left alone to show that OnDone does work.
TEST_F(BindingTest, StoppedTasksNeverCallBack) {
    Run(R"(
        before = keel.Task.Seconds(0.05)
        before:Stop()
        keel.Spawn(function() keel.Await(before); rec("awaited a task stopped before it started") end)

        during = keel.Task.Seconds(0.2)
        during:Start()
        during:OnDone(function(ok) rec("OnDone of a stopped task") end)
        keel.Spawn(function() keel.Await(during); rec("resumed from a stopped task") end)

        owned = keel.SceneObject.New("Owner")
        local comp = owned:AddComponent("LuaAnimationEvent")
        local t = keel.Task.Seconds(0.1)
        t:Start(comp)
        keel.Spawn(function() keel.Await(t); rec("resumed after its component died") end)

        done = keel.Task.Seconds(0.05)
        done:Start()
        done:OnDone(function(ok, err) rec("OnDone", ok, err) end)
    )");
    // The waits of 0.1 and 0.2 seconds must still be pending after these frames, or the next line
    // would stop nothing.
    Tick(2);
    // The task t was started on a component of owned, so destroying the object has to end it
    // without a call to Stop.
    Run("during:Stop(); keel.SceneObject.DestroyImmediate(owned)");
    // These frames have to outlast the longest wait, so that a callback that was wrongly kept
    // would show up in the trace.
    Tick(20);
    EXPECT_EQ(Trace(), "OnDone true ");
    // Stopped and done are separate end states: a stopped task is no longer running, while only
    // the undisturbed one is checked as done.
    EXPECT_TRUE(Run("return before:WasStopped() and during:WasStopped() and not during:IsRunning() and done:IsDone()").asBool());
    // Awaiting a task that was stopped before it started is an error in the awaiting
    // coroutine, which the spawn logs.
    EXPECT_TRUE(log.Contains("keel.Await: the task was stopped"));
}

// One function fails inside the Spawn call itself, the other when a later frame resumes it. Both
// routes must log the error, and neither may throw into the host.
TEST_F(BindingTest, ErrorsInsideCoroutinesAreLoggedWithTheirTraceback) {
    Run(R"(
        keel.Spawn(function() error("failed at once") end)
        keel.Spawn(function()
            keel.Await(keel.Task.NextFrame())
            error("failed after a frame")
        end)
    )");
    Tick(3);
    // Only errors with one of the two messages are looked at. Each adds 1 if it carries a
    // traceback, so the expected 2 means one for each coroutine.
    int withTrace = 0;
    for (const auto& e : log.entries())
        if (e.type == LogType::Error && (e.message.find("failed at once") != std::string::npos ||
                                         e.message.find("failed after a frame") != std::string::npos))
            withTrace += e.stackTrace.find("stack traceback") != std::string::npos;
    EXPECT_EQ(withTrace, 2);
    // A wrong argument to Spawn is the caller's error and is raised there instead of being logged.
    EXPECT_NE(ErrorOf("keel.Spawn(42)").find("bad argument #1 to 'Spawn' (function expected, got number)"), std::string::npos);
}

// A coroutine parked in keel.Await that a script resumes by hand before its task is done.
TEST_F(BindingTest, ACoroutineResumedEarlyIsNotConfusedWithTheTask) {
    // The second resume comes while the 0.1 second task is still pending. After Await the
    // coroutine parks in a plain yield of its own, which the task knows nothing about.
    Run(R"(
        co = coroutine.create(function()
            local ok, v = pcall(keel.Await, keel.Task.Seconds(0.1))
            rec("await", ok, v ~= nil)
            local y = coroutine.yield("own yield")
            rec("own resume", y)
        end)
        rec(coroutine.resume(co))
        rec(coroutine.resume(co, "early"))
    )");
    // The task completes during these frames, while the coroutine sits in its own yield. A
    // completion that resumed it blindly would do its harm here.
    Tick(10);
    Run("rec(coroutine.resume(co, 'last'))");
    const std::string t = Trace();
    // The early resume is refused; the task's completion does not resume the coroutine's own
    // yield with the task's values.
    EXPECT_EQ(t.find("own resume true"), std::string::npos) << t;
    // Had the task resumed the coroutine first, y would hold the task's value and the coroutine
    // would already be over when last was passed in.
    EXPECT_NE(t.find("own resume last"), std::string::npos) << t;
}

}  // namespace
}  // namespace keel
