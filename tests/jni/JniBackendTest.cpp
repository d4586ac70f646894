// The Java bridge's JNI back end against a real JVM.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "jni/JniSupport.h"
#include "support/JavaTestSupport.h"
#include "launcher/AndroidPlugin.h"
#include "platform/JniBackend.h"

namespace keel::test {
namespace {


class JniTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_NO_THROW(bridge().StartJvm(TestJvm()));
        ASSERT_TRUE(bridge().usesJvm());
    }
    JavaBridge& bridge() { return engine->service<JavaBridge>(); }
    // The JVM's -Xcheck:jni complaints about JNI use since the last look (not its other
    // checks, such as of signal handlers that a sanitizer installed).
    std::vector<std::string> JvmWarnings() {
        std::vector<std::string> out;
        for (const auto& m : log.messages(LogType::Warning))
            if (m.rfind("JVM: ", 0) == 0 && m.find("JNI") != std::string::npos) out.push_back(m);
        return out;
    }
};

TEST_F(JniTest, ValuesOfEveryTypeCrossBothWays) {
    auto& b = bridge();
    EXPECT_EQ(b.CallStatic("java.lang.Integer", "parseInt", kInt, {Str("42")}), JavaValue(std::int32_t{42}));
    EXPECT_EQ(b.CallStatic("java.lang.Long", "parseLong", kLong, {Str("5000000000")}), JavaValue(std::int64_t{5000000000}));
    EXPECT_EQ(b.CallStatic("java.lang.Boolean", "parseBoolean", kBool, {Str("TRUE")}), JavaValue(true));
    EXPECT_EQ(b.CallStatic("java.lang.Double", "parseDouble", kDouble, {Str("2.5")}), JavaValue(2.5));
    const std::pair<JavaValue, const char*> valueOf[] = {
        {std::int32_t{-7}, "-7"},       {std::int64_t{1} << 40, "1099511627776"}, {true, "true"},
        {0.25, "0.25"},                 {JavaValue(), "null"},                    {JavaObject{0, "java.lang.Object", nullptr}, "null"},
    };
    for (const auto& [arg, text] : valueOf)
        EXPECT_EQ(b.CallStatic("java.lang.String", "valueOf", kString, {arg}), Str(text)) << DescribeJavaValue(arg);
    EXPECT_EQ(b.CallStatic("com.keel.sample.CallLog", "join", kString, {JavaStrings{"a", "", "b c"}}), Str("a||b c"));
    EXPECT_EQ(b.CallStatic("com.keel.sample.CallLog", "join", kString, {JavaObject{0, "[Ljava.lang.String;", nullptr}}),
              JavaValue())
        << "a typed null array";

    // Text crosses as UTF-16: characters beyond the basic plane survive both ways.
    const std::string text = "h\xc3\xa9llo \xf0\x9f\x98\x80";  // "héllo 😀"
    const JavaObject sb = b.NewObject("java.lang.StringBuilder", {text});
    EXPECT_EQ(sb.className, "java.lang.StringBuilder");
    EXPECT_EQ(b.Call(sb, "length", kInt, {}), JavaValue(std::int32_t{8})) << "6 characters and a surrogate pair";
    EXPECT_EQ(b.Call(sb, "toString", kString, {}), JavaValue(text));
    const JavaObject decoded = b.NewObject("java.lang.String", {Bytes(text.begin(), text.end()), Str("UTF-8")});
    EXPECT_EQ(b.Call(decoded, "getBytes", kBytes, {Str("UTF-8")}), JavaValue(Bytes(text.begin(), text.end())));
    // Bytes that are not UTF-8 become U+FFFD on the way in.
    const JavaObject bad = b.NewObject("java.lang.StringBuilder", {std::string("a\xff" "b")});
    EXPECT_EQ(b.Call(bad, "toString", kString, {}), JavaValue(std::string("a\xef\xbf\xbd" "b")));
    // A lone surrogate coming out becomes U+FFFD, with an error naming the method.
    log.Clear();
    EXPECT_EQ(b.CallStatic("java.lang.Character", "toString", kString, {std::int32_t{0xD800}}),
              JavaValue(std::string("\xef\xbf\xbd")));
    EXPECT_EQ(log.Count(LogType::Error, "java.lang.Character.toString returned a string with a lone surrogate; it became U+FFFD."), 1);

    // Fields: static, and an instance field (JNI reads private ones too).
    EXPECT_EQ(b.GetStatic("java.lang.Integer", "MAX_VALUE", kInt), JavaValue(std::int32_t{2147483647}));
    const JavaValue act = b.GetStatic(JavaBridge::kPlayerClass, "currentActivity", JavaType::ObjectOf(JavaBridge::kActivityClass));
    ASSERT_TRUE(std::holds_alternative<JavaObject>(act));
    EXPECT_EQ(std::get<JavaObject>(act).className, "com.keel.sample.SampleActivity") << "the object's own class";
    const JavaValue hash = b.Call(decoded, "hashCode", kInt, {});
    EXPECT_EQ(b.GetField(decoded, "hash", kInt), hash);
    EXPECT_EQ(b.CallStatic(JavaBridge::kAssetHelperClass, "getAssetBytes", kBytes, {Str("missing.bin")}), JavaValue())
        << "Java's null";
    EXPECT_NO_THROW(b.FindClass("com.keel.notification.TyNotificationManager"));
    EXPECT_TRUE(JvmWarnings().empty()) << JvmWarnings().front();
}

