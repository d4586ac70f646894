#pragma once
// The application's Java side, behind one class with two back ends:
//   - recording (the default): every call into Java is recorded and answered from a table that a
//     test or a config file fills; unanswered calls return the Java default of their result type
//     (null, false, 0) and are still recorded. The asset-helper class is built in and reads the
//     engine's packed-files directory. A class can be marked missing.
//   - JNI (StartJvm): the calls go into a real JVM started in this process, with the JNI
//     signatures derived from the argument values and the result type that each call names.
//     This is the back end an Android build runs; here it proves that the names and signatures
//     match real Java classes. See JniBackend.h.
// Messages from Java to a named scene object travel through SendMessageToObject; the JNI back
// end's native method "com.keel.framework.NativeBridge.sendMessage" feeds it.
//
// Answers file (LoadAnswers). A JSON object whose keys are Java class names; each maps member
// names (methods and fields alike) to the value a call or read answers:
//
//     {
//       "com.keel.player.KeelPlayer": {
//         "currentActivity": {"object": "com.keel.sample.SampleActivity"}
//       },
//       "com.keel.sample.SampleActivity": {
//         "getAvailableMemory": "1843",
//         "isReady": true,
//         "getUserId": null,
//         "requestLogin": {"send": [{"object": "Root", "method": "ZephNativeBack", "arg": "{...}"}]}
//       }
//     }
//
// Values: null (Java null), true/false (boolean), an integer (int when it fits 32 bits, long
// otherwise), a number with a fraction or exponent (double), a string (String), and the typed
// forms {"int": N}, {"long": N}, {"double": X}, {"bytes": [0-255, ...]} or {"bytes": "text"}
// (byte[] of the array or of the text's UTF-8), {"strings": ["a", ...]} (String[]), and
// {"object": "class.Name"} (a new object handle of that class, created when the file is loaded).
// {"send": [messages], "value": V} answers V (null when absent) and, on every call, sends the
// messages back as the Java side would: each is delivered at the start of the next frame.
// Anything else, a file that cannot be read or is not such an object, gives an ArgumentError
// naming the file; nothing of a bad file is applied.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Engine.h"
#include "platform/Error.h"

namespace keel {

// A handle of a Java object: an id (0 for null) and the object's class name. The JNI back end
// keeps the object alive through `ref` (a global reference, released with the last copy). A
// null handle with a class name is a typed null: as an argument it is declared as that class.
struct JavaObject {
    std::int64_t id = 0;
    std::string className;
    std::shared_ptr<void> ref;

    bool isNull() const { return id == 0; }
    explicit operator bool() const { return id != 0; }
    friend bool operator==(const JavaObject& a, const JavaObject& b) { return a.id == b.id && a.className == b.className; }
};

using JavaStrings = std::vector<std::string>;
using JavaValue =
    std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string, Bytes, JavaStrings, JavaObject>;

// The Java type of a call's result or of a field. Arguments carry their type in their value:
// bool is boolean, int32 int, int64 long, double double, string String, Bytes byte[],
// JavaStrings String[], an object its own class, and null java.lang.Object.
struct JavaType {
    enum Kind : std::uint8_t { Void, Boolean, Int, Long, Double, String, ByteArray, StringArray, Object };
    Kind kind = Void;
    std::string_view className;  // Object: the declared class, dotted; empty for java.lang.Object

    static constexpr JavaType Of(Kind k) { return JavaType{k, {}}; }
    static constexpr JavaType ObjectOf(std::string_view cls) { return JavaType{Object, cls}; }
};

// JNI descriptors: "Z", "Ljava/lang/String;", "[Ljava/lang/String;", "Lcom/x/Y;"; the method
// signature "(...)R" of a call with these arguments and this result.
void AppendJavaDescriptor(std::string& out, const JavaType& type);
void AppendJavaDescriptor(std::string& out, const JavaValue& argument);
using JavaArgs = std::span<const JavaValue>;
void AppendJavaSignature(std::string& out, JavaArgs args, const JavaType& result);
std::string JavaSignature(JavaArgs args, const JavaType& result);
// "boolean", "java.lang.String", "com.x.Y": the Java spelling, for messages.
std::string JavaTypeName(const JavaType& type);

// Readable form of a value for logs and test failures: null, true, 5, 5L, 1.5, "text",
// byte[3], String[2], com.x.Foo#2.
std::string DescribeJavaValue(const JavaValue& v);

// A Java exception (or a missing class, method or field, which Java reports as one), carrying
// the Java class of the throwable and its message.
class JavaException : public Error {
public:
    JavaException(std::string javaClass, const std::string& message)
        : Error(message), javaClass_(std::move(javaClass)) {}
    const char* kind() const noexcept override { return "JavaException"; }
    const std::string& javaClass() const { return javaClass_; }

private:
    std::string javaClass_;
};

struct JavaCall {
    enum class Kind { CallStatic, Call, GetStatic, GetField, NewObject };
    Kind kind = Kind::CallStatic;
    std::string className;
    std::string method;  // method or field name; empty for NewObject
    std::vector<JavaValue> args;
    std::int64_t objectId = 0;  // the target of Call and GetField, the new object of NewObject
    JavaType::Kind result = JavaType::Void;
    std::string resultClass;  // the declared class of an object result
};

struct JvmOptions {
    std::string classPath;            // ':'-separated jars and directories of the application
    std::string libraryPath;          // libjvm.so; empty: the one found when Keel was built
    std::vector<std::string> options; // further JVM options ("-Xmx64m")
};

class JniBackend;

class JavaBridge : public EngineService {
public:
    using Handler = std::function<JavaValue(const std::vector<JavaValue>&)>;

