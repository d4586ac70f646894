// Lua-driven components on a real engine ticked frame by frame: the callbacks, their order and
// arguments, attaching by code, the factory and its registry, and failures in scripts.
#include <gtest/gtest.h>

#include "LuaHostFixture.h"
#include "platform/Input.h"
#include "platform/assets/ObjectTemplate.h"
#include "scripting/LuaBehaviour.h"

namespace keel {
namespace {

using test::LuaHostTest;

// Records every callback as "<object name>:<callback> <extra arguments>".
const char* const kRecorderClass = R"(
local Rec = {}
Rec.__index = Rec
NEWS = 0
function Rec.New(c)
    NEWS = NEWS + 1
    rec(c.sceneObject.name .. ":New")
    return setmetatable({c = c, tag = c.sceneObject.name}, Rec)
end
function Rec:Awake(...) rec(self.tag .. ":Awake", select('#', ...), rawequal(..., self.c)) end
function Rec:Start(...) rec(self.tag .. ":Start", select('#', ...)) end
function Rec:Update(...) rec(self.tag .. ":Update", select('#', ...)) end
function Rec:KeyEscape(...) rec(self.tag .. ":KeyEscape", select('#', ...)) end
function Rec:LateUpdate(...) rec(self.tag .. ":LateUpdate", select('#', ...)) end
function Rec:FixedUpdate(...) rec(self.tag .. ":FixedUpdate", select('#', ...)) end
function Rec:OnDestroy(...) rec(self.tag .. ":OnDestroy", select('#', ...), rawequal(..., self.c)) end
function Rec:OnApplicationFocus(...) rec(self.tag .. ":Focus", select('#', ...), type(...), ...) end
function Rec:OnApplicationPause(...) rec(self.tag .. ":Pause", select('#', ...), type(...), ...) end
return Rec
)";

// Only Update: it ignores the escape key.
const char* const kUpdateOnly = R"(
local U = {}
U.__index = U
function U.New(c) return setmetatable({tag = c.sceneObject.name}, U) end
function U:Update() rec(self.tag .. ":Update") end
return U
)";

// It has no components, so the script component on a Box comes from the call under test and not
// from the template.
const char* const kBoxTemplate = R"({"name": "Box", "components": []})";
// The path is already in the template, so instantiating it makes a Rec instance, and Create with
// "Rec" has to find that component instead of adding a second one.
const char* const kPresetTemplate = R"({"name": "Preset", "components": [{"kind": "LuaBehaviour", "fields": {"LuaPath": "Rec"}}]})";
const char* const kBlankTemplate = R"({"name": "Blank", "components": [{"kind": "LuaBehaviour", "fields": {}}]})";
// The module's New raises, so here the failure happens inside Instantiate and not in a call to
// AddLuaComponent.
const char* const kRefusedTemplate = R"({"name": "Refused", "components": [{"kind": "LuaBehaviour", "fields": {"LuaPath": "Failing"}}]})";

// Update raises in each frame while the other two callbacks record, so the trace shows what still
// runs after the failure.
const char* const kBadUpdate = R"(
local B = {}
B.__index = B
function B.New() return setmetatable({}, B) end
function B:Update() error("update failed on purpose") end
function B:KeyEscape() rec("KeyEscape after a failed Update") end
function B:LateUpdate() rec("LateUpdate") end
return B
)";

// Disposes its own object from Update; nothing else keeps the component.
const char* const kSelfDispose = R"(
local S = {}
S.__index = S
function S.New() return setmetatable({}, S) end
function S:Update()
    keel.LuaBehaviour.DisposeBehaviour("Model/Box/Box.obj")
    collectgarbage()
    collectgarbage()
    rec("disposed")
end
function S:KeyEscape() rec("KeyEscape on a destroyed component") end
return S
)";

