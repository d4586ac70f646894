/*
 * Exercises the Java bridge without a running JVM: calls are recorded and answered from set
 * values, handlers, an answers file or the built-in asset helper. Messages travel the other way:
 * they are queued and handed to scene objects at the start of the next frame, so tests send first
 * and then Tick. Failures are checked as closely as answers, since callers rely on Java's own
 * exception classes and on a bad answers file changing nothing.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <tuple>

#include "platform/Error.h"
#include "platform/JavaBridge.h"
#include "support/JavaTestSupport.h"
#include "support/TestSupport.h"

namespace keel {
namespace {

using test::EngineTest;
using test::kBool;
using test::kObject;
using test::kString;
using test::kVoid;
using Kind = JavaCall::Kind;

class JavaBridgeTest : public EngineTest {
protected:
    // Looks the service up through the fixture's current engine, so no reference is kept between
    // tests.
    JavaBridge& bridge() { return engine->service<JavaBridge>(); }
};

TEST_F(JavaBridgeTest, RecordsEveryCallAndAnswersFromTheTable) {
    auto& b = bridge();
    // This object is the answer to currentActivity, so the ids recorded for later calls on it can
    // be compared with the one made here.
    const JavaObject activity = b.MakeObject("com.app.Activity");
    b.SetAnswer("com.player.Player", "currentActivity", activity);
    b.SetAnswer("com.app.Activity", "getAvailableMemory", std::string("1843"));
    std::vector<JavaValue> seen;
    // The handler writes its arguments into seen by reference, so that vector has to live as long
    // as the handler may be called.
    b.SetHandler("com.app.Activity", "isReady", [&](const std::vector<JavaValue>& args) -> JavaValue {
        seen = args;
        return std::get<std::string>(args.at(0)) == "ad1";
    });
    b.SetHandler("com.app.Activity", "crash", [](const std::vector<JavaValue>&) -> JavaValue {
        throw IoError("java.lang.RuntimeException");
    });

    // ObjectOf names the class the caller expects, android.app.Activity, and that is what gets
    // recorded as resultClass. The answer keeps its own class, com.app.Activity.
    const JavaValue act = b.GetStatic("com.player.Player", "currentActivity", JavaType::ObjectOf("android.app.Activity"));
    ASSERT_EQ(act, JavaValue(activity));
    const auto& obj = std::get<JavaObject>(act);
    EXPECT_EQ(b.Call(obj, "getAvailableMemory", kString, {}), JavaValue(std::string("1843")));
    EXPECT_EQ(b.Call(obj, "isReady", kBool, {std::string("ad1")}), JavaValue(true));
    EXPECT_EQ(b.CallStatic("com.app.Notify", "SetNotification", kVoid, {std::int32_t{7}, std::int64_t{60000}}),
              JavaValue()) << "unanswered calls return null";
    const JavaObject rect = b.NewObject("android.graphics.Rect", {});
    EXPECT_EQ(rect.className, "android.graphics.Rect");
    EXPECT_NE(rect.id, activity.id);
    EXPECT_EQ(b.GetField(obj, "mView", kObject), JavaValue());
    EXPECT_THROW(b.Call(obj, "crash", kVoid, {}), IoError) << "a handler's exception reaches the caller";
    // A call on a null object is refused before it is recorded, so it is missing from the count
    // below. The crash call is in it, although its handler threw.
    EXPECT_THROW(b.Call(JavaObject{}, "getView", kObject, {}), NullReferenceError);

    // The record keeps call order: 0 currentActivity, 1 getAvailableMemory, 2 isReady, 3
    // SetNotification, 4 Rect, 5 mView, 6 crash. MakeObject, SetAnswer and SetHandler leave no
    // entry.
    const auto calls = b.calls();
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[0].kind, Kind::GetStatic);
    EXPECT_EQ(calls[0].method, "currentActivity");
    EXPECT_EQ(calls[1].kind, Kind::Call);
    EXPECT_EQ(calls[1].objectId, activity.id);
    EXPECT_EQ(calls[2].args, (std::vector<JavaValue>{std::string("ad1")}));
    EXPECT_EQ(calls[2].result, JavaType::Boolean) << "the call's result type is recorded";
    EXPECT_EQ(calls[0].resultClass, "android.app.Activity");
    EXPECT_EQ(seen, calls[2].args);
    EXPECT_EQ(calls[3].kind, Kind::CallStatic);
    EXPECT_EQ(calls[3].className, "com.app.Notify");
    // Variants compare by type as well as by value, so 7 must still be a 32-bit integer and 60000
    // a 64-bit one.
    EXPECT_EQ(calls[3].args, (std::vector<JavaValue>{std::int32_t{7}, std::int64_t{60000}}));
    EXPECT_EQ(calls[4].kind, Kind::NewObject);
    EXPECT_EQ(calls[4].objectId, rect.id);
    EXPECT_EQ(calls[5].kind, Kind::GetField);
    EXPECT_EQ(calls[6].method, "crash");
    b.ClearCalls();
    EXPECT_TRUE(b.calls().empty());
}

TEST_F(JavaBridgeTest, AssetHelperReadsPackedFilesOnly) {
    // The explicit length of 3 keeps the zero byte in the middle; made from the literal alone, the
    // string would end after its first byte. The app folder holds the packed files, and secret.txt
    // lies one level above it.
    tmp.Write("app/Bundles/data.bin", std::string("\x01\x00\x02", 3));
    tmp.Write("app/stage.txt", "dev\n");
    tmp.Write("secret.txt", "secret");
    auto& b = bridge();
    const std::string cls = JavaBridge::kAssetHelperClass;
    EXPECT_EQ(cls, "com.keel.framework.AssetHelper");
    // The result type has to suit the method, so it is chosen by name: a byte array, a boolean, or
    // a string for the rest.
    auto call = [&](const char* m, std::string path) {
        const JavaType t = JavaType::Of(std::string_view(m) == "getAssetBytes"   ? JavaType::ByteArray
                                        : std::string_view(m) == "isAssetExists" ? JavaType::Boolean
                                                                                 : JavaType::String);
        return b.CallStatic(cls, m, t, {std::move(path)});
    };

    EXPECT_EQ(call("getAssetBytes", "Bundles/data.bin"), JavaValue(Bytes{1, 0, 2}));
    EXPECT_EQ(call("isAssetExists", "Bundles/data.bin"), JavaValue(true));
    EXPECT_EQ(call("getAssetString", "stage.txt"), JavaValue(std::string("dev\n")));
    EXPECT_EQ(call("isAssetExists", "missing.txt"), JavaValue(false));
    // A file that is not there is answered with null, not with an exception or an empty array.
    EXPECT_EQ(call("getAssetBytes", "missing.txt"), JavaValue());
    EXPECT_EQ(call("isAssetExists", "Bundles"), JavaValue(false)) << "directories are not assets";
    // Four ways out of the folder: straight up, up past a subfolder (Bundles/../.. ends one level
    // above app), with a backslash, and by an absolute path. Each is answered like a missing file,
    // and the refusal is logged. Clearing the log first keeps one path's message from passing for
    // the next one's.
    for (const char* escape : {"../secret.txt", "Bundles/../../secret.txt", "..\\secret.txt", "/etc/hostname"}) {
        log.Clear();
        EXPECT_EQ(call("isAssetExists", escape), JavaValue(false)) << escape;
        EXPECT_EQ(call("getAssetBytes", escape), JavaValue()) << escape;
        EXPECT_TRUE(log.Contains("refused a path outside the packed files")) << escape;
    }
    // Wrong arguments to the helper are errors, not null answers: here none at all, then an int in
    // place of the path.
    EXPECT_THROW(b.CallStatic(cls, "getAssetBytes", JavaType::Of(JavaType::ByteArray), {}), ArgumentError);
    EXPECT_THROW(b.CallStatic(cls, "isAssetExists", kBool, {std::int32_t{1}}), ArgumentError);

    // The file stage.txt exists, so the built-in answer would be true. Getting false shows that
    // the table is asked first.
    b.SetAnswer(cls, "isAssetExists", false);
    EXPECT_EQ(call("isAssetExists", "stage.txt"), JavaValue(false)) << "a set answer wins";
    const auto calls = b.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].method, "getAssetBytes") << "built-in answers are recorded too";
    EXPECT_EQ(calls[0].args, (std::vector<JavaValue>{std::string("Bundles/data.bin")}));
}

TEST_F(JavaBridgeTest, LoadsAnswersFile) {
    // Bare JSON values get their type from their form: 5 is an int, 5000000000 exceeds 2147483647
    // and becomes a long, 0.5 is a double. An object such as {"long": 3} states the type itself. A
    // send answer queues messages, and a value beside it becomes the result of the call.
    const std::string path = tmp.Write("answers.json", R"({
        "com.player.Player": {"currentActivity": {"object": "com.app.Activity"}},
        "com.app.Activity": {
            "getAvailableMemory": "1843", "isReady": true, "count": 5, "big": 5000000000,
            "ratio": 0.5, "asInt": {"int": 3}, "asLong": {"long": 3}, "asDouble": {"double": 2},
            "raw": {"bytes": [0, 255]}, "text": {"bytes": "hi"}, "nothing": null,
            "names": {"strings": ["a", "b"]},
            "requestLogin": {"send": [{"object": "Hub", "method": "ZephNativeBack", "arg": "ok"}]},
            "requestCode": {"value": "7", "send": []}
        }
    })");
    auto& b = bridge();
    b.LoadAnswers(path);
    const JavaValue act = b.GetStatic("com.player.Player", "currentActivity", kObject);
    ASSERT_TRUE(std::holds_alternative<JavaObject>(act));
    const auto obj = std::get<JavaObject>(act);
    EXPECT_EQ(obj.className, "com.app.Activity");
    EXPECT_FALSE(obj.isNull());
    using T = JavaType;
    // Each row asks for one member with one result type, so a single answer can be tried several
    // ways: count gives 5 as an int or a long and 5.0 as a double. A void call drops its answer,
    // and a member the file does not mention, unknown, is treated like a null answer.
    const std::tuple<const char*, JavaType::Kind, JavaValue> expected[] = {
        {"getAvailableMemory", T::String, std::string("1843")},
        {"isReady", T::Boolean, true},
        {"count", T::Int, std::int32_t{5}},
        {"count", T::Long, std::int64_t{5}},  // an int answers a long call, widened
        {"count", T::Double, 5.0},
        {"big", T::Long, std::int64_t{5000000000}},
        {"ratio", T::Double, 0.5},
        {"asInt", T::Int, std::int32_t{3}},
        {"asLong", T::Long, std::int64_t{3}},
        {"asDouble", T::Double, 2.0},
        {"raw", T::ByteArray, Bytes{0, 255}},
        {"text", T::ByteArray, Bytes{'h', 'i'}},
        {"names", T::StringArray, JavaStrings{"a", "b"}},
        {"nothing", T::String, JavaValue()},
        {"nothing", T::Boolean, false},  // Java's defaults for null answers of primitive calls
        {"nothing", T::Int, std::int32_t{0}},
        {"unknown", T::Long, std::int64_t{0}},
        {"getAvailableMemory", T::Void, JavaValue()},
        {"requestCode", T::String, std::string("7")},
    };
    for (const auto& [member, kind, value] : expected) {
        const JavaValue got = b.Call(obj, member, JavaType::Of(kind), {});
        EXPECT_EQ(got, value) << member << " gave " << DescribeJavaValue(got);
    }
    // An answer of another type is Java's signature mismatch.
    try {
        // The text 1843 is not converted to a boolean. The error names the member together with
        // the result type that was asked for, as Java does when no method has that signature.
        b.Call(obj, "getAvailableMemory", kBool, {});
        ADD_FAILURE() << "a String answered a boolean call";
    } catch (const JavaException& e) {
        EXPECT_EQ(e.javaClass(), "java.lang.NoSuchMethodError");
        EXPECT_NE(std::string(e.what()).find("boolean com.app.Activity.getAvailableMemory"), std::string::npos) << e.what();
    }

    // The messages of a "send" answer arrive with the next frame, once per call.
    auto hub = engine->CreateObject("Hub");
    // Hub has no component to receive the message, so each delivery ends in a logged error, and
    // counting those errors counts the deliveries. Clearing the log after the calls shows that the
    // errors come from the Tick.
    b.Call(obj, "requestLogin", kVoid, {std::string("google")});
    b.Call(obj, "requestLogin", kVoid, {std::string("google")});
    log.Clear();
    Tick();
    EXPECT_EQ(log.Count(LogType::Error, "Java message ZephNativeBack: scene object \"Hub\" has no method ZephNativeBack(string)."), 2)
        << "each call sends its message once, at the next frame";
}

TEST_F(JavaBridgeTest, MissingClassesAreRefusedLikeJava) {
    auto& b = bridge();
    b.SetClassMissing("com.plugin.Gone");
    // Each way of reaching a class has to refuse: lookup, static call, static field and
    // constructor. The lambdas hold b by reference and run at once inside the loop.
    for (auto call : std::initializer_list<std::function<void()>>{
             [&] { b.FindClass("com.plugin.Gone"); },
             [&] { b.CallStatic("com.plugin.Gone", "Set", kVoid, {}); },
             [&] { b.GetStatic("com.plugin.Gone", "field", kObject); },
             [&] { b.NewObject("com.plugin.Gone", {}); },
         }) {
        try {
            call();
            ADD_FAILURE() << "a missing class answered";
        } catch (const JavaException& e) {
            EXPECT_EQ(e.javaClass(), "java.lang.NoClassDefFoundError");
            EXPECT_STREQ(e.what(), "Java class not found: com.plugin.Gone");
        }
    }
    // The refusal comes before recording, unlike a handler that throws, whose call stays in the
    // list.
    EXPECT_TRUE(b.calls().empty()) << "Java never saw the calls";
    // Passing false takes the mark away, and the class is found again although no answer was set
    // for it.
    b.SetClassMissing("com.plugin.Gone", false);
    EXPECT_NO_THROW(b.FindClass("com.plugin.Gone"));
}

// The argument part of a JVM signature is built from the values themselves: int, long, boolean and
// double give I, J, Z and D, so four such values with an int result become (IJZD)I. Arrays start
// with [, and class names are written with slashes between L and a semicolon. The last column is
// the result type as Java source would write it.
TEST(JavaSignatures, FollowTheArgumentValuesAndTheResultType) {
    JavaObject action{3, "com.plugin.Action", nullptr};
    // A null that still knows its class: with id 0 and a class name it appears as
    // java.lang.String, whereas an empty JavaValue has no class to give and appears as
    // java.lang.Object.
    JavaObject typedNull{0, "java.lang.String", nullptr};
    const std::tuple<std::vector<JavaValue>, JavaType, const char*, const char*> cases[] = {
        {{}, JavaType::Of(JavaType::Void), "()V", "void"},
        {{std::string("a")}, JavaType::Of(JavaType::Boolean), "(Ljava/lang/String;)Z", "boolean"},
        {{std::int32_t{1}, std::int64_t{2}, true, 1.5}, JavaType::Of(JavaType::Int), "(IJZD)I", "int"},
        {{Bytes{1}, JavaStrings{"a"}}, JavaType::Of(JavaType::StringArray), "([B[Ljava/lang/String;)[Ljava/lang/String;",
         "java.lang.String[]"},
        {{action, JavaValue()}, JavaType::Of(JavaType::ByteArray), "(Lcom/plugin/Action;Ljava/lang/Object;)[B", "byte[]"},
        {{typedNull}, JavaType::ObjectOf("android.app.Activity"), "(Ljava/lang/String;)Landroid/app/Activity;",
         "android.app.Activity"},
        {{}, JavaType::Of(JavaType::Object), "()Ljava/lang/Object;", "java.lang.Object"},
        {{}, JavaType::Of(JavaType::Long), "()J", "long"},
    };
    for (const auto& [args, result, sig, name] : cases) {
        EXPECT_EQ(JavaSignature(args, result), sig);
        EXPECT_EQ(JavaTypeName(result), name);
    }
}

TEST_F(JavaBridgeTest, NoJvmAvailableIsAClearErrorAndTheBridgeKeepsRecording) {
    auto& b = bridge();
    JvmOptions o;
    // The path points into the test's own temporary folder, where no such file was written, so the
    // library cannot be loaded from there even on a machine that has a JVM.
    o.libraryPath = (tmp.path() / "no-such-libjvm.so").string();
    try {
        b.StartJvm(o);
        ADD_FAILURE() << "a JVM started from a missing library";
    } catch (const IoError& e) {
        EXPECT_NE(std::string(e.what()).find("No JVM available"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("no-such-libjvm.so"), std::string::npos) << e.what();
    }
    // A failed start must leave the bridge in recording mode, with the answer table still in use.
    EXPECT_FALSE(b.usesJvm());
    b.SetAnswer("A", "m", std::string("still"));
    EXPECT_EQ(b.CallStatic("A", "m", kString, {}), JavaValue(std::string("still")));
}

TEST_F(JavaBridgeTest, BadAnswersFilesNameTheFileAndApplyNothing) {
    // "A" sorts before "C", so the good class is read before the bad one.
    const std::pair<const char*, const char*> cases[] = {
        {R"([1])", "expected an object of class names"},
        {R"({"A": {"m": 1}, "C": 3})", "class \"C\": expected an object of member names"},
        {R"({"A": {"m": 1}, "C": {"m": [1]}})", "C.m: unsupported value [1]"},
        {R"({"A": {"m": 1}, "C": {"m": {"int": 3000000000}}})", "does not fit a Java int"},
        {R"({"A": {"m": 1}, "C": {"m": {"bytes": [256]}}})", "byte values must be integers from 0 to 255"},
        {R"({"A": {"m": 1}, "C": {"m": {"object": ""}}})", "unsupported value"},
        {R"({"A": {"m": 1}, "C": {"m": {"colour": 1}}})", "unsupported value"},
        {R"({"A": {"m": 1}, "C": )", "not valid JSON"},
        {R"({"A": {"m": 1}, "C": {"m": {"strings": [1]}}})", "must be strings"},
        {R"({"A": {"m": 1}, "C": {"m": {"send": {}}}})", "must be an array of messages"},
        {R"({"A": {"m": 1}, "C": {"m": {"send": [{"object": "o"}]}}})", "a message is"},
        {R"({"A": {"m": 1}, "C": {"m": {"send": [], "colour": 1}}})", "unexpected key \"colour\""},
    };
    auto& b = bridge();
    for (const auto& [text, reason] : cases) {
        // Each case overwrites the same file while the bridge stays the same, so anything left
        // over from one case would also show in the next.
        const std::string path = tmp.Write("bad.json", text);
        try {
            b.LoadAnswers(path);
            ADD_FAILURE() << "accepted " << text;
        } catch (const ArgumentError& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find(path), std::string::npos) << msg;
            EXPECT_NE(msg.find(reason), std::string::npos) << text << " -> " << msg;
        }
        // In the cases with two classes that parse, A.m is a valid 1, so a null answer shows that
        // the good part was held back too.
        EXPECT_EQ(b.CallStatic("A", "m", kObject, {}), JavaValue()) << "nothing of a bad file is applied";
    }
    // An absent answers file counts as a bad one and gives an ArgumentError, not the IoError that
    // a missing JVM library gives.
    EXPECT_THROW(b.LoadAnswers((tmp.path() / "none.json").string()), ArgumentError);
}

TEST_F(JavaBridgeTest, MessagesArriveAtTheStartOfTheNextFrame) {
    auto hub = engine->CreateObject("SdkMgr");
    auto sink = hub->AddComponent<test::JavaSink>();
    // With updates recorded as well, the list shows the order inside the frame: the message comes
    // before the component's update.
    sink->recordUpdates = true;
    // Hidden gets the same component as SdkMgr, so its being inactive is what makes the delivery
    // fail.
    auto hidden = engine->CreateObject("Hidden");
    hidden->AddComponent<test::JavaSink>();
    hidden->SetActive(false);
    Tick();
    // Drops what frame 1 recorded, so only frame 2 is compared.
    sink->got.clear();

    // Sending is allowed from another thread; the join makes sure the message is queued before the
    // check that nothing has arrived yet.
    std::thread t([&] { bridge().SendMessageToObject("SdkMgr", "ZephNativeBack", "{\"e\":1}"); });
    t.join();
    bridge().SendMessageToObject("Hidden", "ZephNativeBack", "x");
    bridge().SendMessageToObject("SdkMgr", "NoSuchMethod", "x");
    EXPECT_TRUE(sink->got.empty()) << "never inside the sender's call";
    Tick();
    EXPECT_EQ(sink->got, (std::vector<std::string>{"f2:{\"e\":1}", "update"}));
    // The two failed deliveries are logged once each and do not keep the message to SdkMgr from
    // arriving in the same frame.
    EXPECT_EQ(log.Count(LogType::Error, "Java message ZephNativeBack: no active scene object named \"Hidden\"."), 1);
    EXPECT_EQ(log.Count(LogType::Error,
                        "Java message NoSuchMethod: scene object \"SdkMgr\" has no method NoSuchMethod(string)."),
              1);
}

}  // namespace
}  // namespace keel
