#pragma once
// The Java bridge's JNI back end: calls into a real JVM created in this process with
// JNI_CreateJavaVM, from libjvm.so opened at run time (so a run without --jvm never loads it).
//
// One JVM per process (JvmProcess.h): it is created by the first StartJvm and lives until the
// process ends (a JVM cannot be created again once destroyed); every later engine's bridge
// reuses it. Its class path is the platform's own jar (the asset helper and the native message
// entry) followed by the application's class path.
//
// Each call runs on the main thread (the only thread this back end attaches) and releases the
// local references it made before it returns (one by one, or with a local frame when it made
// many), so they never pile up; the JNI signature is derived from the argument
// values and the named result type, and method, field and class lookups are cached. Strings
// cross as UTF-16 (Java's own form): UTF-8 that is not well formed becomes U+FFFD going in,
// lone surrogates become U+FFFD coming out, with an error logged. Every pending Java exception,
// also a missing class, method or field, becomes a JavaException with the Java message.
//
// Java sends messages to scene objects through the static native method
//   com.keel.framework.NativeBridge.sendMessage(String objectName, String method, String arg)
// from any Java thread; the message goes to the bridge of the newest engine that started the
// JVM and is delivered on its main thread at the start of the next frame.
#include <jni.h>

#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/JavaBridge.h"
#include "platform/JvmProcess.h"

namespace keel {

class JniBackend {
public:
    static constexpr const char* kNativeBridgeClass = jvm::kNativeBridgeClass;

    JniBackend(Engine& engine, JavaBridge& bridge, const JvmOptions& options);
    ~JniBackend();
    JniBackend(const JniBackend&) = delete;
    JniBackend& operator=(const JniBackend&) = delete;

    JavaValue CallStatic(std::string_view cls, std::string_view method, const JavaType& result,
                         JavaArgs args);
    JavaValue Call(const JavaObject& obj, std::string_view method, const JavaType& result,
                   JavaArgs args);
    JavaValue GetStatic(std::string_view cls, std::string_view field, const JavaType& type);
    JavaValue GetField(const JavaObject& obj, std::string_view field, const JavaType& type);
    JavaObject NewObject(std::string_view cls, JavaArgs args);
    void FindClass(std::string_view cls);

    // The main thread's environment and the object behind a handle, for code that measures or
    // checks the back end against plain JNI.
    JNIEnv* env() const { return env_; }
    static jobject Raw(const JavaObject& o) { return static_cast<jobject>(o.ref.get()); }
    // The process's JVM, or null before the first StartJvm.
    static JavaVM* vm();

private:
    enum class Member { Method, StaticMethod, Field, StaticField };
    class LocalScope;

    JNIEnv* Env();
    jclass ClassOf(std::string_view cls);
    // A method or field id, cached by class name, name and signature. On the first use it is
    // looked up on c, or on the class of target (a local reference of scope) when c is null.
    template <class Id>
    Id Lookup(std::unordered_map<std::string, Id>& cache, jclass c, jobject target, LocalScope* scope,
              std::string_view cls, std::string_view name, const std::string& sig, bool isStatic);
    // Pushes a local frame for a call with this many arguments.
    void EnterFrame(std::size_t args);
    void FillArgs(JavaArgs args, jvalue* out, LocalScope& scope, std::string_view cls, std::string_view member);
    jobject Invoke(jclass c, jobject target, jmethodID m, const JavaType& result, const jvalue* args, JavaValue& out);
    JavaValue Read(jclass c, jobject target, jfieldID f, const JavaType& type);
    JavaValue FromJava(jobject o, const JavaType& type, std::string_view cls, std::string_view member);
    JavaObject Wrap(jobject local);
    std::string ToUtf8(jstring s, std::string_view cls, std::string_view member);
    jstring ToJava(std::string_view text);
    // Throws the pending Java exception as a JavaException naming where it happened; the
    // first does nothing when none is pending.
    void ThrowIfPending(std::string_view cls, std::string_view member);
    [[noreturn]] void ThrowPending(const std::string& where);
    [[noreturn]] void ThrowMissing(Member kind, std::string_view cls, std::string_view name, const std::string& sig);

    Engine& engine_;
    JavaBridge& bridge_;
    JNIEnv* env_ = nullptr;
    std::thread::id mainThread_;
    std::unordered_map<std::string, jclass> classes_;
    std::unordered_map<std::string, jmethodID> methods_;
    std::unordered_map<std::string, jfieldID> fields_;
    jmethodID getName_ = nullptr, toString_ = nullptr;
    jclass stringClass_ = nullptr;
    // Reused buffers: a warm call allocates nothing for its key, signature or strings.
    std::string key_, sig_;
    std::u16string utf16_;
    std::vector<jvalue> argBuffer_;
};

}  // namespace keel
