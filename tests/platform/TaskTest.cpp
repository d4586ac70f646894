/*
 * Runs coroutine tasks owned by a component and checks when they start, wait, end, fail or stop.
 * StartTask runs a body at once up to its first wait, and later steps happen inside Tick, which
 * pumps frames. The coroutines report through pointers to locals of the test, so those locals must
 * outlive the task, and the returned handle gives the result, the error or the stopped state.
 */
#include <gtest/gtest.h>

#include "platform/Engine.h"
#include "platform/Error.h"
#include "support/TestSupport.h"

namespace keel {
namespace {

using test::EngineTest;

class Host : public Component {
    KEEL_COMPONENT(Host, Component)
};

class Tasks : public EngineTest {
protected:
    Ref<Host> host() {
        // Created on first use and then reused, so tasks started in one test share an owner and
        // StopAllTasks reaches them together.
        if (!host_) host_ = engine->CreateObject("host")->AddComponent<Host>();
        return host_;
    }
    Ref<Host> host_;
};

Task<int> Child(std::vector<std::string>* j, int v) {
    j->push_back("child.begin");
    co_await NextFrame();
    j->push_back("child.end");
    co_return v * 2;
}

Task<int> Parent(std::vector<std::string>* j) {
    j->push_back("parent.begin");
    // The child starts inside this await without waiting for a frame, and its co_return value
    // becomes the value of the expression: 21 * 2 = 42.
    int r = co_await Child(j, 21);
    j->push_back("parent.got." + std::to_string(r));
    co_return r + 1;
}

TEST_F(Tasks, AwaitingAnotherTaskResumesWhenItEnds) {
    std::vector<std::string> j;
    auto h = host()->StartTask(Parent(&j));
    EXPECT_EQ(j, (std::vector<std::string>{"parent.begin", "child.begin"}));
    // One frame is enough: the child ends and the parent runs on to its own end in the same Tick.
    Tick();
    EXPECT_EQ(j.back(), "parent.got.42");
    ASSERT_TRUE(h.IsDone());
    EXPECT_EQ(*h.Result<int>(), 43);
}

Task<void> Forever(int* counter, bool* destroyed) {
    // Lives in the coroutine frame. The loop below never ends, so this destructor can only run
    // when the frame itself is destroyed.
    struct Guard {
        bool* d;
        ~Guard() { *d = true; }
    } g{destroyed};
    for (;;) {
        ++*counter;
        co_await NextFrame();
    }
}

TEST_F(Tasks, StoppedTaskNeverRunsAgainAndFrameIsDestroyed) {
    int n = 0;
    bool destroyed = false;
    auto h = host()->StartTask(Forever(&n, &destroyed));
    Tick(3);
    // One pass at the start plus one for each of the three frames.
    EXPECT_EQ(n, 4);
    bool called = false;
    h.OnDone([&] { called = true; });
    h.Stop();
    // Checked before another Tick, so stopping a suspended task must destroy its frame at once.
    EXPECT_TRUE(destroyed);
    Tick(3);
    EXPECT_EQ(n, 4);
    EXPECT_TRUE(h.WasStopped());
    EXPECT_FALSE(called);  // a stopped task never calls back
}

TEST_F(Tasks, StopAllAndDestroyedComponentStopTasks) {
    int a = 0, b = 0;
    bool da = false, db = false;
    host()->StartTask(Forever(&a, &da));
    host()->StartTask(Forever(&b, &db));
    EXPECT_EQ(host()->RunningTaskCount(), 2u);
    host()->StopAllTasks();
    EXPECT_TRUE(da && db);

    auto other = engine->CreateObject("o")->AddComponent<Host>();
    int c = 0;
    bool dc = false;
    other->StartTask(Forever(&c, &dc));
    engine->Destroy(other->sceneObjectRef());
    Tick();
    EXPECT_TRUE(dc);
    Tick(2);
    EXPECT_EQ(c, 2);  // the frame of the destroy request still ran it once
}

Task<void> Waits(Engine* e, std::vector<double>* at) {
    co_await Seconds(1.0);
    at->push_back(e->time());
    co_await RealSeconds(1.0);
    at->push_back(e->realtimeSinceStartup());
}

TEST_F(Tasks, SecondsUseGameTimeAndRealSecondsRealTime) {
    std::vector<double> at;
    engine->SetTimeScale(0.5f);
    host()->StartTask(Waits(engine.get(), &at));
    // Each Tick adds 0.25 real and 0.125 game seconds, so 8 of them reach 1.0 game and 2.0 real.
    // The real wait then needs 4 more and ends at 3.0, when game time is only 1.5.
    Tick(8, 0.25f);  // game time 1.0 at frame 8
    ASSERT_EQ(at.size(), 1u);
    EXPECT_DOUBLE_EQ(at[0], 1.0);
    Tick(4, 0.25f);
    ASSERT_EQ(at.size(), 2u);
    EXPECT_DOUBLE_EQ(at[1], 3.0);
}

class Req : public AsyncRequest {};

// Taken by value so that the coroutine frame shares ownership of the request while it waits.
Task<std::string> AwaitRequest(std::shared_ptr<Req> r) {
    co_await WaitFor(r);
    co_return "done";
}

TEST_F(Tasks, WaitForRequestAndErrorsEndTheTask) {
    auto r = std::make_shared<Req>();
    auto h = host()->StartTask(AwaitRequest(r));
    Tick(2);
    EXPECT_FALSE(h.IsDone());
    r->Complete();
    Tick();
    ASSERT_TRUE(h.IsDone());
    EXPECT_EQ(*h.Result<std::string>(), "done");

    auto failing = []() -> Task<int> {
        co_await NextFrame();
        throw ArgumentError("bad step");
    };
    auto f = host()->StartTask(failing());
    Tick();
    // The exception does not leave Tick: it ends the task, and its message is kept in the handle
    // and logged.
    EXPECT_TRUE(f.Failed());
    EXPECT_EQ(f.ErrorMessage(), "bad step");
    EXPECT_TRUE(log.Contains("bad step"));
}

Task<int> Yielder() {
    // Suspends until the next frame like a wait. The later co_return gives the result that the
    // test reads.
    co_yield 7;
    co_return 8;
}

TEST_F(Tasks, YieldSetsResultAndWaitsAFrame) {
    auto h = host()->StartTask(Yielder());
    EXPECT_FALSE(h.IsDone());
    Tick();
    EXPECT_EQ(*h.Result<int>(), 8);
}

TEST_F(Tasks, StopFromInsideTheTaskTakesEffectAfterItSuspends) {
    TaskHandle self;
    int after = 0;
    // The pointers are parameters, not captures, because parameters are copied into the coroutine
    // frame while captures stay in the lambda object.
    auto body = [](TaskHandle* s, int* a) -> Task<void> {
        // This wait lets StartTask return and self be assigned before the body calls Stop through
        // it.
        co_await NextFrame();
        s->Stop();
        ++*a;  // still runs to the next wait
        co_await NextFrame();
        ++*a;
    };
    self = host()->StartTask(body(&self, &after));
    Tick(3);
    EXPECT_EQ(after, 1);
    EXPECT_TRUE(self.WasStopped());
}

}  // namespace
}  // namespace keel
