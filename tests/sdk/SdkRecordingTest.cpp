// The SDK hub and the publisher SDK's layers over the recording Java side.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "launcher/BuildStage.h"
#include "launcher/CrashReportInit.h"
#include "platform/CrashReporter.h"
#include "platform/DeviceInfo.h"
#include "sdk/CheckDeviceLevelUtil.h"
#include "sdk/SdkCallTable.h"
#include "sdk/SdkFixture.h"
#include "sdk/TyNotification.h"
#include "sdk/VandorSDK.h"

namespace keel::test {
namespace {

using Kind = JavaCall::Kind;

// Runs the SDK against the bridge's record, with no Java behind it. A test that replaces the
// engine has to repeat the set-up by hand: PrepareJava for the Java side, then MakeHub.
class RecordingSdkTest : public SdkTest {
protected:
    // SdkTest::SetUp calls this before it makes the hub, because the hub reads currentActivity
    // while it is being made; an answer set later would come too late.
    void PrepareJava() override {
        activity = bridge().MakeObject(kActivity);
        bridge().SetAnswer(JavaBridge::kPlayerClass, "currentActivity", activity);
    }
    // The calls since the last look, as "Kind cls.method(args) -> result".
    static std::string DescribeCall(const JavaCall& c) {
        std::string s = c.className + "." + c.method + "(";
        for (std::size_t i = 0; i < c.args.size(); ++i) s += (i ? ", " : "") + DescribeJavaValue(c.args[i]);
        return s + ") -> " + JavaTypeName(JavaType{c.result, c.resultClass});
    }
    // Kept so that a test can check which object the calls went to; each PrepareJava replaces it.
    JavaObject activity;
};

TEST_F(RecordingSdkTest, EveryFacadeAndHubOperationMakesItsJavaCalls) {
    engine->service<DeviceInfo>();  // the facade's ASTC check asks the device
    for (const SdkCallRow& row : SdkCallRows("Root", engine->applicationIdentifier())) {
        SCOPED_TRACE(row.lua);
        // Emptied for each row, so calls() holds just what this row's chunk caused.
        bridge().ClearCalls();
        if (!row.calls.empty()) bridge().SetAnswer(row.calls[0].cls, row.calls[0].method, row.answer);
        EXPECT_EQ(Result(row.lua), row.expect);
        const std::vector<JavaCall> calls = bridge().calls();
        // Fatal, since the loop below indexes the row's list by the position in the recorded one.
        ASSERT_EQ(calls.size(), row.calls.size()) << (calls.empty() ? "no call" : DescribeCall(calls.back()));
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const ExpectedCall& want = row.calls[i];
            const JavaCall& got = calls[i];
            SCOPED_TRACE(DescribeCall(got));
            EXPECT_EQ(got.kind, want.kind);
            EXPECT_EQ(got.className, want.cls);
            EXPECT_EQ(got.method, want.method);
            EXPECT_EQ(got.result, want.result);
            ASSERT_EQ(got.args.size(), want.args.size());
            for (std::size_t a = 0; a < got.args.size(); ++a) {
                // An object argument is matched by class, and its id must be that of calls[0]: in
                // the one row that passes an object, SendNotify, the first call is the NewObject
                // that made it.
                if (auto* o = std::get_if<JavaObject>(&want.args[a])) {
                    auto* g = std::get_if<JavaObject>(&got.args[a]);
                    ASSERT_NE(g, nullptr) << "argument " << a + 1;
                    EXPECT_EQ(g->className, o->className);
                    EXPECT_EQ(g->id, calls[0].objectId) << "the action object made by the same operation";
                } else {
                    EXPECT_EQ(got.args[a], want.args[a]) << "argument " << a + 1 << ": " << DescribeJavaValue(got.args[a]);
                    // Variants of different alternatives are unequal already; this second check
                    // makes the message name the type when, say, an int 60000 arrives in place of
                    // a long 60000.
                    EXPECT_EQ(got.args[a].index(), want.args[a].index()) << "the Java type of argument " << a + 1;
                }
            }
            // Static calls and calls on the action object are left out here; an instance call on
            // the activity must go to the very object given as currentActivity.
            if (want.kind == Kind::Call && want.cls == kActivity) {
                EXPECT_EQ(got.objectId, activity.id);
            }
        }
    }
}

// Each stage gets a new engine, since the requests are made while the hub is created. The stage
// with the trailing newline shows that the text is compared without trimming.
TEST_F(RecordingSdkTest, CreationInitialisesTheSdkByTheBuildStage) {
    // Only the exact "formal" skips the debug request; the operation is "formal" or "Release".
    const std::pair<const char*, std::vector<std::string>> stages[] = {
        {"formal", {"requestCountryCode(\"\")", "requestABServer(\"formal\")", "requestInit(\"57\", \"1\")"}},
        {"Formal",
         {"requestDebug(\"1\")", "requestCountryCode(\"\")", "requestABServer(\"Release\")", "requestInit(\"57\", \"1\")"}},
        {"formal\n",
         {"requestDebug(\"1\")", "requestCountryCode(\"\")", "requestABServer(\"Release\")", "requestInit(\"57\", \"1\")"}},
        {"dev",
         {"requestDebug(\"1\")", "requestCountryCode(\"\")", "requestABServer(\"Release\")", "requestInit(\"57\", \"1\")"}},
    };
    for (const auto& [stage, requests] : stages) {
        SCOPED_TRACE(stage);
        // The old environment goes before its engine and the new one comes after the new engine,
        // so an environment lives within the life of a single engine.
        env.reset();
        MakeEngine();
        env = std::make_unique<lua::LuaEnv>();
        PrepareJava();
        BuildStage::SetStage(stage);
        log.Clear();
        MakeHub();
        std::vector<std::string> got;
        for (const JavaCall& c : bridge().calls()) {
            // Reading the current activity is recorded too; it is checked and then left out, so
            // that got holds requests alone.
            if (c.kind == Kind::GetStatic) {
                EXPECT_EQ(c.className + "." + c.method, std::string(JavaBridge::kPlayerClass) + ".currentActivity");
                continue;
            }
            if (c.method == "setVentroGameObjectName") {
                EXPECT_EQ(c.args, std::vector<JavaValue>{std::string("Root")});
                EXPECT_TRUE(got.empty()) << "the listener is set before the SDK is initialised";
                continue;
            }
            std::string s = c.method + "(";
            for (std::size_t i = 0; i < c.args.size(); ++i) s += (i ? ", " : "") + DescribeJavaValue(c.args[i]);
            got.push_back(s + ")");
        }
        EXPECT_EQ(got, requests);
        EXPECT_EQ(SdkMgr::ins(), hub.get());
        EXPECT_EQ(SdkMgr::vandorSDKInstance(), &VandorSDK::getInstance());
        EXPECT_FALSE(SdkMgr::SDKInitSuccess());
        EXPECT_EQ(SdkMgr::SDKInitFailMsg(), "");
        EXPECT_EQ(SdkMgr::curAct(), activity);
        EXPECT_TRUE(TyNotification::hasPluginClass());
        EXPECT_EQ(log.Count(LogType::Log, "VandorSDK listener object: Root"), 1);
    }
}

TEST_F(RecordingSdkTest, MessagesFromJavaBecomeLuaEventsInTheNextFrame) {
    struct Case {
        const char* method;
        const char* arg;
        const char* event;
        const char* logLine;  // nullptr: nothing logged
    };
    // Three methods raise an event under another name: JavaCallLua as SDK, NotificationOnAction as
    // ClickNotify and OnSupportChatInitialized as SupportChatInited.
    const Case cases[] = {
        {"ZephNativeBack", "{\"event\":\"onZephLoginSuccess\"}", "ZephNativeBack", "{\"event\":\"onZephLoginSuccess\"}"},
        {"SelectPictureResult", "/data/pic.png", "SelectPictureResult", nullptr},
        {"SetDeviceToken", "token-1", "SetDeviceToken", nullptr},
        {"JavaCallLua", "{\"k\":1}", "SDK", "{\"k\":1}"},
        {"NotificationOnAction", "energy", "ClickNotify", "===================NotificationOnAction  energy"},
        {"OnSupportChatInitialized", "ready", "SupportChatInited", "=======OnSupportChatInitialized=================  ready"},
    };
    Listen({"ZephNativeBack", "SelectPictureResult", "SetDeviceToken", "SDK", "ClickNotify", "SupportChatInited"});
    Tick();  // the SDK's start-up messages, if any, are gone
    // The handlers look up the global EVENTS when they run, so a new table empties the record
    // without registering them again.
    Eval("EVENTS = {}");
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        bridge().SendMessageToObject("Root", c.method, c.arg);
        expected.push_back(std::string(c.event) + ":" + c.arg);
    }
    // Neither of these two can be delivered; each must end as one error line without disturbing
    // the messages sent before it.
    bridge().SendMessageToObject("Root", "OnSupportChatMessageArrived", "3");  // not a string message
    bridge().SendMessageToObject("Nobody", "ZephNativeBack", "lost");
    EXPECT_TRUE(Events().empty()) << "never inside the sender's call";
    log.Clear();
    Tick();
    EXPECT_EQ(Events(), expected) << "each message once, in order";
    for (const Case& c : cases)
        if (c.logLine) {
            EXPECT_EQ(log.Count(LogType::Log, c.logLine), 1) << c.method;
        }
    EXPECT_EQ(log.Count(LogType::Error,
                        "Java message OnSupportChatMessageArrived: scene object \"Root\" has no method "
                        "OnSupportChatMessageArrived(string)."),
              1);
    EXPECT_EQ(log.Count(LogType::Error, "Java message ZephNativeBack: no active scene object named \"Nobody\"."), 1);
    Tick();
    EXPECT_EQ(Events().size(), expected.size()) << "nothing is delivered twice";

