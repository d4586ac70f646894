/*
 * Checks which object a request gets, when a recycled one becomes reusable, when it is destroyed,
 * and what is logged for ids that are unknown or whose object is gone. The tests work on the one
 * manager instance, and game time moves only through RunTo and Tick, in quarter-second frames that
 * the driver component passes on. A recycled object idles at its stamp, the recycle time plus the
 * delay, and eight seconds later is due for destruction at the next check, which comes every three
 * seconds. Expected times and counts follow from that arithmetic, so another frame length or delay
 * shifts them. The last tests destroy objects from callbacks that run inside the manager's own
 * calls.
 */
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ObjectManagerFixture.h"
#include "platform/Error.h"
#include "platform/physics/Collider.h"

namespace keel::test {
namespace {

// Compared with the logged text as a whole, so these must stay identical to the manager's
// messages.
const char* const kGone = "该对象已经不存在GetObjById";
const char* const kDestroyed = "对象已被销毁";
// World position that a recycle with no delay moves an object to, whatever its parent.
const Vector3 kParked{10000, 10000, 10000};

// Compares by distance, since positions worked out through a moved or scaled parent can carry
// rounding.
bool Near(Vector3 a, Vector3 b) { return (a - b).Magnitude() < 1e-3f; }

TEST_F(ObjectManagerTest, ImmediateRecycleIsReusedNewestFirstWhereItWasParked) {
    const int a = mgr().CreateOrGetObj(kCoin);
    const int b = mgr().CreateOrGetObj(kCoin);
    ASSERT_NE(a, b);
    // The manager's id is the engine's instance id, which is why Obj can look objects up in the
    // engine without asking the manager.
    EXPECT_EQ(a, Obj(a)->GetInstanceID());
    EXPECT_EQ(Obj(a)->name(), "Coin(Clone)");
    EXPECT_EQ(mgr().objectCount(), 2u);

    // Two ways to the same end: with the last argument true, RecycleObj puts the object under the
    // pool root just as RecycleObjWithOutParent does.
    mgr().RecycleObj(a, 0, true);
    mgr().RecycleObjWithOutParent(b, 0);
    for (int id : {a, b}) {
        EXPECT_FALSE(Obj(id)->activeSelf());
        EXPECT_EQ(Obj(id)->transform().parent(), &mgr().objectPool()->transform());
        EXPECT_TRUE(Near(Obj(id)->transform().position(), kParked));
    }
    EXPECT_EQ(mgr().idleCount(kCoin), 2u);
    EXPECT_EQ(mgr().objectPool()->name(), "ObjectPool");

    // Same frame: the newest comes back first, active, still parked; another name makes its own.
    EXPECT_EQ(mgr().CreateOrGetObj(kCoin), b);
    EXPECT_TRUE(Obj(b)->activeSelf());
    EXPECT_TRUE(Near(Obj(b)->transform().position(), kParked));
    // The coin a is idle at this point and must not be handed out for a gem; the next line shows
    // it is still there for a coin.
    EXPECT_NE(mgr().CreateOrGetObj(kGem), a);
    EXPECT_EQ(mgr().CreateOrGetObj(kCoin), a);
    // Both idle coins are out again, so this request has to make a third object.
    const int c = mgr().CreateOrGetObj(kCoin);
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);