// Gives the tests one set of script classes and templates. A test attaches a class by module name,
// advances time with Frame and compares Trace() with the exact list of calls, so an extra call
// fails it as much as a missing one. NEWS counts the Rec instances; it is a global apart from LOG,
// so ClearTrace does not reset it.
class LuaBehaviourTest : public LuaHostTest {
protected:
    // The base SetUp has to come first: it describes the framework's script API before Start
    // creates the Lua environment.
    void SetUp() override {
        LuaHostTest::SetUp();
        // The first map is keyed by module name, the second by resource path. The same resource
        // path later serves as the key in the registry of created objects.
        Start({{"Rec", kRecorderClass},
               {"UpdateOnly", kUpdateOnly},
               {"BadUpdate", kBadUpdate},
               {"SelfDispose", kSelfDispose},
               {"Failing", "return {New = function() error('New refused') end}"},
               {"NotAClass", "return 'text'"}},
              {{"Model/Box/Box.obj", kBoxTemplate},
               {"Model/Preset/Preset.obj", kPresetTemplate},
               {"Model/Blank/Blank.obj", kBlankTemplate},
               {"Model/Refused/Refused.obj", kRefusedTemplate}});
    }
    // Frames of 0.04 s: two fixed steps of 0.02 s each.
    void Frame(int n = 1) { Tick(n, 0.04f); }
    // Counts the logged exceptions whose message contains the fragment. An empty fragment is found
    // at position 0 of any message, so Exceptions("") is the total.
    int Exceptions(const std::string& fragment) const {
        int n = 0;
        for (const auto& e : log.entries()) n += e.type == LogType::Exception && e.message.find(fragment) != std::string::npos;
        return n;
    }
};

// A has every callback and B only Update, so B's single entry shows where one component's calls
// end and the next one's begin. The number after a name is the count of extra arguments: 0 for the
// frame callbacks, 1 for Awake, OnDestroy, focus and pause.
TEST_F(LuaBehaviourTest, TheNineCallbacksInTheirOrderWithTheirArguments) {
    Input& input = engine->service<Input>();
    auto a = engine->CreateObject("A");
    auto b = engine->CreateObject("B");
    Ref<LuaBehaviour> ca = LuaBehaviour::AddLuaComponent(*a, "Rec");
    LuaBehaviour::AddLuaComponent(*b, "UpdateOnly");
    // The instance is made and "Awake" called at once, with the component.
    EXPECT_EQ(Trace(), "A:New,A:Awake 1 true");
    // The cached table is the instance that New returned, so its tag field holds the object's
    // name.
    ASSERT_FALSE(ca->cacheTable().empty());
    EXPECT_EQ(ca->cacheTable().Get("tag").asString(), "A");

    ClearTrace();
    // The press is injected before the frame that is to see it. KeyEscape then follows A's own
    // Update, ahead of B's Update, and LateUpdate waits until both updates are done.
    input.InjectKeyDown(KeyCode::Escape);
    Frame();
    EXPECT_EQ(Trace(),
              "A:Start 0,A:FixedUpdate 0,A:FixedUpdate 0,A:Update 0,A:KeyEscape 0,B:Update,A:LateUpdate 0");

    // The key is held but did not go down again; then it goes up: no KeyEscape.
    ClearTrace();
    // One frame with the key held and one after its release give two equal groups of five entries.
    // Start is absent as well, since it ran in the first frame.
    Frame();
    input.InjectKeyUp(KeyCode::Escape);
    Frame();
    EXPECT_EQ(Trace(),
              "A:FixedUpdate 0,A:FixedUpdate 0,A:Update 0,B:Update,A:LateUpdate 0,"
              "A:FixedUpdate 0,A:FixedUpdate 0,A:Update 0,B:Update,A:LateUpdate 0");

    ClearTrace();
    // No frame is ticked here: the callbacks run inside the Set calls. Each gets one boolean, the
    // new state, so losing focus records "1 boolean false".
    engine->SetApplicationFocus(false);
    engine->SetApplicationFocus(true);
    engine->SetApplicationPause(true);
    engine->SetApplicationPause(false);
    EXPECT_EQ(Trace(), "A:Focus 1 boolean false,A:Focus 1 boolean true,A:Pause 1 boolean true,A:Pause 1 boolean false");

    ClearTrace();
    // Destroy is deferred. A still gets its whole frame and OnDestroy comes last, after
    // LateUpdate; from the next frame on only B is left.
    engine->Destroy(a);
    Frame();
    EXPECT_EQ(Trace(), "A:FixedUpdate 0,A:FixedUpdate 0,A:Update 0,B:Update,A:LateUpdate 0,A:OnDestroy 1 true");
    ClearTrace();
    Frame();
    EXPECT_EQ(Trace(), "B:Update");
    EXPECT_EQ(Exceptions(""), 0);
}