TEST_F(JniTest, EveryJavaFailureBecomesAJavaExceptionWithTheJavaMessage) {
    auto& b = bridge();
    const JavaObject activity = std::get<JavaObject>(
        b.GetStatic(JavaBridge::kPlayerClass, "currentActivity", JavaType::ObjectOf(JavaBridge::kActivityClass)));
    b.CallStatic("com.keel.sample.CallLog", "failNext", kVoid, {Str("requestLogin"), Str("boom")});
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* javaClass;
        const char* message;
    };
    const Case cases[] = {
        {"a thrown exception", [&] { b.CallStatic("java.lang.Integer", "parseInt", kInt, {Str("x")}); },
         "java.lang.NumberFormatException",
         "java.lang.Integer.parseInt: java.lang.NumberFormatException: For input string: \"x\""},
        {"an exception of the application",
         [&] { b.Call(activity, "requestLogin", kVoid, {Str("google")}); }, "java.lang.IllegalStateException",
         "com.keel.sample.SampleActivity.requestLogin: java.lang.IllegalStateException: boom"},
        {"a missing class", [&] { b.FindClass("com.keel.nope.Missing"); }, "java.lang.NoClassDefFoundError",
         "Java class not found: com.keel.nope.Missing"},
        {"a static call on a missing class", [&] { b.CallStatic("com.keel.nope.Missing", "run", kVoid, {}); },
         "java.lang.NoClassDefFoundError", "Java class not found: com.keel.nope.Missing"},
        {"other argument types", [&] { b.CallStatic("java.lang.Integer", "parseInt", kInt, {std::int32_t{5}}); },
         "java.lang.NoSuchMethodError", "Java method not found: static int java.lang.Integer.parseInt(int)"},
        {"another result type", [&] { b.CallStatic("java.lang.Integer", "parseInt", kLong, {Str("5")}); },
         "java.lang.NoSuchMethodError",
         "Java method not found: static long java.lang.Integer.parseInt(java.lang.String)"},
        {"a missing instance method", [&] { b.Call(activity, "noSuchMethod", kVoid, {Str("a"), true}); },
         "java.lang.NoSuchMethodError",
         "Java method not found: void com.keel.sample.SampleActivity.noSuchMethod(java.lang.String, boolean)"},
        {"a missing constructor", [&] { b.NewObject("java.lang.StringBuilder", {true}); }, "java.lang.NoSuchMethodError",
         "Java method not found: java.lang.StringBuilder(boolean)"},
        {"a missing field", [&] { b.GetStatic("java.lang.Integer", "NOPE", kInt); }, "java.lang.NoSuchFieldError",
         "Java field not found: static int java.lang.Integer.NOPE"},
        {"a field of another type",
         [&] { b.GetStatic(JavaBridge::kPlayerClass, "currentActivity", JavaType::ObjectOf("java.lang.String")); },
         "java.lang.NoSuchFieldError", "Java field not found: static java.lang.String com.keel.player.KeelPlayer.currentActivity"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (const JavaException& e) {
            EXPECT_EQ(e.javaClass(), c.javaClass);
            EXPECT_STREQ(e.what(), c.message);
        }
        // Nothing stays pending: the next call works.
        EXPECT_EQ(b.CallStatic("java.lang.Integer", "parseInt", kInt, {Str("1")}), JavaValue(std::int32_t{1}));
    }
    EXPECT_THROW(b.Call(JavaObject{}, "toString", kString, {}), NullReferenceError);
    EXPECT_THROW(b.Call(JavaObject{5, "java.lang.Object", nullptr}, "toString", kString, {}), ArgumentError)
        << "a handle that the JVM never made";
    EXPECT_THROW(b.CallStatic("java.lang.String", "valueOf", kString, {JavaObject{5, "java.lang.Object", nullptr}}),
                 ArgumentError);
    EXPECT_TRUE(JvmWarnings().empty()) << JvmWarnings().front();
}

