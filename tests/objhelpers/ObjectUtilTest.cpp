/*
 * Checks the ObjectUtil helpers for activity, placement, parenting, destruction and the main
 * camera against a running engine. The fixture hangs a child under a moved and turned parent, so a
 * helper that confuses local and world space gives a clearly different result. The tests change
 * objects through ObjectUtil and mostly read them back through the platform's own accessors.
 * Deferred destruction and camera interpolation depend on frames, so those tests call Tick where
 * time has to pass.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/physics/Camera.h"
#include "support/TestSupport.h"
#include "util/objects/ObjectUtil.h"

namespace keel {
namespace {

using test::EngineTest;

// Meant for values that went through a rotation or an interpolation and carry rounding; values
// read back just as they were stored are compared exactly.
void ExpectNear(Vector3 a, Vector3 b, float eps = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

class ObjectUtilTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The base SetUp has to come first, because the objects are created through engine.
        parent = engine->CreateObject("parent");
        parent->transform().SetPosition({10, 0, 0});
        // The quarter turn about y sends local +z to world +x and local +x to world -z.
        parent->transform().SetEulerAngles({0, 90, 0});
        child = engine->CreateObject("child", &parent->transform());
    }
    Ref<Camera> MainCamera(Vector3 pos) {
        auto o = engine->CreateObject("Main Camera");
        // The main camera is looked up by this tag, while the object's name serves the log check
        // in the camera test.
        o->SetTag("MainCamera");
        o->transform().SetPosition(pos);
        return o->AddComponent<Camera>();
    }
    Ref<SceneObject> parent, child;
};

TEST_F(ObjectUtilTest, MissingObjectsTransformsAndCameraAreNullReferenceErrors) {
    auto dead = engine->CreateObject("dead");
    // Taken while the object still exists, so that the table can also pass a transform whose
    // object has been destroyed.
    Transform* deadT = &dead->transform();
    engine->DestroyImmediate(*dead);
    // The nulls are typed because several helpers are overloaded on SceneObject and Transform
    // pointers, and a bare nullptr could not choose between them.
    SceneObject* none = nullptr;
    Transform* noT = nullptr;
    Transform* t = &child->transform();
    using O = ObjectUtil;
    // Null and destroyed arguments must fail alike. The three camera rows take no object at all:
    // they throw because this test creates no camera. A null parent object is an error, whereas a
    // null parent transform is legal and makes the child a root, so that case is left to the
    // parenting test.
    const std::pair<const char*, std::function<void()>> ops[] = {
        {"SetActive", [&] { O::SetActive(none, true); }},
        {"SetActive destroyed", [&] { O::SetActive(dead.get(), true); }},
        {"GetObjectActive", [&] { O::GetObjectActive(none); }},
        {"GetTransform", [&] { O::GetTransform(dead.get()); }},
        {"SetObjectLocalRotation", [&] { O::SetObjectLocalRotation(noT, 1, 2, 3); }},
        {"SetObjectRotation", [&] { O::SetObjectRotation(deadT, 1, 2, 3); }},
        {"AddObjectRotation", [&] { O::AddObjectRotation(noT, 1, 2, 3); }},
        {"SetObjectTransform t v", [&] { O::SetObjectTransform(noT, Vector3{}); }},
        {"SetObjectTransform o xyz", [&] { O::SetObjectTransform(none, 1, 2, 3); }},
        {"LogPos", [&] { O::LogPos(none); }},
        {"SetScale", [&] { O::SetScale(deadT, 1, 1, 1); }},
        {"SetParent objects", [&] { O::SetParent(child.get(), none); }},
        {"SetParent destroyed parent", [&] { O::SetParent(t, deadT); }},
        {"SetParent no child", [&] { O::SetParent(noT, t); }},
        {"DestoryObj", [&] { O::DestoryObj(none); }},
        {"GetLocalPosition", [&] { O::GetLocalPosition(noT); }},
        {"GetCameraTran", [] { O::GetCameraTran(); }},
        {"SetCameraPos", [] { O::SetCameraPos(1, 2, 3); }},
        {"LerpCameraPos", [] { O::LerpCameraPos(1, 2); }},
    };
    for (const auto& [name, op] : ops) EXPECT_THROW(op(), NullReferenceError) << name;
}

TEST_F(ObjectUtilTest, PositionsAndScalesAreLocal) {
    // Every form sets the local position, which under the turned parent is not the world one.
    ObjectUtil::SetObjectTransform(&child->transform(), Vector3{1, 2, 3});
    EXPECT_EQ(child->transform().localPosition(), (Vector3{1, 2, 3}));
    // The turn maps local (1, 2, 3) to (3, 2, -1), and the parent's position adds 10 in x.
    ExpectNear(child->transform().position(), {13, 2, -1});
    ObjectUtil::SetObjectTransform(&child->transform(), 4, 5, 6);
    EXPECT_EQ(ObjectUtil::GetLocalPosition(&child->transform()), (Vector3{4, 5, 6}));
    ObjectUtil::SetObjectTransform(child.get(), Vector3{7, 8, 9});
    EXPECT_EQ(ObjectUtil::GetLocalPosition(child.get()), (Vector3{7, 8, 9}));
    ObjectUtil::SetObjectTransform(child.get(), 0, 1, 0);
    EXPECT_EQ(child->transform().localPosition(), (Vector3{0, 1, 0}));

    ObjectUtil::SetScale(&child->transform(), Vector3{2, 3, 4});
    EXPECT_EQ(child->transform().localScale(), (Vector3{2, 3, 4}));
    ObjectUtil::SetScale(&child->transform(), 1, 1, 5);
    EXPECT_EQ(child->transform().localScale(), (Vector3{1, 1, 5}));

    // LogPos prints the world position with two decimals: local (0, 1, 0) lies on the parent's
    // turning axis, so only the offset of 10 shows.
    ObjectUtil::LogPos(child.get());
    EXPECT_EQ(log.Count(LogType::Log, "(10.00, 1.00, 0.00)"), 1);
}

TEST_F(ObjectUtilTest, RotationsFromEulerAngles) {
    Transform& t = child->transform();
    ObjectUtil::SetObjectLocalRotation(&t, 0, 30, 0);
    EXPECT_TRUE(t.localRotation().ApproxEqual(Quaternion::Euler({0, 30, 0})));
    // The parent's 90 degrees and the local 30 add up because both turn about y.
    ExpectNear(t.eulerAngles(), {0, 120, 0});
    // This form sets the world rotation, so the parent's 90 degrees do not show in the result.
    ObjectUtil::SetObjectRotation(&t, 10, 20, 0);
    ExpectNear(t.eulerAngles(), {10, 20, 0});
    // The angles are added one by one to the world angles: 10 + 5 and 20 + 40.
    ObjectUtil::AddObjectRotation(&t, 5, 40, 0);
    ExpectNear(t.eulerAngles(), {15, 60, 0});
}

TEST_F(ObjectUtilTest, ActivityParentingAndDestruction) {
    parent->SetActive(false);
    // SetActive changes the object's own flag, while GetObjectActive also takes the ancestors into
    // account, so the two disagree until the parent is active again.
    ObjectUtil::SetActive(child.get(), true);
    EXPECT_TRUE(child->activeSelf());
    EXPECT_FALSE(ObjectUtil::GetObjectActive(child.get()));
    parent->SetActive(true);
    EXPECT_TRUE(ObjectUtil::GetObjectActive(child.get()));
    EXPECT_EQ(ObjectUtil::GetTransform(child.get()), &child->transform());

    // Re-parenting keeps the world position, for objects and transforms alike.
    auto other = engine->CreateObject("other");
    other->transform().SetPosition({0, 5, 0});
    child->transform().SetLocalPosition({1, 0, 0});
    // Local (1, 0, 0) under the turned parent is world (10, 0, -1); each re-parenting below has to
    // recompute the local values to keep it there.
    const Vector3 world = child->transform().position();
    ObjectUtil::SetParent(child.get(), other.get());
    EXPECT_EQ(child->transform().parent(), &other->transform());
    ExpectNear(child->transform().position(), world);
    ObjectUtil::SetParent(&child->transform(), &parent->transform());
    EXPECT_EQ(child->transform().parent(), &parent->transform());
    ExpectNear(child->transform().position(), world);
    ObjectUtil::SetParent(&child->transform(), nullptr);  // a null parent transform: a root
    EXPECT_EQ(child->transform().parent(), nullptr);
    ExpectNear(child->transform().position(), world);

    // Destruction is deferred: the object stays alive until the next frame has run.
    ObjectUtil::DestoryObj(other.get());
    EXPECT_TRUE(other->IsAlive());
    Tick();
    EXPECT_FALSE(other->IsAlive());
}

TEST_F(ObjectUtilTest, CameraShortcutsMoveTheMainCamera) {
    auto cam = MainCamera({0, 10, 0});
    EXPECT_EQ(ObjectUtil::GetCameraTran(), &cam->transform());
    ObjectUtil::SetCameraPos(1, 2, 3);
    // SetCameraPos also logs the name of the camera object, once per call.
    EXPECT_EQ(log.Count(LogType::Log, "Main Camera"), 1);
    EXPECT_EQ(cam->transform().position(), (Vector3{1, 2, 3}));

    // One frame of 1/30 s closes 5/30 of the way in x and z; the height stays.
    cam->transform().SetPosition({0, 10, 0});
    // Still zero here although SetCameraPos has run: vec3 reports the target of LerpCameraPos, not
    // the camera's position.
    EXPECT_EQ(ObjectUtil::vec3(), (Vector3{0, 0, 0}));
    Tick(1, 1.0f / 30);
    ObjectUtil::LerpCameraPos(6, 12);
    ExpectNear(cam->transform().position(), {1, 10, 2});
    EXPECT_EQ(ObjectUtil::vec3(), (Vector3{6, 10, 12}));
    // With no Tick in between, the frame time is unchanged and another sixth of the remaining way
    // is covered: (6 - 1) / 6 in x and (12 - 2) / 6 in z.
    ObjectUtil::LerpCameraPos(6, 12);
    ExpectNear(cam->transform().position(), {1 + 5.0f / 6, 10, 2 + 10.0f / 6});
    // A long frame is clamped to the whole way, never past it.
    Tick(1, 0.5f);
    // Half a second would give a factor of 5 * 0.5 = 2.5, which has to be cut to 1 for the camera
    // to stop at the target.
    ObjectUtil::LerpCameraPos(-4, 0);
    ExpectNear(cam->transform().position(), {-4, 10, 0});
}

}  // namespace
}  // namespace keel