// One component's KeyEscape must not use up the press for the others: two presses on two
// components make four calls.
TEST_F(LuaBehaviourTest, EveryComponentWithKeyEscapeGetsEachPress) {
    Input& input = engine->service<Input>();
    auto a = engine->CreateObject("A");
    auto b = engine->CreateObject("B");
    LuaBehaviour::AddLuaComponent(*a, "Rec");
    LuaBehaviour::AddLuaComponent(*b, "Rec");
    // Uses up the Start calls, so that the cleared trace holds only what repeats from frame to
    // frame.
    Frame();
    ClearTrace();
    for (int press = 0; press < 2; ++press) {
        input.InjectKeyDown(KeyCode::Escape);
        input.InjectKeyUp(KeyCode::Escape);  // down and up within one frame still counts
        Frame();
    }
    // A frame without a press; it must add nothing to the count of four.
    Frame();
    EXPECT_EQ(Run("local n = 0; for _, l in ipairs(LOG) do if l:find('KeyEscape') then n = n + 1 end end; return n").asInteger(), 4);
    // Each component handles the key right after its own Update, so the calls interleave by
    // component and are not gathered in a pass of their own.
    EXPECT_NE(Trace().find("A:Update 0,A:KeyEscape 0,B:Update 0,B:KeyEscape 0,A:LateUpdate"), std::string::npos) << Trace();
}

// The path decides identity on one object: the same path gives back the existing component,
// another path adds a second component beside it.
TEST_F(LuaBehaviourTest, AddLuaComponentMakesOneInstancePerPath) {
    auto o = engine->CreateObject("O");
    Ref<LuaBehaviour> first = LuaBehaviour::AddLuaComponent(*o, "Rec");
    Ref<LuaBehaviour> again = LuaBehaviour::AddLuaComponent(*o, "Rec");
    EXPECT_EQ(first, again);
    // The second call did not run New and throw the result away; New ran once.
    EXPECT_EQ(Run("return NEWS").asInteger(), 1);
    Ref<LuaBehaviour> other = LuaBehaviour::AddLuaComponent(*o, "UpdateOnly");
    EXPECT_NE(other, first);
    EXPECT_EQ(o->GetComponents<LuaBehaviour>().size(), 2u);
    EXPECT_FALSE(other->cacheTable().SameAs(first->cacheTable()));
    // UpdateOnly has no Awake and its New records nothing, so attaching it leaves no entry.
    EXPECT_EQ(Trace(), "O:New,O:Awake 1 true");
    Frame();
    // Both instances carry the tag "O". "O:Update 0" comes from Rec and the bare "O:Update" from
    // UpdateOnly, in the order in which they were attached.
    EXPECT_EQ(Trace(), "O:New,O:Awake 1 true,O:Start 0,O:FixedUpdate 0,O:FixedUpdate 0,O:Update 0,O:Update,O:LateUpdate 0");
}

// New and Awake do not wait for the object to be active, but Start and the frame callbacks do.
// Activation must go on with the instance already made.
TEST_F(LuaBehaviourTest, AnInactiveObjectGetsItsInstanceOnceAndStartsWhenActivated) {
    auto o = engine->CreateObject("Sleeper");
    // Deactivated before the component is added, so the component never sees an active object
    // until SetActive(true) below.
    o->SetActive(false);
    LuaBehaviour::AddLuaComponent(*o, "Rec");
    Frame();
    EXPECT_EQ(Trace(), "Sleeper:New,Sleeper:Awake 1 true");
    o->SetActive(true);
    Frame();
    EXPECT_EQ(Run("return NEWS").asInteger(), 1);
    EXPECT_EQ(Trace(), "Sleeper:New,Sleeper:Awake 1 true,Sleeper:Start 0,Sleeper:FixedUpdate 0,Sleeper:FixedUpdate 0,"
                       "Sleeper:Update 0,Sleeper:LateUpdate 0");
}

// Covers both ways to get a component without a path: added directly, and from a template with
// empty fields. Frames, a focus change and destruction must pass without a call or a logged error.
TEST_F(LuaBehaviourTest, AComponentWithoutAPathStaysInert) {
    auto o = engine->CreateObject("Plain");
    Ref<LuaBehaviour> plain = o->AddComponent<LuaBehaviour>();
    Ref<SceneObject> blank = ResMgr::Instance().LoadTemplateSync("Model/Blank/Blank.obj")->Instantiate();
    Frame(2);
    engine->SetApplicationFocus(false);
    engine->DestroyImmediate(*o);
    engine->DestroyImmediate(*blank);
    EXPECT_TRUE(plain->cacheTable().empty());
    EXPECT_EQ(Trace(), "");
    EXPECT_EQ(Exceptions(""), 0);
}

