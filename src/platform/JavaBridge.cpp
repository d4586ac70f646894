#include "platform/JavaBridge.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/Error.h"
#include "platform/Log.h"

namespace keel {

namespace fs = std::filesystem;

std::string DescribeJavaValue(const JavaValue& v) {
    struct Visitor {
        std::string operator()(std::monostate) const { return "null"; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(std::int32_t i) const { return std::to_string(i); }
        std::string operator()(std::int64_t i) const { return std::to_string(i) + "L"; }
        std::string operator()(double d) const {
            std::ostringstream os;
            os.imbue(std::locale::classic());
            os << d;
            return os.str();
        }
        std::string operator()(const std::string& s) const { return nlohmann::json(s).dump(); }
        std::string operator()(const Bytes& b) const { return "byte[" + std::to_string(b.size()) + "]"; }
        std::string operator()(const JavaObject& o) const {
            return o.isNull() ? "null" : o.className + "#" + std::to_string(o.id);
        }
    };
    return std::visit(Visitor{}, v);
}

JavaBridge::JavaBridge(Engine& engine) : engine_(engine) {}

void JavaBridge::Record(JavaCall call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

std::vector<JavaCall> JavaBridge::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void JavaBridge::ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

void JavaBridge::SetAnswer(std::string_view cls, std::string_view member, JavaValue value) {
    std::lock_guard lock(mutex_);
    Entry& e = answers_[{std::string(cls), std::string(member)}];
    e.hasValue = true;
    e.value = std::move(value);
}

void JavaBridge::SetHandler(std::string_view cls, std::string_view member, Handler handler) {
    std::lock_guard lock(mutex_);
    answers_[{std::string(cls), std::string(member)}].handler = std::move(handler);
}

void JavaBridge::ClearAnswers() {
    std::lock_guard lock(mutex_);
    answers_.clear();
}

JavaObject JavaBridge::MakeObject(std::string_view cls) {
    std::lock_guard lock(mutex_);
    return JavaObject{nextId_++, std::string(cls)};
}

JavaValue JavaBridge::Answer(const std::string& cls, const std::string& member, const std::vector<JavaValue>& args,
                             bool* answered) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        auto it = answers_.find({cls, member});
        if (it == answers_.end()) {
            *answered = false;
            return {};
        }
        *answered = true;
        if (!it->second.handler) return it->second.value;
        handler = it->second.handler;
    }
    // Outside the lock: a handler may call back into the bridge.
    return handler(args);
}

JavaValue JavaBridge::CallStatic(std::string_view cls, std::string_view method, std::vector<JavaValue> args) {
    const std::string c(cls), m(method);
    Record({JavaCall::Kind::CallStatic, c, m, args, 0});
    bool answered = false;
    JavaValue v = Answer(c, m, args, &answered);
    if (answered) return v;
    if (c == kAssetHelperClass) {
        bool known = false;
        v = AssetHelper(m, args, &known);
        if (known) return v;
    }
    return {};
}

JavaValue JavaBridge::Call(const JavaObject& obj, std::string_view method, std::vector<JavaValue> args) {
    if (obj.isNull()) throw NullReferenceError("Java call " + std::string(method) + " on a null object.");
    const std::string m(method);
    Record({JavaCall::Kind::Call, obj.className, m, args, obj.id});
    bool answered = false;
    return Answer(obj.className, m, args, &answered);
}

JavaValue JavaBridge::GetStatic(std::string_view cls, std::string_view field) {
    const std::string c(cls), f(field);
    Record({JavaCall::Kind::GetStatic, c, f, {}, 0});
    bool answered = false;
    return Answer(c, f, {}, &answered);
}

JavaValue JavaBridge::GetField(const JavaObject& obj, std::string_view field) {
    if (obj.isNull()) throw NullReferenceError("Java field " + std::string(field) + " read on a null object.");
    const std::string f(field);
    Record({JavaCall::Kind::GetField, obj.className, f, {}, obj.id});
    bool answered = false;
    return Answer(obj.className, f, {}, &answered);
}

JavaObject JavaBridge::NewObject(std::string_view cls, std::vector<JavaValue> args) {
    const std::string c(cls);
    bool answered = false;
    // The constructor handler runs first: when it throws, no object exists.
    Answer(c, "<init>", args, &answered);
    JavaObject obj = MakeObject(c);
    Record({JavaCall::Kind::NewObject, c, {}, std::move(args), obj.id});
    return obj;
}

// ------------------------------------------------------------------ asset helper

namespace {

// A packed-file path must stay inside the packed-files directory: relative, no ".." segment.
bool SafeRelativePath(const std::string& p) {
    if (p.empty() || p.front() == '/' || p.front() == '\\') return false;
    if (p.find('\0') != std::string::npos) return false;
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

JavaValue JavaBridge::AssetHelper(const std::string& method, const std::vector<JavaValue>& args, bool* known) const {
    *known = method == "getAssetBytes" || method == "isAssetExists" || method == "getAssetString";
    if (!*known) return {};
    const std::string* rel = args.size() == 1 ? std::get_if<std::string>(&args[0]) : nullptr;
    if (!rel)
        throw ArgumentError(std::string(kAssetHelperClass) + "." + method + " takes one String argument.");
    const bool exists = method == "isAssetExists";
    const std::string& root = engine_.packedFilesPath();
    if (root.empty() || rel->empty()) return exists ? JavaValue(false) : JavaValue();
    if (!SafeRelativePath(*rel)) {
        Log::Warning(std::string(kAssetHelperClass) + "." + method +
                     ": refused a path outside the packed files: " + *rel);
        return exists ? JavaValue(false) : JavaValue();
    }
    const fs::path full = fs::path(root) / *rel;
    std::error_code ec;
    if (!fs::is_regular_file(full, ec)) return exists ? JavaValue(false) : JavaValue();
    if (exists) return true;
    std::ifstream f(full, std::ios::binary);
    if (!f) return {};
    std::ostringstream ss;
    ss << f.rdbuf();
    if (f.bad()) return {};
    std::string data = std::move(ss).str();
    if (method == "getAssetString") return data;
    return Bytes(data.begin(), data.end());
}

// ------------------------------------------------------------------ answers file

namespace {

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
            if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
                Bad(path, where + ": integer out of range");
            const auto v = j.get<std::int64_t>();
            if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max())
                return static_cast<std::int32_t>(v);
            return v;
        }
        case json::value_t::number_float: return j.get<double>();
        case json::value_t::string: return j.get<std::string>();
        case json::value_t::object: {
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
            if (tag == "long" && v.is_number_integer() &&
                !(v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
                return v.get<std::int64_t>();
            if (tag == "double" && v.is_number()) return v.get<double>();
            if (tag == "bytes" && v.is_string()) return ToBytes(v.get<std::string>());
            if (tag == "bytes" && v.is_array()) {
                Bytes b;
                for (const auto& e : v) {
                    if (!e.is_number_integer() || e.get<std::int64_t>() < 0 || e.get<std::int64_t>() > 255)
                        Bad(path, where + ": byte values must be integers from 0 to 255");
                    b.push_back(static_cast<std::uint8_t>(e.get<int>()));
                }
                return b;
            }
            if (tag == "object" && v.is_string() && !v.get<std::string>().empty()) {
                objectClass = v.get<std::string>();
                return {};
            }
            break;
        }
        default: break;
    }
    Bad(path, where + ": unsupported value " + j.dump());
}

}  // namespace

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
    };
    std::vector<Parsed> parsed;
    for (const auto& [cls, members] : doc.items()) {
        if (cls.empty()) Bad(jsonPath, "empty class name");
        if (!members.is_object()) Bad(jsonPath, "class \"" + cls + "\": expected an object of member names");
        for (const auto& [member, value] : members.items()) {
            if (member.empty()) Bad(jsonPath, "class \"" + cls + "\": empty member name");
            Parsed p{{cls, member}, {}, {}};
            p.value = ParseValue(value, jsonPath, cls + "." + member, p.objectClass);
            parsed.push_back(std::move(p));
        }
    }
    // Handles only once the whole file has been checked.
    for (auto& p : parsed)
        if (!p.objectClass.empty()) p.value = MakeObject(p.objectClass);
    std::lock_guard lock(mutex_);
    for (auto& p : parsed) {
        Entry& e = answers_[p.key];
        e.hasValue = true;
        e.value = std::move(p.value);
        e.handler = nullptr;
    }
}

// ------------------------------------------------------------------ messages

void JavaBridge::SendMessageToObject(std::string objectName, std::string method, std::string arg) {
    engine_.Post([this, objectName = std::move(objectName), method = std::move(method), arg = std::move(arg)] {
        DeliverMessage(objectName, method, arg);
    });
}

void JavaBridge::DeliverMessage(const std::string& objectName, const std::string& method, const std::string& arg) {
    auto obj = engine_.Find(objectName);
    if (!obj) {
        Log::Warning("Java message " + method + ": no active scene object named \"" + objectName + "\".");
        return;
    }
    if (!obj->SendMessage(method, arg))
        Log::Warning("Java message " + method + ": scene object \"" + objectName + "\" has no method " + method +
                     "(string).");
}

}  // namespace keel
