/*
 * Turns serialized protobuf descriptor sets into lookup tables of types and fields, and skips
 * unknown values on the wire. DescriptorReader parses the bytes into plain declarations, Builder
 * merges declarations into types by name, and Schema::Build converts the result into the final
 * Type and Field objects. A schema is changed by deriving another one: Derive copies the list of
 * steps (loads and removals), appends one and replays them all, so the base stays as it was. The
 * declarations are views into the bytes held by a DescriptorSet, which the steps share and keep
 * alive. Within Build the order counts: types first, then fields, then Finish, then default
 * values.
 */
#include "lua/pb/Schema.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace keel::pb {

namespace {
// One row per field type: its name in .proto files and its one-character format. Row 0 stands for
// no type and has neither.
struct TypeInfo {
    const char* name;
    char fmt;
};
// Indexed by FieldType.
constexpr TypeInfo kTypes[kFieldTypeCount] = {
    {nullptr, 0},      {"double", 'F'},  {"float", 'f'},    {"int64", 'I'},  {"uint64", 'U'},
    {"int32", 'i'},    {"fixed64", 'X'}, {"fixed32", 'x'},  {"bool", 'b'},   {"string", 't'},
    {"group", 'g'},    {"message", 'S'}, {"bytes", 's'},    {"uint32", 'u'}, {"enum", 'v'},
    {"sfixed32", 'y'}, {"sfixed64", 'Y'}, {"sint32", 'j'},  {"sint64", 'J'},
};
}  // namespace

const char* FieldTypeName(FieldType t) {
    const auto i = static_cast<std::size_t>(t);
    // Row 0 has a null name, so FieldType::None gives null just as a value past the table does.
    // Callers have to handle null.
    return i < std::size(kTypes) ? kTypes[i].name : nullptr;
}

FieldType FieldTypeFromName(std::string_view name) {
    // The search starts at 1 because row 0 has a null name, which must not be compared with a
    // string view.
    for (std::size_t i = 1; i < std::size(kTypes); ++i)
        if (name == kTypes[i].name) return static_cast<FieldType>(i);
    return FieldType::None;
}

char FieldTypeFormat(FieldType t) {
    const auto i = static_cast<std::size_t>(t);
    return i < std::size(kTypes) ? kTypes[i].fmt : 0;
}

FieldType FieldTypeOfFormat(char fmt) {
    // The format characters differ in all rows, with upper and lower case distinct: 'x' is fixed32
    // and 'X' is fixed64. An unknown character gives None.
    for (std::size_t i = 1; i < std::size(kTypes); ++i)
        if (kTypes[i].fmt == fmt) return static_cast<FieldType>(i);
    return FieldType::None;
}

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

// The wire type of a single, unpacked value. The integer types, bool and enum share the varint
// default, and None gives kWireTypeCount as a mark for no wire type.
std::uint32_t WireTypeOf(FieldType t) {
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
        case FieldType::None: return kWireTypeCount;
        default: return kVarint;
    }
}

// Packing joins values without tags between them, so it is limited to types whose values show
// their own end: varints and fixed-size numbers.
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

const Field* Type::SparseField(std::int32_t number) const {
    // A binary search, which works because Finish appends to sparse_ after sorting the fields by
    // number. Entries pair a number with a position in fields.
    auto it = std::lower_bound(sparse_.begin(), sparse_.end(), number,
                               [](const auto& e, std::int32_t n) { return e.first < n; });
    return it != sparse_.end() && it->first == number ? &fields[it->second] : nullptr;
}

const Field* Type::FieldByName(std::string_view name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : &fields[it->second];
}