TEST_F(LuaBehaviourTest, CreateRegistersByTemplateName) {
    Ref<SceneObject> box = LuaBehaviour::Create("Model/Box/Box.obj", "Rec");
    ASSERT_TRUE(box);
    Ref<LuaBehaviour> comp = LuaBehaviour::GetBehaviour("Model/Box/Box.obj");
    // The registry answers the component, while Create answers the object that carries it.
    EXPECT_EQ(comp, box->GetComponent<LuaBehaviour>());
    EXPECT_EQ(comp->LuaPath, "Rec");
    // A template whose component names the same module keeps that one component.
    Ref<SceneObject> preset = LuaBehaviour::Create("Model/Preset/Preset.obj", "Rec");
    EXPECT_EQ(preset->GetComponents<LuaBehaviour>().size(), 1u);
    // One Rec for the box and one for the preset. A count of 3 would mean that the preset's own
    // component had been doubled.
    EXPECT_EQ(Run("return NEWS").asInteger(), 2);
    EXPECT_EQ(Trace(), "Box(Clone):New,Box(Clone):Awake 1 true,Preset(Clone):New,Preset(Clone):Awake 1 true");

    // A second Create of the same template: the object and its instance are made, then the
    // registry refuses the key and keeps the first object.
    EXPECT_THROW(LuaBehaviour::Create("Model/Box/Box.obj", "UpdateOnly"), ArgumentError);
    // The failed Create must not have replaced the entry: the key still leads to the first
    // component.
    EXPECT_EQ(LuaBehaviour::GetBehaviour("Model/Box/Box.obj"), comp);
    EXPECT_EQ(LuaBehaviour::CreateObjs().size(), 2u);

    EXPECT_THROW(LuaBehaviour::GetBehaviour("Model/None/None.obj"), KeyError);
    // A template that cannot be loaded fails before anything is registered, so the count below
    // stays at 2.
    EXPECT_ANY_THROW(LuaBehaviour::Create("Model/None/None.obj", "Rec"));
    EXPECT_EQ(LuaBehaviour::CreateObjs().size(), 2u);

    ClearTrace();
    LuaBehaviour::DisposeBehaviour("Model/Box/Box.obj");
    // No frame has run since the call, so disposal destroys the object at once and OnDestroy is
    // already in the trace.
    EXPECT_FALSE(box->IsAlive());
    EXPECT_EQ(Trace(), "Box(Clone):OnDestroy 1 true");
    EXPECT_THROW(LuaBehaviour::GetBehaviour("Model/Box/Box.obj"), KeyError);
    LuaBehaviour::DisposeBehaviour("Model/Box/Box.obj");  // no longer registered: nothing happens
    // An object destroyed by other means counts as absent: asking for it is a missing name, and
    // the name can be created again (at once or at the end of the frame, as the script destroys it).
    engine->DestroyImmediate(*preset);
    EXPECT_THROW(LuaBehaviour::GetBehaviour("Model/Preset/Preset.obj"), KeyError);
    EXPECT_TRUE(LuaBehaviour::CreateObjs().empty());
    Ref<SceneObject> again = LuaBehaviour::Create("Model/Preset/Preset.obj", "Rec");
    EXPECT_EQ(LuaBehaviour::GetBehaviour("Model/Preset/Preset.obj"), again->GetComponent<LuaBehaviour>());
    engine->Destroy(*again);
    // This Destroy is deferred, so the object goes only when the frame ends. The tick has to come
    // before the next Create under the same name.
    Tick();
    Ref<SceneObject> third = LuaBehaviour::Create("Model/Preset/Preset.obj", "Rec");
    EXPECT_EQ(LuaBehaviour::GetBehaviour("Model/Preset/Preset.obj"), third->GetComponent<LuaBehaviour>());
    LuaBehaviour::DisposeBehaviour("Model/Preset/Preset.obj");
    EXPECT_FALSE(third->IsAlive());
    EXPECT_TRUE(LuaBehaviour::CreateObjs().empty());
}