TEST_F(JniTest, LocalReferencesStayBoundedOverManyCalls) {
    // The JVM's checks report a frame that holds more local references than it declared.
    JNIEnv* env = nullptr;
    ASSERT_NE(JniBackend::vm(), nullptr);
    JniBackend::vm()->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8);
    ASSERT_NE(env, nullptr);
    env->PushLocalFrame(4);
    for (int i = 0; i < 40; ++i) env->NewStringUTF("leak");
    env->PopLocalFrame(nullptr);
    ASSERT_FALSE(JvmWarnings().empty()) << "the JVM's local-reference check reaches the log";
    log.Clear();

    auto& b = bridge();
    const JavaObject sb = b.NewObject("java.lang.StringBuilder", {Str("x")});
    for (int i = 0; i < 20000; ++i) {
        b.Call(sb, "toString", kString, {});
        b.CallStatic("com.keel.sample.CallLog", "join", kString, {JavaStrings{"a", "b", "c", "d", "e", "f"}});
        b.GetStatic(JavaBridge::kPlayerClass, "currentActivity", JavaType::ObjectOf(JavaBridge::kActivityClass));
    }
    EXPECT_TRUE(JvmWarnings().empty()) << JvmWarnings().front();
}

TEST_F(JniTest, CallsComeFromTheMainThreadOnly) {
    std::string error;
    std::thread t([&] {
        try {
            bridge().CallStatic("java.lang.Integer", "parseInt", kInt, {Str("1")});
        } catch (const InvalidOperationError& e) {
            error = e.what();
        }
    });
    t.join();
    EXPECT_EQ(error, "Java calls are made on the main thread only.");
}

