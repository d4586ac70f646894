#include "lua/pb/Schema.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/stubs/logging.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <limits>

namespace keel::pb {

namespace gp = google::protobuf;

const char* WireTypeName(std::uint32_t wt) {
    switch (wt) {
        case kVarint: return "varint";
        case kFixed64: return "64bit";
        case kBytes: return "bytes";
        case kGroupStart: return "gstart";
        case kGroupEnd: return "gend";
        case kFixed32: return "32bit";
        default: return "<unknown>";
    }
}

namespace {
constexpr const char* kTypeNames[] = {
    "<none>", "double", "float", "int64", "uint64", "int32", "fixed64", "fixed32", "bool", "string",
    "group", "message", "bytes", "uint32", "enum", "sfixed32", "sfixed64", "sint32", "sint64",
};
}  // namespace

const char* FieldTypeName(FieldType t) {
    const auto i = static_cast<std::size_t>(t);
    return i < std::size(kTypeNames) ? kTypeNames[i] : "<none>";
}

FieldType FieldTypeFromName(std::string_view name) {
    for (std::size_t i = 1; i < std::size(kTypeNames); ++i)
        if (name == kTypeNames[i]) return static_cast<FieldType>(i);
    return FieldType::None;
}

WireType WireTypeOf(FieldType t) {
    switch (t) {
        case FieldType::Double:
        case FieldType::Fixed64:
        case FieldType::Sfixed64: return kFixed64;
        case FieldType::Float:
        case FieldType::Fixed32:
        case FieldType::Sfixed32: return kFixed32;
        case FieldType::String:
        case FieldType::Bytes:
        case FieldType::Message: return kBytes;
        case FieldType::Group: return kGroupStart;
        default: return kVarint;
    }
}

bool IsPackable(FieldType t) {
    switch (t) {
        case FieldType::String:
        case FieldType::Bytes:
        case FieldType::Message:
        case FieldType::Group:
        case FieldType::None: return false;
        default: return true;
    }
}

bool Is64Bit(FieldType t) {
    switch (t) {
        case FieldType::Int64:
        case FieldType::Uint64:
        case FieldType::Fixed64:
        case FieldType::Sfixed64:
        case FieldType::Sint64: return true;
        default: return false;
    }
}

bool IsUnsigned(FieldType t) {
    switch (t) {
        case FieldType::Uint64:
        case FieldType::Fixed64:
        case FieldType::Uint32:
        case FieldType::Fixed32: return true;
        default: return false;
    }
}

// ---- Type ----

const Field* Type::FieldByNumber(std::uint32_t number) const {
    if (number < dense_.size()) {
        const std::int32_t i = dense_[number];
        return i ? &fields[static_cast<std::size_t>(i - 1)] : nullptr;
    }
    if (!dense_.empty()) return nullptr;  // dense covers every number there is
    auto it = std::lower_bound(fields.begin(), fields.end(), number,
                               [](const Field& f, std::uint32_t n) { return static_cast<std::uint32_t>(f.number) < n; });
    return it != fields.end() && static_cast<std::uint32_t>(it->number) == number ? &*it : nullptr;
}

const Field* Type::FieldByName(std::string_view name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : &fields[it->second];
}

const EnumValue* Type::ValueByNumber(std::int32_t number) const {
    auto it = std::lower_bound(valueByNumber_.begin(), valueByNumber_.end(), number,
                               [](const auto& e, std::int32_t n) { return e.first < n; });
    return it != valueByNumber_.end() && it->first == number ? &values[it->second] : nullptr;
}

const EnumValue* Type::ValueByName(std::string_view name) const {
    auto it = valueByName_.find(name);
    return it == valueByName_.end() ? nullptr : &values[it->second];
}

void Type::Finish() {
    std::stable_sort(fields.begin(), fields.end(),
                     [](const Field& a, const Field& b) { return a.number < b.number; });
    // Numbers and names are unique in a message; a malformed descriptor keeps the first.
    std::vector<Field> unique;
    unique.reserve(fields.size());
    std::unordered_set<std::string> names;
    for (auto& f : fields) {
        if (!unique.empty() && unique.back().number == f.number) continue;
        if (!names.insert(f.name).second) continue;
        unique.push_back(std::move(f));
    }
    fields = std::move(unique);

    byName_.clear();
    dense_.clear();
    for (std::size_t i = 0; i < fields.size(); ++i) byName_.emplace(fields[i].name, i);
    const std::uint32_t maxNumber = fields.empty() ? 0 : static_cast<std::uint32_t>(fields.back().number);
    if (maxNumber < 2 * fields.size() + 64) {
        dense_.assign(maxNumber + 1, 0);
        for (std::size_t i = 0; i < fields.size(); ++i)
            dense_[static_cast<std::size_t>(fields[i].number)] = static_cast<std::int32_t>(i + 1);
    }
    for (auto& o : oneofs) o.members.clear();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        Field& f = fields[i];
        if (f.oneof >= 0 && static_cast<std::size_t>(f.oneof) < oneofs.size())
            oneofs[static_cast<std::size_t>(f.oneof)].members.push_back(i);
        f.wire = static_cast<std::uint8_t>(WireTypeOf(f.type));
        const std::uint32_t wt = f.packed ? static_cast<std::uint32_t>(kBytes) : f.wire;
        f.tagLen = static_cast<std::uint8_t>(PutVarint(f.tag, (static_cast<std::uint64_t>(f.number) << 3) | WireTypeOf(f.type)));
        f.packedTagLen = static_cast<std::uint8_t>(PutVarint(f.packedTag, (static_cast<std::uint64_t>(f.number) << 3) | wt));
    }