    // An event nobody registered ends with the registry's warning; a failing handler is logged and
    // the next message still arrives.
    Eval("keel.LuaEvent.Clear(); EVENTS = {}");
    Eval("keel.LuaEvent.AddEvent('SetDeviceToken', function(t) error('bad token ' .. t) end)");
    Listen({"SDK"});
    bridge().SendMessageToObject("Root", "SelectPictureResult", "x");
    bridge().SendMessageToObject("Root", "SetDeviceToken", "t-2");
    bridge().SendMessageToObject("Root", "JavaCallLua", "after");
    log.Clear();
    Tick();
    EXPECT_EQ(log.Count(LogType::Warning, "=LuaEvent=CallEvent=SelectPictureResult=Not Find="), 1);
    EXPECT_TRUE(log.Contains("bad token t-2"));
    // SelectPictureResult has no listener and the SetDeviceToken handler only raises an error, so
    // the third message alone leaves an entry.
    EXPECT_EQ(Events(), std::vector<std::string>{"SDK:after"});

    // A script may call the method directly with a number, and the value becomes the count, here
    // 4.
    Eval("keel.SdkMgr.ins:OnSupportChatMessageArrived(4)");
    EXPECT_EQ(SdkMgr::SupportChatMessageCount(), 4);
}

// The cases sit on the limits: 4 cores give Low while 5 can reach Mid; graphics memory of 1999
// gives Low and 2000 can give Mid; system memory of 3999 gives Low and 4000 can give Mid. With
// 6144 of graphics memory, 7900 of system memory is still Mid and 8000 is High.
TEST(DeviceLevel, FollowsTheDeviceFacts) {
    struct Case {
        int vendor, cores, graphics, system;
        DeviceLevel level;
        std::vector<std::string> log;
    };
    // The expected log also shows where the decision stops: vendor 0x8086 ends it before anything
    // is logged, and 4 cores end it after the first line, so the memory sizes do not appear.
    const Case cases[] = {
        {0x8086, 16, 16000, 32000, DeviceLevel::Low, {}},  // Intel, whatever the memory
        {0x10de, 8, 6144, 7900, DeviceLevel::Mid, {"CPU核心数:8", "显存:6144", "内存:7900"}},
        {0x10de, 8, 6144, 8000, DeviceLevel::High, {"CPU核心数:8", "显存:6144", "内存:8000"}},
        {0x10de, 8, 6000, 3999, DeviceLevel::Low, {"CPU核心数:8", "显存:6000", "内存:3999"}},
        {0x10de, 8, 5999, 4000, DeviceLevel::Mid, {"CPU核心数:8", "显存:5999", "内存:4000"}},
        {0x10de, 8, 2000, 3999, DeviceLevel::Low, {"CPU核心数:8", "显存:2000", "内存:3999"}},
        {0x10de, 8, 1999, 16000, DeviceLevel::Low, {"CPU核心数:8", "显存:1999", "内存:16000"}},
        {0x10de, 4, 8000, 16000, DeviceLevel::Low, {"CPU核心数:4"}},  // exactly 4 cores
        {0, 5, 2000, 4000, DeviceLevel::Mid, {"CPU核心数:5", "显存:2000", "内存:4000"}},
    };
    TempDir tmp;
    EngineConfig cfg;
    cfg.persistentDataPath = (tmp.path() / "data").string();
    // Declared after the temporary directory, so it is destroyed before the directory it keeps its
    // data in.
    Engine engine(cfg);
    for (const Case& c : cases) {
        auto& d = engine.service<DeviceInfo>();
        d.SetGraphicsDeviceVendorID(c.vendor);
        d.SetProcessorCount(c.cores);
        d.SetGraphicsMemorySize(c.graphics);
        d.SetSystemMemorySize(c.system);
        LogCapture log;
        EXPECT_EQ(CheckDeviceLevelUtil::GetDevicePerformanceLevel(), c.level) << c.cores << " " << c.graphics << " " << c.system;
        EXPECT_EQ(log.messages(), c.log);
    }
}

