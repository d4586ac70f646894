#pragma once
// The type database behind "pb": messages, enums and map entries built from descriptor sets,
// with per-field tables prepared for the codec (wire types, tags, parsed defaults, lookups by
// number and by name).
//
// Loading works the way scripts written for lua-protobuf expect: a load never removes a type.
// A type declared again gets the new declaration's fields added to it; a field whose name or
// number is taken replaces the old one in that lookup, so an old field may stay reachable by
// number only or by name only. A type that a field refers to but that no loaded file declares
// exists as an empty message. Enum values are fields of their enum (number and name), so the
// field lookups serve both.
//
// A Schema is immutable once built. It keeps the history that made it (loaded files, cleared
// types and fields) and a load or clear builds a new one from that history, so a codec call
// holding the old one is never disturbed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lua/pb/Wire.h"

namespace keel::pb {

// Numbering follows FieldDescriptorProto.Type; None is a field without a type.
enum class FieldType : std::uint8_t {
    None = 0,
    Double = 1,
    Float = 2,
    Int64 = 3,
    Uint64 = 4,
    Int32 = 5,
    Fixed64 = 6,
    Fixed32 = 7,
    Bool = 8,
    String = 9,
    Group = 10,
    Message = 11,
    Bytes = 12,
    Uint32 = 13,
    Enum = 14,
    Sfixed32 = 15,
    Sfixed64 = 16,
    Sint32 = 17,
    Sint64 = 18,
};
constexpr int kFieldTypeCount = 19;

const char* FieldTypeName(FieldType t);             // "int32", "message", ...; null for None
FieldType FieldTypeFromName(std::string_view name);  // None when unknown
char FieldTypeFormat(FieldType t);                   // the pb.buffer/pb.slice format character
FieldType FieldTypeOfFormat(char fmt);               // None when fmt is no type's character
// The wire type of a field type; kWireTypeCount for None.
std::uint32_t WireTypeOf(FieldType t);
constexpr std::uint32_t kWireTypeCount = 6;
bool IsPackable(FieldType t);  // numeric, bool and enum types
bool IsUnsigned(FieldType t);

struct Type;

struct Field {
    std::string name;
    std::string typeName;     // the referenced type as written in the descriptor, or ""
    std::string defaultText;  // the descriptor's default_value, when hasDefaultText
    std::int32_t number = 0;
    FieldType type = FieldType::None;
    // The referenced message or enum type (for an enum value: its own enum). May be dead.
    const Type* sub = nullptr;
    bool repeated = false;
    bool packed = false;
    bool isMap = false;     // sub is a map entry
    bool byNumber = false;  // found by its number (decoding, pb.fields)
    bool byName = false;    // found by its name (encoding, pb.field by name)
    bool skipZero = false;  // proto3 scalar outside a oneof: a zero value is not written
    bool hasDefaultText = false;
    bool hasDefault = false;  // defaultText parsed into the value below
    std::int32_t oneof = -1;  // index into Type::oneofs
    // The parsed default: integers as their 64-bit pattern, floats as double, bool as 0/1,
    // strings and bytes in defBytes, enums as the value (defEnum, null when no such value).
    std::uint64_t defBits = 0;
    double defDouble = 0;
    std::string defBytes;
    const Field* defEnum = nullptr;
    std::uint32_t anchor = 0;  // index of the name in the pb.SchemaRef's anchor table
    std::uint32_t slot = 0;    // position among the fields found by number (pb.pack, pb.unpack)
    std::uint8_t wire = 0;     // WireTypeOf(type)
    std::uint8_t tag[6] = {};  // the element tag; packed fields start with packedTag
    std::uint8_t tagLen = 0;
    std::uint8_t packedTag[6] = {};
    std::uint8_t packedTagLen = 0;
};

struct Oneof {
    std::string name;
    bool named = false;  // declared (a oneof index may point past the declarations)
};

struct Type {
    std::string name;      // fully qualified with a leading dot: ".pkg.Outer.Inner"
    std::string basename;  // "Inner"
    std::uint32_t anchor = 0;
    std::uint32_t index = 0;  // position in Schema::types()
    bool isEnum = false;
    bool isMap = false;
    bool proto3 = false;
    bool dead = false;  // cleared: not found by name, its fields neither encode nor decode