    valueByName_.clear();
    valueByNumber_.clear();
    for (std::size_t i = 0; i < values.size(); ++i) {
        valueByName_.emplace(values[i].name, i);
        valueByNumber_.emplace_back(values[i].number, i);
    }
    std::stable_sort(valueByNumber_.begin(), valueByNumber_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    valueByNumber_.erase(std::unique(valueByNumber_.begin(), valueByNumber_.end(),
                                     [](const auto& a, const auto& b) { return a.first == b.first; }),
                         valueByNumber_.end());
}

// ---- building ----

namespace {

// One message or enum declaration found in a file.
struct Decl {
    std::string name;  // without the leading dot
    const gp::DescriptorProto* message = nullptr;
    const gp::EnumDescriptorProto* enumeration = nullptr;
    bool proto3 = false;
    std::size_t file = 0;
};

bool ValidName(const std::string& s) { return !s.empty() && s.find('.') == std::string::npos; }

std::string Join(const std::string& scope, const std::string& name) {
    return scope.empty() ? name : scope + "." + name;
}

// Collects the declarations of a file; false when a name is malformed.
bool Collect(const gp::DescriptorProto& m, const std::string& scope, bool proto3, std::size_t file,
             std::vector<Decl>& out, int depth) {
    if (!ValidName(m.name()) || depth > 100) return false;
    Decl d;
    d.name = Join(scope, m.name());
    d.message = &m;
    d.proto3 = proto3;
    d.file = file;
    out.push_back(d);
    const std::string inner = out.back().name;
    for (const auto& n : m.nested_type())
        if (!Collect(n, inner, proto3, file, out, depth + 1)) return false;
    for (const auto& e : m.enum_type()) {
        if (!ValidName(e.name())) return false;
        out.push_back({Join(inner, e.name()), nullptr, &e, proto3, file});
    }
    return true;
}

bool CollectFile(const gp::FileDescriptorProto& f, std::size_t index, std::vector<Decl>& out) {
    const bool proto3 = f.syntax() == "proto3";
    for (const auto& m : f.message_type())
        if (!Collect(m, f.package(), proto3, index, out, 0)) return false;
    for (const auto& e : f.enum_type()) {
        if (!ValidName(e.name())) return false;
        out.push_back({Join(f.package(), e.name()), nullptr, &e, proto3, index});
    }
    return true;
}

// Turns C escapes (as protoc writes bytes defaults) into bytes.
std::string Unescape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c != '\\' || i + 1 >= s.size()) {
            out += c;
            continue;
        }
        c = s[++i];
        switch (c) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            case 'x': {
                int v = 0, n = 0;
                while (n < 2 && i + 1 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1]))) {
                    const char h = s[++i];
                    v = v * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
                    ++n;
                }
                out += static_cast<char>(v);
                break;
            }
            default:
                if (c >= '0' && c <= '7') {
                    int v = c - '0', n = 1;
                    while (n < 3 && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7') {
                        v = v * 8 + (s[++i] - '0');
                        ++n;
                    }
                    out += static_cast<char>(v & 0xff);
                } else {
                    out += c;  // \\ \' \" \?
                }
        }
    }
    return out;
}

template <class T>
bool ParseNumber(const std::string& s, T& out) {
    const char* b = s.data();
    const char* e = b + s.size();
    auto r = std::from_chars(b, e, out);
    return r.ec == std::errc() && r.ptr == e;
}

