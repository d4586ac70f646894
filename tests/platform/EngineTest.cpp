#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "platform/Engine.h"
#include "platform/Error.h"
#include "support/TestSupport.h"

namespace keel {
namespace {

using test::EngineTest;

// Records every callback into a shared journal.
class Recorder : public Component {
    KEEL_COMPONENT(Recorder, Component)
public:
    static std::vector<std::string>* journal;
    std::string tag = "r";

    static void DefineMethods(ComponentKind& k) {
        k.methods0["Ping"] = [](Component& c) { static_cast<Recorder&>(c).Note("Ping"); };
        k.methods1["Say"] = [](Component& c, const std::string& s) { static_cast<Recorder&>(c).Note("Say:" + s); };
    }
    void Note(const std::string& what) {
        if (journal) journal->push_back(tag + "." + what);
    }
    void Awake() override { Note("Awake"); }
    void OnEnable() override { Note("OnEnable"); }
    void Start() override { Note("Start"); }
    void Update() override { Note("Update"); }
    void LateUpdate() override { Note("LateUpdate"); }
    void FixedUpdate() override { Note("FixedUpdate"); }
    void OnDisable() override { Note("OnDisable"); }
    void OnDestroy() override { Note("OnDestroy"); }
    void OnApplicationFocus(bool f) override { Note(f ? "Focus:true" : "Focus:false"); }
    void OnApplicationPause(bool p) override { Note(p ? "Pause:true" : "Pause:false"); }
};
std::vector<std::string>* Recorder::journal = nullptr;
KEEL_REGISTER_COMPONENT(Recorder)

class EngineLoop : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        Recorder::journal = &journal;
    }
    void TearDown() override {
        EngineTest::TearDown();
        Recorder::journal = nullptr;
    }
    std::vector<std::string> journal;
};

Task<void> Steps(std::vector<std::string>* j) {
    j->push_back("task.begin");
    co_await NextFrame();
    j->push_back("task.frame");
    co_await EndOfFrame();
    j->push_back("task.eof");
}

TEST_F(EngineLoop, FrameRunsPhasesInOrder) {
    auto o = engine->CreateObject("a");
    auto r = o->AddComponent<Recorder>();
    EXPECT_EQ(journal, (std::vector<std::string>{"r.Awake", "r.OnEnable"}));
    journal.clear();
    r->StartTask(Steps(&journal));  // runs at once until its first wait
    r->Invoke("Ping", 0);           // never inside the caller
    EXPECT_EQ(journal, (std::vector<std::string>{"task.begin"}));
    journal.clear();
    engine->Tick(0.02f);
    EXPECT_EQ(journal, (std::vector<std::string>{"r.Start", "r.FixedUpdate", "r.Update", "r.Ping", "task.frame",
                                                 "r.LateUpdate", "task.eof"}));
}

TEST_F(EngineLoop, DeferredDestructionAtEndOfFrameAndOnlyOnce) {
    auto o = engine->CreateObject("a");
    auto child = engine->CreateObject("child", &o->transform());
    auto r = o->AddComponent<Recorder>();
    auto rc = child->AddComponent<Recorder>();
    rc->tag = "c";
    Tick();
    journal.clear();
    engine->Destroy(o);
    engine->Destroy(o);  // a second request is ignored
    EXPECT_TRUE(o->IsAlive());
    Tick();
    EXPECT_FALSE(o->IsAlive());
    EXPECT_FALSE(child->IsAlive());
    EXPECT_FALSE(r->IsAlive());
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "r.OnDestroy"), 1);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "c.OnDestroy"), 1);
    // Still updated in the frame of the request, since destruction waits for its end.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "r.Update"), 1);
    EXPECT_EQ(engine->Find("a"), nullptr);
    EXPECT_EQ(engine->FindById(o->GetInstanceID()), nullptr);
}

TEST_F(EngineLoop, ImmediateDestructionBeforeTheFirstFrameLeavesNothingToStart) {
    // Nothing else holds these objects, so their memory goes with them (checked under ASan).
    engine->CreateObject("kept")->AddComponent<Recorder>();
    for (int i = 0; i < 3; ++i) {
        auto o = engine->CreateObject("gone");
        engine->CreateObject("child", &o->transform());
        engine->DestroyImmediate(*o);
    }
    Tick();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "r.Start"), 1);
    EXPECT_EQ(engine->objectCount(), 1u);
}

