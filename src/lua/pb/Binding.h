#pragma once
// What the "pb" modules share inside one Lua state: the per-state context, the pb.State objects
// (a schema with its options, hooks and default tables, as lua-protobuf keeps them), the
// userdata kinds and the argument helpers.
//
// Lua errors unwind with longjmp, so every function here that may raise keeps only plain data in
// its frame; C++ work that can throw runs in noexcept helpers that report by return value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include <lua.hpp>

#include "lua/pb/Schema.h"
#include "lua/pb/Wire.h"

namespace keel::pb {

inline constexpr char kBufferMeta[] = "pb.Buffer";
inline constexpr char kSliceMeta[] = "pb.Slice";
inline constexpr char kStateMeta[] = "pb.State";
inline constexpr char kSchemaRefMeta[] = "pb.SchemaRef";
inline constexpr char kContextMeta[] = "pb.Context";
inline constexpr char kEncodeBufferMeta[] = "pb.EncodeBuffer";

// Nesting bound for decoding and encoding messages: the 1000th level is refused.
constexpr int kMaxLevels = 1000;

enum class Int64Mode : std::uint8_t { Number, String, HexString };
enum class DefaultsMode : std::uint8_t { Auto, None, Copy, Metatable };

struct Options {
    bool enumAsValue = false;
    Int64Mode int64 = Int64Mode::Number;
    DefaultsMode defaults = DefaultsMode::Auto;
    bool encodeDefaults = false;
    bool decodeDefaultArray = false;
    bool decodeDefaultMessage = false;
    bool hooks = false;
    bool encodeHooks = false;
    bool encodeOrder = false;  // fields are read with metamethods, in number order
};

// userdata "pb.State": one type database with everything that goes with it.
struct StateData {
    Options opt;
    bool arrayMeta = false;  // the "*array" / "*map" default metatables are in use
    bool mapMeta = false;
    bool useGlobal = false;  // pb.unsafe.use "global"
};

// Uservalue slots of a pb.State.
enum StateSlot {
    kStateSchema = 1,    // its pb.SchemaRef
    kStateHooks,         // type name -> decode hook (created on first use)
    kStateEncodeHooks,   // type name -> encode hook
    kStateDefaults,      // type name, "*array" or "*map" -> default table
    kStateSlots = kStateDefaults,
};

// Uservalue slots of the context userdata.
enum ContextSlot {
    kSlotState = 1,  // the pb.State in use, or nil
    kSlotGlobalRef,  // the pb.SchemaRef wrapping the process-wide schema
    kSlotSpare,      // a pb.EncodeBuffer reused by encode calls
    kContextSlots = kSlotSpare,
};

struct EncodeBuffer {
    ByteBuf buf;
    bool busy;
};

struct Context {
    const Schema* globalSeen = nullptr;  // what kSlotGlobalRef wraps
    EncodeBuffer* spare = nullptr;
};

// userdata "pb.SchemaRef": one reference to an immutable schema. Its uservalue anchors every
// name of the schema as a Lua string, so pushing names while decoding allocates nothing.
struct SchemaRef {
    std::shared_ptr<const Schema> schema;
};

// userdata "pb.Buffer".
struct Buffer {
    ByteBuf buf;
};

// userdata "pb.Slice": a stack of views over bytes kept alive by its uservalue (a string), or
// over caller memory for slices made by pb.unsafe. Offsets are absolute, 0-based. `depth`
// counts the views saved below the current one; a slice made over data starts with one, the
// whole data.
struct Slice {
    struct View {
        std::size_t start, end, pos;
    };
    const std::uint8_t* base;
    std::size_t size;
    View cur;
    View* saved;  // malloc'd stack of outer views
    std::size_t depth, cap;
};

// Creates every metatable the modules use (idempotent).
void RegisterTypes(lua_State* L);
// Pushes the whole content of f as a string and returns 1, or the luaL_fileresult error triple
// (named `name`) when reading fails. Closes f when `close` is set.
int PushFileContent(lua_State* L, FILE* f, const char* name, bool close);
// Creates the metatable of a userdata type once: methods as __index, with __gc, __len and
// __tostring.
void RegisterUserdataType(lua_State* L, const char* meta, const luaL_Reg* methods, lua_CFunction gc, lua_CFunction len,
                          lua_CFunction tostring);
// The module table of a userdata type: its methods, callable as a constructor.
int OpenUserdataModule(lua_State* L, const char* meta, lua_CFunction ctor);
// Pushes this Lua state's context, creating it on first use.
Context* PushContext(lua_State* L);
inline Context* ToContext(lua_State* L, int idx) { return static_cast<Context*>(lua_touserdata(L, idx)); }

// pb.state(): the current state; pb.state(s | nil): s (or no state) becomes the current one and
// the old one is returned. Also a state's setdefault method. The context is upvalue 1.
int LuaState(lua_State* L);
// Pushes the current pb.State, creating an empty one when there is none.
StateData* PushCurrentState(lua_State* L, int ctxIdx);
// Pushes the reference of the schema the state at stIdx uses (its own, or the process-wide one
// under pb.unsafe.use "global") and returns the schema; the pushed value keeps it alive.
const Schema* PushSchema(lua_State* L, int ctxIdx, int stIdx);
// Pushes a new pb.SchemaRef without a schema.
SchemaRef* NewSchemaRef(lua_State* L);
// Gives r an empty schema; false when memory runs out.
bool MakeEmptySchema(SchemaRef* r) noexcept;
// Fills the anchor table of the pb.SchemaRef at idx (after its schema was set).
void AnchorNames(lua_State* L, int idx);
// Makes the pb.SchemaRef at refIdx the one the state at stIdx uses.
void InstallSchema(lua_State* L, int ctxIdx, int stIdx, int refIdx);
// Pushes the table of a state slot (hooks, defaults), creating it when `create` is set;
// returns false (and pushes nil) when there is none.
bool PushStateTable(lua_State* L, int stIdx, int slot, bool create);

// Pushes the key of a type (or, for t null, of "*array" / "*map") in a state's hook and default
// tables.
void PushTypeKey(lua_State* L, const Type* t, const char* key);
// Pushes the entry of that key in the state table `slot` (created when missing) and, when
// valueIdx is not 0, sets the entry to the value there. Returns 1: the old entry is the result.
int SwapStateEntry(lua_State* L, int stIdx, int slot, const Type* t, const char* key, int valueIdx);

// What a codec call needs, pushed in this order: the context, the state, the schema reference.
struct Call {
    int ctx, st, ref;
    Context* c;
    StateData* state;
    const Schema* schema;
};
Call BeginCall(lua_State* L, int ctxIdx);

// The process-wide schema shared through pb.unsafe.use "global".
bool GlobalSchemaExists() noexcept;
void GlobalSchemaPublish(const SchemaRef* ref) noexcept;
const Schema* GlobalSchemaPeek() noexcept;
void GlobalSchemaCopy(SchemaRef* into) noexcept;

const Type* FindType(lua_State* L, const Schema* s, int arg);  // null when absent
// lua-protobuf's type argument: a string, buffer or slice naming a loaded type.
const Type* CheckType(lua_State* L, const Schema* s, int arg);
// A field of t named by the value at arg (a number or a name); null when t has none.
const Field* FieldArg(lua_State* L, const Type* t, int arg);

// Bytes of a string, pb.Buffer or pb.Slice argument (a slice gives its unread view).
struct Bytes {
    const std::uint8_t* p;
    std::size_t n;
};
bool ToBytes(lua_State* L, int idx, Bytes* out);
Bytes CheckBytes(lua_State* L, int idx);

// lua-protobuf's integer reading: Lua integers, integral floats and numeric strings, then
// strings of '#', '+' and '-' signs (each '-' flips the sign) followed by decimal digits or
// "0x" and hex digits (the value wraps at 64 bits). False when the value is none of these.
bool ToInteger(lua_State* L, int idx, std::uint64_t* out);
// The same, raising "integer format error" for other strings and an argument error otherwise.
std::uint64_t CheckInteger(lua_State* L, int idx);
// Pushes a 64-bit integer in the given mode: values outside 32 bits (unsigned: above
// 4294967295) become "#" strings in the string modes.
void PushInt64(lua_State* L, std::uint64_t v, bool isUnsigned, Int64Mode mode);

// string.sub-style range [i, j] over len bytes; returns false for an empty range.
bool Range(lua_State* L, int iArg, int jArg, std::size_t len, std::size_t* from, std::size_t* to,
           lua_Integer iDefault = 1);
void PushHex(lua_State* L, const std::uint8_t* p, std::size_t n);
// tohex, fromhex and result over a string, buffer or slice: shared by pb, pb.buffer and pb.slice.
int LuaToHex(lua_State* L);
int LuaFromHex(lua_State* L);
int LuaResult(lua_State* L);

// Makes room for n more bytes in buf (raising a memory error when that fails); returns where
// they go. The caller adds what it wrote to buf->size.
std::uint8_t* GrowSlow(lua_State* L, ByteBuf* buf, std::size_t n);
inline std::uint8_t* Grow(lua_State* L, ByteBuf* buf, std::size_t n) {
    if (buf->cap - buf->size >= n) return buf->data + buf->size;
    return GrowSlow(L, buf, n);
}
inline void Append(lua_State* L, ByteBuf* buf, const void* p, std::size_t n) {
    if (n == 0) return;
    std::uint8_t* out = Grow(L, buf, n);
    std::memcpy(out, p, n);
    buf->size += n;
}
inline void AppendVarint(lua_State* L, ByteBuf* buf, std::uint64_t v) {
    std::uint8_t* out = Grow(L, buf, kMaxVarintLen);
    buf->size += static_cast<std::size_t>(PutVarint(out, v));
}
// Inserts a varint of the byte count after `start` at `start`.
void InsertLength(lua_State* L, ByteBuf* buf, std::size_t start);

// The value of one scalar field type read from the Lua value at idx, as lua-protobuf reads it.
struct ScalarValue {
    std::uint64_t bits;  // integers, bool; floats and doubles as their encoded bits
    const std::uint8_t* p;  // strings and bytes
    std::size_t n;
};
// -1 when the value does not fit the type, 0 for the zero value, 1 otherwise.
int ReadScalar(lua_State* L, int idx, FieldType type, ScalarValue* out);
// Appends the value as the type is written (without a tag).
void WriteScalar(lua_State* L, ByteBuf* b, FieldType type, const ScalarValue& v);
// "number/'#number'" or "string": what a field type takes.
const char* ExpectedFor(FieldType type);
// Reads one value of a scalar type from r and pushes it, raising lua-protobuf's errors when
// the bytes do not hold one. `start` is where offsets count from.
void PushScalar(lua_State* L, const Options& o, FieldType type, Reader& r, const std::uint8_t* start);

// The codec (Encode.cpp, Decode.cpp).
void EncodeMessage(lua_State* L, const Call& call, const Type* t, int idx, ByteBuf* out);
// The fields of t from the arguments first..last (in field-number order) into out.
void EncodeFlat(lua_State* L, const Call& call, const Type* t, int first, int last, ByteBuf* out);
// Pushes the decoded table (or what the decode hook turned it into); tableIdx (or 0 for a new
// table) is the table to decode into. Offsets in errors count from `start`.
void DecodeMessage(lua_State* L, const Call& call, const Type* t, const std::uint8_t* p, std::size_t n,
                   const std::uint8_t* start, int tableIdx);
// Pushes the fields of t in field-number order, as pb.unpack returns them.
int DecodeFlat(lua_State* L, const Call& call, const Type* t, const std::uint8_t* p, std::size_t n);
// Pushes the default an absent field of a type of that syntax takes (lua-protobuf's rules);
// false, with nothing pushed, when it takes none. Messages take none here.
bool PushFieldDefault(lua_State* L, const Options& o, const Field& f, bool proto3);
// Pushes the default table of t (or "*array" / "*map" for t null and the key given).
void PushDefaultTable(lua_State* L, const Call& call, const Type* t, const char* key = nullptr);

// An encode buffer for one call: the context's spare one when free (released by a to-be-closed
// slot), otherwise a fresh one. Pushes it.
ByteBuf* AcquireEncodeBuffer(lua_State* L, int ctxIdx);

// Module openers shared by the exports.
int OpenPb(lua_State* L);
int OpenBuffer(lua_State* L);
int OpenSlice(lua_State* L);
int OpenConv(lua_State* L);
int OpenIo(lua_State* L);
int OpenUnsafe(lua_State* L);
// Pushes a new slice over [p, p+n); `owner` (or 0) is kept alive by it.
Slice* NewSlice(lua_State* L, const std::uint8_t* p, std::size_t n, int owner);
// Loads a descriptor set into the current state; pushes the boolean and the position.
int LoadInto(lua_State* L, int ctxIdx, const std::uint8_t* p, std::size_t n);

}  // namespace keel::pb
