// The SDK hub and the publisher SDK's layers over the JNI back end: the sample's Java classes
// record what they receive, with the types Java declared for it.
#include <gtest/gtest.h>

#include "jni/JniSupport.h"
#include "platform/DeviceInfo.h"
#include "sdk/SdkCallTable.h"
#include "sdk/SdkFixture.h"
#include "sdk/TyNotification.h"

namespace keel::test {
namespace {

// Runs the SDK hub and its Lua facade against real Java classes in a JVM, and checks both
// directions of traffic. A test runs Lua through Eval or Result, then compares the strings the
// Java call log recorded, or calls Tick and compares the events that reached Lua. The Java record,
// the prepared answers and failures and the engine log are shared by all steps of a test, so a
// step drains or clears them before it measures, and prepares an answer before the call that uses
// it.
class JniSdkTest : public SdkTest {
protected:
    void PrepareJava() override {
        // ASSERT leaves this method when the JVM does not start, so no Java call is tried without
        // one.
        ASSERT_NO_THROW(bridge().StartJvm(TestJvm()));
        JavaCall("reset", {});
    }
    // The result kind must match what the Java method returns: it is part of the signature the
    // lookup uses.
    JavaValue JavaCall(const char* method, std::vector<JavaValue> args, JavaType::Kind result = JavaType::Void) {
        return bridge().CallStatic(kCallLog, method, JavaType::Of(result), std::move(args));
    }
    // What the Java side received since the last look.
    std::vector<std::string> Received() {
        JavaValue v = JavaCall("drain", {}, JavaType::StringArray);
        return std::get<JavaStrings>(v);
    }
    // Only strings and booleans are prepared; a row whose answer holds another type makes no call
    // here.
    void Answer(const std::string& method, const JavaValue& v) {
        if (auto* s = std::get_if<std::string>(&v)) JavaCall("answer", {method, *s});
        if (auto* b = std::get_if<bool>(&v)) JavaCall("answerBool", {method, *b});
    }
};

TEST_F(JniSdkTest, TheHubsCreationReachedTheJavaSide) {
    EXPECT_EQ(SdkMgr::curAct().className, "com.keel.sample.SampleActivity");
    // Vector equality checks the order of the start-up calls too, along with each argument's Java
    // type.
    EXPECT_EQ(Received(), (std::vector<std::string>{"SampleActivity.setVentroGameObjectName(String \"Root\")",
                                                    "SampleActivity.requestCountryCode(String \"\")",
                                                    "SampleActivity.requestABServer(String \"formal\")",
                                                    "SampleActivity.requestInit(String \"57\", String \"1\")"}));
    EXPECT_TRUE(TyNotification::hasPluginClass());
}

TEST_F(JniSdkTest, EveryFacadeAndHubOperationReachesTheSampleJavaClasses) {
    // Asked for ahead of the loop, so Java calls its creation may make are drained before the
    // first row.
    engine->service<DeviceInfo>();
    for (const SdkCallRow& row : SdkCallRows("Root", engine->applicationIdentifier())) {
        SCOPED_TRACE(row.lua);
        // Drops what the previous row or its setup left, so the counts below belong to this row
        // alone.
        Received();
        if (!row.calls.empty()) Answer(row.calls[0].method, row.answer);
        EXPECT_EQ(Result(row.lua), row.expect);
        std::vector<std::string> want;
        for (const ExpectedCall& c : row.calls)
            if (c.kind != JavaCall::Kind::NewObject) want.push_back(JavaRecordOf(c));  // constructors record nothing
        const std::vector<std::string> got = Received();
        // Equal sizes are asserted first because the loop below indexes both vectors with the same
        // i.
        ASSERT_EQ(got.size(), want.size()) << (got.empty() ? "no call" : got.back());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(Glob(want[i], got[i])) << want[i] << "\n" << got[i];
    }
    // The JVM runs with -Xcheck:jni, so a warning that starts with "JVM: " and mentions JNI means
    // some call above broke a JNI rule.
    for (const auto& m : log.messages(LogType::Warning))
        EXPECT_FALSE(m.rfind("JVM: ", 0) == 0 && m.find("JNI") != std::string::npos) << m;
}

TEST_F(JniSdkTest, TheLoginResultFromJavaBecomesALuaEventInTheNextFrame) {
    Listen({"ZephNativeBack", "SupportChatInited"});
    Tick();
    EXPECT_EQ(Events(), (std::vector<std::string>{"ZephNativeBack:{\"event\":\"onInitSuccess\",\"gameId\":\"57\"}",
                                                  "SupportChatInited:{\"ready\":true}"}))
        << "the start-up's results";
    Eval("EVENTS = {}");
    Eval("sdk:login('google')");
    // The result waits for Tick and does not run Lua inside the login call.
    EXPECT_TRUE(Events().empty());
    Tick();
    EXPECT_EQ(Events(), (std::vector<std::string>{
                            "ZephNativeBack:{\"event\":\"onZephLoginSuccess\",\"channel\":\"google\",\"userId\":\"sample-user\"}"}));
    // A second frame must not deliver the same result again.
    Tick();
    EXPECT_EQ(Events().size(), 1u);
}

TEST_F(JniSdkTest, ATappedNotificationComesBackAsClickNotify) {
    auto pending = [&] {
        return bridge().CallStatic(TyNotification::kManagerClass, "isPending", JavaType::Of(JavaType::Boolean),
                                   {std::int32_t{7}});
    };
    Eval("keel.SdkMgr.SendNotify(7, 60, 'Energy', 'Full again', '', 'chime', 'energy')");
    EXPECT_EQ(pending(), JavaValue(true));
    Eval("keel.SdkMgr.StopNotify(7)");
    EXPECT_EQ(pending(), JavaValue(false));

    Listen({"ClickNotify"});
    // The notification was stopped above, so it is scheduled again to have something to tap.
    Eval("keel.SdkMgr.SendNotify(7, 60, 'Energy', 'Full again', '', 'chime', 'energy')");
    EXPECT_EQ(bridge().CallStatic(TyNotification::kManagerClass, "tap", JavaType::Of(JavaType::Boolean), {std::int32_t{7}}),
              JavaValue(true));
    log.Clear();
    Tick();
    EXPECT_EQ(Events(), std::vector<std::string>{"ClickNotify:energy"});
    EXPECT_EQ(log.Count(LogType::Log, "===================NotificationOnAction  energy"), 1);
}

// A Java exception becomes a Lua error for login and OpenBrowser, but a logged error and "--" for
// getAvailableMemory.
TEST_F(JniSdkTest, JavaFailuresAreLoggedOrRaisedAsThePartsSay) {
    JavaCall("failNext", {std::string("requestLogin"), std::string("boom")});
    EXPECT_NE(ErrorOf("sdk:login('google')").find("java.lang.IllegalStateException: boom"), std::string::npos);
    EXPECT_EQ(Result("sdk:login('google')"), "nil") << "the failure was for one call";

    log.Clear();
    Eval("keel.SdkMgr.CallSdk('noSuchMethod', '', true)");
    EXPECT_EQ(log.Count(LogType::Error, "=CallSdk=ErrornoSuchMethod"), 1);
    EXPECT_EQ(log.Count(LogType::Warning, "Java method not found: void com.keel.sample.SampleActivity.noSuchMethod()"), 1);
    // The argument makes the bridge look for a void method taking a String, so a matching name
    // alone is not enough.
    Eval("keel.SdkMgr.CallSdk('getAvailableMemory', 'x', false)");
    EXPECT_EQ(log.Count(LogType::Warning,
                        "Java method not found: void com.keel.sample.SampleActivity.getAvailableMemory(java.lang.String)"),
              1)
        << "the method exists with another signature";
    JavaCall("failNext", {std::string("getAvailableMemory"), std::string("no memory")});
    EXPECT_EQ(Result("return keel.SdkMgr.getAvailableMemory()"), "--");
    EXPECT_EQ(log.Count(LogType::Error, "=getAvailableMemory=Error"), 1);
    // The real value comes back, so the earlier exception did not stay pending in JNI.
    EXPECT_EQ(Result("return keel.SdkMgr.getAvailableMemory()"), "2048");
    JavaCall("failNext", {std::string("OpenBrowser"), std::string("no browser")});
    EXPECT_NE(ErrorOf("keel.SdkMgr.OpenBrowser('https://keel.example')").find("no browser"), std::string::npos);
}

}  // namespace
}  // namespace keel::test
