/*
 * Carries Java calls, field reads and object creation into a running JVM through JNI, and turns
 * results and Java exceptions into C++ values and errors. A call passes the thread check in Env,
 * resolves its class or target object, derives a JNI signature from the arguments and result type,
 * finds the ID through a cache, converts the arguments, invokes, checks for a pending exception
 * and only then converts the result. Class references and IDs stay cached between calls, while a
 * call's local references belong to a LocalScope. The scratch members key_, sig_, utf16_ and
 * argBuffer_ are reused from call to call, which relies on all calls staying on the constructing
 * thread.
 */
#include "platform/JniBackend.h"

#include <optional>

#include "platform/JvmProcess.h"
#include "platform/Log.h"

namespace keel {

// The local references one call makes, released when the call ends on every path: one by one
// when they are few (as a hand-written call would), through a local frame when they are many.
class JniBackend::LocalScope {
public:
    // Largest argument count handled without a local frame; refs_ has two more slots, for the
    // result and the class.
    static constexpr std::size_t kDirect = 8;

    // `made`: how many local references the call may make besides its result and its class.
    LocalScope(JNIEnv* env, std::size_t made) : env_(env) {
        if (made <= kDirect) return;
        framed_ = true;
        // Nine string arguments ask for a frame of 13 references: the nine, the result, the class
        // and some spare. When the push fails, framed_ goes back to false so that the destructor
        // does not pop a frame that was never pushed.
        ok_ = env_->PushLocalFrame(static_cast<jint>(made + 4)) == 0;
        if (!ok_) framed_ = false;
    }
    ~LocalScope() {
        // Popping with nullptr frees everything made since the push and carries no reference out,
        // so results must be converted before the scope ends. Both this and DeleteLocalRef are
        // allowed while a Java exception is pending.
        if (framed_) env_->PopLocalFrame(nullptr);
        for (std::size_t i = 0; i < n_; ++i) env_->DeleteLocalRef(refs_[i]);
    }
    // A copy would release the same references, or pop the frame, twice.
    LocalScope(const LocalScope&) = delete;
    LocalScope& operator=(const LocalScope&) = delete;

    // False when the frame could not be pushed (an OutOfMemoryError is pending).
    bool ok() const { return ok_; }
    // Registers a local reference for release and hands it back, so it can wrap the JNI call that
    // makes it. Null is passed through unrecorded, and inside a frame nothing is recorded because
    // the pop frees it. Without a frame there is no bounds check: a call may keep at most its
    // `made` references plus two.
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
    // The indexes follow the alternatives of JavaValue: 5 is string, 6 Bytes and 7 JavaStrings.
    // Reordering the variant breaks this count and the switch in FillArgs. Objects are not counted
    // because they are passed by the global reference they already hold.
    for (const auto& a : args) n += a.index() >= 5 && a.index() <= 7;
    return n;
}

// Where a call went, spelled out only for messages.
std::string Where(std::string_view cls, std::string_view member) {
    return std::string(cls).append(".").append(member);
}

// "static void com.x.Y.m(java.lang.String, int)" from a member and its JNI signature.
std::string Readable(bool isStatic, std::string_view cls, std::string_view name, const std::string& sig) {
    // Reads one type descriptor starting at i and leaves i just past it. For "[Ljava/lang/String;"
    // it counts one dimension, takes the name between 'L' and ';', turns slashes into dots and
    // returns "java.lang.String[]".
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
    // Skips the '('. With "(Ljava/lang/String;I)V", the first type runs from 1 to 18, the int sits
    // at 19, the loop stops at the ')' at 20, and the return type is read at 21.
    std::size_t i = 1;
    std::string params;
    while (i < sig.size() && sig[i] != ')') params += (params.empty() ? "" : ", ") + typeAt(i);
    ++i;
    const std::string ret = typeAt(i);
    // A constructor's descriptor ends in V, but Java source shows no return type for it, so only
    // the class and parameters are printed.
    if (name == "<init>") return std::string(cls) + "(" + params + ")";
    return out + ret + " " + std::string(cls) + "." + std::string(name) + "(" + params + ")";
}

}  // namespace

// ---------------------------------------------------------------- set-up

JavaVM* JniBackend::vm() { return jvm::Vm(); }