    // Without isWithOutParent the object stays under its parent, parked in world space.
    auto holder = engine->CreateObject("holder");
    // Off the origin on purpose: parked in world space the object ends at x = 10000, while the
    // same value written as a local position would give 10005.
    holder->transform().SetPosition({5, 0, 0});
    mgr().SetParent(c, &holder->transform());
    mgr().RecycleObj(c, 0, false);
    EXPECT_EQ(Obj(c)->transform().parent(), &holder->transform());
    EXPECT_TRUE(Near(Obj(c)->transform().position(), kParked));
    EXPECT_TRUE(log.messages(LogType::Error).empty());
}

TEST_F(ObjectManagerTest, DelayedRecycleWaitsItsSecondsThenIdlesAndIsDestroyedEightSecondsLater) {
    const int a = mgr().CreateOrGetObj(kCoin);
    mgr().SetPos(a, 1, 2, 3);
    mgr().RecycleObj(a, 5, false);  // at time stamp 0: idle at 5, destroyed at the first check from 13
    // A delayed recycle deactivates at once, but the move and the return to the idle objects are
    // held back.
    EXPECT_FALSE(Obj(a)->activeSelf());
    EXPECT_TRUE(Near(Obj(a)->transform().position(), {1, 2, 3}));  // stays where it is
    EXPECT_EQ(mgr().idleCount(kCoin), 0u);

    RunTo(2);
    const int other = mgr().CreateOrGetObj(kCoin);  // not reusable yet
    EXPECT_NE(other, a);
    // The last frame before the stamp: 4.75 s is frame 19 and 5 s is frame 20, so the two checks
    // pin the change to a single frame.
    RunTo(4.75);
    EXPECT_EQ(mgr().idleCount(kCoin), 0u);
    RunTo(5);
    EXPECT_EQ(mgr().idleCount(kCoin), 1u);
    EXPECT_FALSE(Obj(a)->activeSelf());

    // Checks run at 3, 6, 9, 12 and 15 s: the one at 12 is too early for stamp 13.
    RunTo(12);
    ASSERT_NE(Obj(a), nullptr);
    // Stamp 13 (5 + 8) has passed, but no check falls between 12 and 15, so the object is still
    // there one frame before 15.
    RunTo(14.75);
    ASSERT_NE(Obj(a), nullptr);
    RunTo(15);
    EXPECT_EQ(Obj(a), nullptr);
    EXPECT_EQ(mgr().idleCount(kCoin), 0u);
    EXPECT_EQ(mgr().objectCount(), 1u);  // `other` is still in use
    ASSERT_NE(Obj(other), nullptr);
}

TEST_F(ObjectManagerTest, OneDueStampPerFrameAndAnEarlierOneRegisteredLaterWaits) {
    const int a = mgr().CreateOrGetObj(kCoin);
    const int b = mgr().CreateOrGetObj(kGem);
    mgr().RecycleObj(a, 5, true);  // stamp 5 is handled next
    mgr().RecycleObj(b, 1, true);  // stamp 1 waits behind it
    RunTo(4.75);
    EXPECT_EQ(mgr().idleCount(kGem), 0u);
    RunTo(5);
    EXPECT_EQ(mgr().idleCount(kCoin), 1u);
    EXPECT_EQ(mgr().idleCount(kGem), 0u);
    // At 5 s both stamps are due but the frame handles only stamp 5; this one, at 5.25 s, gets to
    // stamp 1, more than four seconds after its time.
    engine->Tick(kDt);
    EXPECT_EQ(mgr().idleCount(kGem), 1u);
    EXPECT_EQ(mgr().CreateOrGetObj(kGem), b);
}

TEST_F(ObjectManagerTest, RecyclesOfOneSecondAreDestroyedEightyPerCheckNewestFirst) {
    std::vector<int> ids;
    for (int i = 0; i < 200; ++i) ids.push_back(mgr().CreateOrGetObj(kCoin));
    // Recycled in creation order, so the last ids are the newest; the index check at 9 s depends
    // on this.
    for (int id : ids) mgr().RecycleObj(id, 0, true);
    ASSERT_EQ(mgr().idleCount(kCoin), 200u);

    // Counts through the engine, not the manager, so that the manager's own counts can be compared
    // with what really exists.
    auto alive = [&] {
        std::size_t n = 0;
        for (int id : ids) n += Obj(id) != nullptr;
        return n;
    };
    RunTo(8.75);  // stamp 8 is due, but the next check is at 9
    EXPECT_EQ(alive(), 200u);
    // All 200 share stamp 8. The checks at 9 and 12 take 80 each, 200 to 120 to 40, and the one at
    // 15 takes the remaining 40; the row at 11.75 shows that nothing goes between checks.
    const std::vector<std::pair<double, std::size_t>> expected{{9, 120}, {11.75, 120}, {12, 40}, {15, 0}};
    for (const auto& [t, left] : expected) {
        RunTo(t);
        EXPECT_EQ(alive(), left) << "at " << t << " s";
        EXPECT_EQ(mgr().objectCount(), left) << "at " << t << " s";
        EXPECT_EQ(mgr().idleCount(kCoin), left) << "at " << t << " s";
        // Exact comparison works because t is the literal from the table, not a measured time.
        if (t == 9) {
            // The first check took the 80 recycled last; the rest are still reused newest first.
            for (int i = 0; i < 200; ++i) EXPECT_EQ(Obj(ids[i]) != nullptr, i < 120) << i;
        }
    }
}

TEST_F(ObjectManagerTest, RecyclingTwiceIdlesOnceWithTwoDestroyEntries) {
    std::vector<int> ids;
    // Exactly as many as one check destroys, so the single extra entry added below is enough to
    // leave an object over.
    for (int i = 0; i < 80; ++i) ids.push_back(mgr().CreateOrGetObj(kCoin));
    for (int id : ids) mgr().RecycleObj(id, 0, true);
    // The object is already idle, so this adds no second idle object and logs nothing, but it does
    // add a destroy entry.
    mgr().RecycleObj(ids.back(), 0, true);
    EXPECT_EQ(mgr().idleCount(kCoin), 80u);
    EXPECT_TRUE(log.messages(LogType::Error).empty());

    // 81 entries: the first check takes 80 of them, two of which name the same object, so the
    // oldest object survives it.
    RunTo(9);
    EXPECT_EQ(mgr().objectCount(), 1u);
    EXPECT_NE(Obj(ids.front()), nullptr);
    // The next check takes the one entry left over, which belongs to the object recycled first.
    RunTo(12);
    EXPECT_EQ(Obj(ids.front()), nullptr);

    // Reused objects are not destroyed by their old entries.
    const int a = mgr().CreateOrGetObj(kGem);
    // Recycled at 12 s, so its destroy entry is stamped 20 and would be met by the check at 21.
    // The reuse at 13 comes before that, and running to 24 takes in one more check.
    mgr().RecycleObj(a, 0, false);
    RunTo(13);
    EXPECT_EQ(mgr().CreateOrGetObj(kGem), a);
    RunTo(24);
    EXPECT_NE(Obj(a), nullptr);
    EXPECT_TRUE(Obj(a)->activeSelf());
}

TEST_F(ObjectManagerTest, IdleObjectDestroyedFromOutsideIsReportedAndSkipped) {
    const int a = mgr().CreateOrGetObj(kCoin);
    const int b = mgr().CreateOrGetObj(kCoin);
    RunTo(2);
    // At 2 s with a delay of 1, both get stamp 3 and become idle in the same frame, b after a,
    // which puts b first in line for reuse.
    mgr().RecycleObj(a, 1, true);
    mgr().RecycleObj(b, 1, true);
    RunTo(3);
    ASSERT_EQ(mgr().idleCount(kCoin), 2u);
    engine->Destroy(Obj(b));
    // Destroy takes effect at the end of the frame, so b is gone only after this tick, while the
    // manager still lists it as idle.
    engine->Tick(kDt);
    ASSERT_EQ(Obj(b), nullptr);

    // Everything logged so far is dropped, so the comparison below covers this one request.
    log.Clear();
    // The request meets the dead b first, logs two lines about it, drops its record and goes on to
    // a instead of failing.
    EXPECT_EQ(mgr().CreateOrGetObj(kCoin), a);
    EXPECT_EQ(log.messages(LogType::Error),
              (std::vector<std::string>{"发生错误=============================", std::string(kCoin) + "      2"}));
    EXPECT_EQ(mgr().objectCount(), 1u);
    const int c = mgr().CreateOrGetObj(kCoin);
    EXPECT_NE(c, b);
    // Still the same two lines: b was removed by the first request, so this one does not come
    // across it again.
    EXPECT_EQ(log.messages(LogType::Error).size(), 2u);
}

// One object in use, one waiting and one idle are destroyed behind the manager's back, and then
// each is reached through a recycle path. Unlike a request that runs into a dead idle object,
// these paths forget it without a message.
TEST_F(ObjectManagerTest, DestroyedObjectsAreForgottenByTheRecyclePaths) {
    const int a = mgr().CreateOrGetObj(kCoin);
    const int b = mgr().CreateOrGetObj(kCoin);
    const int c = mgr().CreateOrGetObj(kCoin);
    mgr().RecycleObj(b, 1, true);  // waiting for its stamp
    mgr().RecycleObj(c, 0, true);  // idle
    for (int id : {a, b, c}) engine->Destroy(Obj(id));
    // Carries out the three destroys. Time is then 0.25 s, still short of b's stamp at 1, so b's
    // record is left for the stamp to find.
    engine->Tick(kDt);

    mgr().RecycleObj(a, 0, true);  // silent; the record goes
    mgr().MoveOneToPool(c);        // the record goes
    EXPECT_EQ(mgr().objectCount(), 1u);
    RunTo(1);                      // b's stamp: the record goes
    EXPECT_EQ(mgr().objectCount(), 0u);
    EXPECT_TRUE(log.messages(LogType::Error).empty());
    // c's idle entry went with it: nothing is reported, a new object is made.
    const int d = mgr().CreateOrGetObj(kCoin);
    EXPECT_NE(Obj(d), nullptr);
    EXPECT_TRUE(log.messages(LogType::Error).empty());
}

TEST_F(ObjectManagerTest, UnknownAndDestroyedIdsLogTheirMessages) {
    const int live = mgr().CreateOrGetObj(kCoin);
    const int dead = mgr().CreateOrGetObj(kCoin);
    // The manager is not told: dead keeps its record but has no living object, while unknown was
    // never handed out. The table below tells these two cases apart.
    engine->DestroyImmediate(*Obj(dead));
    const int unknown = 987654;
    auto root = engine->CreateObject("root");
    using Lines = std::vector<std::pair<LogType, std::string>>;
    // For calls that log the failed lookup and then stop without a second message.
    const Lines gone{{LogType::Error, kGone}};
    // One call with its whole expected log, every severity included and in order; what names the
    // row when it fails.
    struct Case {
        const char* what;
        std::function<void()> call;
        Lines lines;
    };
    // The rows share live and dead, so none may change their records. Recycling dead here, for
    // example, would drop its record and turn the later rows about a destroyed object into rows
    // about an unknown one.
    const std::vector<Case> cases{
        {"GetObjById unknown", [&] { EXPECT_EQ(mgr().GetObjById(unknown), nullptr); }, gone},
        {"GetObjById destroyed", [&] { EXPECT_FALSE(Alive(mgr().GetObjById(dead))); }, {}},
        {"SetActive unknown", [&] { mgr().SetActive(unknown, true); }, {{LogType::Error, kGone}, {LogType::Error, kDestroyed}}},
        {"SetActive destroyed", [&] { mgr().SetActive(dead, true); }, {{LogType::Error, kDestroyed}}},
        {"SetParent unknown", [&] { mgr().SetParent(unknown, &root->transform()); },
         {{LogType::Error, kGone}, {LogType::Error, kDestroyed}}},
        {"SetParent destroyed", [&] { mgr().SetParent(dead, nullptr); }, {{LogType::Error, kDestroyed}}},
        {"GetComponent unknown", [&] { EXPECT_EQ(mgr().GetComponent(unknown, "BoxCollider"), nullptr); },
         {{LogType::Error, kGone}, {LogType::Log, "没有找到该对象"}}},
        {"GetComponent destroyed", [&] { EXPECT_EQ(mgr().GetComponent(dead, "BoxCollider"), nullptr); },
         {{LogType::Log, "没有找到该对象"}}},
        {"SetLocalPos", [&] { mgr().SetLocalPos(unknown, 1, 2, 3); }, gone},
        {"SetPos", [&] { mgr().SetPos(unknown, 1, 2, 3); }, gone},
        {"SetRota", [&] { mgr().SetRota(unknown, 1, 2, 3); }, gone},
        {"Rotate", [&] { mgr().Rotate(unknown, 1, 2, 3); }, gone},
        {"SetScale", [&] { mgr().SetScale(unknown, 2); }, gone},
        {"SetDetailScale", [&] { mgr().SetDetailScale(unknown, 1, 2, 3); }, gone},
        {"SetObjLayer", [&] { mgr().SetObjLayer(unknown, 5, true); }, gone},
        {"SetObjName", [&] { mgr().SetObjName(unknown, "x"); }, gone},
        {"transform ops on a destroyed object", [&] {
             // With a record but no living object these setters do nothing and log nothing, unlike
             // SetActive and SetParent, which report the destroyed object.
             mgr().SetPos(dead, 1, 2, 3);
             mgr().SetScale(dead, 2);
             mgr().SetObjName(dead, "x");
             mgr().SetObjLayer(dead, 3, true);
         }, {}},
        {"SetParentById unknown child", [&] { mgr().SetParentById(unknown, live); },
         {{LogType::Error, "该对象已经不存在SetParentById"}}},
        {"SetParentById destroyed parent", [&] { mgr().SetParentById(live, dead); }, {{LogType::Error, kDestroyed}}},
        {"SetParentById unknown parent", [&] { mgr().SetParentById(live, unknown); }, {{LogType::Error, kDestroyed}}},
        {"SetParentById destroyed child", [&] { mgr().SetParentById(dead, live); }, {{LogType::Error, kDestroyed}}},
        {"MoveOneToPool 0", [&] { mgr().MoveOneToPool(0); }, {{LogType::Error, "回收ID异常  0"}}},
        {"MoveOneToPool unknown", [&] { mgr().MoveOneToPool(unknown); }, {{LogType::Error, "回收ID异常  987654"}}},
        {"MoveOneToPool in use", [&] { mgr().MoveOneToPool(live); }, {{LogType::Error, "该物体正在使用中"}}},
        {"RecycleObj unknown", [&] { mgr().RecycleObj(unknown, 0, true); }, {}},
    };
    for (const Case& c : cases) {
        log.Clear();
        c.call();
        Lines got;
        // Takes all entries rather than only the errors, because GetComponent reports a missing
        // object as a plain log line.
        for (const LogEntry& e : log.entries()) got.emplace_back(e.type, e.message);
        EXPECT_EQ(got, c.lines) << c.what;
    }
    // None of it changed the live object.
    EXPECT_TRUE(Obj(live)->activeSelf());
    EXPECT_EQ(Obj(live)->transform().parent(), nullptr);
    EXPECT_EQ(Obj(live)->name(), "Coin(Clone)");
    EXPECT_EQ(mgr().idleCount(kCoin), 0u);
}

TEST_F(ObjectManagerTest, TransformParentLayerNameAndComponentOperations) {
    auto father = engine->CreateObject("father");
    // With the parent at x = 10 and scale 2, local and world values differ: world x = 10 + 2 *
    // local x. This shows which of the two each setter writes.
    father->transform().SetPosition({10, 0, 0});
    father->transform().SetLocalScale({2, 2, 2});
    const int a = mgr().CreateOrGetObj(kCoin, &father->transform());
    SceneObject& o = *Obj(a);
    EXPECT_EQ(o.transform().parent(), &father->transform());
    EXPECT_TRUE(Near(o.transform().position(), {0, 0, 0}));  // world position kept

    // Local 1 gives world 10 + 2 * 1 = 12.
    mgr().SetLocalPos(a, 1, 0, 0);
    EXPECT_TRUE(Near(o.transform().position(), {12, 0, 0}));
    // World 4 gives local (4 - 10) / 2 = -3.
    mgr().SetPos(a, 4, 0, 0);
    EXPECT_TRUE(Near(o.transform().localPosition(), {-3, 0, 0}));
    mgr().SetRota(a, 0, 90, 0);
    EXPECT_TRUE(o.transform().localRotation().ApproxEqual(Quaternion::Euler({0, 90, 0})));
    // The new turn is multiplied on the right, so it goes about the object's own axes after the
    // first rotation; the other order would turn it about the parent's axes.
    mgr().Rotate(a, 90, 0, 0);
    EXPECT_TRUE(o.transform().localRotation().ApproxEqual(Quaternion::Euler({0, 90, 0}) * Quaternion::Euler({90, 0, 0})));
    // Sets the local scale, so the parent's factor of 2 does not enter into it.
    mgr().SetScale(a, 3);
    EXPECT_EQ(o.transform().localScale(), (Vector3{3, 3, 3}));
    mgr().SetDetailScale(a, 1, 2, 3);
    EXPECT_EQ(o.transform().localScale(), (Vector3{1, 2, 3}));
    mgr().SetObjName(a, "renamed");
    EXPECT_EQ(o.name(), "renamed");

    // Layers: the active part of the tree only, and only when asked.
    Transform* face = o.transform().Find("Face");
    Transform* back = o.transform().Find("Back");
    // Without the flag only the object itself changes, and its child stays on layer 0.
    mgr().SetObjLayer(a, 4, false);
    EXPECT_EQ(o.layer(), 4);
    EXPECT_EQ(face->sceneObject().layer(), 0);
    mgr().SetObjLayer(a, 7, true);
    EXPECT_EQ(o.layer(), 7);
    EXPECT_EQ(face->sceneObject().layer(), 7);
    // Back is inactive in the template, so the walk over the tree passes it by.
    EXPECT_EQ(back->sceneObject().layer(), 0);

    // Parents: by id keeps the world position, by transform keeps the local values.
    const int p = mgr().CreateOrGetObj(kGem);
    // Moved away from the origin so that the two ways of re-parenting give different results.
    mgr().SetPos(p, 0, 5, 0);
    const Vector3 world = o.transform().position();
    // World (4, 0, 0) is kept, which under a parent at (0, 5, 0) makes the local position (4, -5,
    // 0).
    mgr().SetParentById(a, p);
    EXPECT_EQ(o.transform().parent(), &Obj(p)->transform());
    EXPECT_TRUE(Near(o.transform().position(), world));
    const Vector3 local = o.transform().localPosition();
    // Here (4, -5, 0) is what stays, so under father the object jumps to world (18, -10, 0).
    mgr().SetParent(a, &father->transform());
    EXPECT_EQ(o.transform().parent(), &father->transform());
    EXPECT_TRUE(Near(o.transform().localPosition(), local));
    mgr().SetParent(a, nullptr);
    EXPECT_EQ(o.transform().parent(), nullptr);

    mgr().SetActive(a, false);
    EXPECT_FALSE(o.activeSelf());
    mgr().SetActive(a, true);
    EXPECT_TRUE(o.activeSelf());

    // The cast checks that the kind name leads to the concrete collider type and not just to some
    // component.
    EXPECT_NE(std::dynamic_pointer_cast<BoxCollider>(mgr().GetComponent(a, "BoxCollider")), nullptr);
    EXPECT_NE(mgr().GetComponent(a, "Collider"), nullptr);  // a base kind
    EXPECT_EQ(mgr().GetComponent(a, "SphereCollider"), nullptr);

    const std::size_t managed = mgr().objectCount();
    // Makes a plain scene object that the manager keeps no record of, so the managed count must
    // not move.
    auto fresh = mgr().NewObject();
    EXPECT_EQ(fresh->name(), "New Object");
    EXPECT_EQ(mgr().objectCount(), managed);

    EXPECT_TRUE(mgr().ObjectIsNull(&o));
    EXPECT_FALSE(mgr().ObjectIsNull(nullptr));
    // The reference in fresh keeps the memory, so the pointer can still be passed in although the
    // object is destroyed.
    engine->DestroyImmediate(*fresh);
    EXPECT_FALSE(mgr().ObjectIsNull(fresh.get()));
    EXPECT_TRUE(log.messages(LogType::Error).empty());
}

TEST_F(ObjectManagerTest, TemplateThatDoesNotLoadRegistersNothing) {
    // A name missing from its bundle, and a name whose bundle does not exist.
    EXPECT_THROW(mgr().CreateOrGetObj("Model/Pool/Missing.obj"), NullReferenceError);
    EXPECT_THROW(mgr().CreateOrGetObj("Model/Nowhere/Missing.obj"), NullReferenceError);
    EXPECT_EQ(log.Count(LogType::Warning, "load template fail: Model/Nowhere/Missing.obj"), 1);
    EXPECT_EQ(mgr().objectCount(), 0u);
    // Shows that no partly made clone is left in the scene after either failure.
    EXPECT_EQ(engine->objectCount(), 2u);  // the pool root and the driver
}

// Names are matched by their text: one buffer holding one name and then another, and names
// taking turns, each find their own idle objects.
TEST_F(ObjectManagerTest, ReuseFollowsTheNameNotTheBufferItCameIn) {
    std::string name = kCoin;
    const int coin = mgr().CreateOrGetObj(name);
    // The gem name is one character shorter, so the string normally keeps its storage and the same
    // address now spells another name. A lookup remembered by address would answer with coins.
    name = kGem;
    const int gem = mgr().CreateOrGetObj(name);
    mgr().RecycleObj(coin, 0, true);
    mgr().RecycleObj(gem, 0, true);
    for (int round = 0; round < 2; ++round) {
        name = kGem;
        EXPECT_EQ(mgr().CreateOrGetObj(name), gem);
        name = kCoin;
        EXPECT_EQ(mgr().CreateOrGetObj(name), coin);
        // Both go back at the end of the round, so the next one starts from the same state and the
        // counts after the loop are one each.
        mgr().RecycleObj(coin, 0, true);
        mgr().RecycleObj(gem, 0, true);
    }
    EXPECT_EQ(Obj(gem)->name(), "Gem(Clone)");
    EXPECT_EQ(mgr().idleCount(kCoin), 1u);
    EXPECT_EQ(mgr().idleCount(kGem), 1u);
}

TEST_F(ObjectManagerTest, DestroyAllThenInitStartsFromAnEmptyState) {
    const int a = mgr().CreateOrGetObj(kCoin);
    const int b = mgr().CreateOrGetObj(kCoin);
    const int c = mgr().CreateOrGetObj(kGem);
    // Leaves one object idle, one waiting and one in use, so that DestroyAll has to clear every
    // state.
    mgr().RecycleObj(a, 0, true);
    mgr().RecycleObj(b, 10, true);  // pending stamp 10
    // Strong references, so that the objects can still be asked whether they are alive after they
    // are destroyed.
    const Ref<SceneObject> oldRoot = mgr().objectPool();
    const Ref<SceneObject> objs[] = {Obj(a), Obj(b), Obj(c)};

    mgr().DestroyAll();
    for (const auto& o : objs) EXPECT_FALSE(o->IsAlive());  // at once
    EXPECT_TRUE(oldRoot->IsAlive());                          // at the end of the frame
    EXPECT_EQ(mgr().objectCount(), 0u);
    EXPECT_EQ(mgr().idleCount(kCoin), 0u);
    // The driver is still running, so this frame also calls OnUpdate on a manager that has been
    // emptied and not yet initialised again.
    engine->Tick(kDt);
    EXPECT_FALSE(oldRoot->IsAlive());
    EXPECT_EQ(mgr().GetObjById(a), nullptr);
    EXPECT_EQ(log.Count(LogType::Error, kGone), 1);

    mgr().Init();
    EXPECT_NE(mgr().objectPool(), oldRoot);
    RunTo(1);
    const int d = mgr().CreateOrGetObj(kCoin);
    // At 1 s a delay of 2 gives stamp 3, hence the checks at 2.75 and 3.
    mgr().RecycleObj(d, 2, true);
    EXPECT_EQ(Obj(d)->transform().parent(), &mgr().objectPool()->transform());
    RunTo(2.75);
    EXPECT_EQ(mgr().idleCount(kCoin), 0u);
    RunTo(3);  // not held back behind the forgotten stamp 10
    EXPECT_EQ(mgr().idleCount(kCoin), 1u);
    EXPECT_EQ(mgr().CreateOrGetObj(kCoin), d);
}

// A recycle's deactivation may run a callback that destroys the object at once, or everything the
// manager holds; the recycle must not touch freed memory (checked under ASan), must forget the
// object, and must not keep it allocated once it returns.
class Wrecker final : public Component {
    KEEL_COMPONENT(Wrecker, Component)
public:
    // Chooses between clearing the whole manager and destroying only the object this sits on.
    bool all = false;
    bool onEnable = false;  // wrecks when enabled instead (and then only once armed)
    // Set after the recycle, so that only the activation done by the reuse can wreck.
    bool armed = false;
    void OnDisable() override {
        if (!onEnable) Wreck();
    }
    void OnEnable() override {
        if (onEnable && armed) Wreck();
    }

private:
    // Runs while a manager call is still on the stack, so that call finds its object or all its
    // records gone when it resumes. Nothing here may use a member after the destroy, since the
    // component goes with its object.
    void Wreck() {
        if (all)
            ObjectManager::Instance().DestroyAll();
        else
            engine().DestroyImmediate(sceneObject());
    }
};

TEST_F(ObjectManagerTest, ARecycleWhoseCallbackDestroysTheObjectForgetsIt) {
    for (bool all : {false, true}) {
        for (bool withOutParent : {false, true}) {
            SCOPED_TRACE(testing::Message() << (all ? "DestroyAll" : "DestroyImmediate")
                                            << (withOutParent ? ", under the pool root" : ""));
            // Each round starts from an empty manager, because the previous one leaves a fresh
            // coin behind and may have cleared everything midway.
            mgr().DestroyAll();
            mgr().Init();
            const int id = mgr().CreateOrGetObj(kCoin);
            // Held weakly, as a strong reference in the test would itself keep the object
            // allocated and make the check for expiry pointless.
            WeakRef<SceneObject> weak = Obj(id);
            weak.lock()->AddComponent<Wrecker>()->all = all;
            mgr().RecycleObj(id, 0, withOutParent);
            EXPECT_TRUE(weak.expired());
            EXPECT_EQ(Obj(id), nullptr);
            EXPECT_EQ(mgr().idleCount(kCoin), 0u);
            EXPECT_EQ(mgr().objectCount(), 0u);
            // In the DestroyAll rounds this request comes with no Init in between, so the manager
            // must be able to create objects straight after being cleared.
            EXPECT_NE(mgr().CreateOrGetObj(kCoin), id);
        }
    }
}

// The same on the way back: a reuse under a parent of the game's whose reactivation destroys the
// object, or everything the manager holds, must not re-parent freed memory (checked under ASan).
TEST_F(ObjectManagerTest, AReuseUnderAParentWhoseCallbackDestroysTheObjectLeavesTheParentAlone) {
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "DestroyAll" : "DestroyImmediate");
        mgr().DestroyAll();
        mgr().Init();
        const Ref<SceneObject> father = engine->CreateObject("Father");
        const int id = mgr().CreateOrGetObj(kCoin);
        WeakRef<SceneObject> weak = Obj(id);
        auto wrecker = weak.lock()->AddComponent<Wrecker>();
        wrecker->all = all;
        // Set before the recycle, so that its deactivation passes quietly and the object really
        // becomes idle.
        wrecker->onEnable = true;
        mgr().RecycleObj(id, 0, true);
        wrecker->armed = true;
        // Lets go of the test's own strong reference, or the component would stay allocated
        // through the reuse and a late touch of it would go unnoticed.
        wrecker.reset();
        // The id is returned even though its object was destroyed during the call, so getting an
        // id does not prove that the object is alive.
        EXPECT_EQ(mgr().CreateOrGetObj(kCoin, &father->transform()), id);
        EXPECT_FALSE(Alive(weak.lock()));
        EXPECT_EQ(weak.expired(), all);  // a record destroyed from outside is dropped when next touched
        EXPECT_EQ(father->transform().childCount(), 0);
        // After a single destroy the stale record is still counted, and it is also what keeps the
        // weak reference from expiring.
        EXPECT_EQ(mgr().objectCount(), all ? 0u : 1u);
    }
}

}  // namespace
}  // namespace keel::test