TEST_F(EngineLoop, ActivationDrivesEnableDisableAndAwakeWaitsForActive) {
    auto parent = engine->CreateObject("p");
    auto kid = engine->CreateObject("k", &parent->transform());
    parent->SetActive(false);
    EXPECT_TRUE(kid->activeSelf());
    EXPECT_FALSE(kid->activeInHierarchy());
    auto r = kid->AddComponent<Recorder>();
    EXPECT_TRUE(journal.empty());  // inactive: Awake waits
    Tick();
    EXPECT_TRUE(journal.empty());
    parent->SetActive(true);
    EXPECT_EQ(journal, (std::vector<std::string>{"r.Awake", "r.OnEnable"}));
    journal.clear();
    Tick();
    EXPECT_EQ(journal.front(), "r.Start");
    journal.clear();
    kid->SetActive(false);
    EXPECT_EQ(journal, (std::vector<std::string>{"r.OnDisable"}));
    journal.clear();
    Tick();
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(engine->Find("k"), nullptr);  // only active objects are found
}

TEST_F(EngineLoop, FocusAndPauseReachEnabledComponents) {
    auto o = engine->CreateObject("a");
    o->AddComponent<Recorder>();
    journal.clear();
    engine->SetApplicationFocus(false);
    engine->SetApplicationPause(true);
    EXPECT_EQ(journal, (std::vector<std::string>{"r.Focus:false", "r.Pause:true"}));
}

TEST_F(EngineLoop, ClocksScaleGameTimeButNotRealTime) {
    engine->SetTimeScale(0.5f);
    Tick(4, 0.25f);
    EXPECT_DOUBLE_EQ(engine->time(), 0.5);
    EXPECT_DOUBLE_EQ(engine->realtimeSinceStartup(), 1.0);
    EXPECT_FLOAT_EQ(engine->deltaTime(), 0.125f);
    EXPECT_FLOAT_EQ(engine->unscaledDeltaTime(), 0.25f);
    EXPECT_EQ(engine->frameCount(), 4u);
}

TEST_F(EngineLoop, FixedStepsFollowGameTime) {
    auto o = engine->CreateObject("a");
    o->AddComponent<Recorder>();
    Tick(1, 0.1f);  // five fixed steps of 0.02
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "r.FixedUpdate"), 5);
}

TEST_F(EngineLoop, InvokeWithDelayRunsWhenDue) {
    auto o = engine->CreateObject("a");
    auto r = o->AddComponent<Recorder>();
    Tick();
    journal.clear();
    r->Invoke("Ping", 0.5f);
    Tick(14, 1.0f / 30);  // 0.4667 s
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "r.Ping"), 0);
    Tick(1, 1.0f / 30);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "r.Ping"), 1);
    r->Invoke("Missing", 0);
    Tick();
    EXPECT_TRUE(log.Contains("Trying to Invoke method: Recorder.Missing couldn't be called."));
}

TEST_F(EngineLoop, MessagesAndKindsByName) {
    auto o = engine->CreateObject("a");
    auto c = o->AddComponent("Recorder");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(o->GetComponent("Recorder"), c);
    EXPECT_EQ(o->GetComponent("Component"), o->GetComponent("Transform"));  // base kind matches
    EXPECT_TRUE(o->SendMessage("Say", "hi"));
    EXPECT_FALSE(o->SendMessage("Nope", "hi"));
    EXPECT_NE(std::find(journal.begin(), journal.end(), "r.Say:hi"), journal.end());
    EXPECT_THROW(o->AddComponent("NoSuchKind"), ArgumentError);
}

TEST_F(EngineLoop, ErrorInCallbackIsLoggedAndFrameGoesOn) {
    struct Thrower : Component {
        KEEL_COMPONENT(Thrower, Component)
    public:
        int updates = 0;
        void Update() override {
            ++updates;
            throw ArgumentError("boom");
        }
    };
    auto o = engine->CreateObject("a");
    auto t = o->AddComponent<Thrower>();
    o->AddComponent<Recorder>();
    Tick(2);
    EXPECT_EQ(t->updates, 2);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "r.LateUpdate"), 2);
    EXPECT_TRUE(log.Contains("boom"));
}

