/*
 * Pins down how pooled elements come and go: ObjectPool works as a stack of shared elements with
 * optional callbacks, and SceneObjectPool clones a template and keeps idle clones inactive under a
 * root. The scene tests share the template and root built in SetUp, and ExpectPooled states the
 * condition of an idle clone. Handing out, returning, error logging and destroyed objects are then
 * checked against that condition and the pool's counters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Engine.h"
#include "platform/Error.h"
#include "pool/ObjectPool.h"
#include "pool/SceneObjectPool.h"
#include "support/TestSupport.h"

namespace keel {
namespace {

using test::EngineTest;

const char* const kDoubleRelease = "Internal error. Trying to destroy object that is already released to pool.";

struct Item {
    int id;
};

// Releasing elements the pool never handed out is allowed and raises countAll, so two releases
// give 2 inactive, 0 active. Each Get then moves one from inactive to active while countAll stays
// at 2.
TEST_F(EngineTest, ObjectPoolHandsOutTheLastReleasedAndCallsBackOnEachElement) {
    std::vector<std::string> calls;
    ObjectPool<Item> pool([&](const std::shared_ptr<Item>& i) { calls.push_back("get " + std::to_string(i->id)); },
                          [&](const std::shared_ptr<Item>& i) { calls.push_back("release " + std::to_string(i->id)); });
    auto a = std::make_shared<Item>(Item{1});
    auto b = std::make_shared<Item>(Item{2});
    pool.Release(a);
    pool.Release(b);
    EXPECT_EQ(pool.countInactive(), 2);
    EXPECT_EQ(pool.countActive(), 0);
    EXPECT_EQ(pool.countAll(), 2);

    EXPECT_EQ(pool.Get(), b);
    EXPECT_EQ(pool.countActive(), 1);
    EXPECT_EQ(pool.countInactive(), 1);
    EXPECT_EQ(pool.countAll(), 2);
    EXPECT_EQ(pool.Get(), a);
    EXPECT_EQ(calls, (std::vector<std::string>{"release 1", "release 2", "get 2", "get 1"}));

    // The pool creates nothing: an empty pool fails and calls nothing.
    EXPECT_THROW(pool.Get(), InvalidOperationError);
    // Still the four calls from before, so the failing Get did not reach the get callback.
    EXPECT_EQ(calls.size(), 4u);
    pool.Release(b);
    EXPECT_EQ(pool.countActive(), 1);
    EXPECT_EQ(pool.countAll(), 2);
    EXPECT_EQ(log.Count(LogType::Error, kDoubleRelease), 0);
}

// The check compares only with the top of the stack. With a, b on it, releasing a passes because b
// is on top; releasing a once more finds a on top and logs the error, yet still pushes. The stack
// is then a, b, a, a, which gives the count of 4 and the order a, a, b.
TEST_F(EngineTest, ObjectPoolReportsReleasingTheTopElementAgainAndKeepsItTwice) {
    ObjectPool<Item> pool(nullptr, nullptr);  // no callbacks
    auto a = std::make_shared<Item>(Item{1});
    auto b = std::make_shared<Item>(Item{2});
    pool.Release(a);
    pool.Release(b);
    pool.Release(a);  // not on top: fine
    EXPECT_EQ(log.Count(LogType::Error, kDoubleRelease), 0);
    pool.Release(a);
    EXPECT_EQ(log.Count(LogType::Error, kDoubleRelease), 1);
    EXPECT_EQ(pool.countInactive(), 4);
    EXPECT_EQ(pool.Get(), a);
    EXPECT_EQ(pool.Get(), a);
    EXPECT_EQ(pool.Get(), b);
}

class SceneObjectPoolTest : public EngineTest {
protected:
    // The template and the root both get a position, rotation and scale far from the defaults, so
    // a clone that kept the template's pose or merely inherited the root's would fail
    // ExpectPooled.
    void SetUp() override {
        EngineTest::SetUp();
        templ = engine->CreateObject("bullet");
        templ->transform().SetPosition({3, 4, 5});
        templ->transform().SetEulerAngles({0, 30, 0});
        templ->transform().SetLocalScale({2, 2, 2});
        engine->CreateObject("trail", &templ->transform());
        root = engine->CreateObject("pool_root");
        root->transform().SetPosition({10, 0, 0});
        root->transform().SetEulerAngles({0, 90, 0});
        root->transform().SetLocalScale({0.5f, 0.5f, 0.5f});
    }

    // Position and rotation are compared in world space and scale in local space: an idle clone
    // sits at the world origin although its root is at x = 10 and turned by 90 degrees. The
    // position has a tolerance because it passes through the root's rotation and scale.
    void ExpectPooled(const Ref<SceneObject>& o) {
        EXPECT_FALSE(o->activeSelf());
        EXPECT_EQ(o->transform().parent(), &root->transform());
        const Vector3 p = o->transform().position();
        EXPECT_NEAR(p.x, 0, 1e-5f);
        EXPECT_NEAR(p.y, 0, 1e-5f);
        EXPECT_NEAR(p.z, 0, 1e-5f);
        EXPECT_TRUE(o->transform().rotation().ApproxEqual(Quaternion::Identity()));
        EXPECT_EQ(o->transform().localScale(), Vector3::One());
    }

    Ref<SceneObject> templ, root;
};

TEST_F(SceneObjectPoolTest, HoldsItsInitialClonesAndHandsThemOutLastClonedFirst) {
    SceneObjectPool pool("bullets", templ, 3, &root->transform());
    ASSERT_EQ(root->transform().childCount(), 3);
    std::vector<Ref<SceneObject>> clones;
    for (int i = 0; i < 3; ++i) {
        clones.push_back(root->transform().GetChild(i)->sceneObject().self());
        SCOPED_TRACE(i);
        ExpectPooled(clones.back());
        EXPECT_EQ(clones.back()->name(), "bullet(Clone)");
        EXPECT_EQ(clones.back()->transform().childCount(), 1);  // cloned with its children
    }
    EXPECT_TRUE(templ->activeSelf());

    // Children were added in cloning order, so counting down from index 2 expects the last clone
    // first.
    for (int i = 2; i >= 0; --i) {
        auto o = pool.NextAvailableObject();
        EXPECT_EQ(o, clones[static_cast<std::size_t>(i)]);
        EXPECT_TRUE(o->activeInHierarchy());
        EXPECT_EQ(o->transform().parent(), &root->transform());
    }
    // With the three clones out, the pool makes another one. It also hangs under the root, hence 4
    // children, while poolSize keeps the initial 3.
    auto fourth = pool.NextAvailableObject();
    EXPECT_EQ(std::find(clones.begin(), clones.end(), fourth), clones.end());
    EXPECT_TRUE(fourth->activeSelf());
    EXPECT_EQ(fourth->transform().parent(), &root->transform());
    EXPECT_EQ(root->transform().childCount(), 4);
    EXPECT_EQ(pool.poolSize(), 3);
}

TEST_F(SceneObjectPoolTest, ReturnedObjectsAreResetUnderTheRootAndOnlyForTheirOwnPool) {
    SceneObjectPool pool("bullets", templ, 1, &root->transform());
    auto o = pool.NextAvailableObject();
    auto elsewhere = engine->CreateObject("elsewhere");
    o->transform().SetParent(&elsewhere->transform());
    o->transform().SetPosition({7, 8, 9});
    o->transform().SetEulerAngles({10, 20, 30});
    o->transform().SetLocalScale({3, 1, 2});

    // A wrong pool name logs an error and leaves the object as it was: active, under its other
    // parent, and not counted as idle.
    pool.ReturnObjectToPool("Bullets", o);  // names compare ordinally
    EXPECT_EQ(log.Count(LogType::Error, "Trying to add object to incorrect pool bullets "), 1);
    EXPECT_TRUE(o->activeSelf());
    EXPECT_EQ(o->transform().parent(), &elsewhere->transform());
    EXPECT_EQ(pool.idleCount(), 0);

    pool.ReturnObjectToPool("bullets", o);
    ExpectPooled(o);
    EXPECT_EQ(pool.NextAvailableObject(), o);

    // Null and an already destroyed object both throw, and idleCount stays 0 because neither gets
    // into the pool.
    EXPECT_THROW(pool.ReturnObjectToPool("bullets", nullptr), NullReferenceError);
    auto dead = engine->CreateObject("dead");
    engine->DestroyImmediate(*dead);
    EXPECT_THROW(pool.ReturnObjectToPool("bullets", dead), NullReferenceError);
    EXPECT_EQ(pool.idleCount(), 0);
}

// Both idle clones are children of the root and die with it, so the pool has to skip them and
// clone again from the template, which is not under the root.
TEST_F(SceneObjectPoolTest, ObjectsDestroyedWithTheRootAreNeverHandedOut) {
    SceneObjectPool pool("bullets", templ, 2, &root->transform());
    engine->DestroyImmediate(*root);
    auto o = pool.NextAvailableObject();
    EXPECT_TRUE(o->IsAlive());
    EXPECT_TRUE(o->activeSelf());
    EXPECT_EQ(o->transform().parent(), nullptr);  // a destroyed root counts as none
    pool.ReturnObjectToPool("bullets", o);
    EXPECT_FALSE(o->activeSelf());
    EXPECT_EQ(o->transform().parent(), nullptr);
}

// The template is needed at the moment of cloning. An initial size of 1 makes the constructor
// throw, whereas size 0 constructs and puts the error off until the first NextAvailableObject. A
// destroyed template counts as missing too.
TEST_F(SceneObjectPoolTest, AMissingTemplateIsAnArgumentErrorWhenACloneIsNeeded) {
    EXPECT_THROW(SceneObjectPool("none", nullptr, 1, nullptr), ArgumentError);
    SceneObjectPool empty("none", nullptr, 0, nullptr);
    EXPECT_THROW(empty.NextAvailableObject(), ArgumentError);
    engine->DestroyImmediate(*templ);
    SceneObjectPool gone("gone", templ, 0, nullptr);
    EXPECT_THROW(gone.NextAvailableObject(), ArgumentError);
}

}  // namespace
}  // namespace keel