// Five formats are supported at first, and the single missing one is enough for "false"; adding it
// flips the answer. The same fact then reaches Java as the argument of supportASTC.
TEST_F(RecordingSdkTest, TheFacadeChecksEveryAstcBlockSize) {
    auto& d = engine->service<DeviceInfo>();
    d.LoadOverrides(nlohmann::json::parse(
        R"({"supportedTextureFormats": ["ASTC_4x4", "ASTC_5x5", "ASTC_6x6", "ASTC_8x8", "ASTC_10x10"]})"));
    EXPECT_EQ(Result("return sdk:ISSupportASTC()"), "false") << "12x12 is missing";
    d.SetTextureFormatSupported("ASTC_12x12", true);
    EXPECT_EQ(Result("return sdk:ISSupportASTC()"), "true");
    bridge().ClearCalls();
    Eval("sdk:checkDeviceSupportASTC()");
    ASSERT_EQ(bridge().calls().size(), 1u);
    EXPECT_EQ(bridge().calls()[0].args, std::vector<JavaValue>{true});
}

TEST_F(RecordingSdkTest, NotificationsNameTheHubAndWorkOutTheirValues) {
    // The three components are packed a byte each, the first highest: 0 * 65536 + 1 * 256 + 2 =
    // 258. The fourth value, 77, leaves no trace in the result.
    EXPECT_EQ(Eval("return keel.TyNotification.ColorToInt(0, 1, 2, 77)").asInteger(), 258);
    EXPECT_EQ(Eval("return keel.TyNotification.ColorToInt(255, 255, 255)").asInteger(), 0xFFFFFF);
    // Without a listener both names stay empty, so the separator alone is left.
    EXPECT_EQ(Result("local a = keel.TyNotification.Action('id-1', nil) return a.ReceiverObjectName .. '|' .. a.HandlerMethod"), "|");
    EXPECT_EQ(Result("local a = keel.TyNotification.Action('id-1', keel.SdkMgr.ins) "
                     "return a.Identifier .. '|' .. a.ReceiverObjectName .. '|' .. a.HandlerMethod"),
              "id-1|Root|NotificationOnAction");
    EXPECT_EQ(Eval("return keel.TyNotification.SendNotification(9, 1, 't', 'm', 's', 'snd', keel.TyNotification.Action('i', nil))")
                  .asInteger(),
              9);
    log.Clear();
    Eval("keel.SdkMgr.SendNotify(7, 2147483, 'T', 'C', '', '', 'info')");
    EXPECT_EQ(log.Count(LogType::Log, "SendNotify delay:2147483 info:info"), 1);
    // The static call comes last in the sequence, so back() finds it. 2147483 is the largest
    // number of whole seconds whose milliseconds, 2147483000, still fit in a signed 32-bit
    // integer; the argument has to be a 64-bit long even so.
    const JavaCall last = bridge().calls().back();
    EXPECT_EQ(last.args.at(1), JavaValue(std::int64_t{2147483000})) << "the delay in milliseconds, 64-bit";
}