// The constructing thread becomes the only one that may use this object, since a JNIEnv is valid
// only on its own thread. GetEnv succeeds when that thread is already attached; otherwise it is
// attached here.
JniBackend::JniBackend(Engine& engine, JavaBridge& bridge, const JvmOptions& options)
    : engine_(engine), bridge_(bridge) {
    JavaVM* vm = jvm::Start(options);
    mainThread_ = std::this_thread::get_id();
    if (vm->GetEnv(reinterpret_cast<void**>(&env_), jvm::kVersion) != JNI_OK &&
        vm->AttachCurrentThread(reinterpret_cast<void**>(&env_), nullptr) != JNI_OK)
        throw IoError("The main thread could not be attached to the JVM.");
    jclass object = env_->FindClass("java/lang/Object");
    jclass klass = env_->FindClass("java/lang/Class");
    jclass string = env_->FindClass("java/lang/String");
    // These two IDs are looked up once because Wrap and ThrowPending need them to name objects and
    // describe exceptions. They must be set before the first CallStatic below, which may already
    // have to report a failure.
    toString_ = env_->GetMethodID(object, "toString", "()Ljava/lang/String;");
    getName_ = env_->GetMethodID(klass, "getName", "()Ljava/lang/String;");
    // FillArgs creates String[] arguments with this class long after the constructor's local
    // references are gone, so it is held globally.
    stringClass_ = static_cast<jclass>(env_->NewGlobalRef(string));
    env_->DeleteLocalRef(object);
    env_->DeleteLocalRef(klass);
    env_->DeleteLocalRef(string);
    // The asset helper reads this engine's packed files.
    const JavaValue root = engine_.packedFilesPath();
    // An ordinary call through this back end: if the helper class or its setRoot(String) is
    // missing, the JavaException leaves the constructor.
    CallStatic(JavaBridge::kAssetHelperClass, "setRoot", JavaType::Of(JavaType::Void), JavaArgs(&root, 1));
    // Registered last, so that a failure in the steps above never leaves the sink pointing at this
    // bridge.
    jvm::SetMessageSink(&bridge_);
}

JniBackend::~JniBackend() {
    // Comes before the thread check so that the sink is cleared whichever thread destroys the
    // object; the JNI calls below need the thread env_ belongs to.
    jvm::ClearMessageSink(&bridge_);
    if (std::this_thread::get_id() != mainThread_) return;  // the cached references stay with the JVM
    for (auto& [name, c] : classes_) env_->DeleteGlobalRef(c);
    if (stringClass_) env_->DeleteGlobalRef(stringClass_);
    jvm::DrainReleased(env_);
}

// The entry gate: CallStatic, Call, GetStatic, GetField, NewObject and FindClass run it before
// touching env_ or the scratch buffers. It also drains jvm's released references, so a
// long-running program does not have to wait for the destructor to do so.
JNIEnv* JniBackend::Env() {
    if (std::this_thread::get_id() != mainThread_)
        throw InvalidOperationError("Java calls are made on the main thread only.");
    jvm::DrainReleased(env_);
    return env_;
}

// ---------------------------------------------------------------- lookups

jclass JniBackend::ClassOf(std::string_view cls) {
    key_.assign(cls);
    // The returned reference is owned by classes_, so callers must not delete it.
    if (auto it = classes_.find(key_); it != classes_.end()) return it->second;
    jclass local = env_->FindClass(jvm::Slashed(cls).c_str());
    if (!local) {
        // FindClass leaves a Java exception pending, and most JNI functions may not be called
        // until it is cleared. The failure is not cached, so a later call tries again.
        env_->ExceptionClear();
        throw JavaException("java.lang.NoClassDefFoundError", "Java class not found: " + std::string(cls));
    }
    // A local reference would not outlast the native call that made it. The global one also keeps
    // the class loaded, which keeps the IDs found on it valid.
    auto* global = static_cast<jclass>(env_->NewGlobalRef(local));
    env_->DeleteLocalRef(local);
    classes_.emplace(std::string(cls), global);
    return global;
}

// Finds a method or field ID, with the Id type choosing which. Callers pass either a class, or a
// target and a scope, in which case the class is fetched from the target on a cache miss only. The
// signature includes the result type and must match exactly: asking for int does not find a method
// that returns long.
template <class Id>
Id JniBackend::Lookup(std::unordered_map<std::string, Id>& cache, jclass c, jobject target, LocalScope* scope,
                      std::string_view cls, std::string_view name, const std::string& sig, bool isStatic) {
    constexpr bool method = std::is_same_v<Id, jmethodID>;
    key_.clear();
    // A static method m(int) of com.x.Y has the key "Scom.x.Y#m:(I)V". The leading letter keeps
    // static and instance lookups apart, and the signature keeps overloads apart.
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
    // A null ID comes with a pending Java exception; it is cleared and replaced by one whose
    // message spells the member out in Java form.
    if (!id) {
        env_->ExceptionClear();
        ThrowMissing(method ? (isStatic ? Member::StaticMethod : Member::Method)
                            : (isStatic ? Member::StaticField : Member::Field),
                     cls, name, sig);
    }
    cache.emplace(key_, id);
    return id;
}