TEST_F(LuaBehaviourTest, TheFactoryFromScripts) {
    // Failed asserts leave the chunk as Lua errors and so fail the test. The rawequal check asks
    // for more than equality: the component that New received and the one looked up later must be
    // the same userdata. The final result shows that a script may keep both handles after disposal
    // and read from them that the object and component are gone.
    EXPECT_EQ(Run(R"(
        local obj = keel.LuaBehaviour.Create("Model/Box/Box.obj", "Rec")
        local comp = keel.LuaBehaviour.GetBehaviour("Model/Box/Box.obj")
        assert(comp == obj:GetComponent("LuaBehaviour"))
        assert(rawequal(comp.instance.c, comp), "one userdata per component")
        local ok, err = pcall(keel.LuaBehaviour.Create, "Model/Box/Box.obj", "Rec")
        assert(not ok and err:find("same key"), err)
        ok, err = pcall(keel.LuaBehaviour.GetBehaviour, "nope")
        assert(not ok and err:find("nope"), err)
        keel.LuaBehaviour.DisposeBehaviour("Model/Box/Box.obj")
        return tostring(obj:IsAlive()) .. " " .. tostring(comp:IsAlive())
    )").asString(),
              "false false");
}

// An error ends only the callback that raised it. Three frames log three exceptions, and neither
// the later callbacks of the same frame nor Update in later frames are switched off.
TEST_F(LuaBehaviourTest, ACallbackThatRaisesIsLoggedEveryFrameAndTheComponentKeepsRunning) {
    auto o = engine->CreateObject("Bad");
    LuaBehaviour::AddLuaComponent(*o, "BadUpdate");
    // Pressed once before three frames, so the trace has one KeyEscape but three LateUpdate
    // entries.
    engine->service<Input>().InjectKeyDown(KeyCode::Escape);
    Frame(3);
    EXPECT_EQ(Exceptions("update failed on purpose"), 3);
    for (const auto& e : log.entries())
        if (e.type == LogType::Exception) {
            EXPECT_NE(e.stackTrace.find("stack traceback"), std::string::npos);
        }
    EXPECT_EQ(Trace(), "KeyEscape after a failed Update,LateUpdate,LateUpdate,LateUpdate");
}

// The three modules fail at different points: New raises, the module returns a string instead of a
// class, and the chunk does not exist.
TEST_F(LuaBehaviourTest, AClassThatCannotBeMadeLeavesTheHandlesEmpty) {
    for (const char* module : {"Failing", "NotAClass", "Absent"}) {
        auto o = engine->CreateObject(module);
        EXPECT_ANY_THROW(LuaBehaviour::AddLuaComponent(*o, module)) << module;
        auto comps = o->GetComponents<LuaBehaviour>();
        // The component stays on the object although the call threw. The check is an ASSERT
        // because the next line indexes the list.
        ASSERT_EQ(comps.size(), 1u);
        EXPECT_TRUE(comps[0]->cacheTable().empty()) << module;
    }
    // From a template: the engine's creation step fails and the engine logs why.
    Ref<SceneObject> refused = ResMgr::Instance().LoadTemplateSync("Model/Refused/Refused.obj")->Instantiate();
    EXPECT_EQ(Exceptions("New refused"), 1);
    EXPECT_TRUE(refused->GetComponent<LuaBehaviour>()->cacheTable().empty());
    // Frames, pause and destruction reach a component without an instance and must log nothing
    // more.
    Frame(2);
    engine->SetApplicationPause(true);
    engine->DestroyImmediate(*refused);
    // The total is still 1, so the three AddLuaComponent failures above went to their caller only
    // and were not logged too.
    EXPECT_EQ(Exceptions(""), 1);
}

// The component is freed during its own Update: nothing may touch it afterwards (ASan).
TEST_F(LuaBehaviourTest, AnUpdateThatDestroysItsOwnObject) {
    // The returned object is dropped on purpose, so this test holds no reference that would keep
    // it or its component alive.
    LuaBehaviour::Create("Model/Box/Box.obj", "SelfDispose");
    // With the key down, KeyEscape would be the next call after Update; its absence from the trace
    // shows that the dispatch stopped.
    engine->service<Input>().InjectKeyDown(KeyCode::Escape);
    Frame();
    // A further collection after the frame, once the Update call itself no longer keeps the
    // instance on the Lua stack.
    Run("collectgarbage()");
    Frame();
    EXPECT_EQ(Trace(), "disposed");
    EXPECT_EQ(Exceptions(""), 0);
}

}  // namespace
}  // namespace keel