bool ParseFloating(const std::string& s, double& out) {
    if (s == "inf" || s == "+inf") return out = std::numeric_limits<double>::infinity(), true;
    if (s == "-inf") return out = -std::numeric_limits<double>::infinity(), true;
    if (s == "nan" || s == "-nan") return out = std::numeric_limits<double>::quiet_NaN(), true;
    return ParseNumber(s, out);
}

// Parses the descriptor's default text for a field whose sub type is resolved.
void ParseDefault(Field& f) {
    if (!f.hasDefaultText) return;
    const std::string& s = f.defaultText;
    switch (f.type) {
        case FieldType::Int32:
        case FieldType::Sint32:
        case FieldType::Sfixed32:
        case FieldType::Int64:
        case FieldType::Sint64:
        case FieldType::Sfixed64: {
            std::int64_t v;
            if (ParseNumber(s, v)) f.defBits = static_cast<std::uint64_t>(v), f.hasDefault = true;
            break;
        }
        case FieldType::Uint32:
        case FieldType::Fixed32:
        case FieldType::Uint64:
        case FieldType::Fixed64: {
            std::uint64_t v;
            if (ParseNumber(s, v)) f.defBits = v, f.hasDefault = true;
            break;
        }
        case FieldType::Double:
        case FieldType::Float: {
            double v;
            if (ParseFloating(s, v)) f.defDouble = v, f.hasDefault = true;
            break;
        }
        case FieldType::Bool:
            if (s == "true" || s == "false") f.defBits = s == "true", f.hasDefault = true;
            break;
        case FieldType::String: f.defBytes = s, f.hasDefault = true; break;
        case FieldType::Bytes: f.defBytes = Unescape(s), f.hasDefault = true; break;
        case FieldType::Enum:
            if (f.sub) {
                if (const EnumValue* v = f.sub->ValueByName(s)) {
                    f.defBits = static_cast<std::uint64_t>(static_cast<std::int64_t>(v->number));
                    f.hasDefault = true;
                }
            }
            break;
        default: break;
    }
}

}  // namespace

Schema::Schema() = default;
Schema::~Schema() = default;

std::shared_ptr<const Schema> Schema::Empty() { return std::make_shared<Schema>(); }

const Type* Schema::Find(std::string_view name) const {
    if (!name.empty() && name.front() == '.') name.remove_prefix(1);
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
}

