/*
 * Covers the sprite, vibration and child-attaching helpers of ObjectUtil, and the Util functions
 * that turn a pointer press into the object under it. The attach test feeds both kinds of source,
 * a parsed template and a scene object, through AttachChild and compares the clones. The click
 * tests share a small scene of a camera and three boxes. There a press is first stored in
 * PointerRecord, and GetClickObject then reads it from that shared record, so recording must come
 * before the query.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/DeviceInfo.h"
#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/assets/ObjectTemplate.h"
#include "platform/assets/SpriteRenderer.h"
#include "platform/assets/Texture2D.h"
#include "platform/physics/Collider.h"
#include "support/TestSupport.h"
#include "util/PointerRecord.h"
#include "util/objects/ObjectUtil.h"
#include "util/objects/UtilClick.h"

namespace keel {
namespace {

using test::EngineTest;

bool Near(Vector3 a, Vector3 b) { return (a - b).Magnitude() < 1e-4f; }

TEST_F(EngineTest, SpriteRendererShortcutsAndVibration) {
    auto obj = engine->CreateObject("icon");
    auto r = obj->AddComponent<SpriteRenderer>();
    // Four different channel values, so that a change of alpha alone can be told from one that
    // disturbs red, green or blue.
    r->SetColor({0.1f, 0.2f, 0.3f, 0.4f});
    auto sprite = Sprite::Create(Texture2D::Create(8, 8), {0, 0, 8, 8});

    ObjectUtil::SetTexture(obj.get(), sprite);
    EXPECT_EQ(r->sprite(), sprite);
    // A null sprite is a legal value that clears the renderer; a null object or a missing renderer
    // is an error, as the list further down shows.
    ObjectUtil::SetTexture(obj.get(), nullptr);
    EXPECT_EQ(r->sprite(), nullptr);
    ObjectUtil::ReSetSpriteRendererAlpha(r.get(), 0.9f);
    EXPECT_EQ(r->color(), (Color{0.1f, 0.2f, 0.3f, 0.9f}));
    ObjectUtil::ReSetSpriteRendererColor(r.get(), 1, 0.5f, 0.25f, 0);
    EXPECT_EQ(r->color(), (Color{1, 0.5f, 0.25f, 0}));

    // Compared with the earlier count, so the test does not depend on where the counter starts.
    const int before = engine->service<DeviceInfo>().vibrateCount();
    ObjectUtil::Vibrate();
    EXPECT_EQ(engine->service<DeviceInfo>().vibrateCount(), before + 1);

    // Missing objects and renderers.
    auto bare = engine->CreateObject("bare");
    // Destroys just the renderer, leaving its object; r still refers to it and supplies the
    // destroyed case below.
    engine->DestroyImmediate(*r);
    const std::vector<std::function<void()>> failing{
        [&] { ObjectUtil::SetTexture(nullptr, sprite); },
        [&] { ObjectUtil::SetTexture(bare.get(), sprite); },
        [&] { ObjectUtil::ReSetSpriteRendererAlpha(nullptr, 1); },
        [&] { ObjectUtil::ReSetSpriteRendererAlpha(r.get(), 1); },  // destroyed
        [&] { ObjectUtil::ReSetSpriteRendererColor(r.get(), 1, 1, 1, 1); },
    };
    // The index is printed on failure because the lambdas have no names.
    for (std::size_t i = 0; i < failing.size(); ++i) EXPECT_THROW(failing[i](), NullReferenceError) << i;
}

TEST_F(EngineTest, AttachChildFromATemplateAssetOrASceneObject) {
    auto parent = engine->CreateObject("parent");
    parent->transform().SetPosition({10, 0, 0});
    auto tpl = ObjectTemplate::Parse("Cell", AsSpan(R"({
        "name": "Cell",
        "transform": {"position": [1, 2, 3], "scale": [2, 2, 2]},
        "components": [{"kind": "BoxCollider"}],
        "children": [{"name": "Icon"}]
    })"));
    ASSERT_NE(tpl, nullptr);
    auto a = ObjectUtil::AttachChild(parent.get(), tpl.get());
    EXPECT_EQ(a->name(), "Cell(Clone)");
    EXPECT_EQ(a->transform().parent(), &parent->transform());
    // The template's position is taken as local to the new parent and is not kept as a world
    // position, which would give (-9, 2, 3) here.
    EXPECT_TRUE(Near(a->transform().localPosition(), {1, 2, 3}));
    EXPECT_EQ(a->transform().localScale(), (Vector3{2, 2, 2}));
    EXPECT_NE(a->GetComponent<BoxCollider>(), nullptr);
    EXPECT_NE(a->transform().Find("Icon"), nullptr);

    // A scene object as the template: cloned with its tree, its local values kept under parent.
    auto original = engine->CreateObject("Coin");
    original->transform().SetPosition({0, 5, 0});
    original->AddComponent<SphereCollider>()->SetRadius(2);
    engine->CreateObject("Face", &original->transform());
    auto b = ObjectUtil::AttachChild(parent.get(), original.get());
    EXPECT_EQ(b->name(), "Coin(Clone)");
    EXPECT_EQ(b->transform().parent(), &parent->transform());
    // The original is a root at (0, 5, 0); the same values under a parent at x = 10 give (10, 5,
    // 0) in the world.
    EXPECT_TRUE(Near(b->transform().position(), {10, 5, 0}));
    EXPECT_EQ(b->GetComponent<SphereCollider>()->radius(), 2);
    EXPECT_NE(b->transform().Find("Face"), nullptr);
    // The source is copied and not moved, so it remains a root.
    EXPECT_EQ(original->transform().parent(), nullptr);

    EXPECT_THROW(ObjectUtil::AttachChild(nullptr, tpl.get()), NullReferenceError);
    // The cast selects the template overload, since a plain nullptr would fit the scene object
    // overload equally well.
    EXPECT_THROW(ObjectUtil::AttachChild(parent.get(), static_cast<ObjectTemplate*>(nullptr)), NullReferenceError);
    engine->DestroyImmediate(*original);
    EXPECT_THROW(ObjectUtil::AttachChild(parent.get(), original.get()), NullReferenceError);
    // Just the two clones from above: the calls that threw left no half-attached child behind.
    EXPECT_EQ(parent->transform().childCount(), 2);
}

// Places "near" and "far" one behind the other on the camera's axis, so the nearer hides the
// farther, and "aside" at the same depth as "near" but 8 units to the right.
class ClickTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        auto camObj = engine->CreateObject("Camera");
        cam = camObj->AddComponent<Camera>();  // at the origin, looking along +z
        Box("near", {0, 0, 10});
        Box("far", {0, 0, 20});
        Box("aside", {8, 0, 10});
    }
    void Box(const char* name, Vector3 at) {
        auto o = engine->CreateObject(name);
        o->transform().SetPosition(at);
        // The collider keeps its default size of 1, so its faces lie half a unit from the centre.
        o->AddComponent<BoxCollider>();
    }
    Ref<Camera> cam;
};

TEST_F(ClickTest, ClickObjectIsTheFirstColliderOnTheRayThroughTheLastPress) {
    // Before a press is recorded, the record reads as the lower left corner of the screen.
    EXPECT_EQ(PointerRecord::LastPress(), (Vector2{0, 0}));
    const Vector2 screen = CameraScreenSize();
    // Letting the camera project the box's centre keeps the expected pixel independent of screen
    // size and field of view.
    const Vector3 aside = cam->WorldToScreenPoint({8, 0, 10});
    const struct {
        Vector2 press;
        std::optional<std::string> name;
    } cases[] = {
        {{screen.x / 2, screen.y / 2}, "near"},
        {{aside.x, aside.y}, "aside"},
        {{0, 0}, std::nullopt},  // the corner of the screen: nothing there
    };
    for (const auto& c : cases) {
        PointerRecord::RecordPress(c.press);
        EXPECT_EQ(Util::GetClickObject(cam.get()), c.name) << c.press.x << ", " << c.press.y;
    }

    PointerRecord::RecordPress({screen.x / 2, screen.y / 2});
    // An inactive object no longer blocks the ray, so the same press now reaches the box behind
    // it.
    engine->Find("near")->SetActive(false);
    EXPECT_EQ(Util::GetClickObject(cam.get()), "far");
    // A null or destroyed camera yields no name instead of an error. The recorded press still
    // points at "far", so the empty result comes from the camera alone.
    EXPECT_EQ(Util::GetClickObject(nullptr), std::nullopt);
    engine->DestroyImmediate(*cam);
    EXPECT_EQ(Util::GetClickObject(cam.get()), std::nullopt);
}

TEST_F(ClickTest, RaycastHonoursItsMaximumDistance) {
    RaycastHit hit;
    ASSERT_TRUE(Util::Raycast({0, 0, 0}, {0, 0, 1}, hit, 100));
    // The box is centred at z = 10 with a half size of 0.5, so its front face is at 9.5.
    EXPECT_FLOAT_EQ(hit.distance, 9.5f);
    EXPECT_EQ(hit.collider->sceneObject().name(), "near");
    EXPECT_TRUE(Near(hit.point, {0, 0, 9.5f}));
    // A limit of 9 ends just short of that face, and the miss must also clear the collider left in
    // hit by the previous call.
    EXPECT_FALSE(Util::Raycast({0, 0, 0}, {0, 0, 1}, hit, 9));
    EXPECT_EQ(hit.collider, nullptr);
    EXPECT_FALSE(Util::Raycast({0, 0, 0}, {0, 1, 0}, hit, Physics::kInfinity));
    // A ray without a direction is refused with an error and not reported as a miss.
    EXPECT_THROW(Util::Raycast({0, 0, 0}, {0, 0, 0}, hit, 1), ArgumentError);
}

}  // namespace
}  // namespace keel
