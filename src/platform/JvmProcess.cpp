#include "platform/JvmProcess.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/JavaBridge.h"
#include "platform/Log.h"
#include "platform/Utf8.h"

#ifndef KEEL_LIBJVM_PATH
#define KEEL_LIBJVM_PATH "libjvm.so"
#endif
#ifndef KEEL_PLATFORM_JAR
#define KEEL_PLATFORM_JAR ""
#endif

namespace keel::jvm {

namespace {

// The process's JVM and what Java threads reach: created once, never destroyed (Java threads may
// still call in while the process exits).
struct Process {
    std::mutex startMutex;
    JavaVM* vm = nullptr;
    std::string classPath;
    std::string failure;  // why the one attempt to create the JVM failed
    std::mutex sinkMutex;
    JavaBridge* sink = nullptr;  // the newest bridge on the JVM: messages from Java go there
    std::mutex releaseMutex;
    std::vector<jobject> released;  // global references dropped on threads without a JNIEnv
    std::atomic<bool> anyReleased{false};
    std::atomic<std::int64_t> nextId{1};
    std::mutex printMutex;
    std::string printed;  // the JVM's output since its last line break
    // Set when the process exits: the JVM's threads outlive the log and the engines, so from
    // then on what they print or send is dropped.
    std::atomic<bool> exiting{false};
};

Process& P() {
    static Process* p = new Process();
    return *p;
}

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD. False when any was replaced.
bool Utf16ToUtf8(const char16_t* s, std::size_t n, std::string& out) {
    out.clear();
    out.reserve(n);
    bool clean = true;
    for (std::size_t i = 0; i < n; ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
            clean = false;
        }
        utf8::Append(out, c);
    }
    return clean;
}

// ---------------------------------------------------------------- messages from Java

void JNICALL NativeSendMessage(JNIEnv* env, jclass, jstring object, jstring method, jstring arg) {
    if (P().exiting) return;
    // Nothing may unwind into the JVM.
    try {
        static constexpr const char* kWhere = "com.keel.framework.NativeBridge.sendMessage";
        std::u16string buffer;
        bool clean = true;
        const std::optional<std::string> o = ReadString(env, object, buffer, &clean);
        const std::optional<std::string> m = ReadString(env, method, buffer, &clean);
        std::optional<std::string> a = ReadString(env, arg, buffer, &clean);
        if (!o || !m) {
            Log::Error(std::string(kWhere) + ": the " + (!o ? "object name" : "method name") +
                       " is null; the message is dropped.");
            return;
        }
        const std::string what = std::string(kWhere) + "(\"" + *o + "\", \"" + *m + "\")";
        if (!clean) Log::Error(what + ": a string with a lone surrogate; it became " + kReplacementName + ".");
        if (!a) {
            Log::Error(what + ": the argument is null; it is delivered as an empty string.");
            a.emplace();
        }
        Process& p = P();
        std::lock_guard lock(p.sinkMutex);
        if (!p.sink) {
            Log::Warning(what + ": no engine runs on this JVM; the message is dropped.");
            return;
        }
        p.sink->SendMessageToObject(*o, *m, std::move(*a));
    } catch (...) {
    }
}

// The JVM's own messages (-Xcheck:jni warnings, fatal errors) go to the engine log, a line each.
jint JNICALL JvmPrint(FILE*, const char* format, va_list args) {
    char buffer[1024];
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0) return n;
    Process& p = P();  // never destroyed: the JVM's threads print until the process ends
    std::lock_guard lock(p.printMutex);
    if (p.exiting) return n;
    std::string& pending = p.printed;
    pending.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
        if (nl > 0) Log::Warning("JVM: " + pending.substr(0, nl));
    return n;
}

std::string JniErrorName(jint code) {
    switch (code) {
        case JNI_ERR: return "JNI_ERR";
        case JNI_EDETACHED: return "JNI_EDETACHED";
        case JNI_EVERSION: return "JNI_EVERSION, the JVM is too old";
        case JNI_ENOMEM: return "JNI_ENOMEM, not enough memory";
        case JNI_EEXIST: return "JNI_EEXIST, a JVM already exists";
        case JNI_EINVAL: return "JNI_EINVAL, an option was refused";
        default: return "error " + std::to_string(code);
    }
}

}  // namespace

JavaVM* Vm() { return P().vm; }

std::int64_t NextObjectId() { return P().nextId.fetch_add(1); }

void SetMessageSink(JavaBridge* bridge) {
    std::lock_guard lock(P().sinkMutex);
    P().sink = bridge;
}

void ClearMessageSink(JavaBridge* bridge) {
    std::lock_guard lock(P().sinkMutex);
    if (P().sink == bridge) P().sink = nullptr;
}

// Deleter of a JavaObject's global reference: at once on a thread with a JNIEnv, otherwise on
// the main thread's next call.
void ReleaseGlobal(void* ref) {
    Process& p = P();
    JNIEnv* env = nullptr;
    if (p.vm && p.vm->GetEnv(reinterpret_cast<void**>(&env), kVersion) == JNI_OK) {
        env->DeleteGlobalRef(static_cast<jobject>(ref));
        return;
    }
    std::lock_guard lock(p.releaseMutex);
    p.released.push_back(static_cast<jobject>(ref));
    p.anyReleased.store(true, std::memory_order_release);
}

