// The toolkit on a package built by the bundle builder: objects from package components, the
// tree, input routing to the topmost object, events, drawing and disposal.
#include <gtest/gtest.h>

#include "UIFixture.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UILoader.h"
#include "platform/ui/UIText.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/UIDragDrop.h"
#include "platform/ui/UITween.h"

namespace keel {
namespace {

using test::UITest;

// Drives the UI toolkit from package description to pixels. Objects come from the package "Test"
// or are made directly, and are put in a window where a case needs the stage to route input or
// draw them. Injected input takes effect when Tick runs a frame, so the tests alternate injecting,
// ticking and checking. Geometry is in design units with y growing downwards, while raw pointer
// positions count y from the bottom. Several cases keep their own references to children to look
// at them after the parent has let them go.
class Toolkit : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        StartUI();
    }
    // Returns null when the item is missing or is not a component. EXPECT_TRUE only records that
    // and carries on, so a caller that cannot go on without the object needs its own ASSERT.
    Ref<UIComponent> Make(const char* item) {
        auto o = std::dynamic_pointer_cast<UIComponent>(UIPackage::CreateObject("Test", item));
        EXPECT_TRUE(o) << item;
        return o;
    }
};

TEST_F(Toolkit, ComponentsAreBuiltFromTheDescription) {
    auto main = Make("Main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->size(), (Vector2{1334, 750}));
    EXPECT_EQ(main->resourceURL(), "ui://Test/Main");
    EXPECT_EQ(main->numChildren(), 6);
    auto ok = std::dynamic_pointer_cast<UIButton>(main->GetChild("_ok"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->title(), "OK");
    // The title is set on the button in the description and has to reach the text child that
    // displays it.
    EXPECT_EQ(ok->titleObject()->text(), "OK");
    EXPECT_EQ(ok->xy(), (Vector2{100, 200}));
    // An image takes its sprite's size unless the node gives one.
    auto red = std::dynamic_pointer_cast<UIImage>(main->GetChild("plain"));
    ASSERT_TRUE(red && red->sprite());
    // red.png is 12 x 10 and the node gives no size.
    EXPECT_EQ(red->size(), (Vector2{12, 10}));
    auto title = std::dynamic_pointer_cast<UITextField>(main->GetChild("_title"));
    ASSERT_TRUE(title);
    EXPECT_GT(title->width(), 40);
    EXPECT_GT(title->height(), 30);
    EXPECT_EQ(UIPackage::GetItemURL("Test", "white"), "ui://Test/white");
    // An unknown item gives an empty URL instead of an error.
    EXPECT_EQ(UIPackage::GetItemURL("Test", "nothing"), "");
}

TEST_F(Toolkit, AClickReachesTheTopmostObjectAndBubbles) {
    auto win = std::make_shared<UIWindow>();
    win->SetContentPane(Make("Main"));
    win->Show();
    auto ok = std::dynamic_pointer_cast<UIButton>(win->contentPane()->GetChild("_ok"));
    std::vector<std::string> seen;
    // The initiator is the object that was hit, which can be a descendant of the one listening.
    ok->onClick().Add([&](UIEventContext& c) { seen.push_back("button:" + c.initiator->name()); });
    win->contentPane()->onClick().Add([&](UIEventContext&) { seen.push_back("pane"); });
    // The background is a sibling of the button, not a parent, so it must stay silent when the
    // button above it is clicked.
    win->contentPane()->GetChild("bg")->onClick().Add([&](UIEventContext&) { seen.push_back("bg"); });
    Tick();
    // The button covers 100 to 260 across and 200 to 248 down, and its title starts 10 units
    // lower, so the point falls on the title's top edge. The 4 x 4 graph in the button's corner is
    // too small to be in the way.
    Click({110, 210});
    // The title text inside the button was hit; the click bubbles through the button to the pane.
    EXPECT_EQ(seen, (std::vector<std::string>{"button:title", "pane"}));
    seen.clear();
    // Only the background covers this point, so the click starts there and bubbles to the pane.
    Click({1000, 600});
    EXPECT_EQ(seen, (std::vector<std::string>{"bg", "pane"}));
}

// Records that an object's peer was told of its disposal, and whether it was still whole.
struct RecordingPeer : UIPeer {
    // Borrowed: the vector must outlive the component that owns the peer.
    std::vector<std::string>* log;
    void OnDispose(UIObject& o) override {
        // The cast gives null for an object that is not a component, which is then recorded as
        // having 0 children.
        auto* c = dynamic_cast<UIComponent*>(&o);
        log->push_back("peer " + o.name() + " children " + std::to_string(c ? c->numChildren() : 0) + " alive " +
                       std::to_string(o.IsAlive()));
    }
};

TEST_F(Toolkit, DisposalTellsThePeerFirstThenDisposesTheChildren) {
    auto main = Make("Main");
    auto root = std::make_shared<UIComponent>();
    root->AddChild(main);
    std::vector<std::string> seen;
    auto peer = std::make_unique<RecordingPeer>();
    // Set before the peer is moved into the component, after which the test no longer holds it.
    peer->log = &seen;
    main->SetPeer(std::move(peer));
    // Keeps the button alive past its parent's disposal so that its state can still be read.
    Ref<UIObject> ok = main->GetChild("_ok");
    main->Dispose();
    // Six children and alive 1 show that the peer is called before anything is taken apart.
    EXPECT_EQ(seen, (std::vector<std::string>{"peer Main children 6 alive 1"}));
    EXPECT_TRUE(main->isDisposed());
    EXPECT_TRUE(ok->isDisposed());
    EXPECT_EQ(root->numChildren(), 0);
    EXPECT_EQ(main->parent(), nullptr);
    main->Dispose();  // a second time does nothing
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(Toolkit, TheTopmostChildTakesTheTouchAndSortingOrderDecidesIt) {
    auto root = std::make_shared<UIComponent>();
    root->SetSize(100, 100);
    auto a = std::make_shared<UIGraph>(), b = std::make_shared<UIGraph>();
    a->SetName("a");
    b->SetName("b");
    a->SetSize(50, 50);
    b->SetSize(50, 50);
    a->SetSortingOrder(1);
    root->AddChild(a);
    root->AddChild(b);
    // Sorting order 1 puts a above b, which has the default order, so a has the higher index.
    EXPECT_EQ(root->GetChildIndex(*a), 1);  // above b in spite of being added first
    EXPECT_EQ(root->HitTest({10, 10}), a.get());
    a->SetTouchable(false);
    EXPECT_EQ(root->HitTest({10, 10}), b.get());
    b->SetVisible(false);
    // With both children out of play the root itself is hit, as it is opaque until the next step
    // turns that off.
    EXPECT_EQ(root->HitTest({10, 10}), root.get());
    root->SetOpaque(false);
    EXPECT_EQ(root->HitTest({10, 10}), nullptr);
    // Scale about the pivot: a 50-unit square scaled by 2 around its centre covers -25..75.
    b->SetVisible(true);
    b->SetPivot(0.5f, 0.5f);
    b->SetScale(2, 2);
    // The point lies outside the unscaled 50-unit square, and a is untouchable and the root not
    // opaque, so only the scaled b can answer.
    EXPECT_EQ(root->HitTest({70, 70}), b.get());
    EXPECT_EQ(b->RootBounds(), (Rect{-25, -25, 100, 100}));
    // The parent of a is the root, so this tries to add the root to itself, which would make a
    // loop in the tree.
    EXPECT_THROW(a->parent()->AddChild(root), ArgumentError);
}

TEST_F(Toolkit, TheDrawListShowsTheTreeAndIsKeptUntilSomethingChanges) {
    auto win = std::make_shared<UIWindow>();
    win->SetContentPane(Make("Main"));
    win->Show();
    // Held by reference so that the address can be compared later: with nothing changed the stage
    // must hand out the same list, not an equal copy.
    const UIDrawList& first = stage().DrawList();
    const std::size_t quads = first.quads.size();
    const std::uint64_t rev = stage().revision();
    Tick(3);
    EXPECT_EQ(stage().revision(), rev);
    EXPECT_EQ(&stage().DrawList(), &first);
    EXPECT_EQ(stage().DrawList().quads.size(), quads);
    // The nine-sliced button frame: 9 quads whose corners keep the sprite's 2 pixels.
    auto ok = std::dynamic_pointer_cast<UIComponent>(win->contentPane()->GetChild("_ok"));
    auto frame = std::dynamic_pointer_cast<UIImage>(ok->GetChild("bg"));
    ASSERT_TRUE(frame && frame->scale9());
    std::vector<Rect> cells;
    // The red image comes from the same atlas, so the texture alone does not single out the frame.
    // That image starts at x 400 and the button ends at 260, so the limit of 300 separates them.
    for (const UIQuad& q : first.quads)
        if (q.texture == frame->sprite()->texture() && q.rect.x < 300) cells.push_back(q.rect);
    ASSERT_EQ(cells.size(), 9u);
    EXPECT_EQ(cells[0], (Rect{100, 200, 2, 2}));
    // Cells run row by row, so 4 is the centre: 160 - 2 * 2 = 156 wide and 48 - 2 * 2 = 44 high,
    // starting 2 units inside the button at (100, 200).
    EXPECT_EQ(cells[4], (Rect{102, 202, 156, 44}));
    EXPECT_EQ(cells[8], (Rect{258, 246, 2, 2}));
    // Hidden objects draw nothing; alpha multiplies down the tree.
    frame->SetVisible(false);
    EXPECT_GT(stage().revision(), rev);
    EXPECT_EQ(stage().DrawList().quads.size(), quads - 9);
    win->contentPane()->SetAlpha(0.5f);
    // Alpha was set on the pane only, so each quad has to carry the product of its ancestors'
    // alpha and can be at most 0.5.
    for (const UIQuad& q : stage().DrawList().quads) EXPECT_LE(q.color.a, 0.5f);
}

TEST_F(Toolkit, ClippedComponentsCutTheirChildren) {
    // The temporary lister goes away after this line; the shared pointer keeps the list, which
    // then gets a new parent.
    auto list = std::dynamic_pointer_cast<UIComponent>(Make("Lister")->GetChild("list"));
    ASSERT_TRUE(list && list->clip());
    auto win = std::make_shared<UIWindow>();
    auto pane = std::make_shared<UIComponent>();
    pane->SetSize(300, 300);
    pane->AddChild(list);
    list->SetXY(10, 20);
    win->SetContentPane(pane);
    win->Show();
    const UIDrawList& dl = stage().DrawList();
    ASSERT_EQ(dl.clips.size(), 1u);
    EXPECT_EQ(dl.clips[0], (Rect{10, 20, 200, 100}));
    // The value is an index into the clips, and 0 is the single rectangle checked above.
    for (const UIQuad& q : dl.quads) EXPECT_EQ(q.clip, 0);
    // The software renderer honours the clip: nothing drawn outside it.
    auto big = std::make_shared<UIGraph>();
    big->SetSize(1000, 1000);
    big->SetXY(-50, -50);
    // Inserted at index 0, below the items. It reaches from (-40, -30) in root units far past the
    // list on all sides, so any black pixel near the list is the work of the clip.
    list->AddChildAt(big, 0);
    auto tex = stage().Capture({0, 0, 0, 1});
    // The clip spans 10 to 210 across and 20 to 120 down: (5, 5) is before it, (15, 25) inside and
    // (215, 25) past its right edge.
    EXPECT_EQ(tex->GetPixel(5, 5), (Rgba32{0, 0, 0, 255}));
    EXPECT_EQ(tex->GetPixel(15, 25), (Rgba32{255, 255, 255, 255}));
    EXPECT_EQ(tex->GetPixel(215, 25), (Rgba32{0, 0, 0, 255}));
}

TEST_F(Toolkit, ListsBuildTheirItemsAndReportClicksOnThem) {
    auto lister = Make("Lister");
    auto list = std::dynamic_pointer_cast<UIList>(lister->GetChild("list"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->numItems(), 2);
    EXPECT_EQ(std::dynamic_pointer_cast<UILabel>(list->GetChildAt(1))->title(), "two");
    // One item height of 30 plus the line gap of 5.
    EXPECT_EQ(list->GetChildAt(1)->y(), 35);
    std::vector<std::string> rendered;
    list->itemRenderer = [&](int i, UIObject& o) {
        dynamic_cast<UILabel&>(o).SetTitle("item " + std::to_string(i));
        rendered.push_back(std::to_string(i));
    };
    Ref<UIObject> second = list->GetChildAt(1);
    // Shrinking renders item 0 again, and growing to 3 renders 0, 1 and 2, which gives the
    // sequence 0, 0, 1, 2 below.
    list->SetNumItems(1);
    list->SetNumItems(3);
    EXPECT_EQ(list->GetChildAt(1), second);  // back from the pool
    EXPECT_EQ(rendered, (std::vector<std::string>{"0", "0", "1", "2"}));
    auto win = std::make_shared<UIWindow>();
    win->SetContentPane(lister);
    win->Show();
    std::string clicked;
    list->onClickItem().Add([&](UIEventContext& c) { clicked = dynamic_cast<UILabel&>(*c.item).title(); });
    Tick();
    // The second row covers 35 to 65 down, so y 40 is in item 1.
    Click({20, 40});
    EXPECT_EQ(clicked, "item 1");
    EXPECT_EQ(list->selectedIndex(), 1);
}

TEST_F(Toolkit, LoadersShowPackageItemsAndFitThem) {
    auto l = UIObjectFactory::Get().NewLoader();
    l->SetSize(40, 20);
    l->SetURL("ui://Test/red");  // 12 x 10
    // Checked without a Tick: a package item is loaded by the time SetURL returns.
    EXPECT_EQ(l->state(), UILoader::State::Loaded);
    EXPECT_TRUE(l->sprite());
    l->SetFill(UIFillMode::Scale);
    l->SetAlign(UIAlign::Center, UIVertAlign::Middle);
    UIDrawList dl;
    // The loader is on no stage, so it is drawn straight into a list of its own and the rectangle
    // is relative to the loader.
    UIDrawContext dc{dl};
    l->Draw(dc);
    ASSERT_EQ(dl.quads.size(), 1u);
    // The scale is the smaller of 40 / 12 and 20 / 10, which is 2, so the image is 24 x 20.
    // Centring leaves (40 - 24) / 2 = 8 on the left and nothing above.
    EXPECT_EQ(dl.quads[0].rect, (Rect{8, 0, 24, 20}));
    l->SetURL("ui://Test/Star");
    ASSERT_TRUE(l->component());
    // A component item is shown as a child of the loader, where an image is only a sprite.
    EXPECT_EQ(l->numChildren(), 1);
    l->SetURL("ui://Test/Nothing");
    EXPECT_EQ(l->state(), UILoader::State::Failed);
    // A failed load must also remove what the previous URL showed.
    EXPECT_EQ(l->numChildren(), 0);
    EXPECT_TRUE(log.Contains("the UI package Test has no item Nothing"));
}

TEST_F(Toolkit, TextInputsTakeKeysWhileFocused) {
    auto pane = std::make_shared<UIComponent>();
    pane->SetSize(400, 100);
    auto in = std::make_shared<UITextInput>();
    in->SetSize(300, 40);
    in->SetMaxLength(5);
    pane->AddChild(in);
    auto win = std::make_shared<UIWindow>();
    win->SetContentPane(pane);
    win->Show();
    std::vector<std::string> changes;
    in->onChanged().Add([&](UIEventContext& c) { changes.push_back(c.text); });
    std::string submitted;
    in->onSubmit().Add([&](UIEventContext& c) { submitted = c.text; });
    Tick();
    Click({10, 10});
    EXPECT_TRUE(in->focused());
    // Press and release each get a frame, so that the same key can be seen as pressed anew the
    // next time.
    auto press = [&](KeyCode k) {
        input().InjectKeyDown(k);
        Tick();
        input().InjectKeyUp(k);
        Tick();
    };
    press(KeyCode::H);
    press(KeyCode::I);
    // Shift stays down across the press of A, which makes it a capital; it is released before the
    // 7.
    input().InjectKeyDown(KeyCode::LeftShift);
    press(KeyCode::A);
    input().InjectKeyUp(KeyCode::LeftShift);
    press(KeyCode::Alpha7);
    press(KeyCode::LeftArrow);
    press(KeyCode::Backspace);
    EXPECT_EQ(in->text(), "hi7");
    // After "hiA7" the caret is at 4. The left arrow moves it to 3, and Backspace removes the A
    // before it, leaving the caret at 2.
    EXPECT_EQ(in->caretPosition(), 2);
    // A length of -1 selects to the end, so the replacement takes the place of the whole text.
    in->SetSelection(0, -1);
    in->ReplaceSelection("abcdefgh");  // cut at maxLength
    EXPECT_EQ(in->text(), "abcde");
    press(KeyCode::Return);
    EXPECT_EQ(submitted, "abcde");
    // Moving the caret and submitting add no entry, while a replacement made from code does.
    EXPECT_EQ(changes, (std::vector<std::string>{"h", "hi", "hiA", "hiA7", "hi7", "abcde"}));
    // The caret is drawn while focused; a press elsewhere takes the focus away.
    EXPECT_GT(in->CaretRect().height, 0);
    // Inside the 400 x 100 pane but outside the 300 x 40 input.
    Click({390, 90});
    EXPECT_FALSE(in->focused());
    press(KeyCode::B);
    EXPECT_EQ(in->text(), "abcde");
}

TEST_F(Toolkit, DragAndDropCarriesDataToTheObjectUnderThePointer) {
    auto win = std::make_shared<UIWindow>();
    win->SetContentPane(Make("Main"));
    win->Show();
    struct Payload : UIUserData {
        int value = 42;
    };
    int dropped = 0;
    std::string on;
    win->contentPane()->GetChild("_ok")->onDrop().Add([&](UIEventContext& c) {
        // The cast is unchecked, so this listener relies on the drag below carrying a Payload.
        dropped = static_cast<Payload&>(*c.data).value;
        on = c.sender->name();
    });
    Tick();
    const float h = 750;
    // Raw pointer positions count from the bottom, hence h minus the design y; this is the root
    // point (600, 600). The pointer has to be down before StartDrag, since its release is what
    // ends the drag.
    input().InjectPointerDown(0, {600, h - 600});
    Tick();
    UIDragDropManager::Get().StartDrag(nullptr, "ui://Test/red", std::make_shared<Payload>());
    EXPECT_TRUE(UIDragDropManager::Get().dragging());
    input().InjectPointerMove({120, h - 210});
    Tick();
    // The agent is centred on the pointer: the 12 x 10 icon at (120, 210) starts at 120 - 6 and
    // 210 - 5.
    EXPECT_EQ(UIDragDropManager::Get().dragAgent()->xy(), (Vector2{114, 205}));
    input().InjectPointerUp(0, {120, h - 210});
    Tick();
    EXPECT_FALSE(UIDragDropManager::Get().dragging());
    EXPECT_EQ(dropped, 42);
    EXPECT_EQ(on, "_ok");
    EXPECT_EQ(UIDragDropManager::Get().dragAgent()->parent(), nullptr);
}

TEST_F(Toolkit, TweensEaseRepeatAndEndWithTheirTarget) {
    // Relies on Custom coming after the built-in curves in the enum; each of those has to start at
    // 0 and end at 1.
    for (int e = 0; e < static_cast<int>(EaseType::Custom); ++e) {
        EXPECT_NEAR(Ease(static_cast<EaseType>(e), 0), 0, 1e-5f) << EaseTypeName(static_cast<EaseType>(e));
        EXPECT_NEAR(Ease(static_cast<EaseType>(e), 1), 1, 1e-5f) << EaseTypeName(static_cast<EaseType>(e));
    }
    EXPECT_NEAR(Ease(EaseType::QuadIn, 0.5f), 0.25f, 1e-6f);
    EXPECT_NEAR(Ease(EaseType::Custom, 0.3f, "any"), 0.3f, 1e-6f);  // no hook: linear
    UITweenManager& tm = UITweenManager::Get();
    std::vector<float> values;
    bool done = false;
    auto t = tm.To(0.0f, 10.0f, 0.1f);
    // One repeat played backwards: 0.1 seconds in steps of 0.05 gives 5 and 10, then 5 and 0 on
    // the way back. Rounding hides float error in the steps.
    t->SetEase(EaseType::Linear).SetRepeat(1, true).OnUpdate([&](UITweener& x) { values.push_back(std::round(x.value().x)); });
    t->OnComplete([&](UITweener&) { done = true; });
    Tick(8, 0.05f);  // the first frame starts the stage's loop
    EXPECT_EQ(values, (std::vector<float>{5, 10, 5, 0}));
    EXPECT_TRUE(done);
    EXPECT_EQ(tm.runningCount(), 0u);
    // A tween of an object stops when the object goes.
    auto g = std::make_shared<UIGraph>();
    auto move = tm.TweenMove(g, {100, 0}, 1);
    Tick(2, 0.1f);
    EXPECT_TRUE(tm.IsTweening(g.get()));
    const float x = g->x();
    EXPECT_GT(x, 0);
    g->Dispose();
    // Disposal does not have to reach the tween at once; it is looked at after further frames have
    // run.
    Tick(2, 0.1f);
    EXPECT_TRUE(move->killed());
    EXPECT_EQ(tm.runningCount(), 0u);
    // Kill with completion jumps to the end; Clean stops everything without callbacks.
    auto g2 = std::make_shared<UIGraph>();
    tm.TweenFade(g2, 0, 1);
    // No frame runs in between, so alpha 0 can only come from the jump to the end value.
    tm.Kill(g2.get(), true);
    EXPECT_EQ(g2->alpha(), 0);
    int calls = 0;
    tm.To(0.0f, 1.0f, 1)->OnUpdate([&](UITweener&) { ++calls; });
    // Cleaned before the first frame, so an update callback that still ran would show up in the
    // count.
    tm.Clean();
    Tick(2);
    EXPECT_EQ(calls, 0);
}

TEST_F(Toolkit, DisposingTheStageDisposesItsWindowsAndForgetsTheFocus) {
    auto win = std::make_shared<UIWindow>();
    win->SetContentPane(Make("Main"));
    win->Show();
    auto in = std::make_shared<UITextInput>();
    win->contentPane()->AddChild(in);
    // The focused input sits inside the window that is about to go, so the stage must drop its
    // focus along with it.
    stage().SetFocus(in.get());
    stage().Dispose();
    EXPECT_TRUE(win->isDisposed());
    EXPECT_FALSE(win->isShowing());
    EXPECT_EQ(stage().focus(), nullptr);
    EXPECT_EQ(stage().root().numChildren(), 0);
}

TEST_F(Toolkit, APackageWhoseBundlesWereUnloadedIsRegisteredAnew) {
    auto before = UIPackage::GetByName("Test");
    UIUtils::AddPackage("ui/test_uidef", "ui/test_res", "test");
    EXPECT_EQ(UIPackage::GetByName("Test"), before);  // still loaded: the same package
    // Unloads the bundles behind the package, which then reports itself unusable. AddPackage has
    // to notice this instead of handing back the old object as it did just above.
    ResMgr::DisposeAll();                              // what the restart does
    EXPECT_FALSE(before->usable());
    UIUtils::AddPackage("ui/test_uidef", "ui/test_res", "test");
    auto after = UIPackage::GetByName("Test");
    ASSERT_NE(after, before);
    // Reading an image shows that the new package has its bundles loaded, not just its name
    // registered.
    EXPECT_TRUE(after->GetImage("red"));
    // Removing a package that unloads its own bundles, then adding it again, works too.
    UIConfig::Get().packagesUnloadBundles = true;
    UIUtils::RemovePackage("Test", "ui/test_uidef", "ui/test_res", false);
    EXPECT_FALSE(UIPackage::GetByName("Test"));
    UIUtils::AddPackage("ui/test_uidef", "ui/test_res", "test");
    ASSERT_TRUE(UIPackage::GetByName("Test"));
    // The image is read again because the removal may have taken the bundles along, and the second
    // AddPackage has to bring them back.
    EXPECT_TRUE(UIPackage::GetByName("Test")->GetImage("red"));
}

}  // namespace
}  // namespace keel