TEST_F(RecordingSdkTest, WithoutTheNotificationPluginNothingIsScheduled) {
    env.reset();
    MakeEngine();
    env = std::make_unique<lua::LuaEnv>();
    PrepareJava();
    // Set on the new engine's bridge before MakeHub, because the hub looks for the plug-in when it
    // is made.
    bridge().SetClassMissing(TyNotification::kManagerClass);
    log.Clear();
    MakeHub();
    EXPECT_FALSE(TyNotification::hasPluginClass());
    EXPECT_TRUE(log.Contains("TyNotification: the notification plug-in is missing"));
    bridge().ClearCalls();
    Eval("keel.SdkMgr.SendNotify(7, 60, 'T', 'C', '', '', 'info') keel.SdkMgr.StopNotify(7)");
    // Not even the action object is created, so SendNotify finds out about the plug-in before its
    // first Java step.
    EXPECT_TRUE(bridge().calls().empty());
}

TEST_F(RecordingSdkTest, FailuresOfTheJavaSideAreLoggedOrRaisedAsThePartsSay) {
    bridge().SetHandler(kActivity, "requestLogin", [](const std::vector<JavaValue>&) -> JavaValue {
        throw JavaException("java.lang.IllegalStateException", "com.keel.sample.SampleActivity.requestLogin: boom");
    });
    bridge().SetHandler(kActivity, "requestReview", [](const std::vector<JavaValue>&) -> JavaValue {
        throw JavaException("java.lang.IllegalStateException", "review failed");
    });
    bridge().SetHandler(kActivity, "getAvailableMemory", [](const std::vector<JavaValue>&) -> JavaValue {
        throw JavaException("java.lang.OutOfMemoryError", "no memory to tell");
    });
    bridge().SetHandler(kActivity, "OpenBrowser", [](const std::vector<JavaValue>&) -> JavaValue {
        throw JavaException("java.lang.IllegalStateException", "no browser");
    });
    // The facade lets the failure reach the script.
    EXPECT_NE(ErrorOf("sdk:login('google')").find("boom"), std::string::npos);
    EXPECT_NE(ErrorOf("keel.SdkMgr.OpenBrowser('https://x')").find("no browser"), std::string::npos);
    // The hub's own calls catch it.
    log.Clear();
    EXPECT_EQ(Result("keel.SdkMgr.CallSdk('requestReview', '', true)"), "nil");
    // CallSdk logs two lines: an error that ends in the method name and a warning with the
    // exception's text.
    EXPECT_EQ(log.Count(LogType::Error, "=CallSdk=ErrorrequestReview"), 1);
    EXPECT_EQ(log.Count(LogType::Warning, "review failed"), 1);
    EXPECT_EQ(Result("return keel.SdkMgr.getAvailableMemory()"), "--");
    EXPECT_EQ(log.Count(LogType::Error, "=getAvailableMemory=Error"), 1);
    // An answer of the wrong Java type is a signature mismatch.
    bridge().SetAnswer(kActivity, "isReady", std::string("yes"));
    // The answer above is a string while isReady asks for a boolean; the return type is part of
    // the signature, so the method counts as not found.
    EXPECT_NE(ErrorOf("return sdk:isReady('ad')").find("Java method not found: boolean com.keel.sample.SampleActivity.isReady"),
              std::string::npos);
    // Support chat: a missing or empty appIds is caught.
    log.Clear();
    // Both calls share one chunk, so the second runs only if the first did not raise; the count of
    // 2 shows that both were caught.
    Eval("keel.SdkMgr.InitSupportChat('key', 'domain', {}) keel.SdkMgr.InitSupportChat('key', 'domain', nil)");
    EXPECT_EQ(log.Count(LogType::Error, "=InitSupportChat=Error appIds is missing or empty"), 2);
    // A missing listener.
    log.Clear();
    Eval("sdk:setListener(nil)");
    EXPECT_EQ(log.Count(LogType::Error, "set VandorSDKListener error, listener is null"), 1);
}