    std::vector<Field> fields;  // ascending field number
    std::vector<Oneof> oneofs;

    const Field* FieldByNumber(std::int32_t number) const {
        if (number >= 0 && static_cast<std::size_t>(number) < dense_.size()) {
            const std::int32_t i = dense_[static_cast<std::size_t>(number)];
            return i ? &fields[static_cast<std::size_t>(i - 1)] : nullptr;
        }
        return SparseField(number);
    }
    const Field* FieldByName(std::string_view name) const;
    // The key and value fields of a map entry (null when the entry lacks one).
    const Field* mapKey() const { return FieldByNumber(1); }
    const Field* mapValue() const { return FieldByNumber(2); }
    const char* kindName() const { return isMap ? "map" : isEnum ? "enum" : "message"; }

    // Of the first 64 fields found by number, outside oneofs: which are repeated (or maps),
    // which hold a single message, which hold a single other value. Filled by Finish().
    std::uint64_t repeatedMask = 0;
    std::uint64_t messageMask = 0;
    std::uint64_t valueMask = 0;

    // Lookup tables; filled by Finish().
    void Finish();

private:
    const Field* SparseField(std::int32_t number) const;

    struct SvHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::vector<std::int32_t> dense_;  // number -> index + 1 for small non-negative numbers
    std::vector<std::pair<std::int32_t, std::size_t>> sparse_;  // the other numbers, sorted
    std::unordered_map<std::string_view, std::size_t, SvHash, std::equal_to<>> byName_;
};

// A descriptor set read once and kept (its declarations point into its own bytes).
struct DescriptorSet;

class Schema {
public:
    // Looks a live type up by full name, with or without the leading dot.
    const Type* Find(std::string_view name) const;
    // Every type, dead ones included, in the order they first appeared.
    const std::vector<std::unique_ptr<Type>>& types() const { return types_; }
    // Names are numbered 1..anchorCount() (types, fields) for the anchor tables.
    std::uint32_t anchorCount() const { return anchors_; }

    static std::shared_ptr<const Schema> Empty();

    struct LoadStatus {
        bool ok = false;
        std::size_t pos = 0;  // 1-based: one past the data read on success, where reading stopped otherwise
    };
    // A schema holding what `base` (may be null) holds and the descriptor set in
    // [data, data+len). Never throws: on failure *out is left unchanged.
    static LoadStatus Load(const Schema* base, const std::uint8_t* data, std::size_t len,
                           std::shared_ptr<const Schema>* out) noexcept;
    // A schema like `base` with the type of that name cleared (its fields gone, found no more
    // until a load declares it again).
    static bool WithoutType(const Schema& base, std::string_view name, std::shared_ptr<const Schema>* out) noexcept;
    // A schema like `base` without one field (or enum value) of a type.
    static bool WithoutField(const Schema& base, std::string_view type, const Field& field,
                             std::shared_ptr<const Schema>* out) noexcept;

    Schema();
    ~Schema();

private:
    struct SvHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    // One step of the history: a loaded descriptor set, a cleared type or a removed field.
    struct Step {
        enum Kind : std::uint8_t { Files, ClearType, ClearField } kind = Files;
        std::shared_ptr<const DescriptorSet> files;
        std::string type;   // with the leading dot
        std::string field;  // ClearField: the field's name and number
        std::int32_t number = 0;
    };
    // Builds types_ from history_; false when a declaration lacks a name the loader needs.
    bool Build();
    static bool Derive(const Schema* base, Step step, std::shared_ptr<const Schema>* out) noexcept;

    std::vector<Step> history_;
    std::vector<std::unique_ptr<Type>> types_;
    std::uint32_t anchors_ = 0;
    std::unordered_map<std::string_view, Type*, SvHash, std::equal_to<>> byName_;  // as named
    // Types named with a leading dot, by the name without it: what a script's "pkg.Msg" finds.
    std::unordered_map<std::string_view, Type*, SvHash, std::equal_to<>> byShortName_;
};

}  // namespace keel::pb
