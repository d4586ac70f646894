#pragma once
// The type database behind "pb": messages, enums and map entries built from descriptor sets,
// with per-field tables prepared for the codec (wire types, tags, parsed defaults, lookups by
// number and by name). A Schema is immutable once built; loading or clearing makes a new one
// from the stored file descriptors, so a codec call holding the old one is never disturbed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lua/pb/Wire.h"

namespace google::protobuf {
class FileDescriptorProto;
}

namespace keel::pb {

// Numbering follows FieldDescriptorProto.Type.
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

const char* FieldTypeName(FieldType t);               // "int32", "message", ...
FieldType FieldTypeFromName(std::string_view name);   // None when unknown
WireType WireTypeOf(FieldType t);
bool IsPackable(FieldType t);                          // numeric, bool and enum types
bool Is64Bit(FieldType t);                             // the 64-bit integer types
bool IsUnsigned(FieldType t);

enum class TypeKind : std::uint8_t { Message, Enum, Map };

struct Type;

struct Field {
    std::string name;
    std::string typeName;     // the referenced type as written in the descriptor, or ""
    std::string defaultText;  // the descriptor's default_value, when hasDefaultText
    std::int32_t number = 0;
    FieldType type = FieldType::None;
    const Type* sub = nullptr;  // message, group or enum type; null when not loaded
    bool repeated = false;
    bool packed = false;
    bool isMap = false;
    bool presence = false;      // explicit presence: encoded even when it holds the zero value
    bool hasDefaultText = false;
    bool hasDefault = false;    // defaultText parsed into the value below
    std::int32_t oneof = -1;    // index into Type::oneofs
    // The parsed default: integers as their 64-bit pattern, floats as double, bool as 0/1,
    // enums as the value number, strings and bytes in defBytes.
    std::uint64_t defBits = 0;
    double defDouble = 0;
    std::string defBytes;
    std::uint32_t anchor = 0;   // index of the name in the pb.SchemaRef's anchor table
    std::uint8_t wire = 0;      // WireTypeOf(type)
    std::uint8_t tag[6] = {};   // the element tag; packed fields start with packedTag
    std::uint8_t tagLen = 0;
    std::uint8_t packedTag[6] = {};
    std::uint8_t packedTagLen = 0;
};

struct EnumValue {
    std::string name;
    std::int32_t number = 0;
    std::uint32_t anchor = 0;
};

struct Oneof {
    std::string name;
    bool synthetic = false;  // a proto3 "optional" field's own oneof
    std::vector<std::size_t> members;  // indexes into Type::fields
};

struct Type {
    std::string name;      // fully qualified with a leading dot: ".pkg.Outer.Inner"
    std::string basename;  // "Inner"
    TypeKind kind = TypeKind::Message;
    std::uint32_t anchor = 0;
    bool proto3 = false;
    bool closedEnum = false;  // proto2 enums drop unknown values on decode

    std::vector<Field> fields;  // ascending field number
    std::vector<Oneof> oneofs;

    std::vector<EnumValue> values;  // declaration order

    const Field* FieldByNumber(std::uint32_t number) const;
    const Field* FieldByName(std::string_view name) const;
    const EnumValue* ValueByNumber(std::int32_t number) const;  // first declared on aliases
    const EnumValue* ValueByName(std::string_view name) const;
    const Field* mapKey() const { return &fields[0]; }
    const Field* mapValue() const { return &fields[1]; }

    // Lookup tables; filled by Finish().
    void Finish();

private:
    struct SvHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::vector<std::int32_t> dense_;  // number -> index + 1 when numbers are small
    std::unordered_map<std::string_view, std::size_t, SvHash, std::equal_to<>> byName_;
    std::unordered_map<std::string_view, std::size_t, SvHash, std::equal_to<>> valueByName_;
    std::vector<std::pair<std::int32_t, std::size_t>> valueByNumber_;  // sorted, first wins
    friend class Schema;
};

class Schema {
public:
    using FilePtr = std::shared_ptr<const google::protobuf::FileDescriptorProto>;

    // Looks a type up by full name, with or without the leading dot.
    const Type* Find(std::string_view name) const;
    const std::vector<std::unique_ptr<Type>>& types() const { return types_; }
    // Names are numbered 1..anchorCount() (types, fields, enum values) for the anchor tables.
    std::uint32_t anchorCount() const { return anchors_; }

    static std::shared_ptr<const Schema> Empty();

    struct LoadStatus {
        bool ok = false;
        std::size_t pos = 0;  // 1-based: one past the data read on success, the bad entry otherwise
    };
    // A schema holding the files of `base` (may be null) and those of the descriptor set in
    // [data, data+len). A file of a name already held replaces it. Never throws: on failure
    // *out is left unchanged.
    static LoadStatus Load(const Schema* base, const std::uint8_t* data, std::size_t len,
                           std::shared_ptr<const Schema>* out) noexcept;
    // A schema like `base` without the type of that name (null when the type is not there).
    static bool Without(const Schema& base, std::string_view name,
                        std::shared_ptr<const Schema>* out) noexcept;

    Schema();
    ~Schema();

private:
    struct SvHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    // Builds types_ from files_ (skipping cleared_); false with the index of a bad file.
    bool Build(std::size_t* badFile);

    std::vector<FilePtr> files_;
    std::unordered_set<std::string> cleared_;  // full names without the leading dot
    std::vector<std::unique_ptr<Type>> types_;
    std::uint32_t anchors_ = 0;
    std::unordered_map<std::string_view, Type*, SvHash, std::equal_to<>> byName_;  // no leading dot
};

}  // namespace keel::pb