TEST_F(EngineLoop, SceneChangeKeepsSurvivingRoots) {
    auto keep = engine->CreateObject("keep");
    keep->MarkSurviveSceneChanges();
    auto gone = engine->CreateObject("gone");
    engine->ChangeScene();
    EXPECT_TRUE(keep->IsAlive());
    EXPECT_FALSE(gone->IsAlive());
}

TEST_F(EngineLoop, FindByNameAndPath) {
    auto a = engine->CreateObject("a");
    auto b = engine->CreateObject("b", &a->transform());
    auto c = engine->CreateObject("c", &b->transform());
    EXPECT_EQ(engine->Find("c"), c);
    EXPECT_EQ(engine->Find("a/b/c"), c);
    EXPECT_EQ(engine->Find("/a/b"), b);
    EXPECT_EQ(engine->Find("b/c"), nullptr);  // paths start at a root
    EXPECT_EQ(a->transform().Find("b/c"), &c->transform());
}

TEST_F(EngineLoop, InstantiateClonesTreeAndAwakesAfterBuild) {
    auto src = engine->CreateObject("src");
    auto kid = engine->CreateObject("kid", &src->transform());
    kid->transform().SetLocalPosition({1, 2, 3});
    src->AddComponent<Recorder>();
    kid->SetActive(false);
    journal.clear();
    auto clone = engine->Instantiate(*src);
    EXPECT_EQ(clone->name(), "src(Clone)");
    ASSERT_EQ(clone->transform().childCount(), 1);
    auto& ck = clone->transform().GetChild(0)->sceneObject();
    EXPECT_EQ(ck.name(), "kid");
    EXPECT_FALSE(ck.activeSelf());
    EXPECT_EQ(ck.transform().localPosition(), (Vector3{1, 2, 3}));
    EXPECT_NE(clone->GetComponent<Recorder>(), nullptr);
    EXPECT_EQ(journal, (std::vector<std::string>{"r.Awake", "r.OnEnable"}));
}

// A callback may destroy, at once, a component that waits behind it to be started or woken; the
// engine must skip it rather than call a freed one (checked under ASan).
class Destroyer : public Component {
    KEEL_COMPONENT(Destroyer, Component)
public:
    static std::vector<std::string>* journal;
    WeakRef<SceneObject> victim;
    bool inAwake = false;
    void Awake() override {
        if (inAwake) Strike("Awake");
    }
    void Start() override {
        if (!inAwake) Strike("Start");
    }
    void Strike(const char* when) {
        if (journal) journal->push_back(std::string("destroy in ") + when);
        if (auto v = victim.lock()) engine().DestroyImmediate(*v);
    }
};
std::vector<std::string>* Destroyer::journal = nullptr;

TEST_F(EngineLoop, ACallbackDestroysAComponentWaitingBehindIt) {
    Destroyer::journal = &journal;
    for (bool inAwake : {false, true}) {
        SCOPED_TRACE(inAwake ? "Awake" : "Start");
        journal.clear();
        Ref<SceneObject> first, victim;
        {
            // In one batch both wait to be woken; otherwise both wait for their first frame.
            std::optional<Engine::AwakeBatch> batch;
            if (inAwake) batch.emplace(*engine);
            first = engine->CreateObject("first");
            victim = engine->CreateObject("victim");
            auto d = first->AddComponent<Destroyer>();
            d->inAwake = inAwake;
            d->victim = victim;
            victim->AddComponent<Recorder>()->tag = "v";
            victim.reset();  // nothing but the engine holds it
        }
        Tick();
        EXPECT_EQ(std::count(journal.begin(), journal.end(), std::string("destroy in ") + (inAwake ? "Awake" : "Start")), 1);
        // Woken at once when no batch holds it back, but never started, updated or (in a batch)
        // woken after its destruction.
        for (const char* never : {"v.Start", "v.Update", "v.LateUpdate"})
            EXPECT_EQ(std::count(journal.begin(), journal.end(), never), 0) << never;
        if (inAwake) {
            EXPECT_EQ(std::count(journal.begin(), journal.end(), "v.Awake"), 0);
        }
        EXPECT_EQ(engine->Find("victim"), nullptr);
        engine->DestroyImmediate(*first);
    }
    Destroyer::journal = nullptr;
}