    static constexpr const char* kAssetHelperClass = "com.keel.framework.AssetHelper";
    // The engine's player class, whose static field "currentActivity" holds the application's
    // current activity, declared as kActivityClass.
    static constexpr const char* kPlayerClass = "com.keel.player.KeelPlayer";
    static constexpr const char* kActivityClass = "android.app.Activity";

    explicit JavaBridge(Engine& engine);
    ~JavaBridge() override;

    // Switches this bridge to a JVM started in this process (one JVM per process: a second
    // start with another class path is refused). IoError when no JVM can be loaded,
    // JavaException when the JVM refuses to start; the bridge then stays the recording one.
    void StartJvm(const JvmOptions& options);
    bool usesJvm() const { return jni_ != nullptr; }

    // Calls into Java on the main thread. Failures of the Java side (an exception, a missing
    // class or method) arrive as JavaException; a recording handler may throw anything.
    // The arguments are read during the call only.
    JavaValue CallStatic(std::string_view cls, std::string_view method, JavaType result, JavaArgs args);
    JavaValue Call(const JavaObject& obj, std::string_view method, JavaType result, JavaArgs args);
    JavaValue CallStatic(std::string_view cls, std::string_view method, JavaType result,
                         std::initializer_list<JavaValue> args) {
        return CallStatic(cls, method, result, JavaArgs(args.begin(), args.size()));
    }
    JavaValue Call(const JavaObject& obj, std::string_view method, JavaType result, std::initializer_list<JavaValue> args) {
        return Call(obj, method, result, JavaArgs(args.begin(), args.size()));
    }
    JavaValue GetStatic(std::string_view cls, std::string_view field, JavaType type);
    JavaValue GetField(const JavaObject& obj, std::string_view field, JavaType type);
    // A new object of cls. A recording handler set for (cls, "<init>") sees the constructor
    // arguments and may throw; its answer is ignored.
    JavaObject NewObject(std::string_view cls, JavaArgs args);
    JavaObject NewObject(std::string_view cls, std::initializer_list<JavaValue> args) {
        return NewObject(cls, JavaArgs(args.begin(), args.size()));
    }
    // Whether the class exists; JavaException naming it when it does not.
    void FindClass(std::string_view cls);

    // Recording back end. Answers: by class and member name. Calls on an object are answered by
    // its class name. A handler wins over a fixed answer; both win over the built-in asset
    // helper.
    void SetAnswer(std::string_view cls, std::string_view member, JavaValue value);
    void SetHandler(std::string_view cls, std::string_view member, Handler handler);
    void ClearAnswers();
    void LoadAnswers(const std::string& jsonPath);
    // A missing class: FindClass and every call on it throw java.lang.NoClassDefFoundError.
    void SetClassMissing(std::string_view cls, bool missing = true);
    // A handle for use in answers, not recorded as a call.
    JavaObject MakeObject(std::string_view cls);

    std::vector<JavaCall> calls() const;
    void ClearCalls();

    // Java -> engine: thread-safe; delivered on the main thread at the start of the next frame
    // to the first active scene object of that name, as SceneObject::SendMessage(method, arg).
    void SendMessageToObject(std::string objectName, std::string method, std::string arg);
    // Delivers a message now (main thread). Logs an error when the object or method is missing.
    void DeliverMessage(const std::string& objectName, const std::string& method, const std::string& arg);

private:
    struct Message {
        std::string object, method, arg;
    };
    struct Entry {
        bool hasValue = false;
        JavaValue value;
        Handler handler;
        std::vector<Message> sends;
    };
    using Key = std::pair<std::string, std::string>;

    JavaValue Answer(const std::string& cls, const std::string& member, const std::vector<JavaValue>& args,
                     bool* answered);
    // The answer as the result type wants it: the Java default for null, a wider number; a
    // value that does not fit is Java's signature mismatch.
    JavaValue Typed(const std::string& cls, const std::string& member, JavaValue value, const JavaType& type,
                    bool field) const;
    void CheckClass(const std::string& cls) const;
    void Record(JavaCall call);
    JavaValue AssetHelper(const std::string& method, const std::vector<JavaValue>& args, bool* known) const;

    Engine& engine_;
    std::unique_ptr<JniBackend> jni_;
    mutable std::mutex mutex_;
    std::map<Key, Entry> answers_;
    std::set<std::string, std::less<>> missing_;
    std::vector<JavaCall> calls_;
    std::int64_t nextId_ = 1;
};

}  // namespace keel