// Uses the error classes Java itself would raise, so callers can tell a missing member from an
// exception thrown inside it by looking at javaClass().
void JniBackend::ThrowMissing(Member kind, std::string_view cls, std::string_view name, const std::string& sig) {
    const bool isStatic = kind == Member::StaticMethod || kind == Member::StaticField;
    const bool method = kind == Member::Method || kind == Member::StaticMethod;
    throw JavaException(method ? "java.lang.NoSuchMethodError" : "java.lang.NoSuchFieldError",
                        std::string("Java ") + (method ? "method" : "field") +
                            " not found: " + Readable(isStatic, cls, name, sig));
}

// ---------------------------------------------------------------- exceptions

void JniBackend::ThrowIfPending(std::string_view cls, std::string_view member) {
    // The location text is built only when there is something to report, so a successful call
    // allocates no string for it.
    if (env_->ExceptionCheck()) ThrowPending(Where(cls, member));
}

// Converts the pending Java exception into a JavaException and always throws. An
// IllegalStateException("boom") from com.x.Y.m becomes the message "com.x.Y.m:
// java.lang.IllegalStateException: boom".
void JniBackend::ThrowPending(const std::string& where) {
    jthrowable t = env_->ExceptionOccurred();
    // Must come before the calls below, since Java methods may not be invoked while an exception
    // is pending.
    env_->ExceptionClear();
    std::string cls = "java.lang.Throwable", text;
    if (t) {
        jclass k = env_->GetObjectClass(t);
        jobject n = env_->CallObjectMethod(k, getName_);
        env_->ExceptionClear();
        bool clean = true;
        if (auto s = jvm::ReadString(env_, static_cast<jstring>(n), utf16_, &clean)) cls = *s;
        jobject str = env_->CallObjectMethod(t, toString_);
        // toString may be overridden and throw in turn. That second exception is dropped, and the
        // class name then stands in for the text.
        env_->ExceptionClear();
        if (auto s = jvm::ReadString(env_, static_cast<jstring>(str), utf16_, &clean)) text = *s;
        // These references are not registered with any LocalScope, so they are released by hand
        // before the throw.
        for (jobject o : {static_cast<jobject>(t), static_cast<jobject>(k), n, str})
            if (o) env_->DeleteLocalRef(o);
    }
    if (text.empty()) text = cls;
    throw JavaException(cls, where + ": " + text);
}

// ---------------------------------------------------------------- values

jstring JniBackend::ToJava(std::string_view text) {
    // Goes through UTF-16 because NewStringUTF expects JNI's modified UTF-8, which encodes NUL and
    // characters beyond U+FFFF differently. The result is a local reference the caller must
    // release, or null with an OutOfMemoryError pending.
    jvm::Utf8ToUtf16(text, utf16_);
    return env_->NewString(reinterpret_cast<const jchar*>(utf16_.data()), static_cast<jsize>(utf16_.size()));
}

// Yields an empty string when ReadString gives no value. A malformed string costs a log line and
// does not fail the call; cls and member serve only to name the source there.
std::string JniBackend::ToUtf8(jstring s, std::string_view cls, std::string_view member) {
    bool clean = true;
    std::string out = jvm::ReadString(env_, s, utf16_, &clean).value_or(std::string());
    if (!clean)
        Log::Error(Where(cls, member) + " returned a string with a lone surrogate; it became " + jvm::kReplacementName + ".");
    return out;
}

// Writes one jvalue per argument into out, which must have room for args.size() entries. Cases
// that end in `continue` cannot leave a Java exception; those that end in `break` allocate in the
// JVM and reach the check below the switch.
void JniBackend::FillArgs(JavaArgs args, jvalue* out, LocalScope& scope, std::string_view cls, std::string_view member) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        jvalue& v = out[i];
        // Null arguments and typed null objects keep this value.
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
                // A null array means the allocation failed; the check after the switch reports it.
                // The bytes are copied bit for bit, so 200 reads as -56 in Java, whose byte is
                // signed.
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
                    // The array now holds the string, so its local reference can go at once. That
                    // is why LocalsFor counts a whole String[] as one reference, however long the
                    // list is.
                    env_->DeleteLocalRef(s);
                }
                v.l = arr;
                break;
            }
            case 8: {
                const JavaObject& o = std::get<JavaObject>(a);
                if (o.isNull()) continue;
                // A non-null handle without a reference has an id but no JVM object behind it, so
                // it cannot be passed.
                if (!o.ref)
                    throw ArgumentError("The Java object " + DescribeJavaValue(a) + " does not belong to the JVM.");
                // Borrowed from the caller's handle, which keeps the object alive during the call;
                // it must not be given to the scope, which deletes local references.
                v.l = Raw(o);
                continue;
            }
        }
        // Only the strings and arrays made here can fail (out of memory).
        if (env_->ExceptionCheck()) ThrowPending(Where(cls, member) + " argument " + std::to_string(i + 1));
    }
}