bool Schema::Build(std::size_t* badFile) {
    std::vector<Decl> decls;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (!CollectFile(*files_[i], i, decls)) {
            *badFile = i;
            return false;
        }
    }
    // A later declaration of a name replaces an earlier one; cleared names are left out.
    std::unordered_map<std::string_view, std::size_t> index;
    std::vector<const Decl*> order;
    for (const auto& d : decls) {
        if (cleared_.count(d.name)) continue;
        auto [it, fresh] = index.emplace(d.name, order.size());
        if (fresh)
            order.push_back(&d);
        else
            order[it->second] = &d;
    }

    types_.clear();
    byName_.clear();
    std::vector<const Decl*> declOf;
    for (const Decl* d : order) {
        auto t = std::make_unique<Type>();
        t->name = "." + d->name;
        const auto dot = d->name.rfind('.');
        t->basename = dot == std::string::npos ? d->name : d->name.substr(dot + 1);
        t->proto3 = d->proto3;
        if (d->enumeration) {
            t->kind = TypeKind::Enum;
            t->closedEnum = !d->proto3;
            for (const auto& v : d->enumeration->value()) {
                if (v.name().empty()) {
                    *badFile = d->file;
                    return false;
                }
                t->values.push_back({v.name(), v.number()});
            }
        } else {
            t->kind = d->message->options().map_entry() ? TypeKind::Map : TypeKind::Message;
        }
        declOf.push_back(d);
        types_.push_back(std::move(t));
    }
    for (auto& t : types_) byName_.emplace(std::string_view(t->name).substr(1), t.get());

    // Resolves a type reference the way protoc scopes names: fully qualified names start with a
    // dot; others are searched from the innermost scope outwards.
    auto resolve = [&](const std::string& ref, const std::string& scope) -> const Type* {
        if (ref.empty()) return nullptr;
        if (ref.front() == '.') return Find(ref);
        std::string s = scope;
        for (;;) {
            if (const Type* t = Find(s.empty() ? ref : s + "." + ref)) return t;
            if (s.empty()) return nullptr;
            const auto dot = s.rfind('.');
            s = dot == std::string::npos ? std::string() : s.substr(0, dot);
        }
    };

    auto makeField = [&](const gp::FieldDescriptorProto& fd, bool proto3, const std::string& scope,
                         int oneofCount, Field& f) -> bool {
        if (fd.name().empty() || fd.number() <= 0 || static_cast<std::uint32_t>(fd.number()) > kMaxFieldNumber)
            return false;
        f.name = fd.name();
        f.number = fd.number();
        f.typeName = fd.type_name();
        f.repeated = fd.label() == gp::FieldDescriptorProto::LABEL_REPEATED;
        if (fd.has_type()) {
            f.type = static_cast<FieldType>(fd.type());
            if ((f.type == FieldType::Message || f.type == FieldType::Group || f.type == FieldType::Enum) &&
                f.typeName.empty())
                return false;
        } else if (f.typeName.empty()) {
            return false;
        }
        f.sub = resolve(f.typeName, scope);
        if (!fd.has_type()) f.type = f.sub && f.sub->kind == TypeKind::Enum ? FieldType::Enum : FieldType::Message;
        // A reference to a type of the wrong kind is left unresolved.
        if (f.sub && ((f.type == FieldType::Enum) != (f.sub->kind == TypeKind::Enum))) f.sub = nullptr;
        if (f.type != FieldType::Message && f.type != FieldType::Group && f.type != FieldType::Enum) f.sub = nullptr;
        if (fd.has_oneof_index()) {
            if (fd.oneof_index() < 0 || fd.oneof_index() >= oneofCount) return false;
            f.oneof = fd.oneof_index();
        }
        f.isMap = f.repeated && f.type == FieldType::Message && f.sub && f.sub->kind == TypeKind::Map;
        f.presence = !f.repeated && (!proto3 || f.oneof >= 0 || fd.proto3_optional() ||
                                     f.type == FieldType::Message || f.type == FieldType::Group);
        f.packed = f.repeated && IsPackable(f.type) &&
                   (fd.options().has_packed() ? fd.options().packed() : proto3);
        f.hasDefaultText = fd.has_default_value();
        f.defaultText = fd.default_value();
        return true;
    };

    for (std::size_t i = 0; i < types_.size(); ++i) {
        Type& t = *types_[i];
        const Decl& d = *declOf[i];
        if (!d.message) continue;
        const std::string scope = t.name.substr(1);
        for (const auto& o : d.message->oneof_decl()) t.oneofs.push_back({o.name(), false, {}});
        for (const auto& fd : d.message->field()) {
            Field f;
            if (!makeField(fd, d.proto3, scope, d.message->oneof_decl_size(), f)) {
                *badFile = d.file;
                return false;
            }
            if (fd.proto3_optional() && f.oneof >= 0) t.oneofs[static_cast<std::size_t>(f.oneof)].synthetic = true;
            t.fields.push_back(std::move(f));
        }
    }

    // Extensions join their extendee as ordinary fields (by their own simple name), unless the
    // number or the name is taken.
    auto addExtension = [&](const gp::FieldDescriptorProto& fd, bool proto3, const std::string& scope,
                            std::size_t file) -> bool {
        Field f;
        if (!makeField(fd, proto3, scope, 0, f)) {
            *badFile = file;
            return false;
        }
        const Type* target = resolve(fd.extendee(), scope);
        if (!target || target->kind == TypeKind::Enum) return true;
        Type* t = byName_.find(std::string_view(target->name).substr(1))->second;
        for (const auto& g : t->fields)
            if (g.number == f.number || g.name == f.name) return true;
        f.presence = !f.repeated;
        t->fields.push_back(std::move(f));
        return true;
    };
    std::vector<std::pair<const gp::DescriptorProto*, std::string>> stack;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        const auto& file = *files_[i];
        const bool proto3 = file.syntax() == "proto3";
        for (const auto& fd : file.extension())
            if (!addExtension(fd, proto3, file.package(), i)) return false;
        stack.clear();
        for (const auto& m : file.message_type()) stack.emplace_back(&m, Join(file.package(), m.name()));
        while (!stack.empty()) {
            auto [m, scope] = stack.back();
            stack.pop_back();
            for (const auto& fd : m->extension())
                if (!addExtension(fd, proto3, scope, i)) return false;
            for (const auto& n : m->nested_type()) stack.emplace_back(&n, scope + "." + n.name());
        }
    }

    for (auto& t : types_) {
        t->Finish();
        // A map entry needs a key (1) and a value (2) of legal kinds; otherwise it is a message.
        if (t->kind == TypeKind::Map) {
            const bool ok = t->fields.size() == 2 && t->fields[0].number == 1 && t->fields[1].number == 2 &&
                            !t->fields[0].repeated && !t->fields[1].repeated &&
                            t->fields[0].type != FieldType::Message && t->fields[0].type != FieldType::Group &&
                            t->fields[0].type != FieldType::Enum && t->fields[0].type != FieldType::Bytes &&
                            t->fields[0].type != FieldType::Double && t->fields[0].type != FieldType::Float &&
                            t->fields[1].type != FieldType::Group;
            if (!ok) t->kind = TypeKind::Message;
        }
    }
    for (auto& t : types_) {
        for (auto& f : t->fields) {
            f.isMap = f.repeated && f.type == FieldType::Message && f.sub && f.sub->kind == TypeKind::Map;
            if (f.isMap) f.packed = false;
            ParseDefault(f);
        }
    }
    anchors_ = 0;
    for (auto& t : types_) {
        t->anchor = ++anchors_;
        for (auto& f : t->fields) f.anchor = ++anchors_;
        for (auto& v : t->values) v.anchor = ++anchors_;
    }
    return true;
}

