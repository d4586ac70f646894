#include <gtest/gtest.h>

#include "platform/Engine.h"
#include "platform/Error.h"
#include "support/TestSupport.h"

namespace keel {
namespace {

using test::EngineTest;

void ExpectNear(Vector3 a, Vector3 b, float eps = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

TEST(Math, EulerRoundTripsAndFollowsZXYOrder) {
    for (Vector3 e : {Vector3{10, 20, 30}, Vector3{0, 90, 0}, Vector3{45, 0, 0}, Vector3{350, 10, 5}}) {
        const Quaternion q = Quaternion::Euler(e);
        EXPECT_TRUE(Quaternion::Euler(q.EulerAngles()).ApproxEqual(q));
    }
    // Z applied first, then X, then Y.
    const Quaternion q = Quaternion::Euler({90, 90, 0});
    ExpectNear(q * Vector3{0, 0, 1}, Vector3{0, -1, 0});
    ExpectNear(Quaternion::Euler({0, 90, 0}) * Vector3{0, 0, 1}, Vector3{1, 0, 0});
}

TEST_F(EngineTest, WorldAndLocalValuesComposeThroughParents) {
    auto p = engine->CreateObject("p");
    p->transform().SetLocalPosition({10, 0, 0});
    p->transform().SetLocalEulerAngles({0, 90, 0});
    p->transform().SetLocalScale({2, 2, 2});
    auto c = engine->CreateObject("c", &p->transform());
    c->transform().SetLocalPosition({0, 0, 1});
    ExpectNear(c->transform().position(), {12, 0, 0});
    c->transform().SetPosition({10, 5, 0});
    ExpectNear(c->transform().localPosition(), {0, 2.5f, 0});
    ExpectNear(c->transform().lossyScale(), {2, 2, 2});
}

TEST_F(EngineTest, SetParentKeepsWorldOrLocalValues) {
    auto p = engine->CreateObject("p");
    p->transform().SetPosition({5, 5, 5});
    auto a = engine->CreateObject("a");
    a->transform().SetPosition({1, 1, 1});
    a->transform().SetParent(&p->transform(), true);
    ExpectNear(a->transform().position(), {1, 1, 1});
    ExpectNear(a->transform().localPosition(), {-4, -4, -4});

    auto b = engine->CreateObject("b");
    b->transform().SetPosition({1, 1, 1});
    b->transform().SetParent(&p->transform(), false);
    ExpectNear(b->transform().localPosition(), {1, 1, 1});
    ExpectNear(b->transform().position(), {6, 6, 6});

    EXPECT_THROW(p->transform().SetParent(&a->transform()), InvalidOperationError);
    EXPECT_EQ(engine->RootObjects().size(), 1u);
    b->transform().SetParent(nullptr, true);
    EXPECT_EQ(engine->RootObjects().size(), 2u);
    ExpectNear(b->transform().position(), {6, 6, 6});
}

}  // namespace
}  // namespace keel