// Builds the lookups from the field list. It has to run after the last field is added: the tables
// store positions and callers get pointers into the vector, so a later insertion or sort would
// break both.
void Type::Finish() {
    // The sort is stable, so two fields with one number, such as enum aliases, stay in the order
    // in which they were declared.
    std::stable_sort(fields.begin(), fields.end(),
                     [](const Field& a, const Field& b) { return a.number < b.number; });
    byName_.clear();
    dense_.clear();
    sparse_.clear();
    repeatedMask = messageMask = valueMask = 0;
    std::size_t numbered = 0;
    std::int32_t maxNumber = -1;
    for (const Field& f : fields) {
        // A field that lost its number to a later one is found by name alone. It stays in the list
        // but gets no slot and no entry in the number tables.
        if (!f.byNumber) continue;
        ++numbered;
        maxNumber = std::max(maxNumber, f.number);
    }
    // The direct table is used while it stays small for the number of fields. With 3 numbered
    // fields the limit is 2 * 3 + 64 = 70, so a highest number of 69 is dense and 70 is sparse.
    const bool dense = maxNumber >= 0 && static_cast<std::size_t>(maxNumber) < 2 * numbered + 64;
    if (dense) dense_.assign(static_cast<std::size_t>(maxNumber) + 1, 0);
    std::uint32_t slot = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        Field& f = fields[i];
        if (f.byName) byName_.emplace(f.name, i);
        if (f.byNumber) {
            f.slot = slot++;
            // Dense entries hold the position plus one, because 0 marks an unused number. Negative
            // numbers, possible for enum values, go to the sparse list even when the rest is
            // dense.
            if (dense && f.number >= 0)
                dense_[static_cast<std::size_t>(f.number)] = static_cast<std::int32_t>(i + 1);
            else
                sparse_.emplace_back(f.number, i);
            // The bit is the position in fields, not the slot. Fields from position 64 on have no
            // bit and appear in none of the masks.
            const std::uint64_t bit = i < 64 ? std::uint64_t{1} << i : 0;
            // The masks part the fields into repeated, single message and other single ones.
            // Single members of a oneof are in none of them.
            if (f.repeated)
                repeatedMask |= bit;
            else if (f.oneof < 0)
                (f.type == FieldType::Message ? messageMask : valueMask) |= bit;
        }
        f.wire = static_cast<std::uint8_t>(WireTypeOf(f.type));
        const auto number = static_cast<std::uint64_t>(static_cast<std::uint32_t>(f.number) << 3);
        // Tags are encoded ahead of time as varints of number * 8 + wire type. Field 5 of type
        // string gives 42 in one byte; field 16 of type int32 gives 128, which takes two. The mask
        // keeps the marker for no wire type from reaching the number bits.
        f.tagLen = static_cast<std::uint8_t>(PutVarint(f.tag, static_cast<std::uint32_t>(number | (f.wire & 7))));
        // Packed data travels as one length-delimited value, so its tag has the same number with
        // the wire type kBytes: field 4 gives 34.
        f.packedTagLen = static_cast<std::uint8_t>(PutVarint(f.packedTag, static_cast<std::uint32_t>(number | kBytes)));
    }
}

// ---- skipping values ----

namespace {

// Unknown groups nest without bound in the wire format; skipping gives up past this depth.
constexpr int kMaxGroupDepth = 100;

bool SkipVarint(Reader& r) {
    // A varint goes on while the top bit of its bytes is set. If the data ends before a byte
    // without that bit, the reader is left where it was.
    const std::uint8_t* q = r.p;
    while (q < r.end && (*q & 0x80)) ++q;
    if (q >= r.end) return false;
    r.p = q + 1;
    return true;
}

// Declared ahead because Skip and SkipGroup call each other.
bool Skip(Reader& r, std::uint32_t tag, int depth);

// The fields up to the end tag of the group that `tag` starts.
bool SkipGroup(Reader& r, std::uint32_t tag, int depth) {
    // The outermost group has depth 0, so 101 nested levels pass and the next one fails. This
    // bounds the recursion, which the input controls.
    if (depth > kMaxGroupDepth) return false;
    std::uint32_t inner;
    while (ReadTag(r, &inner)) {
        // The end tag must carry the number of the start tag: a group opened by 11 (field 1) is
        // closed by 12 and not by 20 (field 2).
        if ((inner & 7) == kGroupEnd) return (inner >> 3) == (tag >> 3);
        if (!Skip(r, inner, depth + 1)) return false;
    }
    // The data ended, or a tag could not be read, before the group was closed.
    return false;
}

bool Skip(Reader& r, std::uint32_t tag, int depth) {
    const std::uint8_t* start = r.p;
    bool ok = false;
    std::uint64_t len;
    const std::uint8_t* data;
    switch (tag & 7) {
        case kVarint: ok = SkipVarint(r); break;
        case kFixed64: ok = r.Take(8, data); break;
        case kFixed32: ok = r.Take(4, data); break;
        // The 64-bit length is compared with what is left before it is narrowed, so a huge length
        // cannot be cut down to one that seems to fit.
        case kBytes: ok = r.Varint(len) && len <= r.left() && r.Take(static_cast<std::size_t>(len), data); break;
        case kGroupStart: ok = SkipGroup(r, tag, depth); break;
        // A group end without its start, and the unassigned wire types 6 and 7, cannot be skipped.
        default: break;
    }
    // Going back to the start of the value lets the caller report where the bad value begins, not
    // some place inside it.
    if (!ok) r.p = start;
    return ok;
}

}  // namespace

// The tag must have been read already, with the reader standing on the value.
bool SkipValue(Reader& r, std::uint32_t tag) { return Skip(r, tag, 0); }

// ---- reading descriptor sets the way lua-protobuf's loader reads them ----

