/*
 * Checks how the launcher finds files, then how it starts and restarts a game. The FileLookup
 * tests write small files under app/ (packed) and data/ (downloaded) and see which copy each
 * reader returns. The Startup tests copy the whole sample, build a scene and let Tick run the
 * start-up, with a second Tick for the restart the module requests. Both groups read the captured
 * log to learn how often a step ran, and that log carries on when MakeEngine replaces the engine.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/CoreMain.h"
#include "core/GameHost.h"
#include "launcher/AssemblyMgr.h"
#include "launcher/BuildStage.h"
#include "launcher/CrashReportInit.h"
#include "launcher/EntranceDefine.h"
#include "launcher/EntranceHost.h"
#include "launcher/EntranceUtil.h"
#include "platform/CrashReporter.h"
#include "platform/Error.h"
#include "platform/HotUpdate.h"
#include "platform/JavaBridge.h"
#include "platform/Input.h"
#include "platform/Screen.h"
#include "platform/Signature.h"
#include "platform/UIRoot.h"
#include "pool/ObjectManager.h"
#include "sdk/SdkMgr.h"
#include "support/TestSupport.h"
#include "util/PointerRecord.h"

namespace keel {
namespace {

namespace fs = std::filesystem;
using test::EngineTest;

// Gives a missing file a visible text of its own, so a failed lookup cannot be mistaken for an
// empty file.
std::string Str(const OptBytes& b) { return b ? std::string(b->begin(), b->end()) : "<null>"; }

class FileLookup : public EngineTest {};

TEST_F(FileLookup, DocumentCopyWinsAndMissingCopiesWarn) {
    tmp.Write("app/Data/x.txt", "packed");
    tmp.Write("data/Data/x.txt", "doc");
    EXPECT_EQ(Str(EntranceUtil::ReadDocFile("Data/x.txt")), "doc");
    fs::remove(tmp.path() / "data/Data/x.txt");
    // The packed copy is still in place here, so the null result shows that ReadDocFile does not
    // fall back to it.
    EXPECT_EQ(Str(EntranceUtil::ReadDocFile("Data/x.txt")), "<null>");
    EXPECT_EQ(log.Count(LogType::Warning, "ReadDocFile not exists: Data/x.txt"), 1);
    EXPECT_EQ(Str(EntranceUtil::LoadInAppFileBytes("Data\\x.txt")), "packed");  // back-slashes become "/"
    EXPECT_EQ(Str(EntranceUtil::LoadInAppFileBytes("Data/none.txt")), "<null>");
    EXPECT_EQ(log.Count(LogType::Warning, "LoadInAppFileBytes not exists: Data/none.txt"), 1);
    EXPECT_EQ(EntranceUtil::DocumentPath(), dataDir() + "/");
    // Unlike the two readers above, which return null and log a warning, ReadAllBytes reports a
    // missing file by throwing.
    EXPECT_THROW(EntranceUtil::ReadAllBytes(dataDir() + "/missing"), IoError);
}

TEST_F(FileLookup, AndroidReadsPackedFilesThroughTheAssetHelper) {
    // Replaces the engine made by SetUp, so the lookups below take the Android route.
    MakeEngine(PlatformKind::Android);
    tmp.Write("app/Bundles/a.bin", "apk");
    EXPECT_TRUE(EntranceUtil::IsInAppFileExists("Bundles/a.bin"));
    EXPECT_EQ(Str(EntranceUtil::LoadInAppFileBytes("Bundles/a.bin")), "apk");
    EXPECT_FALSE(EntranceUtil::IsInAppFileExists("Bundles/b.bin"));
}

// Downloaded modules and metadata need the publisher's signature; packed copies are trusted.
TEST_F(FileLookup, DownloadedModulesLoadOnlyWithAValidSignature) {
    const auto keys = Signature::GenerateKeyPair();
    Deployment::Current().publisherPublicKey = keys.publicPem;
    tmp.Write("app/Bundles/assembly/M", "packed module");
    tmp.Write("data/cur/bundle/assembly/M", "downloaded module");
    struct Case {
        const char* sig;  // "" = no signature file
        const char* expect;
    };
    const Bytes good = Signature::Sign(ToBytes("downloaded module"), keys.privatePem);
    // Made with the right key but over different bytes, so a refusal here comes from the content
    // and not from an unknown signer.
    const Bytes bad = Signature::Sign(ToBytes("other bytes"), keys.privatePem);
    // Removing a file that does not exist is no error for fs::remove; the line makes sure the
    // first case runs without a signature.
    fs::remove(tmp.path() / "data/cur/bundle/assembly/M.sig");
    EXPECT_EQ(Str(EntranceUtil::LoadAssemblyData("M")), "packed module");
    tmp.Write("data/cur/bundle/assembly/M.sig", bad);
    // A refused download does not fail the load: the packed module is returned instead, and the
    // log says why.
    EXPECT_EQ(Str(EntranceUtil::LoadAssemblyData("M")), "packed module");
    EXPECT_TRUE(log.Contains("Refusing downloaded cur/bundle/assembly/M: its signature does not verify"));
    tmp.Write("data/cur/bundle/assembly/M.sig", good);
    EXPECT_EQ(Str(EntranceUtil::LoadAssemblyData("M")), "downloaded module");
    // The matching signature is still on disk. With no publisher key there is nothing to check it
    // against, so the packed module is used again.
    Deployment::Current().publisherPublicKey.clear();
    EXPECT_EQ(Str(EntranceUtil::LoadAssemblyData("M")), "packed module");
}

TEST_F(FileLookup, BuildStageReadsThePackedFileOnly) {
    EXPECT_EQ(BuildStage::stage(), "formal");
    EXPECT_EQ(log.Count(LogType::Warning, "stage: formal"), 1);
    // The stage just read is remembered, and a new engine is what makes the next call read the
    // file again.
    MakeEngine();
    tmp.Write("app/stage.txt", "dev\n");
    tmp.Write("data/stage.txt", "ignored");
    // The text comes back untrimmed, line break included, so code comparing stages has to allow
    // for it.
    EXPECT_EQ(BuildStage::stage(), "dev\n");
    BuildStage::stage();
    EXPECT_EQ(log.Count(LogType::Warning, "stage: dev\n"), 1);  // cached
    MakeEngine();
    tmp.Write("app/stage.txt", "");
    EXPECT_EQ(BuildStage::stage(), "");
    EXPECT_EQ(BuildStage::stage(), "");
    // Each of the two calls read the file and logged. The earlier "stage: formal" and "stage: dev"
    // entries are in the same log, so this count relies on whole messages being matched.
    EXPECT_EQ(log.Count(LogType::Warning, "stage: "), 2);  // empty counts as not read
}

TEST_F(FileLookup, ServerEntriesAndCrashReporterSetUp) {
    Deployment::Current().releaseHost = "10.0.0.5";
    auto& conf = UrlConf::Ins();
    for (const char* name : {"develop", "release"}) {
        const UrlConfInfo& i = conf.infos().at(name);
        EXPECT_EQ(i.ghost, i.host);
        EXPECT_EQ(i.wPort, "3002");
        EXPECT_EQ(i.gPort, "4002");
    }
    // The URL joins the host with wPort, 3002, and not with gPort; HostUrl gives the host without
    // scheme or port. No stage.txt was written, and the release host is the one chosen.
    EXPECT_EQ(conf.ServerUrl(), "http://10.0.0.5:3002");
    EXPECT_EQ(conf.HostUrl(), "10.0.0.5");

    auto& reporter = engine->service<CrashReporter>();
    // An id set before Init does not reach the reporter, so callers have to set it after Init.
    CrashReportInit::SetUserId("early");
    EXPECT_FALSE(reporter.userId().has_value());
    CrashReportInit::Init("0123456789");
    CrashReportInit::SetUserId("u-1");
    EXPECT_EQ(reporter.userId(), "u-1");
    EXPECT_TRUE(reporter.initialised());
    EXPECT_TRUE(CrashReportInit::MyLogCallbackExtrasHandler().empty());
}

// ---------------------------------------------------------------- start-up and restart

class Startup : public EngineTest {
public:
    using EngineTest::appDir;
    using EngineTest::tmp;

    void SetUp() override {
        EngineTest::SetUp();
        // The sample's packed files: metadata images, the GameLogic module, stage.txt.
        ASSERT_TRUE(test::CopySampleGame(appDir())) << "build the sample first";
    }
    // Only builds the objects. The start-up waits for the next Tick, which leaves a test time to
    // change files or add components first. Without capture_screen the start-up is meant to fail.
    Ref<SceneObject> MakeScene(bool withCapture = true) {
        auto root = engine->CreateObject("Root");
        root->AddComponent<EntranceHost>();
        if (withCapture) engine->CreateObject("capture_screen");
        return root;
    }
};

TEST_F(Startup, StartsRestartsOnceAndKeepsTheModule) {
    auto root = MakeScene();
    Tick();
    ASSERT_TRUE(EntranceHost::StartupDone()) << EntranceHost::StartupError();
    EXPECT_EQ(log.Count(LogType::Log, "GameMain.Init ran (entry 1)"), 1);
    EXPECT_EQ(log.Count(LogType::Log, "LoadMetadataForAOTAssembly:KeelRuntime. ret:OK"), 1);
    EXPECT_EQ(engine->service<Screen>().sleepTimeout(), Screen::NeverSleep);
    ASSERT_NE(GameHost::Instance(), nullptr);
    EXPECT_TRUE(root->survivesSceneChanges());
    // The module is not read again: remove it from storage before the restart runs.
    fs::remove(fs::path(appDir()) / "Bundles/assembly/GameLogic");
    Tick();  // the restart requested by the module's first entry
    EXPECT_EQ(log.Count(LogType::Log, "GameMain.Init ran (entry 2)"), 1);
    // The restart goes on using the GameHost already on the root, and the module map below
    // likewise keeps its single entry.
    EXPECT_EQ(root->GetComponents<GameHost>().size(), 1u);
    EXPECT_EQ(AssemblyMgr::asmMap().size(), 1u);
    // The one-time preparation is not repeated.
    EXPECT_EQ(log.Count(LogType::Log, "LoadMetadataForAOTAssembly:KeelRuntime. ret:OK"), 1);
}

TEST_F(Startup, TheSdkHubIsAttachedOnceAndTheRestartLeavesIt) {
    auto& java = engine->service<JavaBridge>();
    // The answers must be loaded before the hub is attached, because attaching it already
    // initialises the SDK through this bridge.
    java.LoadAnswers(appDir() + "/JavaAnswers.json");
    auto root = MakeScene();
    root->AddComponent<SdkMgr>();  // already there: the start-up adds no second one
    // Drops the calls made while the hub was attached, so the count below covers only the start-up
    // and the restart.
    java.ClearCalls();
    Tick();
    ASSERT_TRUE(EntranceHost::StartupDone()) << EntranceHost::StartupError();
    const Ref<SdkMgr> hub = root->GetComponent<SdkMgr>();
    Tick();  // the restart
    EXPECT_EQ(log.Count(LogType::Log, "GameMain.Init ran (entry 2)"), 1);
    EXPECT_EQ(root->GetComponents<SdkMgr>().size(), 1u);
    EXPECT_EQ(SdkMgr::ins(), hub.get());
    int inits = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const JavaCall& c : java.calls()) inits += c.method == "requestInit";
    EXPECT_EQ(inits, 0) << "the hub made before the start-up initialised the SDK; neither the start-up nor the restart did again";

    // Without a hub, the start-up's step 6 makes one, which initialises the SDK once.
    MakeEngine();
    // The new engine has its own bridge, so the answers have to be loaded again.
    engine->service<JavaBridge>().LoadAnswers(appDir() + "/JavaAnswers.json");
    auto root2 = MakeScene();
    Tick();
    Tick();
    inits = 0;
    for (const JavaCall& c : engine->service<JavaBridge>().calls()) inits += c.method == "requestInit";
    // Two frames have run, the start-up and the restart, so a total of one shows that the restart
    // did not initialise the SDK again.
    EXPECT_EQ(inits, 1);
    EXPECT_EQ(root2->GetComponents<SdkMgr>().size(), 1u);
}

TEST_F(Startup, FailuresStopTheStartUpAtTheirStep) {
    struct Case {
        const char* name;
        // Takes Startup& because the cases touch appDir and tmp from outside the fixture. C++
        // forbids reaching protected members through a base reference, which is why Startup makes
        // both public.
        std::function<void(Startup&)> prepare;
        bool capture;
        const char* why;
    };
    const Case cases[] = {
        {"no capture object", [](Startup&) {}, false, "capture_screen"},
        {"no module", [](Startup& t) { fs::remove(fs::path(t.appDir()) / "Bundles/assembly/GameLogic"); }, true,
         "hot-update module GameLogic"},
        {"no metadata", [](Startup& t) { fs::remove(fs::path(t.appDir()) / "Bundles/metadata/KeelJson"); }, true,
         "metadata image of KeelJson"},
        {"foreign module", [](Startup& t) { t.tmp.Write("app/Bundles/assembly/GameLogic", "not a module"); }, true, ""},
    };
    for (const Case& c : cases) {
        // Each case prepares its own fixture, since prepare deletes or overwrites packed files
        // that the next case needs intact. The damage has to be done before Tick, when the
        // start-up reads them.
        SetUp();
        c.prepare(*this);
        MakeScene(c.capture);
        Tick();
        EXPECT_FALSE(EntranceHost::StartupDone()) << c.name;
        EXPECT_NE(EntranceHost::StartupError().find(c.why), std::string::npos) << c.name << ": " << EntranceHost::StartupError();
        // Whichever step fails, the start-up must not get as far as creating the game host.
        EXPECT_EQ(GameHost::Instance(), nullptr) << c.name;
        TearDown();
    }
}

// The design ratio is 1334/750, about 1.779. A screen of that ratio or narrower matches the width:
// 1920/1080 is 1.778 and 1024/768 is 1.333. A wider one, such as 2340/1080 at 2.167, matches the
// height.
TEST_F(Startup, ScreenMatchFollowsTheAspectRatio) {
    const struct {
        int w, h;
        ScreenMatchMode mode;
    } cases[] = {
        {1334, 750, ScreenMatchMode::MatchWidth},  // exactly the design ratio
        {1920, 1080, ScreenMatchMode::MatchWidth}, // 16:9
        {2340, 1080, ScreenMatchMode::MatchHeight},// 19.5:9
        {1024, 768, ScreenMatchMode::MatchWidth},  // 4:3
    };
    for (const auto& c : cases) {
        MakeEngine();
        engine->service<Screen>().SetSize(c.w, c.h);
        CoreMain::setScreenMatch();
        EXPECT_EQ(engine->service<UIRoot>().matchMode(), c.mode) << c.w << "x" << c.h;
    }
    // One message for each of the four sizes, added up across four engines.
    EXPECT_EQ(log.Count(LogType::Log, "defaultWidth:1334   defaultHeight:750"), 4);
}

TEST_F(Startup, RestartWithoutCallbackDoesNothing) {
    auto root = engine->CreateObject("Root");
    auto host = root->AddComponent<EntranceHost>();
    // No Tick has run, so no start-up has registered a callback and the direct call finds nothing
    // to run.
    host->doRestart();
    host->Restart();  // runs on the next frame, never inside the caller
    EXPECT_EQ(log.entries().size(), 0u);
}

TEST_F(Startup, GameHostRecordsPressesAndTheRestartEmptiesTheObjectManager) {
    MakeScene();
    Tick();
    ASSERT_TRUE(EntranceHost::StartupDone()) << EntranceHost::StartupError();
    Input& input = engine->service<Input>();
    input.InjectPointerDown(0, {120, 80});
    Tick();  // the press is recorded; the restart asked for by the module runs
    EXPECT_EQ(GameHost::mousePosition(), (Vector2{120, 80}));
    EXPECT_EQ(PointerRecord::LastPress(), (Vector2{120, 80}));
    input.InjectPointerUp(0, {300, 300});
    input.InjectPointerMove({300, 300});
    Tick();
    // The pointer was released and moved at (300, 300), yet the position stays at the press, (120,
    // 80).
    EXPECT_EQ(GameHost::mousePosition(), (Vector2{120, 80}));  // only presses count

    ObjectManager& mgr = ObjectManager::Instance();
    mgr.Init();
    const int id = mgr.CreateOrGetObj("Model/UI/Item/Cell.obj");
    // The reference is held across the restart so that IsAlive can still be asked once the object
    // is destroyed.
    const Ref<SceneObject> obj = engine->FindById(id);
    ASSERT_NE(obj, nullptr);
    // Called directly and not through a frame, so the object must be gone and the manager empty as
    // soon as it returns.
    CoreMain::doRestart();
    EXPECT_FALSE(obj->IsAlive());
    EXPECT_EQ(mgr.objectCount(), 0u);
}

}  // namespace
}  // namespace keel