void DrainReleased(JNIEnv* env) {
    Process& p = P();
    if (!p.anyReleased.load(std::memory_order_acquire)) return;
    std::vector<jobject> list;
    {
        std::lock_guard lock(p.releaseMutex);
        list.swap(p.released);
        p.anyReleased.store(false, std::memory_order_release);
    }
    for (jobject o : list) env->DeleteGlobalRef(o);
}

// ---------------------------------------------------------------- text

// UTF-8 to UTF-16; what is not well-formed UTF-8 becomes U+FFFD.
void Utf8ToUtf16(std::string_view in, std::u16string& out) {
    out.clear();
    for (std::size_t i = 0; i < in.size();) {
        if (static_cast<unsigned char>(in[i]) < 0x80) {  // ASCII, the common case
            out.push_back(static_cast<char16_t>(in[i++]));
            continue;
        }
        char32_t cp = utf8::Next(in, i);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
}

// A Java string's text; nullopt for null. Sets *clean to false when a lone surrogate was
// replaced.
std::optional<std::string> ReadString(JNIEnv* env, jstring s, std::u16string& buffer, bool* clean) {
    if (!s) return std::nullopt;
    const jsize n = env->GetStringLength(s);
    buffer.resize(static_cast<std::size_t>(n));
    env->GetStringRegion(s, 0, n, reinterpret_cast<jchar*>(buffer.data()));
    std::string out;
    if (!Utf16ToUtf8(buffer.data(), buffer.size(), out)) *clean = false;
    return out;
}

std::string Slashed(std::string_view dotted) {
    std::string s(dotted);
    for (char& c : s)
        if (c == '.') c = '/';
    return s;
}


// Creates the process's JVM on first use; later calls check that they ask for the same class
// path.
JavaVM* Start(const JvmOptions& o) {
    Process& p = P();
    std::lock_guard lock(p.startMutex);
    if (p.vm) {
        if (o.classPath != p.classPath)
            throw InvalidOperationError("A JVM with the class path \"" + p.classPath +
                                        "\" already runs in this process, which holds only one; the class path \"" +
                                        o.classPath + "\" cannot be used.");
        return p.vm;
    }
    if (!p.failure.empty()) throw IoError(p.failure);

    const std::string lib = o.libraryPath.empty() ? KEEL_LIBJVM_PATH : o.libraryPath;
    void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        throw IoError("No JVM available: " + std::string(why ? why : lib));
    }
    using CreateFn = jint (*)(JavaVM**, void**, void*);
    auto create = reinterpret_cast<CreateFn>(dlsym(handle, "JNI_CreateJavaVM"));
    if (!create) {
        dlclose(handle);
        throw IoError("No JVM available: " + lib + " has no JNI_CreateJavaVM.");
    }
    const std::string platformJar = KEEL_PLATFORM_JAR;
    std::error_code ec;
    if (platformJar.empty() || !std::filesystem::is_regular_file(platformJar, ec)) {
        dlclose(handle);
        throw IoError("The platform's Java classes are missing: " + (platformJar.empty() ? "(not built)" : platformJar));
    }

    std::vector<std::string> text{
        "-Djava.class.path=" + platformJar + (o.classPath.empty() ? "" : ":" + o.classPath),
        // The host keeps its own handling of SIGINT, SIGTERM and SIGQUIT.
        "-Xrs",
        "-XX:+UseSerialGC",
        "-XX:-UsePerfData",
        "-Djava.awt.headless=true",
    };
    text.insert(text.end(), o.options.begin(), o.options.end());
    std::vector<JavaVMOption> options(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) options[i].optionString = text[i].data();
    options.back().optionString = const_cast<char*>("vfprintf");
    options.back().extraInfo = reinterpret_cast<void*>(&JvmPrint);
    JavaVMInitArgs args{};
    args.version = kVersion;
    args.nOptions = static_cast<jint>(options.size());
    args.options = options.data();
    args.ignoreUnrecognized = JNI_FALSE;
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    const jint rc = create(&vm, reinterpret_cast<void**>(&env), &args);
    if (rc != JNI_OK) {
        // A process gets one attempt: the JVM cannot be created again after a failed start.
        p.failure = "The JVM did not start (" + JniErrorName(rc) + ") with the class path \"" + o.classPath + "\".";
        throw IoError(p.failure);
    }
    jclass bridge = env->FindClass(Slashed(kNativeBridgeClass).c_str());
    JNINativeMethod native{const_cast<char*>("sendMessage"),
                           const_cast<char*>("(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V"),
                           reinterpret_cast<void*>(&NativeSendMessage)};
    if (!bridge || env->RegisterNatives(bridge, &native, 1) != JNI_OK) {
        env->ExceptionClear();
        p.failure = std::string("The JVM started without ") + kNativeBridgeClass + ".sendMessage.";
        throw IoError(p.failure);
    }
    env->DeleteLocalRef(bridge);
    p.vm = vm;
    p.classPath = o.classPath;
    // The log exists now; this handler runs before it is destroyed at exit.
    Log::Info("Java: a JVM runs in this process");
    std::atexit([] {
        Process& q = P();
        std::lock_guard lock(q.printMutex);
        q.exiting = true;
    });
    return vm;
}

}  // namespace keel::jvm
