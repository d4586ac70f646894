// The client's start-up and restart on the sample game's packed files, end to end: the root
// game component runs "Init" in a fresh environment each time the game is entered.
#include <gtest/gtest.h>

#include "launcher/EntranceDefine.h"
#include "net/devserver/DevServer.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "LuaHostFixture.h"
#include "core/GameHost.h"
#include "launcher/EntranceHost.h"
#include "platform/JavaBridge.h"
#include "platform/InputScript.h"
#include "platform/ui/UIConfig.h"
#include "platform/ui/UIDragDrop.h"
#include "platform/ui/UILoader.h"
#include "platform/ui/UIPackage.h"
#include "platform/ui/UIStage.h"
#include "platform/ui/UITween.h"
#include "scripting/LuaBehaviour.h"
#include "scripting/LuaEvent.h"

namespace keel {
namespace {

namespace fs = std::filesystem;
using test::EngineTest;

// Each test works on its own copy of the built sample in appDir(). A test that needs other scripts
// calls ReplaceChunks before MakeScene, since the host that MakeScene adds runs Init from those
// bundles.
class StartupTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_TRUE(test::CopySampleGame(appDir())) << "build the sample first";
    }
    // Rebuilds the sample's bundles with some chunks replaced or added.
    void ReplaceChunks(const std::map<std::string, std::string>& chunks) {
        const fs::path src = tmp.path() / "src";
        fs::create_directories(src);
        fs::copy(fs::path(test::SourceDir()) / "sample/Assets", src / "Assets", fs::copy_options::recursive);
        // The tree is copied first and the chunks are written over it: a name the sample has, such
        // as "Init", replaces that file, and a new one is added. A slash in the name makes a
        // subdirectory, so "Test/RootView" becomes LDt/Test/RootView.txt.
        for (const auto& [name, text] : chunks) tmp.Write("src/Assets/BundleResources/LDt/" + name + ".txt", text);
        BuildOptions o;
        o.sourceRoot = src;
        o.outputDir = appDir() + "/Bundles";
        o.platformBundleName = "Linux";
        // The builder asks the engine's own functions for bundle names and offsets instead of
        // keeping rules in the test, which could drift apart from the engine's.
        o.bundleNameOf = [](const std::string& path) { return ResMgr::GetBundleName(path); };
        o.bundleOffsetOf = [](const std::string& name) { return Util::BundleOffset(name); };
        const BuildResult r = BundleBuilder().Build(o);
        // The check for an empty list is needed because front() on an empty vector is undefined
        // behaviour.
        ASSERT_TRUE(r.ok) << (r.errors.empty() ? "" : r.errors.front());
    }
    // The host goes on an object named "Root" because the scripts below look it up by that name.
    Ref<SceneObject> MakeScene() {
        auto root = engine->CreateObject("Root");
        root->AddComponent<EntranceHost>();
        engine->CreateObject("capture_screen");
        return root;
    }
};