// A callback of an activation walk may destroy, at once, what the walk visits next: its own
// object, a sibling, the root the walk started from, a component waiting behind it. The walk
// must neither call nor touch a freed one (checked under ASan), and what it kept alive for the
// walk is freed once the walk is over.
class Wrecker : public Component {
    KEEL_COMPONENT(Wrecker, Component)
public:
    WeakRef<Object> victim;
    void OnDisable() override {
        if (auto v = victim.lock()) engine().DestroyImmediate(*v);
    }
};

TEST_F(EngineLoop, AnActivationWalkSurvivesItsCallbacksDestroyingWhatComesNext) {
    enum class Victim { OwnObject, NextSibling, Root, ComponentBehind };
    for (Victim which : {Victim::OwnObject, Victim::NextSibling, Victim::Root, Victim::ComponentBehind}) {
        for (bool reparent : {false, true}) {
            SCOPED_TRACE(testing::Message() << "victim " << static_cast<int>(which) << (reparent ? ", re-parented" : ""));
            journal.clear();
            Ref<SceneObject> root = engine->CreateObject("root");
            Ref<SceneObject> a = engine->CreateObject("a", &root->transform());
            Ref<SceneObject> b = engine->CreateObject("b", &root->transform());
            auto wrecker = a->AddComponent<Wrecker>();
            auto behind = a->AddComponent<Recorder>();
            behind->tag = "behind";
            b->AddComponent<Recorder>()->tag = "b";
            Ref<SceneObject> off = engine->CreateObject("off");
            off->SetActive(false);
            WeakRef<Object> victim;
            switch (which) {
                case Victim::OwnObject: victim = a; break;
                case Victim::NextSibling: victim = b; break;
                case Victim::Root: victim = root; break;
                case Victim::ComponentBehind: victim = behind; break;
            }
            wrecker->victim = victim;
            Tick();  // started: the engine's start list lets them go
            WeakRef<Object> keptA = a, keptB = b, keptRoot = root;
            // Nothing but the engine holds the tree now.
            wrecker.reset();
            behind.reset();
            a.reset();
            b.reset();
            Ref<SceneObject> start = root;
            root.reset();
            if (reparent)
                start->transform().SetParent(&off->transform(), false);
            else
                start->SetActive(false);
            if (const Ref<Object> gone = victim.lock()) {
                EXPECT_FALSE(gone->IsAlive());
            }
            // Each disable ran at most once, and nothing of the destroyed part stays allocated
            // once the walk is over.
            for (const char* once : {"behind.OnDisable", "b.OnDisable"})
                EXPECT_LE(std::count(journal.begin(), journal.end(), once), 1) << once;
            if (which == Victim::Root) start.reset();
            EXPECT_TRUE(victim.expired());
            if (which == Victim::Root) {
                EXPECT_TRUE(keptA.expired());
                EXPECT_TRUE(keptB.expired());
            }
            if (auto r = keptRoot.lock()) engine->DestroyImmediate(*r);
            engine->DestroyImmediate(*off);
        }
    }
}


// The frame passes call each ticking component's own override of a callback, on that component:
// an override from a class below the kind's, a component that is not its class's first base,
// and one whose callbacks change after it started. Disabling, deactivating and re-enabling
// switch the calls off and on again.
class Caller : public Component {
    KEEL_COMPONENT(Caller, Component)
public:
    static std::vector<std::string>* journal;
    std::string tag;
    void Note(const char* what) { journal->push_back(tag + "." + what); }
    void Update() override { Note("Update"); }
    void LateUpdate() override { Note("LateUpdate"); }
};
std::vector<std::string>* Caller::journal = nullptr;

class HeirCaller : public Caller {
    KEEL_COMPONENT(HeirCaller, Caller)
public:
    void Update() override { Note("HeirUpdate"); }
};

// No kind of its own: the engine knows it as a HeirCaller.
class UnlistedCaller : public HeirCaller {
public:
    void LateUpdate() override { Note("UnlistedLateUpdate"); }
};

struct Ballast {
    virtual ~Ballast() = default;
    std::string weight = "ballast";
};
class SecondBaseCaller : public Ballast, public Component {
    KEEL_COMPONENT(SecondBaseCaller, Component)
public:
    std::string tag = "second";
    void Update() override { Caller::journal->push_back(tag + "." + weight + ".Update"); }
};

class SwitchedCaller : public Component {
    KEEL_COMPONENT(SwitchedCaller, Component)
public:
    unsigned want = 0;
    unsigned callbacks() const override { return want; }
    void Want(unsigned w) {
        want = w;
        RefreshCallbacks();
    }
    void Update() override { Caller::journal->push_back("switched.Update"); }
};

