/*
 * Carries Java calls either to a running JVM or to a table of prepared answers. Once StartJvm has
 * set jni_, class lookups, calls, field reads and object creation go straight to JniBackend. Until
 * then a call is noted in calls_, Answer looks up its class and member in answers_, and Typed fits
 * the result to the type the caller asked for, null standing for no answer. Answers come from
 * SetAnswer, SetHandler or a JSON file and can also post messages to scene objects. mutex_ guards
 * the tables and is released before a handler runs.
 */
#include "platform/JavaBridge.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/Error.h"
#include "platform/JniBackend.h"
#include "platform/Log.h"

namespace keel {

namespace fs = std::filesystem;

namespace {

// Writes a dotted class name in JVM descriptor form: "java.util.List" becomes "Ljava/util/List;".
// An array name already has its bracket, L and semicolon, so only its dots change.
void AppendClass(std::string& out, std::string_view dotted) {
    const bool array = !dotted.empty() && dotted.front() == '[';  // "[Ljava.lang.String;" is its own descriptor
    if (!array) out += 'L';
    for (char c : dotted) out += c == '.' ? '/' : c;
    if (!array) out += ';';
}

}  // namespace

// Appends to out instead of returning a string, so a whole signature is built in one buffer. An
// Object type without a class name is described as java.lang.Object.
void AppendJavaDescriptor(std::string& out, const JavaType& type) {
    using namespace std::string_view_literals;
    switch (type.kind) {
        case JavaType::Void: out += 'V'; break;
        case JavaType::Boolean: out += 'Z'; break;
        case JavaType::Int: out += 'I'; break;
        case JavaType::Long: out += 'J'; break;
        case JavaType::Double: out += 'D'; break;
        case JavaType::String: out += "Ljava/lang/String;"sv; break;
        case JavaType::ByteArray: out += "[B"sv; break;
        case JavaType::StringArray: out += "[Ljava/lang/String;"sv; break;
        case JavaType::Object: AppendClass(out, type.className.empty() ? "java.lang.Object" : type.className); break;
    }
}

void AppendJavaDescriptor(std::string& out, const JavaValue& argument) {
    // Indexed by the variant's index(), so the entries must stay in the order of JavaValue's
    // alternatives. The first entry is for null, which carries no class and is therefore described
    // as java.lang.Object.
    static constexpr JavaType::Kind kinds[] = {JavaType::Object, JavaType::Boolean,   JavaType::Int,
                                               JavaType::Long,   JavaType::Double,    JavaType::String,
                                               JavaType::ByteArray, JavaType::StringArray, JavaType::Object};
    const auto* o = std::get_if<JavaObject>(&argument);
    AppendJavaDescriptor(out, JavaType{kinds[argument.index()], o ? std::string_view(o->className) : std::string_view()});
}

// An int and a string argument with a void result give "(ILjava/lang/String;)V". The parameter
// types come from the values passed, not from a declaration.
void AppendJavaSignature(std::string& out, JavaArgs args, const JavaType& result) {
    out += '(';
    for (const auto& a : args) AppendJavaDescriptor(out, a);
    out += ')';
    AppendJavaDescriptor(out, result);
}

std::string JavaSignature(JavaArgs args, const JavaType& result) {
    std::string s;
    AppendJavaSignature(s, args, result);
    return s;
}

std::string JavaTypeName(const JavaType& type) {
    switch (type.kind) {
        case JavaType::Void: return "void";
        case JavaType::Boolean: return "boolean";
        case JavaType::Int: return "int";
        case JavaType::Long: return "long";
        case JavaType::Double: return "double";
        case JavaType::String: return "java.lang.String";
        case JavaType::ByteArray: return "byte[]";
        case JavaType::StringArray: return "java.lang.String[]";
        case JavaType::Object: return type.className.empty() ? "java.lang.Object" : std::string(type.className);
    }
    return "void";
}

// Text for messages. The forms keep types apart: an int 5 reads 5, a long 5 reads 5L, and a string
// is quoted and escaped as JSON. Byte and string arrays show only their size.
std::string DescribeJavaValue(const JavaValue& v) {
    struct Visitor {
        std::string operator()(std::monostate) const { return "null"; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(std::int32_t i) const { return std::to_string(i); }
        std::string operator()(std::int64_t i) const { return std::to_string(i) + "L"; }
        std::string operator()(double d) const {
            std::ostringstream os;
            // The classic locale keeps the decimal point whatever the global locale is. The
            // default precision is six digits, so 0.1234567 reads 0.123457.
            os.imbue(std::locale::classic());
            os << d;
            return os.str();
        }
        std::string operator()(const std::string& s) const { return nlohmann::json(s).dump(); }
        std::string operator()(const Bytes& b) const { return "byte[" + std::to_string(b.size()) + "]"; }
        std::string operator()(const JavaStrings& l) const { return "String[" + std::to_string(l.size()) + "]"; }
        std::string operator()(const JavaObject& o) const {
            return o.isNull() ? "null" : o.className + "#" + std::to_string(o.id);
        }
    };
    return std::visit(Visitor{}, v);
}

JavaBridge::JavaBridge(Engine& engine) : engine_(engine) {}

// Destroying the backend needs the complete JniBackend type, which is included here.
JavaBridge::~JavaBridge() = default;

void JavaBridge::StartJvm(const JvmOptions& options) {
    if (jni_) throw InvalidOperationError("This bridge already runs on the JVM.");
    // If the backend's constructor throws, jni_ stays empty and the bridge keeps working from
    // prepared answers.
    jni_ = std::make_unique<JniBackend>(engine_, *this, options);
}

void JavaBridge::Record(JavaCall call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

// Returns a copy made under the lock, so the caller can walk it while other threads record more
// calls.
std::vector<JavaCall> JavaBridge::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void JavaBridge::ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// Replaces only the value. A handler already set for the member stays and is preferred by Answer,
// and messages loaded for the member stay too.
void JavaBridge::SetAnswer(std::string_view cls, std::string_view member, JavaValue value) {
    std::lock_guard lock(mutex_);
    Entry& e = answers_[{std::string(cls), std::string(member)}];
    e.hasValue = true;
    e.value = std::move(value);
}

void JavaBridge::SetHandler(std::string_view cls, std::string_view member, Handler handler) {
    std::lock_guard lock(mutex_);
    // An empty handler makes Answer fall back to the stored value, which is null if none was
    // given.
    answers_[{std::string(cls), std::string(member)}].handler = std::move(handler);
}

void JavaBridge::ClearAnswers() {
    std::lock_guard lock(mutex_);
    answers_.clear();
}

// Ids count up under the lock, so two handles of the same class differ. It takes mutex_ itself and
// must not be called with the lock held; LoadAnswers makes its handles before locking.
JavaObject JavaBridge::MakeObject(std::string_view cls) {
    std::lock_guard lock(mutex_);
    return JavaObject{nextId_++, std::string(cls), nullptr};
}

JavaValue JavaBridge::Answer(const std::string& cls, const std::string& member, const std::vector<JavaValue>& args,
                             bool* answered) {
    // Everything needed is copied under the lock, so the entry may be changed or cleared while the
    // handler runs.
    Handler handler;
    JavaValue value;
    std::vector<Message> sends;
    {
        std::lock_guard lock(mutex_);
        auto it = answers_.find({cls, member});
        // No entry gives null with answered false, which lets the caller tell it from an entry
        // whose value is null.
        if (it == answers_.end()) {
            *answered = false;
            return {};
        }
        *answered = true;
        handler = it->second.handler;
        if (!handler) value = it->second.value;
        sends = it->second.sends;
    }
    // Outside the lock: a handler may call back into the bridge.
    if (handler) value = handler(args);
    // Posted after the handler, so a handler that throws sends nothing. SendMessageToObject only
    // queues the work on the engine and does not deliver it inside this call.
    for (auto& m : sends) SendMessageToObject(std::move(m.object), std::move(m.method), std::move(m.arg));
    return value;
}

// Fits an answer to the requested type. Null becomes false or zero for the primitive types and
// stays null for the others. Numbers are widened but not narrowed: an int 5 serves a long or a
// double, while a long 5 asked for as an int throws.
JavaValue JavaBridge::Typed(const std::string& cls, const std::string& member, JavaValue value, const JavaType& type,
                            bool field) const {
    const bool null = std::holds_alternative<std::monostate>(value);
    bool fits = false;
    switch (type.kind) {
        // A void call drops whatever the answer holds.
        case JavaType::Void: return {};
        case JavaType::Boolean:
            if (null) return false;
            fits = std::holds_alternative<bool>(value);
            break;
        case JavaType::Int:
            if (null) return std::int32_t{0};
            fits = std::holds_alternative<std::int32_t>(value);
            break;
        case JavaType::Long:
            if (null) return std::int64_t{0};
            // ParseValue stores a bare 5 from the answers file as an int, so a member read as long
            // depends on this widening.
            if (auto* i = std::get_if<std::int32_t>(&value)) return std::int64_t{*i};
            fits = std::holds_alternative<std::int64_t>(value);
            break;
        case JavaType::Double:
            if (null) return 0.0;
            if (auto* i = std::get_if<std::int32_t>(&value)) return static_cast<double>(*i);
            if (auto* l = std::get_if<std::int64_t>(&value)) return static_cast<double>(*l);
            fits = std::holds_alternative<double>(value);
            break;
        case JavaType::String: fits = null || std::holds_alternative<std::string>(value); break;
        case JavaType::ByteArray: fits = null || std::holds_alternative<Bytes>(value); break;
        case JavaType::StringArray: fits = null || std::holds_alternative<JavaStrings>(value); break;
        case JavaType::Object:
            // Anything is a java.lang.Object; a declared class takes objects only.
            fits = null || type.className.empty() || std::holds_alternative<JavaObject>(value);
            break;
    }
    // JNI finds a member by name and descriptor together, so an answer of the wrong type is
    // reported as a member that does not exist. The field flag chooses between the field and
    // method errors.
    if (!fits)
        throw JavaException(field ? "java.lang.NoSuchFieldError" : "java.lang.NoSuchMethodError",
                            std::string("Java ") + (field ? "field" : "method") + " not found: " + JavaTypeName(type) +
                                " " + cls + "." + member + " (the recorded answer is " + DescribeJavaValue(value) + ")");
    return value;
}

// Only classes marked by SetClassMissing fail; any other name passes, whether or not it has
// answers.
void JavaBridge::CheckClass(const std::string& cls) const {
    std::lock_guard lock(mutex_);
    if (missing_.count(cls)) throw JavaException("java.lang.NoClassDefFoundError", "Java class not found: " + cls);
}

void JavaBridge::SetClassMissing(std::string_view cls, bool missing) {
    std::lock_guard lock(mutex_);
    if (missing) missing_.emplace(cls);
    else if (auto it = missing_.find(cls); it != missing_.end()) missing_.erase(it);
}

// Has no result: a class that cannot be found is reported by an exception, here the one from
// CheckClass.
void JavaBridge::FindClass(std::string_view cls) {
    if (jni_) return jni_->FindClass(cls);
    CheckClass(std::string(cls));
}

JavaValue JavaBridge::CallStatic(std::string_view cls, std::string_view method, JavaType result, JavaArgs args) {
    if (jni_) return jni_->CallStatic(cls, method, result, args);
    const std::string c(cls), m(method);
    // Checked before recording, so a call on a missing class does not appear in calls().
    CheckClass(c);
    const std::vector<JavaValue> list(args.begin(), args.end());
    // Recorded before the answer is worked out, so the call is listed even when the handler or
    // Typed throws. The 0 is the object id, as a static call has no object.
    Record({JavaCall::Kind::CallStatic, c, m, list, 0, result.kind, std::string(result.className)});
    bool answered = false;
    JavaValue v = Answer(c, m, list, &answered);
    // A prepared answer for the helper class wins over the built-in one. For a method the helper
    // does not know, v stays null and Typed gives the default, as for any unanswered call.
    if (!answered && c == kAssetHelperClass) {
        bool known = false;
        v = AssetHelper(m, list, &known);
    }
    return Typed(c, m, std::move(v), result, false);
}

JavaValue JavaBridge::Call(const JavaObject& obj, std::string_view method, JavaType result, JavaArgs args) {
    if (jni_) return jni_->Call(obj, method, result, args);
    // Tested before recording, so a call on a null object leaves no entry.
    if (obj.isNull()) throw NullReferenceError("Java call " + std::string(method) + " on a null object.");
    const std::string m(method);
    const std::vector<JavaValue> list(args.begin(), args.end());
    Record({JavaCall::Kind::Call, obj.className, m, list, obj.id, result.kind, std::string(result.className)});
    bool answered = false;
    // The lookup uses the class name held in the handle, so an answer stored under another class,
    // such as a base class, is not found.
    JavaValue v = Answer(obj.className, m, list, &answered);
    return Typed(obj.className, m, std::move(v), result, false);
}

JavaValue JavaBridge::GetStatic(std::string_view cls, std::string_view field, JavaType type) {
    if (jni_) return jni_->GetStatic(cls, field, type);
    const std::string c(cls), f(field);
    CheckClass(c);
    Record({JavaCall::Kind::GetStatic, c, f, {}, 0, type.kind, std::string(type.className)});
    bool answered = false;
    // Fields and methods share one table keyed by class and member name; a handler set for a field
    // gets an empty argument list.
    JavaValue v = Answer(c, f, {}, &answered);
    return Typed(c, f, std::move(v), type, true);
}

JavaValue JavaBridge::GetField(const JavaObject& obj, std::string_view field, JavaType type) {
    if (jni_) return jni_->GetField(obj, field, type);
    if (obj.isNull()) throw NullReferenceError("Java field " + std::string(field) + " read on a null object.");
    const std::string f(field);
    Record({JavaCall::Kind::GetField, obj.className, f, {}, obj.id, type.kind, std::string(type.className)});
    bool answered = false;
    JavaValue v = Answer(obj.className, f, {}, &answered);
    // The true tells Typed to report a mismatch as a missing field instead of a missing method.
    return Typed(obj.className, f, std::move(v), type, true);
}

JavaObject JavaBridge::NewObject(std::string_view cls, JavaArgs args) {
    if (jni_) return jni_->NewObject(cls, args);
    const std::string c(cls);
    CheckClass(c);
    std::vector<JavaValue> list(args.begin(), args.end());
    bool answered = false;
    // The constructor handler runs first: when it throws, no object exists.
    Answer(c, "<init>", list, &answered);
    JavaObject obj = MakeObject(c);
    // Recorded last because the entry carries the new id, so unlike a method call, a constructor
    // whose handler throws is not listed. The member name is left empty, though answers for it are
    // stored under "<init>".
    Record({JavaCall::Kind::NewObject, c, {}, std::move(list), obj.id, JavaType::Object, c});
    return obj;
}

// ------------------------------------------------------------------ asset helper

namespace {

// A packed-file path must stay inside the packed-files directory: relative, no ".." segment.
bool SafeRelativePath(const std::string& p) {
    if (p.empty() || p.front() == '/' || p.front() == '\\') return false;
    // System calls end a path at the first NUL, so the file opened would differ from the string
    // checked here.
    if (p.find('\0') != std::string::npos) return false;
    // Splits at both kinds of slash and compares whole segments: "a/../b" is refused, while "a..b"
    // passes. With <=, the empty segment after a trailing slash is also visited, and the loop then
    // ends.
    std::size_t start = 0;
    while (start <= p.size()) {
        std::size_t end = p.find_first_of("/\\", start);
        if (end == std::string::npos) end = p.size();
        if (p.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

// Built-in answers for the three file methods, read from the engine's packed files. A file that is
// absent, refused or unreadable gives null, or false for isAssetExists, and not an exception; only
// wrong arguments throw. known tells whether the method is one of the three.
JavaValue JavaBridge::AssetHelper(const std::string& method, const std::vector<JavaValue>& args, bool* known) const {
    *known = method == "getAssetBytes" || method == "isAssetExists" || method == "getAssetString";
    if (!*known) return {};
    // Exactly one argument holding a string is accepted; a null argument throws as well.
    const std::string* rel = args.size() == 1 ? std::get_if<std::string>(&args[0]) : nullptr;
    if (!rel)
        throw ArgumentError(std::string(kAssetHelperClass) + "." + method + " takes one String argument.");
    const bool exists = method == "isAssetExists";
    const std::string& root = engine_.packedFilesPath();
    // Without a packed-files directory, or with an empty path, the file simply counts as absent.
    if (root.empty() || rel->empty()) return exists ? JavaValue(false) : JavaValue();
    if (!SafeRelativePath(*rel)) {
        Log::Warning(std::string(kAssetHelperClass) + "." + method +
                     ": refused a path outside the packed files: " + *rel);
        return exists ? JavaValue(false) : JavaValue();
    }
    const fs::path full = fs::path(root) / *rel;
    std::error_code ec;
    // The error_code overload does not throw on a file system error, so that also counts as
    // absent. A directory is not a regular file and gives false or null.
    if (!fs::is_regular_file(full, ec)) return exists ? JavaValue(false) : JavaValue();
    if (exists) return true;
    std::ifstream f(full, std::ios::binary);
    if (!f) return {};
    std::ostringstream ss;
    ss << f.rdbuf();
    // Tests the file stream and not ss: an empty file puts ss in a fail state, yet must give an
    // empty result and not null.
    if (f.bad()) return {};
    std::string data = std::move(ss).str();
    if (method == "getAssetString") return data;
    return Bytes(data.begin(), data.end());
}

// ------------------------------------------------------------------ answers file

namespace {

// Marked noreturn, so ParseValue can end in a call to it without a return statement.
[[noreturn]] void Bad(const std::string& path, const std::string& reason) {
    throw ArgumentError("Java answers file " + path + ": " + reason);
}

// An {"object": cls} value comes back as null with objectClass set; the caller makes the handle.
JavaValue ParseValue(const nlohmann::json& j, const std::string& path, const std::string& where,
                     std::string& objectClass) {
    using nlohmann::json;
    switch (j.type()) {
        case json::value_t::null: return {};
        case json::value_t::boolean: return j.get<bool>();
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: {
            // A value above the signed 64-bit maximum would wrap to a negative number in the
            // conversion below.
            if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
                Bad(path, where + ": integer out of range");
            const auto v = j.get<std::int64_t>();
            // The size picks the type: 5 becomes an int, 3000000000 becomes a long. The tagged
            // forms below are for values that need a particular type.
            if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max())
                return static_cast<std::int32_t>(v);
            return v;
        }
        case json::value_t::number_float: return j.get<double>();
        case json::value_t::string: return j.get<std::string>();
        case json::value_t::object: {
            // A tagged value has exactly one key, which names the type; any other object ends in
            // the unsupported value error.
            if (j.size() != 1) break;
            const auto first = j.begin();
            const std::string& tag = first.key();
            const nlohmann::json& v = first.value();
            if (tag == "int" && v.is_number_integer()) {
                const auto i = v.get<std::int64_t>();
                if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max())
                    Bad(path, where + ": " + v.dump() + " does not fit a Java int");
                return static_cast<std::int32_t>(i);
            }
            // {"long": 5} gives a long where a bare 5 would give an int. A number too big for a
            // signed 64-bit value matches no tag and ends in the error at the bottom.
            if (tag == "long" && v.is_number_integer() &&
                !(v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
                return v.get<std::int64_t>();
            // Whole numbers are accepted too, so {"double": 3} gives 3.0.
            if (tag == "double" && v.is_number()) return v.get<double>();
            if (tag == "bytes" && v.is_string()) return ToBytes(v.get<std::string>());
            if (tag == "bytes" && v.is_array()) {
                Bytes b;
                for (const auto& e : v) {
                    // The range is tested before the cast to a byte, which would otherwise turn
                    // 256 into 0.
                    if (!e.is_number_integer() || e.get<std::int64_t>() < 0 || e.get<std::int64_t>() > 255)
                        Bad(path, where + ": byte values must be integers from 0 to 255");
                    b.push_back(static_cast<std::uint8_t>(e.get<int>()));
                }
                return b;
            }
            if (tag == "strings" && v.is_array()) {
                JavaStrings list;
                for (const auto& e : v) {
                    if (!e.is_string()) Bad(path, where + ": the elements of \"strings\" must be strings");
                    list.push_back(e.get<std::string>());
                }
                return list;
            }
            if (tag == "object" && v.is_string() && !v.get<std::string>().empty()) {
                objectClass = v.get<std::string>();
                return {};
            }
            break;
        }
        default: break;
    }
    // Reached by arrays, by unknown tags and by a known tag whose value has the wrong JSON type.
    Bad(path, where + ": unsupported value " + j.dump());
}

}  // namespace

// Works in two steps: the whole file is parsed and checked into a local list, then stored under a
// single lock. A bad file therefore changes no answers. A good one replaces entries of the same
// class and member and leaves the others alone.
void JavaBridge::LoadAnswers(const std::string& jsonPath) {
    std::ifstream f(jsonPath, std::ios::binary);
    if (!f) Bad(jsonPath, "cannot be read");
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(f);
    } catch (const nlohmann::json::exception& e) {
        Bad(jsonPath, std::string("not valid JSON (") + e.what() + ")");
    }
    if (!doc.is_object()) Bad(jsonPath, "expected an object of class names");

    struct Parsed {
        Key key;
        JavaValue value;
        std::string objectClass;
        std::vector<Message> sends;
    };
    std::vector<Parsed> parsed;
    for (const auto& [cls, members] : doc.items()) {
        if (cls.empty()) Bad(jsonPath, "empty class name");
        if (!members.is_object()) Bad(jsonPath, "class \"" + cls + "\": expected an object of member names");
        for (const auto& [member, value] : members.items()) {
            if (member.empty()) Bad(jsonPath, "class \"" + cls + "\": empty member name");
            const std::string where = cls + "." + member;
            Parsed p{{cls, member}, {}, {}, {}};
            // The "send" key marks the long form with messages. Without it the whole value goes to
            // ParseValue, so an object holding only "value" is refused there as an unknown tag.
            if (value.is_object() && value.contains("send")) {
                // {"send": [messages], "value": V}
                for (const auto& [k, _] : value.items())
                    if (k != "send" && k != "value") Bad(jsonPath, where + ": unexpected key \"" + k + "\" beside \"send\"");
                const nlohmann::json& sends = value["send"];
                if (!sends.is_array()) Bad(jsonPath, where + ": \"send\" must be an array of messages");
                for (const auto& m : sends) {
                    // Asking for exactly three keys catches misspelled or extra ones as well as
                    // missing ones.
                    const bool ok = m.is_object() && m.size() == 3 && m.contains("object") && m["object"].is_string() &&
                                    m.contains("method") && m["method"].is_string() && m.contains("arg") &&
                                    m["arg"].is_string();
                    if (!ok)
                        Bad(jsonPath, where + ": a message is {\"object\": name, \"method\": name, \"arg\": text}, not " +
                                          m.dump());
                    p.sends.push_back({m["object"].get<std::string>(), m["method"].get<std::string>(),
                                       m["arg"].get<std::string>()});
                }
                // Without "value" the answer is null, which Typed turns into the default of the
                // requested type.
                if (value.contains("value")) p.value = ParseValue(value["value"], jsonPath, where, p.objectClass);
            } else {
                p.value = ParseValue(value, jsonPath, where, p.objectClass);
            }
            parsed.push_back(std::move(p));
        }
    }
    // Handles only once the whole file has been checked.
    for (auto& p : parsed)
        if (!p.objectClass.empty()) p.value = MakeObject(p.objectClass);
    // Taken after the handles are made, since MakeObject locks mutex_ itself. Each handle is made
    // once per load, so repeated calls to one member return the same object id.
    std::lock_guard lock(mutex_);
    for (auto& p : parsed) {
        Entry& e = answers_[p.key];
        e.hasValue = true;
        e.value = std::move(p.value);
        // A handler left from before would win over the loaded value in Answer, so it is removed.
        e.handler = nullptr;
        e.sends = std::move(p.sends);
    }
}

// ------------------------------------------------------------------ messages

void JavaBridge::SendMessageToObject(std::string objectName, std::string method, std::string arg) {
    // The object is looked up when the task runs, not now, so it may appear or vanish in between.
    // The strings are moved into the task; this is captured as a plain pointer, so the bridge must
    // still be alive when the task runs.
    engine_.Post([this, objectName = std::move(objectName), method = std::move(method), arg = std::move(arg)] {
        DeliverMessage(objectName, method, arg);
    });
}

// Delivers at once on the calling thread; both the posted task above and the script's message
// events end here. An unknown object or method is logged and not thrown, so the sender gets no
// sign of it.
void JavaBridge::DeliverMessage(const std::string& objectName, const std::string& method, const std::string& arg) {
    auto obj = engine_.Find(objectName);
    if (!obj) {
        Log::Error("Java message " + method + ": no active scene object named \"" + objectName + "\".");
        return;
    }
    if (!obj->SendMessage(method, arg))
        Log::Error("Java message " + method + ": scene object \"" + objectName + "\" has no method " + method +
                   "(string).");
}

}  // namespace keel