namespace {

using Bytes = std::string_view;

// One field or extension as read, before any name is resolved. The has flags tell a missing text
// from an empty one. A packed of -1 means that the option was not given, which FieldInto needs to
// choose the default.
struct FieldDecl {
    Bytes name, typeName, extendee, defaultValue;
    bool hasName = false, hasTypeName = false, hasExtendee = false, hasDefault = false;
    std::int32_t number = 0, label = 0, type = 0, oneof = 0, packed = -1;
};

struct EnumValueDecl {
    Bytes name;
    bool hasName = false;
    std::int32_t number = 0;
};

struct EnumDecl {
    Bytes name;
    bool hasName = false;
    std::vector<EnumValueDecl> values;
};

struct MessageDecl {
    Bytes name;
    bool hasName = false;
    // An integer and not a bool because Options fills it in through the same path as packed.
    std::int32_t isMap = 0;
    std::vector<FieldDecl> fields, extensions;
    std::vector<EnumDecl> enums;
    std::vector<MessageDecl> nested;
    std::vector<Bytes> oneofs;
};

// Everything used from one file descriptor. Extensions stand beside messages because they name the
// type they extend themselves.
struct FileDecl {
    Bytes package, syntax;
    bool hasPackage = false;
    std::vector<EnumDecl> enums;
    std::vector<MessageDecl> messages;
    std::vector<FieldDecl> extensions;
};

// Joins a field number and a wire type as they appear in a tag, so that the switches below match
// both at once: Pair(4, kBytes) is 34. A known number with another wire type is skipped as
// unknown.
constexpr std::uint32_t Pair(std::uint32_t number, std::uint32_t wt) { return number << 3 | wt; }

// Descriptors nest one message per level of nested types.
constexpr int kMaxMessageDepth = 100;

// Recursive reader of descriptor messages. Methods return false on bad data, and the innermost one
// records the position in fail_ while the outer ones pass the false on. Sub-readers point into the
// same bytes as base_, so positions are right at any depth.
class DescriptorReader {
public:
    explicit DescriptorReader(const std::uint8_t* base) : base_(base) {}

    // 1-based position where reading stopped, 0 while it goes on.
    std::size_t failPos() const { return fail_; }

    bool Set(Reader& r, std::vector<FileDecl>& files) {
        std::uint32_t tag;
        while (ReadTag(r, &tag)) {
            // Field 1 of the set is a file; the rest is skipped.
            if (tag == Pair(1, kBytes)) {
                Reader body{nullptr, nullptr};
                if (!Begin(r, body)) return false;
                files.emplace_back();
                if (!File(body, files.back())) return false;
            } else if (!Skip(r, tag)) {
                return false;
            }
        }
        // The loop ends at the end of the data or at a tag that does not read. After n bytes read
        // in full the position is n + 1.
        end_ = Pos(r);
        return true;
    }

    std::size_t endPos() const { return end_; }

private:
    std::size_t Pos(const Reader& r) const { return static_cast<std::size_t>(r.p - base_) + 1; }
    bool Fail(const Reader& r) {
        fail_ = Pos(r);
        return false;
    }

