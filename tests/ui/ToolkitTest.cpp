// The toolkit on a package built by the bundle builder: objects from package components, the
// tree, input routing to the topmost object, events, drawing and disposal.
#include <gtest/gtest.h>

#include "UIFixture.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UILoader.h"
#include "platform/ui/UIText.h"
#include "platform/ui/UIWindow.h"

namespace keel {
namespace {

using test::UITest;

class Toolkit : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        StartUI();
    }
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
    EXPECT_EQ(ok->titleObject()->text(), "OK");
    EXPECT_EQ(ok->xy(), (Vector2{100, 200}));
    // An image takes its sprite's size unless the node gives one.
    auto red = std::dynamic_pointer_cast<UIImage>(main->GetChild("plain"));
    ASSERT_TRUE(red && red->sprite());
    EXPECT_EQ(red->size(), (Vector2{12, 10}));
    auto title = std::dynamic_pointer_cast<UITextField>(main->GetChild("_title"));
    ASSERT_TRUE(title);
    EXPECT_GT(title->width(), 40);
    EXPECT_GT(title->height(), 30);
    EXPECT_EQ(UIPackage::GetItemURL("Test", "white"), "ui://Test/white");
    EXPECT_EQ(UIPackage::GetItemURL("Test", "nothing"), "");
}

TEST_F(Toolkit, AClickReachesTheTopmostObjectAndBubbles) {
    auto win = std::make_shared<UIWindow>();
    win->SetContentPane(Make("Main"));
    win->Show();
    auto ok = std::dynamic_pointer_cast<UIButton>(win->contentPane()->GetChild("_ok"));
    std::vector<std::string> seen;
    ok->onClick().Add([&](EventContext& c) { seen.push_back("button:" + c.initiator->name()); });
    win->contentPane()->onClick().Add([&](EventContext&) { seen.push_back("pane"); });
    win->contentPane()->GetChild("bg")->onClick().Add([&](EventContext&) { seen.push_back("bg"); });
    Tick();
    Click({110, 210});
    // The title text inside the button was hit; the click bubbles through the button to the pane.
    EXPECT_EQ(seen, (std::vector<std::string>{"button:title", "pane"}));
    seen.clear();
    Click({1000, 600});
    EXPECT_EQ(seen, (std::vector<std::string>{"bg", "pane"}));
}

TEST_F(Toolkit, ScratchCapture) {
    auto win = std::make_shared<UIWindow>();
    win->SetContentPane(Make("Main"));
    win->Show();
    Tick();
    auto tex = stage().Capture();
    auto png = tex->EncodeToPNG();
    tmp.Write("x.png", png);
    std::filesystem::copy_file(tmp.path() / "x.png", "/tmp/ui_scratch.png", std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace keel
