/*
 * Tests ray casting against box and sphere colliders, and the cameras that turn screen points into
 * rays and back. The physics half builds small scenes, casts rays along +z for the most part and
 * compares distance, point and normal with values worked out by hand. It also covers which
 * colliders take part and in what order the scene lists them. The camera half checks both
 * projection directions, then joins the two halves by casting a camera's ray at objects, and ends
 * with the choice of the main camera.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/physics/Camera.h"
#include "platform/physics/Collider.h"
#include "platform/physics/Physics.h"
#include "platform/physics/PhysicsScene.h"
#include "support/TestSupport.h"

namespace keel {
namespace {

using test::EngineTest;

void ExpectNear(Vector3 a, Vector3 b, float eps = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

class PhysicsTest : public EngineTest {
protected:
    // The default size of 2 puts the faces one unit from pos, so a box at z = 5 is first met at z
    // = 4.
    Ref<SceneObject> Box(Vector3 pos, Vector3 size = {2, 2, 2}, const std::string& name = "box") {
        auto o = engine->CreateObject(name);
        o->transform().SetPosition(pos);
        o->AddComponent<BoxCollider>()->SetSize(size);
        return o;
    }
    static constexpr Vector3 kForward{0, 0, 1};
};

TEST_F(PhysicsTest, RaysHitShapesPlacedByTheirTransforms) {
    // Each component of a unit normal that points halfway between two axes, about 0.7071.
    const float s = std::sqrt(0.5f);
    // The scene is built by a function taking the engine, because the loop below makes a new
    // engine for each case.
    struct Case {
        const char* name;
        std::function<void(Engine&)> build;
        Vector3 origin;
        float distance;
        Vector3 normal;
    };
    const Case cases[] = {
        {"axis-aligned box",
         [](Engine& e) { e.CreateObject("o")->AddComponent<BoxCollider>()->SetCenter({0, 0, 5}); },
         {0, 0, 0}, 4.5f, {0, 0, -1}},
        {"box stretched by its object's scale",
         [](Engine& e) {
             auto o = e.CreateObject("o");
             o->transform().SetPosition({0, 0, 5});
             // The unit box becomes 6 deep, so its front face moves from 4.5 to 5 - 3 = 2.
             o->transform().SetLocalScale({1, 1, 6});
             o->AddComponent<BoxCollider>();
         },
         {0, 0, 0}, 2, {0, 0, -1}},
        {"box turned 45 degrees about y, hit on its right front face",
         [](Engine& e) {
             auto o = e.CreateObject("o");
             o->transform().SetPosition({0, 0, 5});
             // The turn points an edge at the ray's side, at z = 5 - sqrt(2), half the diagonal of
             // a 2 by 2 square. The face falls back one unit in z per unit in x, so at x = 0.5 the
             // hit is at about 4.086.
             o->transform().SetEulerAngles({0, 45, 0});
             o->AddComponent<BoxCollider>()->SetSize({2, 2, 2});
         },
         {0.5f, 0, 0}, 5 + 0.5f - std::sqrt(2.0f), {s, 0, -s}},
        {"turned box under a parent stretched in x: the normal stays perpendicular to the face",
         [](Engine& e) {
             auto p = e.CreateObject("p");
             p->transform().SetPosition({0, 0, 10});
             // World x = 0.5 is 0.25 before the stretch, so the hit lies at 10 + 0.25 - sqrt(2).
             // The normal (1, 0, -1) has to be divided by the scale, giving (0.5, 0, -1);
             // multiplying it as if it were a direction would give (2, 0, -1), which is not
             // perpendicular to the stretched face.
             p->transform().SetLocalScale({2, 1, 1});
             auto c = e.CreateObject("c", &p->transform());
             c->transform().SetLocalEulerAngles({0, 45, 0});
             c->AddComponent<BoxCollider>()->SetSize({2, 2, 2});
         },
         {0.5f, 0, 0}, 10 + 0.25f - std::sqrt(2.0f), Vector3{0.5f, 0, -1}.Normalized()},
        {"sphere radius scaled by the largest scale component",
         [](Engine& e) {
             auto o = e.CreateObject("o");
             o->transform().SetPosition({0, 0, 10});
             // The largest component is 3, so the default radius of 0.5 becomes 1.5 and the hit is
             // at 8.5.
             o->transform().SetLocalScale({1, 3, 2});
             o->AddComponent<SphereCollider>();
         },
         {0, 0, 0}, 8.5f, {0, 0, -1}},
        {"sphere hit off its axis",
         [](Engine& e) {
             auto o = e.CreateObject("o");
             o->transform().SetPosition({0, 0, 10});
             // With radius 1.5 and the ray 0.9 off centre, the surface is sqrt(2.25 - 0.81) = 1.2
             // in front of the centre: distance 8.8, normal (0.9, 0, -1.2) / 1.5.
             o->transform().SetLocalScale({3, 3, 3});
             o->AddComponent<SphereCollider>();
         },
         {0.9f, 0, 0}, 8.8f, {0.6f, 0, -0.8f}},
        {"origin inside a box",
         [](Engine& e) { e.CreateObject("o")->AddComponent<BoxCollider>()->SetSize({4, 4, 4}); },
         {0.5f, 0.5f, 0.5f}, 0, {0, 0, -1}},
        {"origin inside a sphere", [](Engine& e) { e.CreateObject("o")->AddComponent<SphereCollider>(); },
         {0.1f, 0, 0}, 0, {0, 0, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine per case keeps the shapes of earlier cases out of the ray's path.
        MakeEngine();
        c.build(*engine);
        RaycastHit hit;
        // A miss ends the test here, since the checks below would read an empty hit.
        ASSERT_TRUE(Physics::Raycast(c.origin, kForward, hit));
        EXPECT_NEAR(hit.distance, c.distance, 1e-4f);
        ExpectNear(hit.point, c.origin + kForward * c.distance);
        // For an origin inside a shape there is no entry face, so the expected normal points
        // straight back along the ray and the distance is 0.
        ExpectNear(hit.normal, c.normal);
        ASSERT_NE(hit.collider, nullptr);
        EXPECT_EQ(hit.transform, &hit.collider->transform());
    }
}

TEST_F(PhysicsTest, MissesBehindBesideAndBeyondTheRay) {
    Box({0, 0, 5});
    RaycastHit hit;
    // A stale value, so that the check after the miss shows the field really being reset.
    hit.distance = 99;
    EXPECT_FALSE(Physics::Raycast({0, 0, 0}, {0, 0, -1}, hit));
    EXPECT_EQ(hit.collider, nullptr);  // reset on a miss
    EXPECT_EQ(hit.distance, 0);
    // The side face is at x = 1, so this ray passes it by a hundredth.
    EXPECT_FALSE(Physics::Raycast({1.01f, 0, 0}, kForward, hit));
    EXPECT_FALSE(Physics::Raycast({0, 0, 0}, {0, 1, 0}, hit));
    // maxDistance is inclusive; the direction need not be normalised.
    EXPECT_FALSE(Physics::Raycast({0, 0, 0}, kForward, hit, 3.99f));
    // The direction has length 7, yet the limit and the reported distance are in world units and
    // not in multiples of the direction.
    EXPECT_TRUE(Physics::Raycast({0, 0, 0}, {0, 0, 7}, hit, 4.0f));
    EXPECT_NEAR(hit.distance, 4, 1e-5f);
    // A negative limit is simply a miss, not an error.
    EXPECT_FALSE(Physics::Raycast({0, 0, 0}, kForward, hit, -1));
}

TEST_F(PhysicsTest, DegenerateRaysAreArgumentErrors) {
    RaycastHit hit;
    const float nan = std::nanf("");
    // Zero, NaN and infinite directions and a NaN origin; RaycastAll must refuse the same rays as
    // Raycast.
    for (Ray r : {Ray{{0, 0, 0}, {0, 0, 0}}, Ray{{0, 0, 0}, {nan, 0, 1}},
                  Ray{{0, 0, 0}, {Physics::kInfinity, 0, 0}}, Ray{{nan, 0, 0}, {0, 0, 1}}}) {
        EXPECT_THROW(Physics::Raycast(r, hit), ArgumentError);
        EXPECT_THROW(Physics::RaycastAll(r), ArgumentError);
    }
}

TEST_F(PhysicsTest, NearestHitWinsAndRaycastAllSortsByDistance) {
    // Created before the nearer box, so a result in creation order would fail the checks below.
    // The third box has the smallest z but lies off the ray.
    auto far = Box({0, 0, 20}, {2, 2, 2}, "far");
    auto near = Box({0, 0, 8}, {2, 2, 2}, "near");
    auto beside = Box({5, 0, 3}, {2, 2, 2}, "beside");
    RaycastHit hit;
    ASSERT_TRUE(Physics::Raycast({0, 0, 0}, kForward, hit));
    EXPECT_EQ(&hit.collider->sceneObject(), near.get());
    auto all = Physics::RaycastAll({0, 0, 0}, kForward);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].transform, &near->transform());
    EXPECT_EQ(all[1].transform, &far->transform());
    EXPECT_NEAR(all[1].distance, 19, 1e-5f);
    // The front faces are at 7 and 19, so a limit of 10 leaves one hit.
    EXPECT_EQ(Physics::RaycastAll({0, 0, 0}, kForward, 10).size(), 1u);
}

TEST_F(PhysicsTest, OnlyEnabledCollidersOnActiveObjectsInTheMaskTakePart) {
    auto parent = engine->CreateObject("parent");
    auto o = Box({0, 0, 5});
    o->transform().SetParent(&parent->transform());
    auto collider = o->GetComponent<BoxCollider>();
    RaycastHit hit;
    // The default mask of -1 has all 32 bits set and so admits each layer a mask can name.
    auto hits = [&](int mask = -1) { return Physics::Raycast({0, 0, 0}, kForward, hit, Physics::kInfinity, mask); };
    ASSERT_TRUE(hits());

    collider->SetEnabled(false);
    EXPECT_FALSE(hits());
    collider->SetEnabled(true);
    // The collider and its own object stay enabled; an inactive ancestor is enough to take it out.
    parent->SetActive(false);
    EXPECT_FALSE(hits());
    parent->SetActive(true);
    EXPECT_TRUE(hits());

    o->SetLayer(8);
    EXPECT_TRUE(hits(1 << 8));
    // The complement names each layer but 8, so the box is skipped.
    EXPECT_FALSE(hits(~(1 << 8)));
    o->SetLayer(40);  // outside the 32 layers a mask can name
    EXPECT_FALSE(hits());
    o->SetLayer(0);

    // A collider whose destruction is pending is gone already; one destroyed at once too.
    engine->Destroy(*collider);
    EXPECT_FALSE(hits());
    Tick();
    EXPECT_FALSE(hits());
    // The object itself outlived its collider, so a new one on it can be hit again.
    o->AddComponent<SphereCollider>();
    EXPECT_TRUE(hits());
    engine->DestroyImmediate(*o);
    EXPECT_FALSE(hits());
}

// Disabling leaves a hole in the scene's list and enabling appends: the list reads in enabling
// order, holes closed, however the two interleave (also once holes make up half the list).
TEST_F(PhysicsTest, TheColliderListKeepsEnablingOrderThroughRemovals) {
    std::vector<Ref<BoxCollider>> cs;
    for (int i = 0; i < 12; ++i) cs.push_back(Box({0, 0, 5.0f + i})->GetComponent<BoxCollider>());
    std::vector<Collider*> expected;
    for (auto& c : cs) expected.push_back(c.get());
    auto& scene = engine->service<PhysicsScene>();
    // Disables a collider and removes it from the expected list too, so the two stay in step.
    auto disable = [&](int i) {
        cs[i]->SetEnabled(false);
        std::erase(expected, cs[i].get());
    };
    disable(3);
    disable(11);  // the newest: its slot goes at once
    disable(0);
    EXPECT_EQ(scene.colliders(), expected);
    // Six of the nine colliders still listed go at once, leaving 2, 4 and 10.
    for (int i : {5, 6, 7, 8, 9, 1}) disable(i);  // past half: closed without a read
    cs[3]->SetEnabled(true);
    cs[0]->SetEnabled(true);
    // Enabled again, both go to the end in the order of the calls, not back to their old places:
    // 2, 4, 10, 3, 0.
    expected.push_back(cs[3].get());
    expected.push_back(cs[0].get());
    EXPECT_EQ(scene.colliders(), expected);
    cs[0]->SetEnabled(true);  // already in: not added twice
    // Destroying the object must take its collider off the list just as disabling does.
    engine->DestroyImmediate(cs[2]->sceneObject());
    std::erase(expected, cs[2].get());
    EXPECT_EQ(scene.colliders(), expected);
    RaycastHit hit;
    ASSERT_TRUE(Physics::Raycast({0, 0, 0}, kForward, hit));
    // Box 0 is last in the list but has its front face at z = 4, so list order does not decide the
    // hit.
    EXPECT_EQ(hit.collider.get(), cs[0].get());  // the nearest of those left
}

TEST_F(PhysicsTest, CollapsedShapesAreNeverHit) {
    auto o = Box({0, 0, 5});
    // A scale of 0 in y flattens the box. The sphere of radius 0 stands behind it on the same ray,
    // so a hit on either would fail the check.
    o->transform().SetLocalScale({1, 0, 1});
    auto s = engine->CreateObject("s");
    s->transform().SetPosition({0, 0, 9});
    s->AddComponent<SphereCollider>()->SetRadius(0);
    RaycastHit hit;
    EXPECT_FALSE(Physics::Raycast({0, 0, 0}, kForward, hit));
}

TEST_F(PhysicsTest, FieldsSurviveCloningAndMalformedFieldsAreFormatErrors) {
    auto o = engine->CreateObject("o");
    auto box = o->AddComponent<BoxCollider>();
    box->SetCenter({1, 2, 3});
    box->SetSize({4, 5, 6});
    // Set to the value that is not the default, so the clone shows whether the flag was copied.
    box->SetEnabled(false);
    auto sphere = o->AddComponent<SphereCollider>();
    sphere->SetRadius(2.5f);
    auto clone = engine->Instantiate(*o);
    auto cb = clone->GetComponent<BoxCollider>();
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(cb->center(), (Vector3{1, 2, 3}));
    EXPECT_EQ(cb->size(), (Vector3{4, 5, 6}));
    EXPECT_FALSE(cb->enabled());
    EXPECT_EQ(clone->GetComponent<SphereCollider>()->radius(), 2.5f);

    // Templates name the kinds; missing fields keep their defaults.
    auto fromTemplate = engine->CreateObject("t");
    auto c = fromTemplate->AddComponent("SphereCollider");
    c->LoadFields(nlohmann::json{{"center", {0, 1, 0}}});
    // The radius is not in the JSON, so the default of 0.5 stays. The cast is needed because
    // creating a component by its kind name gives back a general component reference.
    EXPECT_EQ(std::static_pointer_cast<SphereCollider>(c)->radius(), 0.5f);
    EXPECT_EQ(std::static_pointer_cast<SphereCollider>(c)->center(), (Vector3{0, 1, 0}));

    // A vector with two numbers, text in place of a vector, and a number in place of a flag: each
    // is refused and not converted.
    for (const char* bad : {R"({"size": [1, 2]})", R"({"center": "x"})", R"({"enabled": 1})"})
        EXPECT_THROW(BoxCollider().LoadFields(nlohmann::json::parse(bad)), FormatError) << bad;
    EXPECT_THROW(SphereCollider().LoadFields(nlohmann::json::parse(R"({"radius": [1]})")), FormatError);
}

// ---------------------------------------------------------------- cameras

class CameraTest : public EngineTest {
protected:
    Ref<Camera> MakeCamera(Vector3 pos, Vector3 euler, const std::string& tag = "MainCamera") {
        auto o = engine->CreateObject("cam");
        o->SetTag(tag);
        o->transform().SetPosition(pos);
        o->transform().SetEulerAngles(euler);
        return o->AddComponent<Camera>();
    }
};

TEST_F(CameraTest, PerspectiveRaysThroughTheScreen) {
    auto cam = MakeCamera({0, 0, 0}, {0, 0, 0});
    EXPECT_FLOAT_EQ(cam->aspect(), 1334.0f / 750.0f);
    EXPECT_EQ(cam->pixelWidth(), 1334);
    EXPECT_EQ(cam->pixelHeight(), 750);

    // The z of a screen point has no effect on the ray: 123 here, and the origin still lies on the
    // near plane at 0.3.
    Ray centre = cam->ScreenPointToRay({667, 375, 123});
    ExpectNear(centre.origin, {0, 0, 0.3f});
    ExpectNear(centre.direction, {0, 0, 1});
    // tan(30 deg) = 0.57735; aspect 1.778667.
    Ray corner = cam->ScreenPointToRay({0, 0, 0});
    // Half the near plane's height is 0.3 * 0.57735 = 0.173205, and its half width is that times
    // the aspect, 0.308074. The direction is (-1.026914, -0.57735, 1) divided by its length of
    // about 1.5453.
    ExpectNear(corner.origin, {-0.308074f, -0.173205f, 0.3f});
    ExpectNear(corner.direction, {-0.664549f, -0.373622f, 0.647133f});
    Ray topRight = cam->ScreenPointToRay({1334, 750, 0});
    ExpectNear(topRight.direction, {0.664549f, 0.373622f, 0.647133f});

    // A camera 10 above the origin looking straight down: forward is -y, up is +z.
    auto down = MakeCamera({0, 10, 0}, {90, 0, 0}, "Untagged");
    Ray r = down->ScreenPointToRay({667, 375, 0});
    ExpectNear(r.origin, {0, 9.7f, 0});
    ExpectNear(r.direction, {0, -1, 0});
    // At depth 10 the half width is 10.269 and the half height 5.7735. So x = 667 + 667 * 1 /
    // 10.269 = 731.95, and since up is +z, y = 375 + 375 * 2 / 5.7735 = 504.9.
    ExpectNear(down->WorldToScreenPoint({1, 0, 2}), {731.9519f, 504.9038f, 10}, 1e-3f);
    ExpectNear(down->WorldToScreenPoint({0, 0, 0}), {667, 375, 10});
    // Behind the camera: negative depth.
    EXPECT_LT(down->WorldToScreenPoint({0, 20, 0}).z, 0);

    // The two directions agree: a point on a screen ray projects back onto that pixel.
    Ray through = down->ScreenPointToRay({100, 600, 0});
    // The ray starts on the near plane, 0.3 deep, and goes 7 units along its slanted direction.
    // With the camera looking down, the y part of that direction is what adds to the depth.
    ExpectNear(down->WorldToScreenPoint(through.GetPoint(7)), {100, 600, 0.3f + 7 * std::fabs(through.direction.y)}, 1e-2f);

    // A set aspect overrides the one taken from the screen until ResetAspect is called.
    cam->SetAspect(2);
    EXPECT_EQ(cam->aspect(), 2);
    cam->ResetAspect();
    EXPECT_FLOAT_EQ(cam->aspect(), 1334.0f / 750.0f);
}

TEST_F(CameraTest, OrthographicRaysAreParallel) {
    auto cam = MakeCamera({5, 0, -10}, {0, 0, 0});
    cam->SetOrthographic(true);
    // The size is half the height of the view: 5 up and 5 * 1334 / 750 = 8.893 to each side. The
    // ray's origin moves with the pixel while its direction stays the same.
    cam->SetOrthographicSize(5);
    Ray topLeft = cam->ScreenPointToRay({0, 750, 0});
    ExpectNear(topLeft.origin, {5 - 5 * 1334.0f / 750.0f, 5, -9.7f});
    ExpectNear(topLeft.direction, {0, 0, 1});
    ExpectNear(cam->ScreenPointToRay({1334, 0, 0}).direction, {0, 0, 1});
    // The point lies halfway to the right edge and halfway to the bottom, so x = 667 + 333.5 and y
    // = 375 - 187.5. The depth is measured from the camera at z = -10.
    ExpectNear(cam->WorldToScreenPoint({5 + 2.5f * 1334.0f / 750.0f, -2.5f, 0}), {1000.5f, 187.5f, 10}, 1e-3f);
}

TEST_F(CameraTest, ClickingThroughACameraFindsTheObjectUnderThePointer) {
    auto cam = MakeCamera({0, 10, 0}, {90, 0, 0});
    auto floor = engine->CreateObject("floor");
    floor->AddComponent<BoxCollider>()->SetSize({100, 0.1f, 100});
    auto crate = engine->CreateObject("crate");
    // The unit crate spans y from 0 to 1, so (1, 1, 2) is the centre of its top face, and the
    // crate covers the floor there.
    crate->transform().SetPosition({1, 0.5f, 2});
    crate->AddComponent<BoxCollider>();
    RaycastHit hit;
    // A round trip: the world point is projected to a pixel and the ray through that pixel must
    // come back to the same point.
    ASSERT_TRUE(Physics::Raycast(cam->ScreenPointToRay(cam->WorldToScreenPoint({1, 1, 2})), hit));
    EXPECT_EQ(hit.collider->sceneObject().name(), "crate");
    ExpectNear(hit.point, {1, 1, 2}, 1e-3f);
    // A pixel near the lower left corner looks about 10 units to the side, clear of the crate but
    // well within the floor, which reaches 50 each way.
    ASSERT_TRUE(Physics::Raycast(cam->ScreenPointToRay({10, 10, 0}), hit));
    EXPECT_EQ(hit.collider->sceneObject().name(), "floor");
}

TEST_F(CameraTest, MainIsTheFirstEnabledCameraOnAnActiveObjectTaggedMainCamera) {
    EXPECT_EQ(Camera::main(), nullptr);
    // Three cameras that each fail one condition, by tag, by enabled flag and by active object, so
    // together they still leave no main camera.
    auto untagged = MakeCamera({}, {}, "Untagged");
    auto disabled = MakeCamera({}, {});
    disabled->SetEnabled(false);
    auto inactive = MakeCamera({}, {});
    inactive->sceneObject().SetActive(false);
    EXPECT_EQ(Camera::main(), nullptr);

    auto second = MakeCamera({}, {});
    EXPECT_EQ(Camera::main(), second.get());
    // Enabling order does not matter: the older camera is first.
    disabled->SetEnabled(true);
    EXPECT_EQ(Camera::main(), disabled.get());
    // The tag is looked at on each call, so changing it takes the camera out without disabling it.
    disabled->sceneObject().SetTag("Untagged");
    EXPECT_EQ(Camera::main(), second.get());
    engine->DestroyImmediate(second->sceneObject());
    EXPECT_EQ(Camera::main(), nullptr);

    auto fields = nlohmann::json{{"fieldOfView", 40}, {"orthographic", true}, {"orthographicSize", 3}};
    untagged->LoadFields(fields);
    auto clone = engine->Instantiate(untagged->sceneObject());
    auto cc = clone->GetComponent<Camera>();
    EXPECT_EQ(cc->fieldOfView(), 40);
    EXPECT_TRUE(cc->orthographic());
    EXPECT_EQ(cc->orthographicSize(), 3);
    // The near plane was not among the loaded fields, so it kept its default through both loading
    // and cloning.
    EXPECT_FLOAT_EQ(cc->nearClipPlane(), 0.3f);
}

}  // namespace
}  // namespace keel