    bool ReadBytes(Reader& r, Bytes& out) {
        const std::uint8_t* at = r.p;
        std::uint64_t len;
        const std::uint8_t* data;
        if (!r.Varint(len) || len > r.left() || !r.Take(static_cast<std::size_t>(len), data)) {
            // Back to the length prefix, so that the reported position is where the value starts.
            r.p = at;
            return Fail(r);
        }
        out = Bytes(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
        return true;
    }
    // The flag goes up even for an empty text, and a name that occurs twice keeps its last value.
    bool ReadBytes(Reader& r, Bytes& out, bool& has) { return (has = true, ReadBytes(r, out)); }
    bool ReadInt(Reader& r, std::int32_t& out) {
        std::uint32_t v;
        // ReadTag serves as the reader for 32-bit varints here. The cast below turns the bits into
        // a signed number, so 0xFFFFFFFF is -1.
        if (!ReadTag(r, &v)) return Fail(r);
        out = static_cast<std::int32_t>(v);
        return true;
    }
    bool Skip(Reader& r, std::uint32_t tag) { return SkipValue(r, tag) || Fail(r); }
    bool Begin(Reader& r, Reader& body) {
        Bytes b;
        if (!ReadBytes(r, b)) return false;
        // The outer reader already stands behind the body, and the inner one ends with it, so a
        // nested message cannot read into its neighbour.
        body = Reader{reinterpret_cast<const std::uint8_t*>(b.data()),
                      reinterpret_cast<const std::uint8_t*>(b.data()) + b.size()};
        return true;
    }

    // Reads the fields of one message: `field(tag)` reads what it knows, Skip the rest.
    template <class F>
    bool Each(Reader& r, F&& field) {
        std::uint32_t tag;
        // A tag that does not read ends the message without an error, so what was read up to there
        // counts. The callback has to consume the value or return false.
        while (ReadTag(r, &tag))
            if (!field(tag)) return false;
        return true;
    }
    template <class T, class F>
    bool Sub(Reader& r, std::vector<T>& list, F&& read) {
        Reader body{nullptr, nullptr};
        // The entry is added before its body is read and stays the last one of this list, because
        // reading the body appends to lists inside the entry.
        list.emplace_back();
        return Begin(r, body) && read(body, list.back());
    }

    bool File(Reader& r, FileDecl& f) {
        return Each(r, [&](std::uint32_t tag) {
            switch (tag) {
                case Pair(2, kBytes): return ReadBytes(r, f.package, f.hasPackage);
                case Pair(4, kBytes): return Sub(r, f.messages, [&](Reader& b, MessageDecl& m) { return Message(b, m, 1); });
                case Pair(5, kBytes): return Sub(r, f.enums, [&](Reader& b, EnumDecl& e) { return Enum(b, e); });
                case Pair(7, kBytes): return Sub(r, f.extensions, [&](Reader& b, FieldDecl& x) { return FieldDesc(b, x); });
                case Pair(12, kBytes): return ReadBytes(r, f.syntax);
                default: return Skip(r, tag);
            }
        });
    }

    bool Message(Reader& r, MessageDecl& m, int depth) {
        // Messages at file level are read with depth 1, so 100 nested levels are accepted.
        // Reaching the limit counts as bad data at this message's first byte.
        if (depth > kMaxMessageDepth) return Fail(r);
        Reader body{nullptr, nullptr};
        return Each(r, [&](std::uint32_t tag) {
            switch (tag) {
                // Fields may arrive before the name, so nothing is looked up while reading;
                // Builder does that from the finished declaration.
                case Pair(1, kBytes): return ReadBytes(r, m.name, m.hasName);
                case Pair(2, kBytes): return Sub(r, m.fields, [&](Reader& b, FieldDecl& x) { return FieldDesc(b, x); });
                case Pair(6, kBytes): return Sub(r, m.extensions, [&](Reader& b, FieldDecl& x) { return FieldDesc(b, x); });
                case Pair(3, kBytes):
                    return Sub(r, m.nested, [&](Reader& b, MessageDecl& n) { return Message(b, n, depth + 1); });
                case Pair(4, kBytes): return Sub(r, m.enums, [&](Reader& b, EnumDecl& e) { return Enum(b, e); });
                case Pair(8, kBytes): return Begin(r, body) && Oneof(body, m);
                case Pair(7, kBytes): return Begin(r, body) && Options(body, Pair(7, kVarint), m.isMap);
                default: return Skip(r, tag);
            }
        });
    }

    bool FieldDesc(Reader& r, FieldDecl& f) {
        Reader body{nullptr, nullptr};
        return Each(r, [&](std::uint32_t tag) {
            switch (tag) {
                case Pair(1, kBytes): return ReadBytes(r, f.name, f.hasName);
                case Pair(3, kVarint): return ReadInt(r, f.number);
                case Pair(4, kVarint): return ReadInt(r, f.label);
                case Pair(5, kVarint): return ReadInt(r, f.type);
                case Pair(6, kBytes): return ReadBytes(r, f.typeName, f.hasTypeName);
                case Pair(2, kBytes): return ReadBytes(r, f.extendee, f.hasExtendee);
                case Pair(7, kBytes): return ReadBytes(r, f.defaultValue, f.hasDefault);
                case Pair(8, kBytes): return Begin(r, body) && Options(body, Pair(2, kVarint), f.packed);
                case Pair(9, kVarint): {
                    // Kept 1-based: 0 is no oneof.
                    const bool ok = ReadInt(r, f.oneof);
                    // The sum is made in unsigned arithmetic because adding to the largest int32
                    // would overflow. Index 0 is stored as 1, and -1 becomes 0, meaning none.
                    f.oneof = static_cast<std::int32_t>(static_cast<std::uint32_t>(f.oneof) + 1);
                    return ok;
                }
                default: return Skip(r, tag);
            }
        });
    }

    bool Enum(Reader& r, EnumDecl& e) {
        return Each(r, [&](std::uint32_t tag) {
            switch (tag) {
                case Pair(1, kBytes): return ReadBytes(r, e.name, e.hasName);
                case Pair(2, kBytes): return Sub(r, e.values, [&](Reader& b, EnumValueDecl& v) { return EnumValue(b, v); });
                default: return Skip(r, tag);
            }
        });
    }

    bool EnumValue(Reader& r, EnumValueDecl& v) {
        return Each(r, [&](std::uint32_t tag) {
            switch (tag) {
                case Pair(1, kBytes): return ReadBytes(r, v.name, v.hasName);
                case Pair(2, kVarint): return ReadInt(r, v.number);
                default: return Skip(r, tag);
            }
        });
    }

    // Every name in a oneof declaration declares one oneof.
    bool Oneof(Reader& r, MessageDecl& m) {
        return Each(r, [&](std::uint32_t tag) {
            if (tag != Pair(1, kBytes)) return Skip(r, tag);
            // An entry without a name adds nothing here, so the numbering of the oneofs counts
            // names, not declarations.
            m.oneofs.emplace_back();
            return ReadBytes(r, m.oneofs.back());
        });
    }

    // FieldOptions.packed and MessageOptions.map_entry: one integer out of an options message.
    bool Options(Reader& r, std::uint32_t wanted, std::int32_t& out) {
        return Each(r, [&](std::uint32_t tag) { return tag == wanted ? ReadInt(r, out) : Skip(r, tag); });
    }

    const std::uint8_t* base_;
    std::size_t fail_ = 0;
    std::size_t end_ = 0;
};

}  // namespace

// ---- building types the way lua-protobuf's loader builds them ----

namespace {

std::string ToString(Bytes b) { return std::string(b.data(), b.size()); }

// A field while steps are replayed. Removal or replacement clears alive and leaves the entry in
// its pool, so positions held by the lookups stay right.
struct BuildField {
    std::string name;
    std::string typeKey;  // the referenced type, "" for none
    std::string def;
    std::int32_t number = 0;
    std::int32_t oneof = 0;  // 1-based
    FieldType type = FieldType::None;
    bool hasType = false;
    bool hasDefault = false;
    bool repeated = false;
    bool packed = false;
    bool enumValue = false;
    bool alive = true;
};

// A type while steps are replayed. Both maps hold positions in pool, and they may disagree: after
// a redeclaration a field can be found by name alone or by number alone. Build turns this into the
// byName and byNumber flags.
struct BuildType {
    std::string name;
    bool isEnum = false, isMap = false, proto3 = false, dead = false;
    std::vector<BuildField> pool;
    std::unordered_map<std::string, std::size_t> names;
    std::unordered_map<std::int32_t, std::size_t> tags;
    std::unordered_map<std::uint32_t, std::string> oneofs;  // 1-based index
};

// Replays loads and removals in order. Types are not taken out of `types` or index_, so an index
// from NewType stays valid; a reference into `types` does not, since adding a type can move the
// vector.
class Builder {
public:
    std::vector<BuildType> types;

