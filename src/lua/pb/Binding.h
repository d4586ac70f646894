#pragma once
// What the "pb" modules share inside one Lua state: the per-state context (options, the state in
// use, hook and default tables), the userdata kinds and the argument helpers.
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

// Nesting bound for decoding and encoding messages (and for skipping groups).
constexpr int kMaxDepth = 100;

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
    bool encodeOrder = false;  // fields are always written in number order; kept for pb.option
};

// Uservalue slots of the context userdata.
enum ContextSlot {
    kSlotState = 1,     // the pb.State in use, or nil
    kSlotHooks,         // type name -> decode hook
    kSlotEncodeHooks,   // type name -> encode hook
    kSlotDefaults,      // type name (or "*map", "*array") -> default table set by the scripts
    kSlotDefaultCache,  // type name -> default table built from the schema
    kSlotCachePin,      // the pb.SchemaRef the cache was built from
    kSlotGlobalRef,     // the pb.SchemaRef wrapping the process-wide schema
    kSlotSpare,         // a pb.EncodeBuffer reused by encode calls
    kContextSlots = kSlotSpare,
};

struct EncodeBuffer {
    ByteBuf buf;
    bool busy;
};

struct Context {
    Options opt;
    bool useGlobal = false;
    const Schema* cacheSchema = nullptr;  // what kSlotDefaultCache was built from
    const Schema* globalSeen = nullptr;   // what kSlotGlobalRef wraps
    EncodeBuffer* spare = nullptr;
    bool arrayMeta = false;  // "*array" / "*map" metatables are set
    bool mapMeta = false;
    bool typeDefaults = false;  // a script has set the default table of some type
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
// over caller memory for slices made by pb.unsafe. Offsets are absolute, 0-based.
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

// Pushes the reference of the schema in use (current state, or the process-wide one under
// pb.unsafe.use "global") and returns the schema; the pushed value keeps it alive.
const Schema* PushSchema(lua_State* L, int ctxIdx);
// Pushes a new, empty pb.SchemaRef.
SchemaRef* NewSchemaRef(lua_State* L);
// Fills the anchor table of the pb.SchemaRef at idx (after its schema was set).
void AnchorNames(lua_State* L, int idx);
// Makes the pb.SchemaRef at refIdx the one in use.
void InstallSchema(lua_State* L, int ctxIdx, int refIdx);
// Pushes the current pb.State, creating an empty one when there is none.
void PushCurrentState(lua_State* L, int ctxIdx);
void NewState(lua_State* L, int refIdx);  // pushes a pb.State holding the ref at refIdx
// Drops the default tables built from the schema (after loads and option changes).
void ResetDefaultCache(Context* c);

// The process-wide schema shared through pb.unsafe.use "global".
bool GlobalSchemaExists() noexcept;
void GlobalSchemaPublish(const SchemaRef* ref) noexcept;
const Schema* GlobalSchemaPeek() noexcept;
void GlobalSchemaCopy(SchemaRef* into) noexcept;

const Type* FindType(lua_State* L, const Schema* s, int arg);   // null when absent
const Type* CheckType(lua_State* L, const Schema* s, int arg);  // raises when absent

// Bytes of a string, pb.Buffer or pb.Slice argument (a slice gives its unread view).
struct Bytes {
    const std::uint8_t* p;
    std::size_t n;
};
bool ToBytes(lua_State* L, int idx, Bytes* out);
Bytes CheckBytes(lua_State* L, int idx);

// Integers in every accepted spelling: Lua integers, integral floats, numeric strings and "#"
// strings ("#-12", "#0x1F"). The result is the 64-bit pattern.
bool ToInt64(lua_State* L, int idx, std::uint64_t* out);
// Pushes a 64-bit integer in the given mode; values outside the 32-bit ranges become "#" strings
// in the string modes.
void PushInt64(lua_State* L, std::uint64_t v, bool isUnsigned, Int64Mode mode);

// string.sub-style range [i, j] over len bytes; returns false for an empty range.
bool Range(lua_State* L, int iArg, int jArg, std::size_t len, std::size_t* from, std::size_t* to,
           lua_Integer iDefault = 1);
void PushHex(lua_State* L, const std::uint8_t* p, std::size_t n);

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

// The codec (Encode.cpp, Decode.cpp). ctxIdx is the absolute index of the context.
void EncodeMessage(lua_State* L, int ctxIdx, int refIdx, const Type* t, int idx, ByteBuf* out);
// refIdx is the pushed pb.SchemaRef of t's schema. Pushes the decoded table (or what the decode
// hook turned it into); tableIdx (or 0 for a new table) is the table to decode into.
void DecodeMessage(lua_State* L, int ctxIdx, int refIdx, const Type* t, const std::uint8_t* p, std::size_t n,
                   int tableIdx);
// Pushes the default table of a message type: the one the scripts set, or one built once per
// schema and options.
void PushDefaultTable(lua_State* L, int ctxIdx, int refIdx, const Type* t);
// Pushes the value a field decodes to when absent (its default or zero value); false if none.
bool PushFieldDefault(lua_State* L, const Options& o, const Field& f);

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

}  // namespace keel::pb