// Makes a handle that outlives the call; the local reference stays the caller's to release. Null
// gives a null handle. The class name is that of the object itself, not the declared result type,
// so later calls on the handle can reach members the declared type lacks.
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
    // The deleter runs when the last copy of the handle goes and receives just the pointer,
    // without a JNIEnv.
    o.ref = std::shared_ptr<void>(global, &jvm::ReleaseGlobal);
    // The id does not come from the Java object, so two handles of one object need not compare
    // equal.
    o.id = jvm::NextObjectId();
    return o;
}

// Converts an object result or field value and leaves o to the caller's scope. Java null becomes
// the empty JavaValue whatever the declared type. Arrays are copied, so later changes on the Java
// side do not show.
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
                // A null element leaves its entry as the empty string, so the two cannot be told
                // apart afterwards. Releasing each element inside the loop keeps a long array from
                // filling the local reference table.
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

// Calls the instance method when target is set and the static one on c otherwise. Void and
// primitive kinds return nullptr, with primitives stored in out; other kinds return a local
// reference and leave out alone. The caller must check for a pending exception before using
// either.
jobject JniBackend::Invoke(jclass c, jobject target, jmethodID m, const JavaType& result, const jvalue* a,
                           JavaValue& out) {
    JNIEnv* e = env_;
    switch (result.kind) {
        case JavaType::Void:
            target ? e->CallVoidMethodA(target, m, a) : e->CallStaticVoidMethodA(c, m, a);
            return nullptr;
        case JavaType::Boolean:
            // The comparison gives a real bool, which selects the variant's boolean alternative; a
            // raw jboolean is an unsigned char. The casts below likewise fix the alternative.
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

// Handles primitive fields only; GetStatic and GetField reject void and take String and later
// kinds through FromJava.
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
    // Run for its checks; the methods below use env_ directly.
    Env();
    jclass c = ClassOf(cls);
    sig_.clear();
    AppendJavaSignature(sig_, args, result);
    jmethodID m = Lookup(methods_, c, nullptr, nullptr, cls, method, sig_, true);
    // Opened after the lookup because c is a cached global reference and the lookup therefore
    // makes no local one. Call needs the opposite order.
    LocalScope scope(env_, LocalsFor(args));
    if (!scope.ok()) ThrowPending(Where(cls, method));
    argBuffer_.resize(args.size());
    FillArgs(args, argBuffer_.data(), scope, cls, method);
    JavaValue out;
    // Kept before the exception check so that the reference is released on the throwing path too.
    jobject o = scope.Keep(Invoke(c, nullptr, m, result, argBuffer_.data(), out));
    ThrowIfPending(cls, method);
    // A null object result skips the conversion and leaves out empty, which is also how a void
    // call answers.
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
    // Must precede the lookup, which on a cache miss keeps the target's class in this scope.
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
    // Relies on the order of JavaType::Kind: Boolean, Int, Long and Double come before String, and
    // the kinds from String on are references. A new primitive kind must be placed before String
    // and handled in Read.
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
    // No arguments here, so the two spare slots suffice: one for the class the lookup may fetch,
    // one for the field's value.
    LocalScope scope(env_, 0);
    jfieldID f = Lookup(fields_, nullptr, target, &scope, obj.className, field, sig_, false);
    if (type.kind < JavaType::String) return Read(nullptr, target, f, type);
    return FromJava(scope.Keep(env_->GetObjectField(target, f)), type, obj.className, field);
}

JavaObject JniBackend::NewObject(std::string_view cls, JavaArgs args) {
    Env();
    jclass c = ClassOf(cls);
    sig_.clear();
    // JNI names a constructor "<init>" and gives it a void result, so one taking an int has the
    // signature "(I)V". It is looked up as an instance method although no object exists yet.
    AppendJavaSignature(sig_, args, JavaType::Of(JavaType::Void));
    jmethodID m = Lookup(methods_, c, nullptr, nullptr, cls, "<init>", sig_, false);
    LocalScope scope(env_, LocalsFor(args));
    if (!scope.ok()) ThrowPending(Where(cls, "<init>"));
    argBuffer_.resize(args.size());
    FillArgs(args, argBuffer_.data(), scope, cls, "<init>");
    jobject o = scope.Keep(env_->NewObjectA(c, m, argBuffer_.data()));
    ThrowIfPending(cls, "<init>");
    // Copies what it needs into a global reference before the scope releases the local one.
    return Wrap(o);
}

void JniBackend::FindClass(std::string_view cls) {
    Env();
    // The class itself is not needed: a missing one throws, and a found one stays cached for the
    // calls that follow.
    ClassOf(cls);
}

}  // namespace keel