    std::size_t NewType(const std::string& name) {
        auto [it, fresh] = index_.emplace(name, types.size());
        if (fresh) {
            types.emplace_back();
            types.back().name = name;
        }
        // Naming a type brings it back to life after a removal. A type that is merely referred to
        // also gets an entry, which stays without fields until its declaration arrives.
        types[it->second].dead = false;
        return it->second;
    }

    std::size_t* FindType(const std::string& name) {
        auto it = index_.find(name);
        return it == index_.end() ? nullptr : &it->second;
    }

    // pb_newfield: a field of that name and number; one found under both is reused.
    BuildField& NewField(BuildType& t, const std::string& name, std::int32_t number) {
        auto nf = t.names.find(name);
        auto tf = t.tags.find(number);
        // The same field is declared again: it keeps its place, and the callers set its type anew.
        // Its default is dropped so that one from an earlier load does not survive.
        if (nf != t.names.end() && tf != t.tags.end() && nf->second == tf->second) {
            BuildField& f = t.pool[nf->second];
            f.hasDefault = false;
            f.def.clear();
            return f;
        }
        // A field left without its other lookup goes away.
        if (nf != t.names.end()) {
            BuildField& old = t.pool[nf->second];
            // Say x = 1 is followed by x = 2. The first x still holds number 1, so it stays alive
            // and is found by number alone.
            auto at = t.tags.find(old.number);
            if (at == t.tags.end() || at->second != nf->second) old.alive = false;
        }
        if (tf != t.tags.end()) {
            BuildField& old = t.pool[tf->second];
            // Continuing that example with y = 1: number 1 leads to the first x, but the name x
            // now leads to the second. Nothing reaches the first x any more, so it goes.
            auto at = t.names.find(old.name);
            if (at == t.names.end() || at->second != tf->second) old.alive = false;
        }
        const std::size_t k = t.pool.size();
        t.pool.emplace_back();
        t.pool.back().name = name;
        t.pool.back().number = number;
        t.names[name] = k;
        t.tags[number] = k;
        // The reference holds until the next field is added to this pool.
        return t.pool.back();
    }

    // The entry itself stays, marked dead, because fields of other types may refer to it by name
    // and Build expects to find it.
    static void DeleteType(BuildType& t) {
        for (auto& f : t.pool) f.alive = false;
        t.names.clear();
        t.tags.clear();
        t.oneofs.clear();
        t.dead = true;
    }

    // pb_delfield: the field goes from both lookups where it is the one found.
    static void DeleteField(BuildType& t, const std::string& name, std::int32_t number) {
        auto nf = t.names.find(name);
        // The number is compared too, since the name may by now lead to a different field than the
        // one to remove; the second half checks the name for the same reason.
        if (nf != t.names.end() && t.pool[nf->second].number == number) {
            t.pool[nf->second].alive = false;
            t.names.erase(nf);
        }
        auto tf = t.tags.find(number);
        if (tf != t.tags.end() && t.pool[tf->second].name == name) {
            t.pool[tf->second].alive = false;
            t.tags.erase(tf);
        }
    }

    bool File(const FileDecl& f) {
        prefix_.clear();
        if (f.hasPackage) {
            // An empty name cannot be prefixed; the library's loader gives up on it.
            if (f.package.empty()) return false;
            prefix_ = "." + ToString(f.package);
        }
        // Kept for the whole file: it sets the default for packing here and the treatment of zero
        // values in Build.
        proto3_ = f.syntax == "proto3";
        for (const auto& e : f.enums)
            if (!Enum(e)) return false;
        for (const auto& m : f.messages)
            if (!Message(m)) return false;
        for (const auto& x : f.extensions)
            if (!FieldInto(x, nullptr)) return false;
        return true;
    }

private:
    bool Push(Bytes name, bool has, std::size_t* mark) {
        if (!has || name.empty()) return false;
        *mark = prefix_.size();
        // The prefix grows to the full name of the scope: ".pkg" and "Msg" give ".pkg.Msg" with a
        // mark of 4. The caller cuts it back to the mark when its scope ends; after a failure the
        // whole Builder is dropped instead.
        prefix_ += '.';
        prefix_.append(name.data(), name.size());
        return true;
    }