TEST_F(RecordingSdkTest, WithoutACurrentActivityTheCallsAreSkippedAndTheGameGoesOn) {
    env.reset();
    MakeEngine();
    env = std::make_unique<lua::LuaEnv>();
    log.Clear();
    MakeHub();  // no answer for currentActivity: Java's null
    EXPECT_EQ(log.Count(LogType::Error, "setListener error, current activity is null"), 1);
    EXPECT_EQ(log.Count(LogType::Error, "VandorSupportAndroid: the current activity is null; requestInit is skipped."), 1);
    // A skipped call still gives the script a value to go on with: false for a boolean, nil for a
    // string.
    EXPECT_EQ(Result("return sdk:isReady('ad')"), "false");
    EXPECT_EQ(Result("return sdk:userId()"), "nil");
    log.Clear();
    // The hub's functions report a null activity as they report an exception from Java, with the
    // same fallback and error lines.
    EXPECT_EQ(Result("return keel.SdkMgr.getAvailableMemory()"), "--");
    Eval("keel.SdkMgr.CallSdk('requestReview', '', true)");
    EXPECT_EQ(log.Count(LogType::Error, "=getAvailableMemory=Error"), 1);
    EXPECT_EQ(log.Count(LogType::Error, "=CallSdk=ErrorrequestReview"), 1);
    // ErrorOf gives "(no error)" for a chunk that succeeds, so anything else means an error was
    // raised.
    EXPECT_NE(ErrorOf("keel.SdkMgr.fbShareLink('t', 'u')"), "(no error)") << "fbShareLink does not catch";
    for (const JavaCall& c : bridge().calls()) EXPECT_NE(c.kind, Kind::Call) << c.method << " reached Java";

    // When reading the activity fails, the hub is still made.
    env.reset();
    MakeEngine();
    env = std::make_unique<lua::LuaEnv>();
    // MakeEngine has replaced the bridge, so the missing class is set here, before the hub tries
    // to read the activity from it.
    bridge().SetClassMissing(JavaBridge::kPlayerClass);
    log.Clear();
    MakeHub();
    EXPECT_TRUE(log.Contains("SdkMgr: com.keel.player.KeelPlayer.currentActivity could not be read: Java class not found"));
    EXPECT_EQ(SdkMgr::ins(), hub.get());
}