TEST_F(EngineLoop, FramePassesCallEachComponentsOwnOverrideWhileItTicks) {
    Caller::journal = &journal;
    auto o = engine->CreateObject("o");
    auto plain = o->AddComponent<Caller>();
    plain->tag = "plain";
    auto heir = o->AddComponent<HeirCaller>();
    heir->tag = "heir";
    auto unlisted = o->AddComponent<UnlistedCaller>();
    unlisted->tag = "unlisted";
    auto other = engine->CreateObject("other");
    other->AddComponent<SecondBaseCaller>();
    auto switched = other->AddComponent<SwitchedCaller>();
    const std::vector<std::string> all = {"plain.Update",      "heir.HeirUpdate",  "unlisted.HeirUpdate",
                                          "second.ballast.Update", "plain.LateUpdate", "heir.LateUpdate",
                                          "unlisted.UnlistedLateUpdate"};
    Tick();
    EXPECT_EQ(journal, all);

    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> frame;
    };
    const std::vector<Step> steps = {
        {"heir disabled", [&] { heir->SetEnabled(false); },
         {"plain.Update", "unlisted.HeirUpdate", "second.ballast.Update", "plain.LateUpdate",
          "unlisted.UnlistedLateUpdate"}},
        {"heir enabled again", [&] { heir->SetEnabled(true); }, all},
        {"other deactivated", [&] { other->SetActive(false); },
         {"plain.Update", "heir.HeirUpdate", "unlisted.HeirUpdate", "plain.LateUpdate", "heir.LateUpdate",
          "unlisted.UnlistedLateUpdate"}},
        {"other active again", [&] { other->SetActive(true); }, all},
        {"switched takes Update", [&] { switched->Want(Component::kUpdate); },
         {"plain.Update", "heir.HeirUpdate", "unlisted.HeirUpdate", "second.ballast.Update", "switched.Update",
          "plain.LateUpdate", "heir.LateUpdate", "unlisted.UnlistedLateUpdate"}},
        {"switched gives it up, plain destroyed", [&] {
             switched->Want(0);
             engine->DestroyImmediate(*plain);
         },
         {"heir.HeirUpdate", "unlisted.HeirUpdate", "second.ballast.Update", "heir.LateUpdate",
          "unlisted.UnlistedLateUpdate"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        journal.clear();
        Tick();
        EXPECT_EQ(journal, step.frame);
    }
    Caller::journal = nullptr;
}


// Services: one per type and engine, found again after others were created, and gone for good
// while the engine takes them down (a service's destructor may still look others up).
struct Counter final : EngineService {
    explicit Counter(Engine&) {}
    int n = 0;
};
struct Witness final : EngineService {
    explicit Witness(Engine& e) : engine(e) {}
    ~Witness() override {
        if (seen) *seen = engine.findService<Counter>() != nullptr;
    }
    Engine& engine;
    std::optional<bool>* seen = nullptr;
};

TEST(EngineServices, OnePerTypeAndEngineAndNoneFoundOnceTakenDown) {
    std::optional<bool> counterSeenLast, counterSeenFirst;
    {
        Engine outer;
        EXPECT_EQ(outer.findService<Counter>(), nullptr);
        outer.service<Counter>().n = 1;
        outer.service<Witness>().seen = &counterSeenLast;
        EXPECT_EQ(&outer.service<Counter>(), outer.findService<Counter>());
        {
            Engine inner;
            EXPECT_EQ(inner.findService<Counter>(), nullptr);
            inner.service<Counter>().n = 2;
            EXPECT_EQ(inner.service<Counter>().n, 2);
            EXPECT_EQ(outer.service<Counter>().n, 1);
        }
        // A new engine in the same place starts with no services.
        Engine next;
        EXPECT_EQ(next.findService<Counter>(), nullptr);
        EXPECT_EQ(next.service<Counter>().n, 0);
        EXPECT_EQ(outer.service<Counter>().n, 1);
    }
    // Taken down newest first: the counter, created before the witness, is still there.
    EXPECT_EQ(counterSeenLast, true);
    {
        Engine e;
        e.service<Witness>().seen = &counterSeenFirst;
        e.service<Counter>();
    }
    EXPECT_EQ(counterSeenFirst, false);
}

}  // namespace
}  // namespace keel