    bool Enum(const EnumDecl& e) {
        std::size_t mark;
        if (!Push(e.name, e.hasName, &mark)) return false;
        const std::size_t ti = NewType(prefix_);
        types[ti].isEnum = true;
        for (const auto& v : e.values) {
            if (!v.hasName) return false;
            // Enum values are stored as fields, so names and numbers use the same lookups. With
            // the aliases A = 0 and B = 0, both names lead to 0, while 0 leads to B, the later
            // one.
            BuildField& f = NewField(types[ti], ToString(v.name), v.number);
            f.enumValue = true;
            f.type = FieldType::None;
            f.hasType = true;
            f.typeKey = types[ti].name;
        }
        prefix_.resize(mark);
        return true;
    }

    bool FieldInto(const FieldDecl& d, std::size_t* owner) {
        // The low five bits are kept and checked against the table, so 31 becomes None, as does a
        // missing type, which reads as 0.
        const auto type = static_cast<FieldType>(static_cast<std::uint32_t>(d.type) & 31);
        const FieldType known = static_cast<int>(type) < kFieldTypeCount ? type : FieldType::None;
        std::string typeKey;
        // Groups are ours: the library neither encodes nor decodes them.
        const bool refers = known == FieldType::Message || known == FieldType::Enum || known == FieldType::Group;
        if (refers) {
            if (!d.hasTypeName) return false;
            // The name is used as written, with no search through the enclosing scopes, so it must
            // be fully qualified to meet its declaration. Creating the entry now lets a field
            // refer to a type declared later.
            typeKey = ToString(d.typeName);
            NewType(typeKey);
        }
        std::size_t ti;
        if (owner) {
            ti = *owner;
        } else {
            if (!d.hasExtendee) return false;
            ti = NewType(ToString(d.extendee));
        }
        if (!d.hasName) return false;
        // The reference into `types` is taken after the NewType calls above, which may move the
        // vector.
        BuildField& f = NewField(types[ti], ToString(d.name), d.number);
        f.hasDefault = d.hasDefault;
        f.def = d.hasDefault ? ToString(d.defaultValue) : std::string();
        f.hasType = refers;
        f.typeKey = std::move(typeKey);
        f.enumValue = false;
        f.oneof = d.oneof;
        f.type = known;
        // Label 3 is LABEL_REPEATED; optional and required fields are not told apart.
        f.repeated = d.label == 3;
        // A given option wins; otherwise repeated fields of proto3 are packed. So a proto3
        // "repeated int32" is packed, and with packed = false it is not.
        f.packed = d.packed >= 0 ? d.packed != 0 : proto3_ && f.repeated;
        // A proto3 "repeated string" gets the packed default above and loses it here, since its
        // values cannot be packed.
        if (!IsPackable(known) && known != FieldType::None) f.packed = false;
        return true;
    }

    bool Message(const MessageDecl& m) {
        std::size_t mark;
        if (!Push(m.name, m.hasName, &mark)) return false;
        const std::size_t ti = NewType(prefix_);
        types[ti].isMap = m.isMap != 0;
        types[ti].proto3 = proto3_;
        for (std::size_t i = 0; i < m.oneofs.size(); ++i)
            types[ti].oneofs[static_cast<std::uint32_t>(i + 1)] = ToString(m.oneofs[i]);
        // Indexes stay valid: new types only join the end of `types`.
        for (const auto& f : m.fields) {
            // FieldInto may add types and so move the vector, which is why the owner is passed as
            // an index and not as a reference.
            std::size_t owner = ti;
            if (!FieldInto(f, &owner)) return false;
        }
        for (const auto& x : m.extensions)
            if (!FieldInto(x, nullptr)) return false;
        for (const auto& e : m.enums)
            if (!Enum(e)) return false;
        for (const auto& n : m.nested)
            if (!Message(n)) return false;
        prefix_.resize(mark);
        return true;
    }

