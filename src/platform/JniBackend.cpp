#include "platform/JniBackend.h"

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <algorithm>
#include <optional>

#include "platform/Log.h"
#include "platform/Utf8.h"

#ifndef KEEL_LIBJVM_PATH
#define KEEL_LIBJVM_PATH "libjvm.so"
#endif
#ifndef KEEL_PLATFORM_JAR
#define KEEL_PLATFORM_JAR ""
#endif

namespace keel {

namespace {

constexpr jint kJniVersion = JNI_VERSION_1_8;
constexpr const char* kReplacement = "U+FFFD";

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

// Deleter of a JavaObject's global reference: at once on a thread with a JNIEnv, otherwise on
// the main thread's next call.
void ReleaseGlobal(void* ref) {
    Process& p = P();
    JNIEnv* env = nullptr;
    if (p.vm && p.vm->GetEnv(reinterpret_cast<void**>(&env), kJniVersion) == JNI_OK) {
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
        if (!clean) Log::Error(what + ": a string with a lone surrogate; it became " + kReplacement + ".");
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

// Creates the process's JVM on first use; later calls check that they ask for the same class
// path.
JavaVM* StartProcessJvm(const JvmOptions& o) {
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
    args.version = kJniVersion;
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
    jclass bridge = env->FindClass(Slashed(JniBackend::kNativeBridgeClass).c_str());
    JNINativeMethod native{const_cast<char*>("sendMessage"),
                           const_cast<char*>("(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V"),
                           reinterpret_cast<void*>(&NativeSendMessage)};
    if (!bridge || env->RegisterNatives(bridge, &native, 1) != JNI_OK) {
        env->ExceptionClear();
        p.failure = std::string("The JVM started without ") + JniBackend::kNativeBridgeClass + ".sendMessage.";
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

}  // namespace

// The local references one call makes, released when the call ends on every path: one by one
// when they are few (as a hand-written call would), through a local frame when they are many.
class JniBackend::LocalScope {
public:
    static constexpr std::size_t kDirect = 8;

    // `made`: how many local references the call may make besides its result and its class.
    LocalScope(JNIEnv* env, std::size_t made) : env_(env) {
        if (made <= kDirect) return;
        framed_ = true;
        ok_ = env_->PushLocalFrame(static_cast<jint>(made + 4)) == 0;
        if (!ok_) framed_ = false;
    }
    ~LocalScope() {
        if (framed_) env_->PopLocalFrame(nullptr);
        for (std::size_t i = 0; i < n_; ++i) env_->DeleteLocalRef(refs_[i]);
    }
    LocalScope(const LocalScope&) = delete;
    LocalScope& operator=(const LocalScope&) = delete;

    // False when the frame could not be pushed (an OutOfMemoryError is pending).
    bool ok() const { return ok_; }
    template <class T>
    T Keep(T o) {
        if (o && !framed_) refs_[n_++] = o;
        return o;
    }

private:
    JNIEnv* env_;
    bool framed_ = false, ok_ = true;
    std::size_t n_ = 0;
    jobject refs_[kDirect + 2];
};

namespace {

// How many local references the arguments need: one per string or array.
std::size_t LocalsFor(JavaArgs args) {
    std::size_t n = 0;
    for (const auto& a : args) n += a.index() >= 5 && a.index() <= 7;
    return n;
}

// Where a call went, spelled out only for messages.
std::string Where(std::string_view cls, std::string_view member) {
    return std::string(cls).append(".").append(member);
}

// "static void com.x.Y.m(java.lang.String, int)" from a member and its JNI signature.
std::string Readable(bool isStatic, std::string_view cls, std::string_view name, const std::string& sig) {
    auto typeAt = [&](std::size_t& i) {
        int dims = 0;
        while (sig[i] == '[') ++dims, ++i;
        std::string t;
        switch (sig[i]) {
            case 'Z': t = "boolean"; break;
            case 'B': t = "byte"; break;
            case 'C': t = "char"; break;
            case 'S': t = "short"; break;
            case 'I': t = "int"; break;
            case 'J': t = "long"; break;
            case 'F': t = "float"; break;
            case 'D': t = "double"; break;
            case 'V': t = "void"; break;
            case 'L': {
                const std::size_t end = sig.find(';', i);
                t = sig.substr(i + 1, end - i - 1);
                for (char& c : t)
                    if (c == '/') c = '.';
                i = end;
                break;
            }
        }
        ++i;
        for (int d = 0; d < dims; ++d) t += "[]";
        return t;
    };
    std::string out = isStatic ? "static " : "";
    if (sig.empty() || sig[0] != '(') {  // a field
        std::size_t i = 0;
        return out + typeAt(i) + " " + std::string(cls) + "." + std::string(name);
    }
    std::size_t i = 1;
    std::string params;
    while (i < sig.size() && sig[i] != ')') params += (params.empty() ? "" : ", ") + typeAt(i);
    ++i;
    const std::string ret = typeAt(i);
    if (name == "<init>") return std::string(cls) + "(" + params + ")";
    return out + ret + " " + std::string(cls) + "." + std::string(name) + "(" + params + ")";
}

}  // namespace

// ---------------------------------------------------------------- set-up

JavaVM* JniBackend::vm() { return P().vm; }

JniBackend::JniBackend(Engine& engine, JavaBridge& bridge, const JvmOptions& options)
    : engine_(engine), bridge_(bridge) {
    JavaVM* jvm = StartProcessJvm(options);
    mainThread_ = std::this_thread::get_id();
    if (jvm->GetEnv(reinterpret_cast<void**>(&env_), kJniVersion) != JNI_OK &&
        jvm->AttachCurrentThread(reinterpret_cast<void**>(&env_), nullptr) != JNI_OK)
        throw IoError("The main thread could not be attached to the JVM.");
    jclass object = env_->FindClass("java/lang/Object");
    jclass klass = env_->FindClass("java/lang/Class");
    jclass string = env_->FindClass("java/lang/String");
    toString_ = env_->GetMethodID(object, "toString", "()Ljava/lang/String;");
    getName_ = env_->GetMethodID(klass, "getName", "()Ljava/lang/String;");
    stringClass_ = static_cast<jclass>(env_->NewGlobalRef(string));
    env_->DeleteLocalRef(object);
    env_->DeleteLocalRef(klass);
    env_->DeleteLocalRef(string);
    // The asset helper reads this engine's packed files.
    const JavaValue root = engine_.packedFilesPath();
    CallStatic(JavaBridge::kAssetHelperClass, "setRoot", JavaType::Of(JavaType::Void), JavaArgs(&root, 1));
    std::lock_guard lock(P().sinkMutex);
    P().sink = &bridge_;
}

JniBackend::~JniBackend() {
    {
        std::lock_guard lock(P().sinkMutex);
        if (P().sink == &bridge_) P().sink = nullptr;
    }
    if (std::this_thread::get_id() != mainThread_) return;  // the cached references stay with the JVM
    for (auto& [name, c] : classes_) env_->DeleteGlobalRef(c);
    if (stringClass_) env_->DeleteGlobalRef(stringClass_);
    DrainReleased(env_);
}

JNIEnv* JniBackend::Env() {
    if (std::this_thread::get_id() != mainThread_)
        throw InvalidOperationError("Java calls are made on the main thread only.");
    DrainReleased(env_);
    return env_;
}

// ---------------------------------------------------------------- lookups

jclass JniBackend::ClassOf(std::string_view cls) {
    key_.assign(cls);
    if (auto it = classes_.find(key_); it != classes_.end()) return it->second;
    jclass local = env_->FindClass(Slashed(cls).c_str());
    if (!local) {
        env_->ExceptionClear();
        throw JavaException("java.lang.NoClassDefFoundError", "Java class not found: " + std::string(cls));
    }
    auto* global = static_cast<jclass>(env_->NewGlobalRef(local));
    env_->DeleteLocalRef(local);
    classes_.emplace(std::string(cls), global);
    return global;
}

template <class Id>
Id JniBackend::Lookup(std::unordered_map<std::string, Id>& cache, jclass c, jobject target, LocalScope* scope,
                      std::string_view cls, std::string_view name, const std::string& sig, bool isStatic) {
    constexpr bool method = std::is_same_v<Id, jmethodID>;
    key_.clear();
    key_.append(1, isStatic ? 'S' : 'I').append(cls).append(1, '#').append(name).append(1, ':').append(sig);
    if (auto it = cache.find(key_); it != cache.end()) return it->second;
    if (!c) c = scope->Keep(env_->GetObjectClass(target));
    const std::string n(name);
    Id id;
    if constexpr (method) {
        id = isStatic ? env_->GetStaticMethodID(c, n.c_str(), sig.c_str()) : env_->GetMethodID(c, n.c_str(), sig.c_str());
    } else {
        id = isStatic ? env_->GetStaticFieldID(c, n.c_str(), sig.c_str()) : env_->GetFieldID(c, n.c_str(), sig.c_str());
    }
    if (!id) {
        env_->ExceptionClear();
        ThrowMissing(method ? (isStatic ? Member::StaticMethod : Member::Method)
                            : (isStatic ? Member::StaticField : Member::Field),
                     cls, name, sig);
    }
    cache.emplace(key_, id);
    return id;
}

void JniBackend::ThrowMissing(Member kind, std::string_view cls, std::string_view name, const std::string& sig) {
    const bool isStatic = kind == Member::StaticMethod || kind == Member::StaticField;
    const bool method = kind == Member::Method || kind == Member::StaticMethod;
    throw JavaException(method ? "java.lang.NoSuchMethodError" : "java.lang.NoSuchFieldError",
                        std::string("Java ") + (method ? "method" : "field") +
                            " not found: " + Readable(isStatic, cls, name, sig));
}

// ---------------------------------------------------------------- exceptions

void JniBackend::ThrowIfPending(std::string_view cls, std::string_view member) {
    if (env_->ExceptionCheck()) ThrowPending(Where(cls, member));
}

void JniBackend::ThrowPending(const std::string& where) {
    jthrowable t = env_->ExceptionOccurred();
    env_->ExceptionClear();
    std::string cls = "java.lang.Throwable", text;
    if (t) {
        jclass k = env_->GetObjectClass(t);
        jobject n = env_->CallObjectMethod(k, getName_);
        env_->ExceptionClear();
        bool clean = true;
        if (auto s = ReadString(env_, static_cast<jstring>(n), utf16_, &clean)) cls = *s;
        jobject str = env_->CallObjectMethod(t, toString_);
        env_->ExceptionClear();
        if (auto s = ReadString(env_, static_cast<jstring>(str), utf16_, &clean)) text = *s;
        for (jobject o : {static_cast<jobject>(t), static_cast<jobject>(k), n, str})
            if (o) env_->DeleteLocalRef(o);
    }
    if (text.empty()) text = cls;
    throw JavaException(cls, where + ": " + text);
}

// ---------------------------------------------------------------- values

jstring JniBackend::ToJava(std::string_view text) {
    Utf8ToUtf16(text, utf16_);
    return env_->NewString(reinterpret_cast<const jchar*>(utf16_.data()), static_cast<jsize>(utf16_.size()));
}

std::string JniBackend::ToUtf8(jstring s, std::string_view cls, std::string_view member) {
    bool clean = true;
    std::string out = ReadString(env_, s, utf16_, &clean).value_or(std::string());
    if (!clean)
        Log::Error(Where(cls, member) + " returned a string with a lone surrogate; it became " + kReplacement + ".");
    return out;
}

void JniBackend::FillArgs(JavaArgs args, jvalue* out, LocalScope& scope, std::string_view cls, std::string_view member) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        jvalue& v = out[i];
        v.l = nullptr;
        const JavaValue& a = args[i];
        switch (a.index()) {
            case 0: continue;
            case 1: v.z = std::get<bool>(a) ? JNI_TRUE : JNI_FALSE; continue;
            case 2: v.i = std::get<std::int32_t>(a); continue;
            case 3: v.j = std::get<std::int64_t>(a); continue;
            case 4: v.d = std::get<double>(a); continue;
            case 5: v.l = scope.Keep(ToJava(std::get<std::string>(a))); break;
            case 6: {
                const Bytes& b = std::get<Bytes>(a);
                jbyteArray arr = scope.Keep(env_->NewByteArray(static_cast<jsize>(b.size())));
                if (arr && !b.empty())
                    env_->SetByteArrayRegion(arr, 0, static_cast<jsize>(b.size()), reinterpret_cast<const jbyte*>(b.data()));
                v.l = arr;
                break;
            }
            case 7: {
                const JavaStrings& list = std::get<JavaStrings>(a);
                jobjectArray arr = scope.Keep(env_->NewObjectArray(static_cast<jsize>(list.size()), stringClass_, nullptr));
                for (std::size_t k = 0; arr && k < list.size(); ++k) {
                    jstring s = ToJava(list[k]);
                    env_->SetObjectArrayElement(arr, static_cast<jsize>(k), s);
                    env_->DeleteLocalRef(s);
                }
                v.l = arr;
                break;
            }
            case 8: {
                const JavaObject& o = std::get<JavaObject>(a);
                if (o.isNull()) continue;
                if (!o.ref)
                    throw ArgumentError("The Java object " + DescribeJavaValue(a) + " does not belong to the JVM.");
                v.l = Raw(o);
                continue;
            }
        }
        // Only the strings and arrays made here can fail (out of memory).
        if (env_->ExceptionCheck()) ThrowPending(Where(cls, member) + " argument " + std::to_string(i + 1));
    }
}

JavaObject JniBackend::Wrap(jobject local) {
    JavaObject o;
    if (!local) return o;
    jclass k = env_->GetObjectClass(local);
    jobject n = env_->CallObjectMethod(k, getName_);
    env_->ExceptionClear();
    o.className = ToUtf8(static_cast<jstring>(n), "java.lang.Class", "getName");
    if (k) env_->DeleteLocalRef(k);
    if (n) env_->DeleteLocalRef(n);
    jobject global = env_->NewGlobalRef(local);
    o.ref = std::shared_ptr<void>(global, &ReleaseGlobal);
    o.id = P().nextId.fetch_add(1);
    return o;
}

JavaValue JniBackend::FromJava(jobject o, const JavaType& type, std::string_view cls, std::string_view member) {
    if (!o) return {};
    switch (type.kind) {
        case JavaType::String: return ToUtf8(static_cast<jstring>(o), cls, member);
        case JavaType::ByteArray: {
            auto arr = static_cast<jbyteArray>(o);
            Bytes b(static_cast<std::size_t>(env_->GetArrayLength(arr)));
            if (!b.empty()) env_->GetByteArrayRegion(arr, 0, static_cast<jsize>(b.size()), reinterpret_cast<jbyte*>(b.data()));
            return b;
        }
        case JavaType::StringArray: {
            auto arr = static_cast<jobjectArray>(o);
            JavaStrings list(static_cast<std::size_t>(env_->GetArrayLength(arr)));
            for (std::size_t k = 0; k < list.size(); ++k) {
                auto s = static_cast<jstring>(env_->GetObjectArrayElement(arr, static_cast<jsize>(k)));
                if (s) {
                    list[k] = ToUtf8(s, cls, member);
                    env_->DeleteLocalRef(s);
                }
            }
            return list;
        }
        default: return Wrap(o);
    }
}

jobject JniBackend::Invoke(jclass c, jobject target, jmethodID m, const JavaType& result, const jvalue* a,
                           JavaValue& out) {
    JNIEnv* e = env_;
    switch (result.kind) {
        case JavaType::Void:
            target ? e->CallVoidMethodA(target, m, a) : e->CallStaticVoidMethodA(c, m, a);
            return nullptr;
        case JavaType::Boolean:
            out = (target ? e->CallBooleanMethodA(target, m, a) : e->CallStaticBooleanMethodA(c, m, a)) != JNI_FALSE;
            return nullptr;
        case JavaType::Int:
            out = static_cast<std::int32_t>(target ? e->CallIntMethodA(target, m, a) : e->CallStaticIntMethodA(c, m, a));
            return nullptr;
        case JavaType::Long:
            out = static_cast<std::int64_t>(target ? e->CallLongMethodA(target, m, a) : e->CallStaticLongMethodA(c, m, a));
            return nullptr;
        case JavaType::Double:
            out = static_cast<double>(target ? e->CallDoubleMethodA(target, m, a) : e->CallStaticDoubleMethodA(c, m, a));
            return nullptr;
        default: return target ? e->CallObjectMethodA(target, m, a) : e->CallStaticObjectMethodA(c, m, a);
    }
}

JavaValue JniBackend::Read(jclass c, jobject target, jfieldID f, const JavaType& type) {
    JNIEnv* e = env_;
    switch (type.kind) {
        case JavaType::Boolean: return (target ? e->GetBooleanField(target, f) : e->GetStaticBooleanField(c, f)) != JNI_FALSE;
        case JavaType::Int: return static_cast<std::int32_t>(target ? e->GetIntField(target, f) : e->GetStaticIntField(c, f));
        case JavaType::Long: return static_cast<std::int64_t>(target ? e->GetLongField(target, f) : e->GetStaticLongField(c, f));
        case JavaType::Double: return static_cast<double>(target ? e->GetDoubleField(target, f) : e->GetStaticDoubleField(c, f));
        default: return {};
    }
}

// ---------------------------------------------------------------- calls

JavaValue JniBackend::CallStatic(std::string_view cls, std::string_view method, const JavaType& result,
                                 JavaArgs args) {
    Env();
    jclass c = ClassOf(cls);
    sig_.clear();
    AppendJavaSignature(sig_, args, result);
    jmethodID m = Lookup(methods_, c, nullptr, nullptr, cls, method, sig_, true);
    LocalScope scope(env_, LocalsFor(args));
    if (!scope.ok()) ThrowPending(Where(cls, method));
    argBuffer_.resize(args.size());
    FillArgs(args, argBuffer_.data(), scope, cls, method);
    JavaValue out;
    jobject o = scope.Keep(Invoke(c, nullptr, m, result, argBuffer_.data(), out));
    ThrowIfPending(cls, method);
    if (o) out = FromJava(o, result, cls, method);
    return out;
}

JavaValue JniBackend::Call(const JavaObject& obj, std::string_view method, const JavaType& result,
                           JavaArgs args) {
    Env();
    if (obj.isNull()) throw NullReferenceError("Java call " + std::string(method) + " on a null object.");
    jobject target = Raw(obj);
    if (!target) throw ArgumentError("The Java object " + DescribeJavaValue(obj) + " does not belong to the JVM.");
    sig_.clear();
    AppendJavaSignature(sig_, args, result);
    LocalScope scope(env_, LocalsFor(args));
    if (!scope.ok()) ThrowPending(Where(obj.className, method));
    jmethodID m = Lookup(methods_, nullptr, target, &scope, obj.className, method, sig_, false);
    argBuffer_.resize(args.size());
    FillArgs(args, argBuffer_.data(), scope, obj.className, method);
    JavaValue out;
    jobject o = scope.Keep(Invoke(nullptr, target, m, result, argBuffer_.data(), out));
    ThrowIfPending(obj.className, method);
    if (o) out = FromJava(o, result, obj.className, method);
    return out;
}

JavaValue JniBackend::GetStatic(std::string_view cls, std::string_view field, const JavaType& type) {
    Env();
    if (type.kind == JavaType::Void) throw ArgumentError("A Java field has a type; void was given for " + Where(cls, field) + ".");
    jclass c = ClassOf(cls);
    sig_.clear();
    AppendJavaDescriptor(sig_, type);
    jfieldID f = Lookup(fields_, c, nullptr, nullptr, cls, field, sig_, true);
    if (type.kind < JavaType::String) return Read(c, nullptr, f, type);
    LocalScope scope(env_, 0);
    return FromJava(scope.Keep(env_->GetStaticObjectField(c, f)), type, cls, field);
}

JavaValue JniBackend::GetField(const JavaObject& obj, std::string_view field, const JavaType& type) {
    Env();
    if (obj.isNull()) throw NullReferenceError("Java field " + std::string(field) + " read on a null object.");
    if (type.kind == JavaType::Void)
        throw ArgumentError("A Java field has a type; void was given for " + Where(obj.className, field) + ".");
    jobject target = Raw(obj);
    if (!target) throw ArgumentError("The Java object " + DescribeJavaValue(obj) + " does not belong to the JVM.");
    sig_.clear();
    AppendJavaDescriptor(sig_, type);
    LocalScope scope(env_, 0);
    jfieldID f = Lookup(fields_, nullptr, target, &scope, obj.className, field, sig_, false);
    if (type.kind < JavaType::String) return Read(nullptr, target, f, type);
    return FromJava(scope.Keep(env_->GetObjectField(target, f)), type, obj.className, field);
}

JavaObject JniBackend::NewObject(std::string_view cls, JavaArgs args) {
    Env();
    jclass c = ClassOf(cls);
    sig_.clear();
    AppendJavaSignature(sig_, args, JavaType::Of(JavaType::Void));
    jmethodID m = Lookup(methods_, c, nullptr, nullptr, cls, "<init>", sig_, false);
    LocalScope scope(env_, LocalsFor(args));
    if (!scope.ok()) ThrowPending(Where(cls, "<init>"));
    argBuffer_.resize(args.size());
    FillArgs(args, argBuffer_.data(), scope, cls, "<init>");
    jobject o = scope.Keep(env_->NewObjectA(c, m, argBuffer_.data()));
    ThrowIfPending(cls, "<init>");
    return Wrap(o);
}

void JniBackend::FindClass(std::string_view cls) {
    Env();
    ClassOf(cls);
}

}  // namespace keel
