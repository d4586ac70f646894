#include "core/CoreMain.h"

#include <clocale>
#include <locale>

#include "audio/AudioMgr.h"
#include "core/FrameworkLua.h"
#include "animation/CaptureScreen.h"
#include "core/GameHost.h"
#include "launcher/AssemblyMgr.h"
#include "launcher/CrashReportInit.h"
#include "launcher/EntranceDefine.h"
#include "launcher/EntranceHost.h"
#include "net/NetworkManager.h"
#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/HotUpdate.h"
#include "platform/Log.h"
#include "platform/Screen.h"
#include "platform/Statics.h"
#include "platform/UIRoot.h"
#include "platform/ui/UIConfig.h"
#include "platform/ui/UIDragDrop.h"
#include "platform/ui/UIPackage.h"
#include "platform/ui/UIStage.h"
#include "platform/ui/UITween.h"
#include "pool/ObjectManager.h"
#include "resources/ResMgr.h"
#include "resources/ResourcePaths.h"
#include "scripting/LuaBehaviour.h"
#include "scripting/LuaEvent.h"
#include "sdk/SdkMgr.h"
#include "ui/CustomImageLoader.h"
#include "ui/EmojiMgr.h"

namespace keel {

namespace {

struct CoreState {
    float mainTime = 0;
    std::string saveAccount;
    bool needRestart = false;
};

SceneObject& Root() {
    EntranceHost* host = CoreMain::Instance();
    if (!host) throw NullReferenceError("CoreMain.Instance is not set: the launcher component has not started.");
    return host->sceneObject();
}

// Attach X: add a component of kind X to an object unless it already has one; its
// creation step runs at once.
template <class T>
Ref<T> Attach(SceneObject& on) {
    if (auto existing = on.GetComponent<T>()) return existing;
    return on.AddComponent<T>();
}

}  // namespace

EntranceHost* CoreMain::Instance() { return EntranceHost::Ins(); }

float CoreMain::MainTime() {
    auto& st = Statics::Get<CoreState>();
    st.mainTime = static_cast<float>(Engine::Get().realtimeSinceStartup());
    return st.mainTime;
}

std::string& CoreMain::SaveAccount() { return Statics::Get<CoreState>().saveAccount; }
bool& CoreMain::NeedRestart() { return Statics::Get<CoreState>().needRestart; }

void CoreMain::Init() {
    Engine& engine = Engine::Get();
    // Every subsystem's Lua face, before the first environment is created.
    DescribeFrameworkLua();
    // 1-2: the launcher component and the restart hook.
    EntranceHost* host = Instance();
    if (!host) throw NullReferenceError("CoreMain.Init: the launcher component has not started.");
    host->restartFunc = &CoreMain::doRestart;
    // 3: supplementary metadata for the ahead-of-time modules.
    AssemblyMgr::LoadMetadataForAOTAssembly();
    SceneObject& root = Root();
    // 4: network manager.
    Attach<NetworkManager>(root);
    // 5: the screen-capture object must exist; its component attaches there.
    Ref<SceneObject> capture = engine.Find("capture_screen");
    if (!capture) throw NullReferenceError("No scene object named capture_screen.");
    Attach<CaptureScreen>(*capture);
    // 6: SDK message hub (its creation initialises the publisher SDK).
    Attach<SdkMgr>(root);
    // 7: audio facade.
    const Ref<AudioMgr> audio = Attach<AudioMgr>(root);
    // 8: invariant culture for number formatting and case mapping.
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
    // 9: never dim or lock while the game runs.
    engine.service<Screen>().SetSleepTimeout(Screen::NeverSleep);
    // 10: resource-path service.
    ResourcePaths::Instance();
    // 11: safe area.
    Log::Info(engine.service<Screen>().safeArea().ToString());
    // 12: UI content scale.
    setScreenMatch();
    // 13: crash reporter.
    CrashReportInit::Init(Deployment::Current().crashReporterAppId);
    // 14: resource manager.
    ResMgr::Instance().Init();
    // 15: audio facade.
    audio->Init();
    // 16: enter the game.
    gotoGame();
}

void CoreMain::setScreenMatch() {
    UIRoot& ui = Engine::Get().service<UIRoot>();
    Log::Info(std::string("fitWidth:") + UIRoot::MatchModeName(ScreenMatchMode::MatchWidth) +
              "   fitHeight:" + UIRoot::MatchModeName(ScreenMatchMode::MatchHeight));
    Log::Info("ViewRoot.inst.width:" + detail::ToText(ui.width()) + "   ViewRoot.inst.height:" + detail::ToText(ui.height()));
    Log::Info("defaultWidth:" + std::to_string(defaultWidth) + "   defaultHeight:" + std::to_string(defaultHeight));
    const float ratio = ui.width() / ui.height();
    // 1.7786666f is the single-precision value nearest to 1334/750.
    const ScreenMatchMode mode = ratio > 1.7786666f ? ScreenMatchMode::MatchHeight : ScreenMatchMode::MatchWidth;
    ui.SetContentScaleFactor(defaultWidth, defaultHeight, mode);
}

void CoreMain::gotoGame() {
    // 1: the hot-update module's entry runs before the Lua environment exists.
    try {
        Ref<CodeModule> logic = AssemblyMgr::LoadAssembly("GameLogic");
        const ModuleClass* main = logic->FindClass("GameMain");
        if (!main) throw NullReferenceError("class not found in GameLogic: GameMain");
        main->Invoke("Init");
    } catch (const std::exception& e) {
        GameHost::SetEntryError(std::string("GameMain.Init did not run: ") + e.what());
        throw;
    }
    // 2: every image loader the UI toolkit makes from now on is a custom image loader.
    UIObjectFactory::Get().SetLoaderExtension([] { return std::make_shared<CustomImageLoader>(); });
    // 3: UI packages unload their own bundles.
    UIConfig::Get().packagesUnloadBundles = true;
    // 4: the root game component.
    Attach<GameHost>(Root());
}

void CoreMain::Restart() {
    EntranceHost* host = Instance();
    if (!host) throw NullReferenceError("CoreMain.Restart: the launcher component has not started.");
    host->Restart();
}

void CoreMain::doRestart() {
    Engine& engine = Engine::Get();
    SceneObject& root = Root();
    // 1: emoji registry.
    EmojiMgr::Clear();
    // 2: tasks of the launcher component.
    Instance()->StopAllTasks();
    // 3: object manager.
    ObjectManager::Instance().DestroyAll();
    // 4: network manager's HTTP tasks and Lua module.
    NetworkManager::Dispose();
    // 5: UI toolkit component and loader extensions.
    UIObjectFactory::Get().Clear();
    // 6: the root game component, at once.
    if (auto gh = root.GetComponent<GameHost>()) engine.DestroyImmediate(*gh);
    // 7: the root's Lua-driven component.
    if (auto lb = root.GetComponent<LuaBehaviour>()) engine.DestroyImmediate(*lb);
    // 8-11: UI toolkit tweens, drag-and-drop, caret, stage.
    // (A service the game never used has nothing to dispose.)
    if (auto* tweens = engine.findService<UITweenManager>()) tweens->Clean();
    if (auto* drag = engine.findService<UIDragDropManager>()) drag->Dispose();
    if (auto* caret = engine.findService<UICaret>()) caret->Dispose();
    if (auto* stage = engine.findService<UIStage>()) stage->Dispose();
    // 12: Lua named events.
    LuaEvent::Clear();
    // 13: resource caches and bundles.
    ResMgr::DisposeAll();
    // 14: animation events.
    LuaAnimationEvent::Clear();
    // 15: enter the game again.
    gotoGame();
}

}  // namespace keel
