#pragma once
// The process's one JVM, which every engine's JNI back end shares (JniBackend.h): it is created
// once, from libjvm.so opened at run time, and lives until the process ends. Also the parts of
// the JVM that Java's own threads reach: the native message entry, whose messages go to the
// newest bridge, and the release of global references dropped on threads without a JNIEnv.
#include <jni.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace keel {

class JavaBridge;
struct JvmOptions;

namespace jvm {

inline constexpr jint kVersion = JNI_VERSION_1_8;
inline constexpr const char* kNativeBridgeClass = "com.keel.framework.NativeBridge";
inline constexpr const char* kReplacementName = "U+FFFD";

// The JVM, created by the first call; later calls must ask for the same class path
// (InvalidOperationError otherwise). IoError when no JVM can be loaded or started.
JavaVM* Start(const JvmOptions& options);
// The JVM, or null before the first Start.
JavaVM* Vm();

// Messages from Java go to this bridge from now on; Clear forgets it if it is still the one.
void SetMessageSink(JavaBridge* bridge);
void ClearMessageSink(JavaBridge* bridge);

// The deleter of a JavaObject's global reference: at once on a thread with a JNIEnv, otherwise
// at the main thread's next call (DrainReleased).
void ReleaseGlobal(void* ref);
void DrainReleased(JNIEnv* env);
std::int64_t NextObjectId();

// Text crosses as UTF-16: what is not well-formed UTF-8 becomes U+FFFD going in; a lone
// surrogate becomes U+FFFD coming out, and *clean is set to false. Null reads as nullopt.
void Utf8ToUtf16(std::string_view in, std::u16string& out);
std::optional<std::string> ReadString(JNIEnv* env, jstring s, std::u16string& buffer, bool* clean);
// "com.x.Y" -> "com/x/Y".
std::string Slashed(std::string_view dotted);

}  // namespace jvm
}  // namespace keel
