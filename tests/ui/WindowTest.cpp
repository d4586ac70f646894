// Lua-driven windows: the hooks in their order, the "_" children, the safe-area inset, the
// arguments of "OnOpen", disposal, the alert, Lua-defined component kinds, and a click on a
// button that reaches the script.
#include <gtest/gtest.h>

#include "UIFixture.h"
#include "platform/ui/UIButton.h"
#include "ui/UIController.h"

namespace keel {
namespace {

using test::UITest;

// A window class that records every hook with its arguments.
const char* kRecordingWindow = R"lua(
local W = {}
W.__index = W
local function args(...)
    local parts = {}
    for i = 1, select('#', ...) do
        local v = select(i, ...)
        parts[#parts + 1] = (type(v) == "table" and v == INSTANCE) and "self" or tostring(v)
    end
    return "(" .. table.concat(parts, ",") .. ")"
end
function W.New(win)
    INSTANCE = setmetatable({ window = win }, W)
    rec("New", win.uiName, win.pkgName)
    return INSTANCE
end
function W:OnInit()
    rec("OnInit", self._title and self._title.text, self._ok and self._ok.title, tostring(self.plain), tostring(self._ ~= nil),
        tostring(self._inner), self.window.contentPane.width, self.window.contentPane.x)
end
function W.DoOpenAnim(...) rec("DoOpenAnim" .. args(...)) end
function W.OnOpen(...) rec("OnOpen" .. args(...)) end
function W:DoCloseAnim() rec("DoCloseAnim" .. args(self)) end
function W:OnClose() rec("OnClose" .. args(self)) end
function W:OnDispose() rec("OnDispose" .. args(self)) end
return W
)lua";

// Each test gets a fresh UI with the five modules below mounted. The recorder keeps its instance
// in the Lua global INSTANCE and prints an argument as "self" when it is that very table, so the
// traces show whether a hook received the instance.
class Windows : public UITest {
protected:
    void SetUp() override {
        // The base fixture has to be set up first, because StartUI and the trace below rely on it.
        UITest::SetUp();
        // Main and Star share the recorder. The other three modules each fail at a different step:
        // no New function, a New that returns a number, and a proper module whose component the
        // package lacks.
        StartUI({{"UI/Test/Main", kRecordingWindow},
                 {"UI/Test/Sub/Star", kRecordingWindow},
                 {"UI/Test/NoNew", "return {}"},
                 {"UI/Test/NotATable", "return { New = function() return 42 end }"},
                 {"UI/Test/Missing", "return { New = function(w) return {} end }"}});
        // Drops whatever was recorded during start-up, so a test can compare the whole trace from
        // its first hook.
        ClearTrace();
    }
};

// New and OnInit belong to the first Show; the second one goes straight to the opening hooks. Hide
// runs the closing animation hook before OnClose.
TEST_F(Windows, HooksRunInOrderAndAWindowShownTwiceInitialisesOnce) {
    Run(R"(W = keel.UIController.New("Test", "Main", false)
           W:Show() W:Hide() W:Show())");
    // In the OnInit entry, _title and _ok have become fields of the instance and so has the child
    // named "_", while plain and _inner stay nil. The open hooks print "()" because without
    // SetArgs they are called with no arguments at all, not even the instance. The close hooks do
    // get it.
    EXPECT_EQ(Trace(),
              "New Main Test,OnInit Hello OK nil true nil 1334.0 0.0,DoOpenAnim(),OnOpen(),DoCloseAnim(self),OnClose(self),"
              "DoOpenAnim(),OnOpen()");
    auto w = Run("return W").asRef<UIController>();
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isShowing());
    // Showing a window attaches it directly to the stage root.
    EXPECT_EQ(w->parent(), &stage().root());
}

// Once SetArgs has been called, the open hooks receive the instance followed by the unpacked list,
// here (self,7,x), and a later Show passes the same values again. HideImmediately leaves out
// DoCloseAnim but still runs OnClose.
TEST_F(Windows, SetArgsPassesTheInstanceFirstAndKeepsTheArgumentsAcrossShows) {
    Run(R"(W = keel.UIController.New("Test", "Main", false)
           W:SetArgs({7, "x"}) W:Show() W:HideImmediately() W:Show())");
    EXPECT_EQ(Trace(), "New Main Test,OnInit Hello OK nil true nil 1334.0 0.0,DoOpenAnim(self,7,x),OnOpen(self,7,x),"
                       "OnClose(self),DoOpenAnim(self,7,x),OnOpen(self,7,x)");
    // The "[string "test"]:1:" prefix shows that the host's error surfaces as a Lua error at the
    // calling script line.
    EXPECT_EQ(ErrorOf("W:SetArgs(nil)"), "[string \"test\"]:1: UIController.SetArgs: args is null.");
}

// Disposal of a visible window takes it off the stage without going through Hide, so neither
// DoCloseAnim nor OnClose appears in the trace. Cleanup that a script must not miss therefore
// belongs in OnDispose.
TEST_F(Windows, DisposedWhileShownGetsOnDisposeButNoOnClose) {
    Run(R"(W = keel.UIController.New("Test", "Main", false) W:Show())");
    ClearTrace();
    Run("W:Dispose()");
    EXPECT_EQ(Trace(), "OnDispose(self)");
    // The host object can still be queried after disposal, which is what the state checks here
    // depend on.
    auto w = Run("return W").asRef<UIController>();
    EXPECT_TRUE(w->isDisposed());
    EXPECT_FALSE(w->isShowing());
    // The window lets go of its script table, but only after OnDispose has run: the hook was still
    // handed the instance, as "self" in the trace shows.
    EXPECT_TRUE(w->luaTable().empty());
    EXPECT_EQ(stage().root().numChildren(), 0);
    // Disposing twice does nothing; scripts see a disposed window as destroyed.
    w->Dispose();
    EXPECT_EQ(Trace(), "OnDispose(self)");
    EXPECT_EQ(ErrorOf("W:Show()"), "[string \"test\"]:1: attempt to use a destroyed UIController (Main)");
}

// The module is looked up under the full "Sub/Star", while New receives just "Star" as uiName and
// that component is built from the package. Star has none of the children the recorder asks for,
// hence the nils and the false.
TEST_F(Windows, ATwoSegmentNameLoadsTheWholeModuleAndTheLastSegmentsComponent) {
    Run(R"(W = keel.UIController.New("Test", "Sub/Star", true) W:Show())");
    EXPECT_EQ(Trace(), "New Star Test,OnInit nil nil nil false nil 20.0 0.0,DoOpenAnim(),OnOpen()");
    // isFull sizes the window to the root once initialised.
    auto w = Run("return W").asRef<UIController>();
    EXPECT_EQ(w->size(), stage().root().size());
    // Filling the root enlarges the window only; the content pane keeps the 20 by 20 size of its
    // component.
    EXPECT_EQ(w->contentPane()->size(), (Vector2{20, 20}));
}

// An adapted pane takes its x and width from the safe area: 44 units lost on each side of 1334
// leave 1334 - 88 = 1246, starting at x 44. The height stays 750.
TEST_F(Windows, TheSafeAreaInsetNarrowsAdaptedPanes) {
    struct Case {
        const char* name;
        Rect safeArea;
        bool adapter;
        float width, x;
    };
    // The last case repeats the inset of the first with the adapter off, so the difference in
    // width can come from that flag alone.
    const Case cases[] = {
        {"a 44-unit inset", {44, 0, 1334 - 88, 750}, true, 1246, 44},
        {"no inset", {0, 0, 1334, 750}, true, 1334, 0},
        {"not adapted", {44, 0, 1334 - 88, 750}, false, 1334, 0},
    };
    for (const Case& c : cases) {
        engine->service<Screen>().SetSafeArea(c.safeArea);
        // Must come after the new safe area is set and before the window is built, so that a value
        // remembered from the previous case is not used again.
        UIUtilsTestAccess::ForgetSafeArea();
        auto w = UIController::New("Test", "Main", false, c.adapter);
        w->Show();
        EXPECT_EQ(w->contentPane()->width(), c.width) << c.name;
        EXPECT_EQ(w->contentPane()->x(), c.x) << c.name;
        EXPECT_EQ(w->contentPane()->height(), 750) << c.name;
    }
}

// The script reaches the button through the field _ok of the window's instance table, the same
// binding that OnInit sees, and adds a listener to it from outside the window class.
TEST_F(Windows, AClickOnAButtonReachesTheScript) {
    Run(R"(W = keel.UIController.New("Test", "Main", false)
           W:Show()
           W.luaTable._ok.onClick:Add(function(ctx) rec("clicked", ctx.sender.name, ctx.type) end))");
    // The hooks of the Show above are already in the trace and would otherwise precede the click.
    ClearTrace();
    Tick();
    Click({110, 205});
    EXPECT_EQ(Trace(), "clicked _ok onClick");
    // Pressed on the button, released elsewhere: no click.
    ClearTrace();
    // Pointer injection counts y from the opposite edge to Click, so the point at 205 is given as
    // 750 - 205 = 545.
    const Vector2 at{110, 750 - 205}, away{900, 100};
    input().InjectPointerDown(0, at);
    // A frame runs between the press and the release, so they are handled as two separate input
    // states rather than one.
    Tick();
    input().InjectPointerUp(0, away);
    Tick();
    EXPECT_EQ(Trace(), "");
}

// A broken module fails inside New, before there is a window to show. A missing component is found
// later and is not an error for the script.
TEST_F(Windows, BadModulesAndItemsAreClearErrors) {
    EXPECT_EQ(ErrorOf(R"(keel.UIController.New("Test", "NoNew", false))"),
              "[string \"test\"]:1: The class table of UI/Test/NoNew has no function New.");
    EXPECT_EQ(ErrorOf(R"(keel.UIController.New("Test", "NotATable", false))"),
              "[string \"test\"]:1: UIController UI/Test/NotATable: New did not return an instance table.");
    // A window whose component the package lacks: logged, and the hooks still run.
    EXPECT_EQ(ErrorOf(R"(keel.UIController.New("Test", "Missing", false):Show())"), "(no error)");
    EXPECT_TRUE(log.Contains("UIPackage.CreateObject: the UI package Test has no item Missing"));
    // Nothing in this fixture installs tmp, so the alert has no function to call and reports that
    // instead.
    EXPECT_EQ(ErrorOf(R"(keel.UIMgr.Ins:OpenAlert("d", "e", nil))"),
              "[string \"test\"]:1: UIMgr.OpenAlert: tmp is not set; the scripts install the alert.");
}

// OpenAlert hands its three arguments to the function stored in tmp, and the callback works the
// same whether it comes from a script or from the host.
TEST_F(Windows, TheAlertIsTheScriptsFunctionAndCallsBack) {
    Run(R"(keel.UIMgr.Ins.tmp = function(desc, extra, cb) rec("alert", desc, extra) cb() end
           keel.UIMgr.Ins:OpenAlert("Quit?", "now", function() rec("closed") end))");
    EXPECT_EQ(Trace(), "alert Quit? now,closed");
    bool called = false;
    UIMgr::Ins().OpenAlert("Host", "", [&] { called = true; });
    // Can be checked at once because the script calls cb before OpenAlert returns.
    EXPECT_TRUE(called);
    // The trace was not cleared, so the earlier entries remain. The trailing blank is the
    // separator before the empty extra text.
    EXPECT_EQ(Trace(), "alert Quit? now,closed,alert Host ");
}

// The table returned by Extend becomes the component's luaPeer, and its OnDispose is called with
// the component, not with the peer itself.
TEST_F(Windows, LuaDefinedComponentKindsGetTheirPeerAndItsOnDispose) {
    Run(R"(Ext = { Extend = function(c)
                return { OnDispose = function(comp) rec("peer OnDispose", comp.resourceURL, comp.checkMode) end, tag = "star" }
            end }
           keel.UIUtils.SetExtension("ui://Test/Star", keel.UIButton, Ext)
           S = keel.UIPackage.CreateObject("Test", "Star")
           rec(S.luaPeer.tag, S.checkMode, S.numChildren)
           S:Dispose())");
    // The hook can still read resourceURL and checkMode, so it runs while the component's
    // properties are available.
    EXPECT_EQ(Trace(), "star false 1,peer OnDispose ui://Test/Star false");
    // Built inside another component too.
    ClearTrace();
    // The kind may also be given by its class name. An Extend that returns nil is accepted and
    // leaves the component without a peer, while the label still shows the button's title.
    Run(R"(keel.UIUtils.SetExtension("ui://Test/Button", "UILabel", { Extend = function(c) return nil end })
           M = keel.UIPackage.CreateObject("Test", "Main")
           rec(M:GetChild("_ok").title, tostring(M:GetChild("_ok").luaPeer)))");
    EXPECT_EQ(Trace(), "OK nil");
    // Registering the same URL again replaces the earlier extension. The class has to be a
    // component class, and the extension table needs an Extend function.
    EXPECT_EQ(ErrorOf(R"(keel.UIUtils.SetExtension("ui://Test/Star", keel.UIImage, Ext) keel.UIPackage.CreateObject("Test", "Star"))"),
              "[string \"test\"]:1: Unable to cast an object of class UIImage to UIComponent: it is not a UI component class.");
    EXPECT_EQ(ErrorOf(R"(keel.UIUtils.SetExtension("ui://Test/Star", keel.UIComponent, {}) keel.UIPackage.CreateObject("Test", "Star"))"),
              "[string \"test\"]:1: UIUtils.SetExtension: the extension table has no function Extend.");
    // Dropping the extensions (the restart does) gives the toolkit's own class back.
    UIObjectFactory::Get().Clear();
    auto star = UIPackage::CreateObject("Test", "Star");
    EXPECT_EQ(star->KindName(), "UIComponent");
    EXPECT_EQ(star->peer(), nullptr);
}

}  // namespace
}  // namespace keel
