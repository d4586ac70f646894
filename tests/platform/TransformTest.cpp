/*
 * Checks rotation and remainder arithmetic, then how transforms compose through parents and how
 * children and roots keep their order as objects move or are destroyed. The Math tests use no
 * engine, while the others build small trees in the fixture's engine and read them back. Vectors
 * are compared with a tolerance, sibling and root order by object name.
 */
#include <gtest/gtest.h>

#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/Math.h"
#include "support/TestSupport.h"

namespace keel {
namespace {

using test::EngineTest;

// Compares each axis within eps, since values that pass through quaternions and float products
// need not come back exact.
void ExpectNear(Vector3 a, Vector3 b, float eps = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

TEST(Math, EulerRoundTripsAndFollowsZXYOrder) {
    for (Vector3 e : {Vector3{10, 20, 30}, Vector3{0, 90, 0}, Vector3{45, 0, 0}, Vector3{350, 10, 5}}) {
        const Quaternion q = Quaternion::Euler(e);
        // Compares rotations, not angles, because different angle triples can describe the same
        // rotation.
        EXPECT_TRUE(Quaternion::Euler(q.EulerAngles()).ApproxEqual(q));
    }
    // Z applied first, then X, then Y.
    const Quaternion q = Quaternion::Euler({90, 90, 0});
    // X turns forward (0, 0, 1) to (0, -1, 0), which the Y turn leaves alone. With Y first the
    // result would be (1, 0, 0), so this tells the two orders apart.
    ExpectNear(q * Vector3{0, 0, 1}, Vector3{0, -1, 0});
    ExpectNear(Quaternion::Euler({0, 90, 0}) * Vector3{0, 0, 1}, Vector3{1, 0, 0});
}

TEST(Math, RemainderKeepsTheSignOfTheDividendAndIsExact) {
    struct Case { double x, n, want; };
    // The quotient is cut towards zero, so the divisor's sign has no effect: -7.5 / 2 gives -3,
    // and -7.5 + 6 = -1.5.
    const Case cases[] = {
        {7.5, 2, 1.5}, {-7.5, 2, -1.5}, {7.5, -2, 1.5}, {-7.5, -2, -1.5},
        {6, 2, 0}, {5, 2, 1}, {-5, 2, -1}, {3, 2, 1},  // halfway cases, where rounding to nearest differs
        {0.25, 1, 0.25}, {1048576.75, 0.5, 0.25},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Remainder(c.x, c.n), c.want) << c.x << " rem " << c.n;
        // The inputs and results in the table are exactly representable as float, so the float
        // overload can be held to exact equality too.
        EXPECT_EQ(Remainder(float(c.x), float(c.n)), float(c.want)) << c.x << " rem " << c.n;
    }
    // The dividend is smaller than the divisor, so it must come back bit for bit.
    EXPECT_EQ(Remainder(0.1, 1.0), 0.1);  // no rounding on the way
}

TEST_F(EngineTest, WorldAndLocalValuesComposeThroughParents) {
    auto p = engine->CreateObject("p");
    p->transform().SetLocalPosition({10, 0, 0});
    p->transform().SetLocalEulerAngles({0, 90, 0});
    p->transform().SetLocalScale({2, 2, 2});
    auto c = engine->CreateObject("c", &p->transform());
    c->transform().SetLocalPosition({0, 0, 1});
    // Scale, then rotation, then translation: (0, 0, 1) doubles to (0, 0, 2), turns to (2, 0, 0)
    // and moves by 10 to (12, 0, 0).
    ExpectNear(c->transform().position(), {12, 0, 0});
    c->transform().SetPosition({10, 5, 0});
    // The inverse path: (10, 5, 0) less the parent's position is (0, 5, 0), the Y turn does not
    // change it, and dividing by the scale of 2 gives 2.5.
    ExpectNear(c->transform().localPosition(), {0, 2.5f, 0});
    ExpectNear(c->transform().lossyScale(), {2, 2, 2});
}

TEST_F(EngineTest, SetParentKeepsWorldOrLocalValues) {
    auto p = engine->CreateObject("p");
    p->transform().SetPosition({5, 5, 5});
    auto a = engine->CreateObject("a");
    a->transform().SetPosition({1, 1, 1});
    // With true the world position stays and the local one is recomputed: 1 - 5 = -4 on each axis.
    a->transform().SetParent(&p->transform(), true);
    ExpectNear(a->transform().position(), {1, 1, 1});
    ExpectNear(a->transform().localPosition(), {-4, -4, -4});

    auto b = engine->CreateObject("b");
    b->transform().SetPosition({1, 1, 1});
    // With false the local position stays, so the object moves in the world: 5 + 1 = 6 on each
    // axis.
    b->transform().SetParent(&p->transform(), false);
    ExpectNear(b->transform().localPosition(), {1, 1, 1});
    ExpectNear(b->transform().position(), {6, 6, 6});

    // A parent cannot go below its own child, as that would make a cycle. The refused call leaves
    // p a root, the only one counted next.
    EXPECT_THROW(p->transform().SetParent(&a->transform()), InvalidOperationError);
    EXPECT_EQ(engine->RootObjects().size(), 1u);
    b->transform().SetParent(nullptr, true);
    EXPECT_EQ(engine->RootObjects().size(), 2u);
    ExpectNear(b->transform().position(), {6, 6, 6});
}

// Children that leave (re-parented or destroyed) leave the others in their order, whatever the
// mix of removals and reads: the sibling list closes its gaps lazily.
TEST_F(EngineTest, ChildOrderSurvivesRemovalsAnywhere) {
    struct Case {
        const char* name;
        std::vector<int> removed;  // indexes into the original ten, in removal order
        bool readBetween;          // read the order after each removal
    };
    const Case cases[] = {
        {"first", {0}, false},
        {"last", {9}, false},
        {"middle", {4, 5}, true},
        {"most, from the front", {0, 1, 2, 3, 4, 5, 6, 7}, false},
        {"every other", {1, 3, 5, 7, 9}, true},
        {"newest first", {9, 8, 7}, true},
        {"all", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parent = engine->CreateObject("parent");
        auto elsewhere = engine->CreateObject("elsewhere");
        std::vector<Ref<SceneObject>> kids;
        for (int i = 0; i < 10; ++i) kids.push_back(engine->CreateObject("k" + std::to_string(i), &parent->transform()));
        std::vector<std::string> expected;
        for (auto& k : kids) expected.push_back(k->name());
        // Reads the list through its count, iteration, index access, sibling index and name
        // lookup, which must agree after any removal.
        auto check = [&] {
            const Transform& t = parent->transform();
            ASSERT_EQ(t.childCount(), static_cast<int>(expected.size()));
            std::vector<std::string> seen;
            for (Transform* k : t.children()) seen.push_back(k->sceneObject().name());
            EXPECT_EQ(seen, expected);
            for (int i = 0; i < t.childCount(); ++i) {
                EXPECT_EQ(t.GetChild(i)->sceneObject().name(), expected[static_cast<std::size_t>(i)]);
                EXPECT_EQ(t.GetChild(i)->GetSiblingIndex(), i);
            }
            // The case that removes all ten leaves expected empty, and back() on an empty vector
            // is undefined.
            if (!expected.empty()) {
                EXPECT_EQ(t.Find(expected.back()), t.GetChild(t.childCount() - 1));
            }
        };
        for (std::size_t n = 0; n < c.removed.size(); ++n) {
            auto& k = kids[static_cast<std::size_t>(c.removed[n])];
            // Alternate the two ways out.
            if (n % 2)
                engine->DestroyImmediate(*k);
            else
                k->transform().SetParent(&elsewhere->transform());
            // After DestroyImmediate the name is still read through the Ref in kids. Names are
            // unique among the ten, so exactly one entry goes.
            std::erase(expected, k->name());
            // Reading each time checks the list after every single removal; otherwise several gaps
            // build up before the first read.
            if (c.readBetween) check();
        }
        check();
        // New children go after the ones that stayed.
        auto late = engine->CreateObject("late", &parent->transform());
        expected.push_back("late");
        check();
        EXPECT_EQ(late->transform().GetSiblingIndex(), static_cast<int>(expected.size()) - 1);
        // Both parents go, so the next case starts without objects left from this one.
        engine->DestroyImmediate(*parent);
        engine->DestroyImmediate(*elsewhere);
    }
}

// Roots keep the order in which they became roots; destroying or re-parenting some leaves the
// others in that order.
TEST_F(EngineTest, RootOrderSurvivesRootsLeaving) {
    std::vector<Ref<SceneObject>> roots;
    for (int i = 0; i < 8; ++i) roots.push_back(engine->CreateObject("r" + std::to_string(i)));
    engine->DestroyImmediate(*roots[0]);
    engine->DestroyImmediate(*roots[5]);
    roots[2]->transform().SetParent(&roots[7]->transform());
    roots[3]->transform().SetParent(&roots[7]->transform());
    roots[3]->transform().SetParent(nullptr);  // a root again: after the others
    std::vector<std::string> names;
    for (auto& r : engine->RootObjects()) names.push_back(r->name());
    // r0 and r5 were destroyed and r2 is now below r7. r3 left and came back, so it has lost its
    // old place before r4.
    EXPECT_EQ(names, (std::vector<std::string>{"r1", "r4", "r6", "r7", "r3"}));
    EXPECT_EQ(engine->Find("r6"), roots[6]);
    // A slash steps from a root to its child, so r2 is still found after it stopped being a root.
    EXPECT_EQ(engine->Find("r7/r2"), roots[2]);
}

}  // namespace
}  // namespace keel