Schema::LoadStatus Schema::Load(const Schema* base, const std::uint8_t* data, std::size_t len,
                                std::shared_ptr<const Schema>* out) noexcept {
    LoadStatus st;
    try {
        // A damaged file is reported to the caller; libprotobuf's complaints would only be noise.
        google::protobuf::LogSilencer quiet;
        std::vector<FilePtr> added;
        std::vector<std::size_t> addedPos;
        Reader r{data, data + len};
        while (r.left() > 0) {
            const std::size_t at = static_cast<std::size_t>(r.p - data) + 1;
            std::uint64_t tag;
            st.pos = at;
            if (!r.Varint(tag) || (tag >> 3) == 0 || (tag >> 3) > kMaxFieldNumber) return st;
            const auto wt = static_cast<std::uint32_t>(tag & 7);
            std::uint64_t v;
            const std::uint8_t* bytes;
            switch (wt) {
                case kVarint:
                    if (!r.Varint(v)) return st;
                    break;
                case kFixed64:
                    if (!r.Fixed64(v)) return st;
                    break;
                case kFixed32: {
                    std::uint32_t v32;
                    if (!r.Fixed32(v32)) return st;
                    break;
                }
                case kBytes: {
                    if (!r.Varint(v) || v > r.left() || v > static_cast<std::uint64_t>(INT_MAX)) return st;
                    r.Take(static_cast<std::size_t>(v), bytes);
                    if ((tag >> 3) == 1) {
                        auto file = std::make_shared<gp::FileDescriptorProto>();
                        if (!file->ParseFromArray(bytes, static_cast<int>(v))) return st;
                        added.push_back(std::move(file));
                        addedPos.push_back(at);
                    }
                    break;
                }
                default: return st;  // groups and invalid wire types have no place here
            }
        }

        auto s = std::make_shared<Schema>();
        if (base) {
            s->files_ = base->files_;
            s->cleared_ = base->cleared_;
        }
        std::vector<std::size_t> indexOfAdded;
        for (auto& f : added) {
            std::size_t at = s->files_.size();
            if (f->has_name()) {
                for (std::size_t i = 0; i < s->files_.size(); ++i)
                    if (s->files_[i]->has_name() && s->files_[i]->name() == f->name()) at = i;
            }
            if (at == s->files_.size())
                s->files_.push_back(f);
            else
                s->files_[at] = f;
            indexOfAdded.push_back(at);
        }
        // Types defined again come back after a clear.
        if (!s->cleared_.empty()) {
            std::vector<Decl> decls;
            for (std::size_t i = 0; i < added.size(); ++i) CollectFile(*added[i], i, decls);
            for (const auto& d : decls) s->cleared_.erase(d.name);
        }
        std::size_t bad = 0;
        if (!s->Build(&bad)) {
            st.pos = 1;
            for (std::size_t i = 0; i < indexOfAdded.size(); ++i)
                if (indexOfAdded[i] == bad) st.pos = addedPos[i];
            return st;
        }
        *out = std::move(s);
        st.ok = true;
        st.pos = len + 1;
    } catch (...) {
        st.ok = false;
    }
    return st;
}

bool Schema::Without(const Schema& base, std::string_view name, std::shared_ptr<const Schema>* out) noexcept {
    try {
        const Type* t = base.Find(name);
        if (!t) return false;
        auto s = std::make_shared<Schema>();
        s->files_ = base.files_;
        s->cleared_ = base.cleared_;
        s->cleared_.insert(t->name.substr(1));
        std::size_t bad = 0;
        if (!s->Build(&bad)) return false;
        *out = std::move(s);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace keel::pb