// Two frames cover start-up: the first runs Init and asks for the restart, the second runs Init
// again in the new environment. Later frames play the scenario, which ends by asking the engine to
// quit.
TEST_F(StartupTest, TheSampleRunsItsScenarioAfterTheRestart) {
    // The development server the client program would start, on free loopback ports.
    DevServerOptions so;
    so.protocolPath = test::BuildDir() + "/sample/proto/gen/net/protocol.pb";
    so.pushInterval = 0.2;
    DevServer server(so);
    const DevServer::Ports ports = server.Start();
    // The ports are known only after Start(), and both addresses must be in the shared Deployment
    // before the scene that connects to them runs.
    Deployment::Current().gameServerPort = ports.game;
    Deployment::Current().httpBaseUrl = "http://127.0.0.1:" + std::to_string(ports.http);
    // The sample's Java side, as keel run answers it without a JVM.
    engine->service<JavaBridge>().LoadAnswers(appDir() + "/JavaAnswers.json");
    auto root = MakeScene();
    // The input script clicks the login window's button.
    engine->service<InputScript>().Load(test::SourceDir() + "/sample/input/login.txt");
    Tick();
    ASSERT_TRUE(EntranceHost::StartupDone()) << EntranceHost::StartupError();
    EXPECT_EQ(log.Count(LogType::Log, "Init: first Lua environment; the restart runs on the next frame"), 1);
    Tick();
    EXPECT_EQ(log.Count(LogType::Log, "Init: a fresh Lua environment after the restart (Game/Main loaded 1 time)"), 1);
    // Bundles load on a worker thread; frames run until the scenario quits.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The loop ends on a quit request or after 20 seconds of steady-clock time, whichever comes
    // first; a scenario that hangs therefore fails at the assertion below instead of blocking the
    // run.
    while (!engine->quitRequested() && std::chrono::steady_clock::now() < until) {
        Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(engine->quitRequested());
    // Each text must be logged exactly once: a count of 0 means the step did not run, 2 that it
    // ran again, for instance in both environments. The order of the lines is not checked.
    for (const char* line : {"scenario: ui: LoginWindow OnInit 1, OnOpen 2, OnClose 1; children _title \"Keel 登录\", "
                             "_star is a button with a Lua peer",
                             "scenario: ui: the input script clicked Login", "scenario: ui: captured the window, 1334x750, into ui_login.png",
                             "scenario: ui: the alert closed; status welcome back",
                             "scenario: template Cell instantiated with child Icon", "HeroView: Awake on Hero(Clone)",
                             "scenario: named event OnSampleEvent(hello, 42)",
                             "scenario: animation event footstep on Hero(Clone)",
                             "scenario: pb: net.LoginRequest sample v3 in 17 bytes", "scenario: sqlite: runs stored so far: 1",
                             "scenario: CJson: [\"sample\",3,true]", "HeroView: Start",
                             "scenario: sdk: the publisher SDK reports onInitSuccess",
                             "scenario: sdk: login through google: onZephLoginSuccess, user sample-user",
                             "scenario: sdk: notification 7 scheduled to fire in 60 s, then cancelled",
                             "scenario: sdk: available memory 2048",
                             "Net/Network: connected",
                             "scenario: network: net.LoginReply for request 7, code OK, session dev-1",
                             "Net/Network: disconnected", "scenario: done"})
        EXPECT_EQ(log.Count(LogType::Log, line), 1) << line;
    // gtest evaluates the streamed part only when the check fails, so front() is reached only with
    // a message present.
    EXPECT_TRUE(log.messages(LogType::Exception).empty()) << log.messages(LogType::Exception).front();
    EXPECT_TRUE(log.messages(LogType::Error).empty()) << log.messages(LogType::Error).front();
}

// This chunk runs once in each environment. SaveAccount keeps its value across the restart, so the
// first run sets it and takes the long branch, and the second falls through to the last print. The
// long branch leaves a global, a named event, an animation event and a Lua component for the test
// to look for afterwards.
const char* const kInit = R"(
local root = keel.SceneObject.Find("Root")
if keel.CoreMain.SaveAccount == "" then
    keel.CoreMain.SaveAccount = "first"
    FIRST_ENV_GLOBAL = "set in the first environment"
    keel.LuaEvent.AddEvent("OnFirst", function() print("OnFirst of the first environment") end)
    root:AddComponent("LuaAnimationEvent"):AddEvent("step", function() print("step of the first environment") end)
    keel.LuaBehaviour.AddLuaComponent(root, "Test/RootView")
    print("first environment ready")
    return {}
end
print("second environment sees " .. tostring(FIRST_ENV_GLOBAL))
return {}
)";

// OnDestroy prints so that the log shows the component was destroyed while its Lua side could
// still be called.
const char* const kRootView = R"(
local V = {}
V.__index = V
function V.New() return setmetatable({}, V) end
function V:OnDestroy() print("RootView destroyed") end
return V
)";

TEST_F(StartupTest, TheRestartLeavesNothingOfTheFirstEnvironment) {
    ReplaceChunks({{"Init", kInit}, {"Test/RootView", kRootView}});
    auto root = MakeScene();
    Tick();
    ASSERT_TRUE(EntranceHost::StartupDone()) << EntranceHost::StartupError();
    // Fatal checks of the starting point: with one entry in each registry, finding them empty
    // after the restart proves that they were emptied, and not that the script registered nothing.
    ASSERT_EQ(log.Count(LogType::Log, "first environment ready"), 1);
    ASSERT_EQ(LuaEvent::callbacks().size(), 1u);
    ASSERT_EQ(LuaAnimationEvent::events().size(), 1u);
    ASSERT_EQ(root->GetComponents<LuaBehaviour>().size(), 1u);
    // A copy of the function handle, kept after the registry has dropped its own. That it turns
    // empty as well shows that the restart reaches handles held elsewhere in C++.
    const lua::LuaFunction oldCallback = LuaEvent::callbacks().at("OnFirst");
    // The id is stored instead of the pointer, because a new host could be allocated at the old
    // address.
    const int firstHost = GameHost::Instance()->GetInstanceID();

    Tick();  // the restart asked for by the hot-update module's first entry
    EXPECT_EQ(log.Count(LogType::Log, "second environment sees nil"), 1);
    EXPECT_EQ(log.Count(LogType::Log, "RootView destroyed"), 1);
    EXPECT_TRUE(root->GetComponents<LuaBehaviour>().empty());
    EXPECT_TRUE(LuaEvent::callbacks().empty());
    EXPECT_TRUE(LuaAnimationEvent::events().empty());
    EXPECT_TRUE(oldCallback.empty());
    // One GameHost means that the restart replaced the component and did not add a second; the id
    // then tells the new one from the old.
    ASSERT_EQ(root->GetComponents<GameHost>().size(), 1u);
    EXPECT_EQ(GameHost::Instance(), root->GetComponent<GameHost>().get());
    EXPECT_NE(GameHost::Instance()->GetInstanceID(), firstHost);
    EXPECT_EQ(LuaModule::Instance().importCacheSize(), 0u);

    // What the first environment registered is gone for good.
    root->SendMessage("DoAction", "step");
    EXPECT_FALSE(log.Contains("step of the first environment"));
    LuaEvent::CallEvent("OnFirst", {});
    EXPECT_EQ(log.Count(LogType::Warning, "=LuaEvent=CallEvent=OnFirst=Not Find="), 1);
    Tick(3);
    EXPECT_TRUE(log.messages(LogType::Exception).empty()) << log.messages(LogType::Exception).front();
}