TEST_F(JniTest, AProcessHoldsOneJvm) {
    EXPECT_THROW(bridge().StartJvm(TestJvm()), InvalidOperationError) << "this bridge runs on it already";
    MakeEngine();
    JvmOptions other = TestJvm();
    other.classPath += ":/tmp/other.jar";
    try {
        bridge().StartJvm(other);
        ADD_FAILURE() << "a second class path was accepted";
    } catch (const InvalidOperationError& e) {
        EXPECT_NE(std::string(e.what()).find("already runs in this process"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(bridge().usesJvm()) << "the bridge stays the recording one";
    ASSERT_NO_THROW(bridge().StartJvm(TestJvm())) << "a new engine shares the JVM";
    EXPECT_EQ(bridge().CallStatic("java.lang.Integer", "parseInt", kInt, {Str("3")}), JavaValue(std::int32_t{3}));
}

TEST_F(JniTest, MessagesFromJavaArriveOnTheMainThreadInTheNextFrame) {
    auto& b = bridge();
    auto sink = engine->CreateObject("Sink")->AddComponent<JavaSink>();
    Tick();
    const char* sendMessage = "sendMessage";
    const char* nativeBridge = JniBackend::kNativeBridgeClass;
    const JavaObject nullString{0, "java.lang.String", nullptr};
    b.CallStatic("com.keel.sample.CallLog", "sendFromWorker", kVoid, {Str("Sink"), Str("ZephNativeBack"), Str("from a Java thread")});
    b.CallStatic(nativeBridge, sendMessage, kVoid, {Str("Sink"), Str("ZephNativeBack"), Str("from the main thread")});
    b.CallStatic(nativeBridge, sendMessage, kVoid, {Str("Sink"), Str("ZephNativeBack"), nullString});
    b.CallStatic("com.keel.sample.CallLog", "sendMalformed", kVoid, {Str("Sink"), Str("ZephNativeBack")});
    b.CallStatic(nativeBridge, sendMessage, kVoid, {nullString, Str("ZephNativeBack"), Str("x")});
    b.CallStatic(nativeBridge, sendMessage, kVoid, {Str("Sink"), nullString, Str("x")});
    b.CallStatic(nativeBridge, sendMessage, kVoid, {Str("Nobody"), Str("ZephNativeBack"), Str("x")});
    b.CallStatic(nativeBridge, sendMessage, kVoid, {Str("Sink"), Str("NoSuchMethod"), Str("x")});
    EXPECT_TRUE(sink->got.empty()) << "never inside the sender's call";
    EXPECT_EQ(log.Count(LogType::Error, "com.keel.framework.NativeBridge.sendMessage: the object name is null; the message is dropped."), 1);
    EXPECT_EQ(log.Count(LogType::Error, "com.keel.framework.NativeBridge.sendMessage: the method name is null; the message is dropped."), 1);
    EXPECT_EQ(log.Count(LogType::Error, "com.keel.framework.NativeBridge.sendMessage(\"Sink\", \"ZephNativeBack\"): the argument is null; it is delivered as an empty string."), 1);
    EXPECT_EQ(log.Count(LogType::Error, "com.keel.framework.NativeBridge.sendMessage(\"Sink\", \"ZephNativeBack\"): a string with a lone surrogate; it became U+FFFD."), 1);
    Tick();
    const std::string f = "f" + std::to_string(engine->frameCount()) + ":";
    EXPECT_EQ(sink->got, (std::vector<std::string>{f + "from a Java thread", f + "from the main thread", f, f + "a\xef\xbf\xbd" "b"}));
    EXPECT_EQ(log.Count(LogType::Error, "Java message ZephNativeBack: no active scene object named \"Nobody\"."), 1);
    EXPECT_EQ(log.Count(LogType::Error, "Java message NoSuchMethod: scene object \"Sink\" has no method NoSuchMethod(string)."), 1);
    Tick();
    EXPECT_EQ(sink->got.size(), 4u) << "nothing is delivered twice";

    // Once the engine is gone, Java's messages are dropped with a warning.
    engine.reset();
    JNIEnv* env = nullptr;
    JniBackend::vm()->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8);
    jclass cls = env->FindClass("com/keel/framework/NativeBridge");
    jmethodID m = env->GetStaticMethodID(cls, "sendMessage", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V");
    jstring s = env->NewStringUTF("Sink");
    env->CallStaticVoidMethod(cls, m, s, s, s);
    EXPECT_FALSE(env->ExceptionCheck());
    env->DeleteLocalRef(s);
    env->DeleteLocalRef(cls);
    EXPECT_EQ(log.Count(LogType::Warning, "com.keel.framework.NativeBridge.sendMessage(\"Sink\", \"Sink\"): no engine runs on this JVM; the message is dropped."), 1);
}

TEST_F(JniTest, TheAssetHelperReadsThePackedFilesThroughJava) {
    MakeEngine(PlatformKind::Android);
    ASSERT_NO_THROW(bridge().StartJvm(TestJvm()));
    tmp.Write("app/Bundles/data.bin", std::string("\x01\x00\x02", 3));
    tmp.Write("app/stage.txt", "dev\n");
    tmp.Write("secret.txt", "secret");
    EXPECT_EQ(AndroidPlugin::GetAssetBytes("Bundles/data.bin"), OptBytes(Bytes{1, 0, 2}));
    EXPECT_TRUE(AndroidPlugin::IsAssetExists("Bundles/data.bin"));
    EXPECT_EQ(AndroidPlugin::GetAssetString("stage.txt"), std::optional<std::string>("dev\n"));
    EXPECT_FALSE(AndroidPlugin::IsAssetExists("Bundles")) << "directories are not assets";
    EXPECT_FALSE(AndroidPlugin::GetAssetBytes("missing.txt").has_value());
    for (const char* escape : {"../secret.txt", "Bundles/../../secret.txt", "..\\secret.txt", "/etc/hostname"}) {
        EXPECT_FALSE(AndroidPlugin::IsAssetExists(escape)) << escape;
        EXPECT_FALSE(AndroidPlugin::GetAssetBytes(escape).has_value()) << escape;
    }
}

}  // namespace
}  // namespace keel::test
