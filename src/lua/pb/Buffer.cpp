// "pb.buffer": a byte buffer that scripts fill with wire-format values through format strings.
#include <cstring>

#include "lua/pb/Binding.h"

namespace keel::pb {

namespace {

// Gives null for anything but a pb.Buffer, which lets Pack and Delete branch on the argument;
// CheckBuffer raises an argument error instead.
Buffer* TestBuffer(lua_State* L, int idx) { return static_cast<Buffer*>(luaL_testudata(L, idx, kBufferMeta)); }
Buffer* CheckBuffer(lua_State* L, int idx) { return static_cast<Buffer*>(luaL_checkudata(L, idx, kBufferMeta)); }

Buffer* NewBuffer(lua_State* L) {
    auto* b = static_cast<Buffer*>(lua_newuserdatauv(L, sizeof(Buffer), 0));
    // Must come before the metatable: from then on __gc may run Delete, which frees whatever buf
    // holds.
    b->buf = ByteBuf{};
    luaL_setmetatable(L, kBufferMeta);
    return b;
}

// Appends bytes that may be the buffer's own: those move when it grows, so they are copied first.
void AppendBytes(lua_State* L, ByteBuf* b, Bytes d) {
    const bool own = b->data && d.p >= b->data && d.p < b->data + b->cap;
    if (own) {
        // The Lua string stays on the stack until Append has copied from it, so the collector
        // can't take it while the buffer grows.
        lua_pushlstring(L, reinterpret_cast<const char*>(d.p), d.n);
        d.p = reinterpret_cast<const std::uint8_t*>(lua_tostring(L, -1));
    }
    Append(L, b, d.p, d.n);
    if (own) lua_pop(L, 1);
}

// Appends the arguments from `first` on.
void AppendArgs(lua_State* L, Buffer* b, int first, int last) {
    // Each argument is checked just before it is appended, so an error on a later one leaves the
    // earlier ones in the buffer.
    for (int i = first; i <= last; ++i) AppendBytes(L, &b->buf, CheckBytes(L, i));
}

int New(lua_State* L) {
    // Counted before NewBuffer pushes its userdata, which would otherwise be taken for one more
    // argument.
    const int n = lua_gettop(L);
    Buffer* b = NewBuffer(L);
    AppendArgs(L, b, 1, n);
    return 1;
}

// buffer(...): the module table comes first.
int CallModule(lua_State* L) {
    const int n = lua_gettop(L);
    Buffer* b = NewBuffer(L);
    AppendArgs(L, b, 2, n);
    return 1;
}

int Delete(lua_State* L) {
    // Serves both as the delete method and as __gc, so Free can run twice on one buffer and must
    // tolerate that.
    if (Buffer* b = TestBuffer(L, 1)) b->buf.Free();
    return 0;
}

// b:reset(...): empties the buffer, then appends the arguments.
int Reset(lua_State* L) {
    Buffer* b = CheckBuffer(L, 1);
    b->buf.Clear();
    AppendArgs(L, b, 2, lua_gettop(L));
    lua_settop(L, 1);
    return 1;
}

int Len(lua_State* L) {
    lua_pushinteger(L, static_cast<lua_Integer>(CheckBuffer(L, 1)->buf.size));
    return 1;
}

int ToString(lua_State* L) {
    lua_pushfstring(L, "pb.Buffer: %p", static_cast<void*>(CheckBuffer(L, 1)));
    return 1;
}

void PutFixed(lua_State* L, ByteBuf* b, std::uint64_t v, int bytes) {
    // Grow only makes room; size moves after the write. With 4 bytes the value is cut to its low
    // 32 bits, so -1 becomes FF FF FF FF.
    std::uint8_t* p = Grow(L, b, static_cast<std::size_t>(bytes));
    if (bytes == 4)
        PutFixed32(p, static_cast<std::uint32_t>(v));
    else
        PutFixed64(p, v);
    b->size += static_cast<std::size_t>(bytes);
}

constexpr int kMaxNesting = 100;

// Appends the values of the arguments from `arg` on to b as the format says.
void PackFormat(lua_State* L, ByteBuf* b, const char* fmt, int arg) {
    // Buffer sizes at each '(' still open. They are offsets, not pointers, because growing the
    // buffer can move its bytes.
    std::size_t open[kMaxNesting + 1];
    int level = 0;
    for (const char* p = fmt; *p; ++p) {
        const char c = *p;
        switch (c) {
            case '#': {
                // The bytes after the first `offset` ones become one length-delimited value.
                const std::uint64_t offset = CheckInteger(L, arg++);
                // The offset counts from the start of the whole buffer, including bytes from
                // earlier calls. A negative argument wraps to a huge value and is refused; one
                // equal to the size inserts a zero length. With bytes 61 62 63 and offset 1 the
                // result is 61 02 62 63.
                if (offset > b->size) luaL_error(L, "encode bytes failed");
                InsertLength(L, b, static_cast<std::size_t>(offset));
                break;
            }
            case 'v': AppendVarint(L, b, CheckInteger(L, arg++)); break;
            case 'd': PutFixed(L, b, CheckInteger(L, arg++), 4); break;
            case 'q': PutFixed(L, b, CheckInteger(L, arg++), 8); break;
            case 'c': AppendBytes(L, b, CheckBytes(L, arg++)); break;
            case 's': {
                const Bytes d = CheckBytes(L, arg++);
                AppendVarint(L, b, d.n);
                AppendBytes(L, b, d);
                break;
            }
            case '(':
                // Tested before the store, so 100 levels may be open and the 101st raises.
                if (level == kMaxNesting) luaL_argerror(L, 1, "format level overflow");
                open[level++] = b->size;
                break;
            case ')':
                if (level == 0) luaL_argerror(L, 1, "unexpected ')' in format");
                // The innermost group closes first, and its insertion leaves the outer start where
                // it was. On an empty buffer "(v(v))" with 1 and 2 gives 01 02, then 01 01 02,
                // then 03 01 01 02.
                InsertLength(L, b, open[--level]);
                break;
            default: {
                const FieldType type = FieldTypeOfFormat(c);
                if (type == FieldType::None) luaL_argerror(L, 1, lua_pushfstring(L, "invalid formater: '%c'", c));
                if (type == FieldType::Message || type == FieldType::Group)
                    luaL_argerror(L, arg, lua_pushfstring(L, "unknown type %s", FieldTypeName(type)));
                ScalarValue v{0, nullptr, 0};
                // Only a negative result is an error: a zero value returns 0 and is still written.
                if (ReadScalar(L, arg, type, &v) < 0)
                    luaL_argerror(L, arg, lua_pushfstring(L, "%s expected for type '%s', got %s", ExpectedFor(type),
                                                          FieldTypeName(type), luaL_typename(L, arg)));
                // p starts out null and tells strings and bytes, which need a length prefix, from
                // values WriteScalar encodes.
                if (v.p) {
                    AppendVarint(L, b, v.n);
                    AppendBytes(L, b, Bytes{v.p, v.n});
                } else {
                    WriteScalar(L, b, type, v);
                }
                // Advanced last, so the errors above name the argument that failed.
                ++arg;
            }
        }
    }
    if (level) luaL_argerror(L, 2, "unmatch '(' in format");
}

// b:pack(fmt, ...) appends and returns b; buffer.pack(fmt, ...) returns the bytes.
int Pack(lua_State* L) {
    if (Buffer* b = TestBuffer(L, 1)) {
        PackFormat(L, &b->buf, luaL_checkstring(L, 2), 3);
        lua_settop(L, 1);
        return 1;
    }
    const char* fmt = luaL_checkstring(L, 1);
    // Held in a userdata so that the collector frees the bytes if PackFormat raises.
    Buffer* b = NewBuffer(L);
    const int self = lua_gettop(L);
    PackFormat(L, &b->buf, fmt, 2);
    lua_pushlstring(L, b->buf.data ? reinterpret_cast<const char*>(b->buf.data) : "", b->buf.size);
    // The string is already a copy, so the storage is released now instead of at collection.
    b->buf.Free();
    lua_remove(L, self);
    return 1;
}

const luaL_Reg kMethods[] = {
    {"new", New},          {"delete", Delete},       {"reset", Reset}, {"tohex", LuaToHex},
    {"fromhex", LuaFromHex}, {"result", LuaResult}, {"pack", Pack},   {"len", Len},
    {nullptr, nullptr},
};

}  // namespace

void RegisterBufferType(lua_State* L) { RegisterUserdataType(L, kBufferMeta, kMethods, Delete, Len, ToString); }

int OpenBuffer(lua_State* L) { return OpenUserdataModule(L, kBufferMeta, CallModule); }

}  // namespace keel::pb