// The first environment leaves the UI busy: a window shown, a tween running, a drag, a focused
// input, emoji and a Lua-defined component kind.
const char* const kUiInit = R"(
if keel.CoreMain.SaveAccount == "" then
    keel.CoreMain.SaveAccount = "first"
    keel.UIUtils.AddPackage("ui/login_uidef", "ui/login_res", "login")
    keel.UIUtils.AddPackage("ui/emoji_uidef", "ui/emoji_res", "emoji")
    keel.EmojiMgr.getInstance():AddEmoji(0x1F600, "Emoji", "1f600")
    keel.UIUtils.SetExtension("ui://Login/Star", keel.UIButton, { Extend = function() return {} end })
    local w = keel.UIController.New("Login", "LoginWindow", true)
    w:SetArgs({})
    w:Show()
    keel.UITween.TweenMove(w, keel.Vector2(10, 10), 60)
    keel.UIDragDropManager.StartDrag(w, "ui://Emoji/1f600", 1)
    keel.UIStage.focus = w.luaTable._account
    print("first environment: star " .. tostring(w.luaTable._star.checkMode))
    return {}
end
print(("second environment: emoji %d, star %s, packages %s"):format(keel.EmojiMgr.getInstance():GetEmoji().count,
    tostring(keel.UIPackage.CreateObject("Login", "Star").checkMode), table.concat(keel.UIPackage.PackageNames(), ",")))
return {}
)";

// The same two frames as in the test above, applied to UI state held in engine services and
// singletons, outside the Lua environment.
TEST_F(StartupTest, TheRestartDisposesTheUIOfTheFirstEnvironment) {
    ReplaceChunks({{"Init", kUiInit}});
    // The SDK's start-up step needs the sample's current activity.
    engine->service<JavaBridge>().LoadAnswers(appDir() + "/JavaAnswers.json");
    auto root = MakeScene();
    Tick();
    ASSERT_TRUE(EntranceHost::StartupDone()) << EntranceHost::StartupError();
    ASSERT_EQ(log.Count(LogType::Log, "first environment: star false"), 1);
    ASSERT_EQ(engine->service<UITweenManager>().runningCount(), 2u);  // the window's move and its pane's pop-in
    ASSERT_TRUE(UIDragDropManager::Get().dragging());
    ASSERT_TRUE(engine->service<UICaret>().input());

    Tick();
    // 1: emoji, 5: extensions, 8-11: tweens, drag and drop, caret and stage.
    EXPECT_EQ(log.Count(LogType::Log, "LoginWindow: OnDispose"), 1);
    // The emoji count is back to 0, and Star is created without the UIButton extension, so
    // checkMode is nil where the first environment printed false. The second branch adds no
    // package itself, yet both names are listed: the packages outlive the restart.
    EXPECT_EQ(log.Count(LogType::Log, "second environment: emoji 0, star nil, packages Emoji,Login"), 1);
    EXPECT_EQ(engine->service<UITweenManager>().runningCount(), 0u);
    EXPECT_FALSE(UIDragDropManager::Get().dragging());
    EXPECT_EQ(engine->service<UICaret>().input(), nullptr);
    EXPECT_EQ(UIStage::Get().root().numChildren(), 0);
    // gotoGame installed the loader extension and the bundle switch again.
    EXPECT_EQ(UIObjectFactory::Get().NewLoader()->KindName(), "CustomImageLoader");
    EXPECT_TRUE(UIConfig::Get().packagesUnloadBundles);
    Tick(3);
    EXPECT_TRUE(log.messages(LogType::Exception).empty()) << log.messages(LogType::Exception).front();
    EXPECT_TRUE(log.messages(LogType::Error).empty()) << log.messages(LogType::Error).front();
}

}  // namespace
}  // namespace keel
