#pragma once
// The application's Java side, as a recording stand-in. Every call into Java is recorded and
// answered from a table that a test or a config file fills; unanswered calls return null and
// are still recorded. The asset-helper class is built in and reads the engine's packed-files
// directory. Messages from Java to a named scene object travel through SendMessageToObject.
//
// Answers file (LoadAnswers). A JSON object whose keys are Java class names; each maps member
// names (methods and fields alike) to the value a call or read answers:
//
//     {
//       "com.keel.player.PlayerActivity": {
//         "currentActivity": {"object": "com.keel.app.MainActivity"}
//       },
//       "com.keel.app.MainActivity": {
//         "getAvailableMemory": "1843",
//         "isReady": true,
//         "getUserId": null
//       }
//     }
//
// Values: null (Java null), true/false (boolean), an integer (int when it fits 32 bits, long
// otherwise), a number with a fraction or exponent (double), a string (String), and the typed
// forms {"int": N}, {"long": N}, {"double": X}, {"bytes": [0-255, ...]} or {"bytes": "text"}
// (byte[] of the array or of the text's UTF-8), and {"object": "class.Name"} (a new object
// handle of that class, created when the file is loaded). Anything else, a file that cannot
// be read or is not such an object, gives an ArgumentError naming the file; nothing of a bad
// file is applied.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Engine.h"

namespace keel {

// A handle of a Java object: an id (0 for null) and the object's class name.
struct JavaObject {
    std::int64_t id = 0;
    std::string className;

    bool isNull() const { return id == 0; }
    explicit operator bool() const { return id != 0; }
    friend bool operator==(const JavaObject&, const JavaObject&) = default;
};

using JavaValue = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string, Bytes, JavaObject>;

// Readable form of a value for logs and test failures: null, true, 5, 5L, 1.5, "text",
// byte[3], com.x.Foo#2.
std::string DescribeJavaValue(const JavaValue& v);

struct JavaCall {
    enum class Kind { CallStatic, Call, GetStatic, GetField, NewObject };
    Kind kind = Kind::CallStatic;
    std::string className;
    std::string method;  // method or field name; empty for NewObject
    std::vector<JavaValue> args;
    std::int64_t objectId = 0;  // the target of Call and GetField, the new object of NewObject
};

class JavaBridge : public EngineService {
public:
    using Handler = std::function<JavaValue(const std::vector<JavaValue>&)>;

    static constexpr const char* kAssetHelperClass = "com.keel.framework.AssetHelper";

    explicit JavaBridge(Engine& engine);

    // Calls into Java. A handler may throw to stand for a Java exception; it reaches the caller.
    JavaValue CallStatic(std::string_view cls, std::string_view method, std::vector<JavaValue> args);
    JavaValue Call(const JavaObject& obj, std::string_view method, std::vector<JavaValue> args);
    JavaValue GetStatic(std::string_view cls, std::string_view field);
    JavaValue GetField(const JavaObject& obj, std::string_view field);
    // A new object of cls. A handler set for (cls, "<init>") sees the constructor arguments and
    // may throw; its answer is ignored.
    JavaObject NewObject(std::string_view cls, std::vector<JavaValue> args);

    // Answers: by class and member name. Calls on an object are answered by its class name.
    // A handler wins over a fixed answer; both win over the built-in asset helper.
    void SetAnswer(std::string_view cls, std::string_view member, JavaValue value);
    void SetHandler(std::string_view cls, std::string_view member, Handler handler);
    void ClearAnswers();
    void LoadAnswers(const std::string& jsonPath);
    // A handle for use in answers, not recorded as a call.
    JavaObject MakeObject(std::string_view cls);

    std::vector<JavaCall> calls() const;
    void ClearCalls();

    // Java -> engine: thread-safe; delivered on the main thread at the start of the next frame
    // to the first active scene object of that name, as SceneObject::SendMessage(method, arg).
    void SendMessageToObject(std::string objectName, std::string method, std::string arg);
    // Delivers a message now (main thread). Logs a warning when the object or method is missing.
    void DeliverMessage(const std::string& objectName, const std::string& method, const std::string& arg);

private:
    struct Entry {
        bool hasValue = false;
        JavaValue value;
        Handler handler;
    };
    using Key = std::pair<std::string, std::string>;

    JavaValue Answer(const std::string& cls, const std::string& member, const std::vector<JavaValue>& args,
                     bool* answered);
    void Record(JavaCall call);
    JavaValue AssetHelper(const std::string& method, const std::vector<JavaValue>& args, bool* known) const;

    Engine& engine_;
    mutable std::mutex mutex_;
    std::map<Key, Entry> answers_;
    std::vector<JavaCall> calls_;
    std::int64_t nextId_ = 1;
};

}  // namespace keel