    std::unordered_map<std::string, std::size_t> index_;
    std::string prefix_;
    bool proto3_ = false;
};

std::string Basename(const std::string& name) {
    // The part after the last dot: ".pkg.Msg" gives "Msg". A name without a dot is returned whole.
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

// Turns C escapes (as protoc writes bytes defaults) into bytes.
std::string Unescape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // A lone backslash at the end has nothing to escape and is kept as it is.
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
                // At most two hex digits are taken, so "\x414" is the byte 0x41 followed by the
                // character 4.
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
                    // At most three octal digits are taken: "\101" is 65, the letter A. Three
                    // digits can reach 511, hence the mask to one byte below.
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

// Parses the default text the way lua-protobuf reads it: C's number parsing, which takes the
// longest prefix that is a number; a text without one gives no default.
void ParseDefault(Field& f) {
    // hasDefaultText says that the schema gave a text, hasDefault that the text was understood.
    // The text is kept for pb.field in either case.
    if (!f.hasDefaultText) return;
    const std::string& s = f.defaultText;
    char* end = nullptr;
    errno = 0;
    switch (f.type) {
        case FieldType::Uint64:
        case FieldType::Fixed64:
        case FieldType::Fixed32:
        case FieldType::Uint32: {
            const unsigned long long v = std::strtoull(s.c_str(), &end, 10);
            // The end pointer stays at the start if no digits were found. "12abc" gives 12 and
            // "abc" gives no default; a number too large ends at the limit of strtoull.
            if (end != s.c_str()) f.defBits = v, f.hasDefault = true;
            break;
        }
        case FieldType::Double:
        case FieldType::Float: {
            const double v = std::strtod(s.c_str(), &end);
            if (end != s.c_str()) f.defDouble = v, f.hasDefault = true;
            break;
        }
        case FieldType::Bool:
            if (s == "true" || s == "false") f.defBits = s == "true", f.hasDefault = true;
            break;
        case FieldType::String: f.defBytes = s, f.hasDefault = true; break;
        case FieldType::Bytes: f.defBytes = Unescape(s), f.hasDefault = true; break;
        case FieldType::Enum:
            // The default names a value of the enum, so the lookups of that type must be ready,
            // and the pointer kept here leads into its field list.
            f.defEnum = f.sub ? f.sub->FieldByName(s) : nullptr;
            f.hasDefault = f.defEnum != nullptr;
            break;
        case FieldType::Message:
        case FieldType::Group:
        case FieldType::None: break;
        default: {
            const long long v = std::strtoll(s.c_str(), &end, 10);
            // Signed types share defBits with the unsigned ones: -1 is stored as 64 set bits.
            if (end != s.c_str()) f.defBits = static_cast<std::uint64_t>(v), f.hasDefault = true;
        }
    }
}

}  // namespace

// The loaded bytes together with the declarations that point into them. They are shared by pointer
// and must not be copied or changed apart, or the views would lead to memory that is gone.
struct DescriptorSet {
    std::string bytes;
    std::vector<FileDecl> files;  // pointing into bytes
};

Schema::Schema() = default;
Schema::~Schema() = default;

// A schema without history: nothing is found in it, and it can serve as a base for Derive.
std::shared_ptr<const Schema> Schema::Empty() { return std::make_shared<Schema>(); }

const Type* Schema::Find(std::string_view name) const {
    // Names without the leading dot are looked up with it.
    const auto& map = name.empty() || name.front() == '.' ? byName_ : byShortName_;
    auto it = map.find(name);
    // Removed types are still in the maps but are treated as not found.
    return it == map.end() || it->second->dead ? nullptr : it->second;
}

// Rebuilds everything from history_. The replay is done in a separate Builder, so a bad
// declaration makes it return false before any member is touched.
bool Schema::Build() {
    Builder b;
    for (const Step& step : history_) {
        switch (step.kind) {
            case Step::Files:
                for (const FileDecl& f : step.files->files)
                    if (!b.File(f)) return false;
                break;
            case Step::ClearType:
                // A type that does not exist at this point of the replay is passed over.
                if (std::size_t* i = b.FindType(step.type)) Builder::DeleteType(b.types[*i]);
                break;
            case Step::ClearField:
                if (std::size_t* i = b.FindType(step.type)) Builder::DeleteField(b.types[*i], step.field, step.number);
                break;
        }
    }

    types_.clear();
    byName_.clear();
    byShortName_.clear();
    types_.reserve(b.types.size());
    for (const BuildType& bt : b.types) {
        auto t = std::make_unique<Type>();
        t->name = bt.name;
        t->basename = Basename(bt.name);
        t->isEnum = bt.isEnum;
        t->isMap = bt.isMap;
        t->proto3 = bt.proto3;
        t->dead = bt.dead;
        t->index = static_cast<std::uint32_t>(types_.size());
        std::uint32_t oneofs = 0;
        for (const auto& [i, name] : bt.oneofs) oneofs = std::max(oneofs, i);
        // The list reaches up to the highest 1-based index in use, so entry i lands at position i
        // - 1.
        t->oneofs.resize(oneofs);
        for (const auto& [i, name] : bt.oneofs) t->oneofs[i - 1] = {name, true};
        types_.push_back(std::move(t));
    }
    // All types must exist and be in the map before any field is made, because a field may refer
    // to a type that comes later in the list. The pointers stay right since types are allocated
    // one by one.
    for (auto& t : types_) {
        byName_.emplace(t->name, t.get());
        if (!t->name.empty() && t->name.front() == '.') byShortName_.emplace(std::string_view(t->name).substr(1), t.get());
    }

    for (std::size_t ti = 0; ti < b.types.size(); ++ti) {
        const BuildType& bt = b.types[ti];
        Type& t = *types_[ti];
        for (std::size_t k = 0; k < bt.pool.size(); ++k) {
            const BuildField& bf = bt.pool[k];
            if (!bf.alive) continue;
            auto nf = bt.names.find(bf.name);
            auto tf = bt.tags.find(bf.number);
            const bool byName = nf != bt.names.end() && nf->second == k;
            const bool byNumber = tf != bt.tags.end() && tf->second == k;
            // The field must still be the one that a lookup leads to; k is compared because
            // another field may have taken its name or number.
            if (!byName && !byNumber) continue;
            Field f;
            f.name = bf.name;
            f.number = bf.number;
            f.type = bf.type;
            f.typeName = bf.typeKey;
            // The lookup cannot fail: each type key either went through NewType or is the name of
            // the enum itself, and Builder keeps removed types.
            if (bf.hasType) f.sub = byName_.find(bf.typeKey)->second;
            f.repeated = bf.repeated;
            f.packed = bf.packed;
            f.byName = byName;
            f.byNumber = byNumber;
            // From 1-based with 0 for none to 0-based with -1 for none. An index without a
            // declared oneof extends the list with an entry that has no name.
            f.oneof = bf.oneof > 0 ? bf.oneof - 1 : -1;
            if (f.oneof >= 0 && static_cast<std::size_t>(f.oneof) >= t.oneofs.size())
                t.oneofs.resize(static_cast<std::size_t>(f.oneof) + 1);
            // A field is a map when it refers to a map entry type. Enum values refer to their own
            // enum and are left out.
            f.isMap = f.sub && f.sub->isMap && !bf.enumValue;
            // Proto3 leaves out plain fields that hold zero. Members of a oneof are excepted since
            // their presence has a meaning, which also covers proto3 "optional" fields: protoc
            // puts these in a oneof of their own.
            f.skipZero = t.proto3 && f.oneof < 0 && f.type != FieldType::Message && !bf.enumValue;
            f.hasDefaultText = bf.hasDefault;
            f.defaultText = bf.def;
            t.fields.push_back(std::move(f));
        }
    }
    // Finish runs for all types before the first default is parsed: an enum default needs the
    // finished name lookup of another type and keeps a pointer that a later sort would spoil.
    for (auto& t : types_) t->Finish();
    for (auto& t : types_)
        for (auto& f : t->fields) ParseDefault(f);
    anchors_ = 0;
    for (auto& t : types_) {
        // Types and fields share one numbering from 1: a first type with two fields takes 1, 2 and
        // 3, and the next type takes 4.
        t->anchor = ++anchors_;
        for (auto& f : t->fields) f.anchor = ++anchors_;
    }
    return true;
}

// The new schema comes from the base's history plus one step, so a change costs a replay of all
// earlier loads. *out is set on success alone, and running out of memory is reported as false
// because exceptions must not leave a noexcept function.
bool Schema::Derive(const Schema* base, Step step, std::shared_ptr<const Schema>* out) noexcept {
    try {
        auto s = std::make_shared<Schema>();
        // A null base means starting from nothing. Copying the history copies pointers to the
        // loaded sets, not their bytes.
        if (base) s->history_ = base->history_;
        s->history_.push_back(std::move(step));
        if (!s->Build()) return false;
        *out = std::move(s);
        return true;
    } catch (...) {
        return false;
    }
}

Schema::LoadStatus Schema::Load(const Schema* base, const std::uint8_t* data, std::size_t len,
                                std::shared_ptr<const Schema>* out) noexcept {
    LoadStatus st;
    try {
        auto set = std::make_shared<DescriptorSet>();
        // The input is copied first, so the declarations do not depend on the caller's memory
        // after this call.
        set->bytes.assign(reinterpret_cast<const char*>(data), len);
        const auto* p = reinterpret_cast<const std::uint8_t*>(set->bytes.data());
        DescriptorReader reader(p);
        Reader r{p, p + len};
        if (!reader.Set(r, set->files)) {
            st.pos = reader.failPos();
            return st;
        }
        // The reader may stop before the end: at a tag that does not read.
        st.pos = reader.endPos();
        Step step;
        step.kind = Step::Files;
        step.files = std::move(set);
        st.ok = Derive(base, std::move(step), out);
    } catch (...) {
        st.ok = false;
    }
    return st;
}

bool Schema::WithoutType(const Schema& base, std::string_view name, std::shared_ptr<const Schema>* out) noexcept {
    const Type* t = base.Find(name);
    if (!t) return false;
    try {
        Step step;
        step.kind = Step::ClearType;
        // The full name is stored, with its leading dot, since Builder looks types up by that name
        // while the caller may have left the dot out.
        step.type = t->name;
        return Derive(&base, std::move(step), out);
    } catch (...) {
        return false;
    }
}

bool Schema::WithoutField(const Schema& base, std::string_view type, const Field& field,
                          std::shared_ptr<const Schema>* out) noexcept {
    const Type* t = base.Find(type);
    if (!t) return false;
    try {
        Step step;
        step.kind = Step::ClearField;
        step.type = t->name;
        // Both name and number are stored, because after redeclarations either of them alone could
        // lead to another field.
        step.field = field.name;
        step.number = field.number;
        return Derive(&base, std::move(step), out);
    } catch (...) {
        return false;
    }
}

}  // namespace keel::pb
