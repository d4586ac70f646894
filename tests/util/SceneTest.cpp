/*
 * Checks the helpers that find, add and remove scene objects and components by paths of names, on
 * a small tree built afresh for each test. Lookups mostly return null for anything missing,
 * including a null or destroyed start. Removal takes effect at the end of the frame, so tests look
 * at the state before and after a Tick.
 */
#include <gtest/gtest.h>

#include "platform/Error.h"
#include "support/TestSupport.h"
#include "util/Util.h"

namespace keel {
namespace {

// Notes the name of its object when it is destroyed, which gives the tests the order of
// destruction.
class Marker : public Component {
    KEEL_COMPONENT(Marker, Component)
public:
    // Static because the engine creates the components, so a test cannot pass them its list. While
    // it is null, nothing is recorded.
    static std::vector<std::string>* destroyed;
    void OnDestroy() override {
        if (destroyed) destroyed->push_back(sceneObject().name());
    }
};
std::vector<std::string>* Marker::destroyed = nullptr;

// The tree is root/a/b/c beside root/sibling/s1, with one Marker on c. The references keep the
// handles usable after an object is destroyed.
class UtilScene : public test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        root = engine->CreateObject("root");
        a = engine->CreateObject("a", &root->transform());
        b = engine->CreateObject("b", &a->transform());
        c = engine->CreateObject("c", &b->transform());
        sibling = engine->CreateObject("sibling", &root->transform());
        s1 = engine->CreateObject("s1", &sibling->transform());
        c->AddComponent<Marker>();
        Marker::destroyed = &destroyed;
    }
    void TearDown() override {
        // Unhooked before the engine goes down, so markers destroyed along with it record nothing
        // and the static pointer does not outlive the list.
        Marker::destroyed = nullptr;
        EngineTest::TearDown();
    }
    Ref<SceneObject> root, a, b, c, sibling, s1;
    std::vector<std::string> destroyed;
};

TEST_F(UtilScene, ChildAndPeerFollowPathsOfNames) {
    EXPECT_EQ(Util::Child(root.get(), "a"), a);
    EXPECT_EQ(Util::Child(root.get(), "a/b/c"), c);
    EXPECT_EQ(Util::Child(&root->transform(), "a/b"), b);
    EXPECT_EQ(Util::Child(root.get(), "b"), nullptr) << "a single name is a direct child only";
    EXPECT_EQ(Util::Child(root.get(), "a/x"), nullptr);
    // The cast picks the overload, since a bare nullptr would fit both the object and the
    // transform form.
    EXPECT_EQ(Util::Child(static_cast<SceneObject*>(nullptr), "a"), nullptr);

    // The path starts at the object's parent: from a, "sibling/s1" leads to root/sibling/s1.
    EXPECT_EQ(Util::Peer(a.get(), "sibling"), sibling);
    EXPECT_EQ(Util::Peer(&a->transform(), "sibling/s1"), s1);
    EXPECT_EQ(Util::Peer(root.get(), "a"), nullptr) << "a root has no parent to start from";

    engine->DestroyImmediate(*sibling);
    EXPECT_EQ(Util::Child(sibling.get(), "s1"), nullptr) << "a destroyed object is a missing one";
}

TEST_F(UtilScene, GetFindsTheComponentOnTheDescendant) {
    const auto marker = c->GetComponent<Marker>();
    EXPECT_EQ(Util::Get<Marker>(root.get(), "a/b/c"), marker);
    EXPECT_EQ(Util::Get<Marker>(&a->transform(), "b/c"), marker);
    // An empty path means the component's own object.
    EXPECT_EQ(Util::Get<Marker>(static_cast<Component*>(marker.get()), ""), marker) << "from any component";
    EXPECT_EQ(Util::Get<Marker>(root.get(), "a/b"), nullptr) << "nothing of that kind there";
    EXPECT_EQ(Util::Get<Marker>(root.get(), "a/zz"), nullptr);
    EXPECT_EQ(Util::Get<Marker>(static_cast<SceneObject*>(nullptr), "a"), nullptr);
    EXPECT_EQ(Util::Get<Marker>(static_cast<Transform*>(nullptr), "a"), nullptr);

    // The component form makes no null checks.
    EXPECT_THROW(Util::Get<Marker>(static_cast<Component*>(marker.get()), "missing"), NullReferenceError);
    EXPECT_THROW(Util::Get<Marker>(static_cast<Component*>(nullptr), "a"), NullReferenceError);
}

// The old components vanish from lookups at once but stay alive until the Tick, so references to
// them remain valid for the rest of the frame.
TEST_F(UtilScene, AddReplacesEveryComponentOfTheKindAtTheEndOfTheFrame) {
    const auto first = b->AddComponent<Marker>();
    const auto second = b->AddComponent<Marker>();
    const auto added = Util::Add<Marker>(&b->transform());
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(b->GetComponents<Marker>(), (std::vector<Ref<Marker>>{added}));
    EXPECT_TRUE(first->IsAlive()) << "destruction waits for the end of the frame";
    Tick();
    EXPECT_FALSE(first->IsAlive());
    EXPECT_FALSE(second->IsAlive());
    EXPECT_TRUE(added->IsAlive());
    EXPECT_EQ(Util::Add<Marker>(static_cast<SceneObject*>(nullptr)), nullptr);
}

// Each child carries a Marker, and the recorded order z, y, x is the reverse of their creation.
TEST_F(UtilScene, ClearChildDestroysChildrenLastFirst) {
    for (const char* name : {"x", "y", "z"}) engine->CreateObject(name, &s1->transform())->AddComponent<Marker>();
    Util::ClearChild(&s1->transform());
    EXPECT_EQ(s1->transform().childCount(), 3) << "until the end of the frame";
    Tick();
    EXPECT_EQ(s1->transform().childCount(), 0);
    EXPECT_EQ(destroyed, (std::vector<std::string>{"z", "y", "x"}));
    Util::ClearChild(nullptr);
    // The null call changed nothing, and clearing s1 left the rest of the tree alone: root still
    // has a and sibling.
    EXPECT_EQ(root->transform().childCount(), 2);
}

}  // namespace
}  // namespace keel