TEST_F(RecordingSdkTest, CrashReporterUserIdOnlyOnceTheReporterIsInitialised) {
    auto& reporter = engine->service<CrashReporter>();
    Eval("keel.SdkMgr.CrashReportSetUserId('early')");
    // An id given before Init is not stored.
    EXPECT_FALSE(reporter.userId().has_value());
    CrashReportInit::Init("0123456789");
    Eval("keel.SdkMgr.CrashReportSetUserId('user-9')");
    EXPECT_EQ(reporter.userId(), std::optional<std::string>("user-9"));
}

TEST_F(RecordingSdkTest, TheScriptsSeeTheConstantTables) {
    EXPECT_EQ(Result("return keel.VandorSDK.FORMAL .. keel.VandorSDK.RELEASE .. keel.VandorSDK.PLAY_SUCCESS"),
              "formalReleaseplay_success");
    EXPECT_EQ(Result("return keel.ZephEvent.LOGINSUCCESS .. '|' .. keel.ZephEvent.UNREAD_MESSGE_NUM"),
              "onZephLoginSuccess|zephUnReadMessage");
    // The levels reach the scripts as the numbers 0, 1 and 2, so reordering them would change what
    // scripts compare with.
    EXPECT_EQ(Result("return keel.DeviceLevel.Low .. keel.DeviceLevel.Mid .. keel.DeviceLevel.High"), "012");
    EXPECT_EQ(Result("return keel.SdkMgr.vandorSDKInstance == keel.VandorSDK.getInstance()"), "true");
}

}  // namespace
}  // namespace keel::test
