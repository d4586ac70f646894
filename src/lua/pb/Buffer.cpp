// "pb.buffer": a byte buffer that scripts fill with wire-format values through format strings.
#include <cstring>

#include "lua/pb/Binding.h"

namespace keel::pb {

namespace {

Buffer* TestBuffer(lua_State* L, int idx) { return static_cast<Buffer*>(luaL_testudata(L, idx, kBufferMeta)); }
Buffer* CheckBuffer(lua_State* L, int idx) { return static_cast<Buffer*>(luaL_checkudata(L, idx, kBufferMeta)); }

Buffer* NewBuffer(lua_State* L) {
    auto* b = static_cast<Buffer*>(lua_newuserdatauv(L, sizeof(Buffer), 0));
    b->buf = ByteBuf{};
    luaL_setmetatable(L, kBufferMeta);
    return b;
}

// Replaces the content of b by the concatenation of the arguments from `first` on.
void SetContent(lua_State* L, Buffer* b, int first) {
    const int n = lua_gettop(L);
    luaL_Buffer lb;
    luaL_buffinit(L, &lb);
    for (int i = first; i <= n; ++i) {
        Bytes d;
        if (!ToBytes(L, i, &d)) luaL_typeerror(L, i, "string/buffer/slice");
        if (d.n) luaL_addlstring(&lb, reinterpret_cast<const char*>(d.p), d.n);
    }
    luaL_pushresult(&lb);
    std::size_t len;
    const char* s = lua_tolstring(L, -1, &len);
    b->buf.Clear();
    Append(L, &b->buf, s, len);
    lua_pop(L, 1);
}

int New(lua_State* L) {
    // Called as buffer.new(...) or buffer(...); the module table comes first in the latter.
    const int first = lua_istable(L, 1) ? 2 : 1;
    Buffer* b = NewBuffer(L);
    lua_insert(L, first);
    SetContent(L, b, first + 1);
    lua_settop(L, first);
    return 1;
}

int Delete(lua_State* L) {
    CheckBuffer(L, 1)->buf.Free();
    return 0;
}

int Reset(lua_State* L) {
    Buffer* b = CheckBuffer(L, 1);
    SetContent(L, b, 2);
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

int Gc(lua_State* L) {
    CheckBuffer(L, 1)->buf.Free();
    return 0;
}

int ToHex(lua_State* L) {
    const Bytes d = CheckBytes(L, 1);
    std::size_t from, to;
    Range(L, 2, 3, d.n, &from, &to);
    PushHex(L, d.p + from, to - from);
    return 1;
}

int Result(lua_State* L) {
    const Bytes d = CheckBytes(L, 1);
    std::size_t from, to;
    Range(L, 2, 3, d.n, &from, &to);
    lua_pushlstring(L, reinterpret_cast<const char*>(d.p) + from, to - from);
    return 1;
}

std::uint64_t IntegerArg(lua_State* L, int arg) {
    std::uint64_t v;
    if (ToInt64(L, arg, &v)) return v;
    const int t = lua_type(L, arg);
    if (t != LUA_TNUMBER && t != LUA_TSTRING) luaL_typeerror(L, arg, "number/string");
    lua_pushfstring(L, "integer format error: '%s'", luaL_tolstring(L, arg, nullptr));
    lua_error(L);
    return 0;
}

void PutFixed(lua_State* L, ByteBuf* b, std::uint64_t v, int bytes) {
    std::uint8_t* p = Grow(L, b, static_cast<std::size_t>(bytes));
    if (bytes == 4)
        PutFixed32(p, static_cast<std::uint32_t>(v));
    else
        PutFixed64(p, v);
    b->size += static_cast<std::size_t>(bytes);
}

// Appends the values of the arguments from `arg` on to b as the format says.
void PackFormat(lua_State* L, ByteBuf* b, const char* fmt, int arg) {
    constexpr int kMaxNesting = 64;
    std::size_t open[kMaxNesting];
    int level = 0;
    for (const char* p = fmt; *p; ++p) {
        const char c = *p;
        if (c == ' ' || c == '\t' || c == '\n') continue;
        if (c == '(') {
            if (level == kMaxNesting) luaL_error(L, "format nesting too deep");
            open[level++] = b->size;
            continue;
        }
        if (c == ')') {
            if (level == 0) luaL_error(L, "unbalanced ')' in format");
            InsertLength(L, b, open[--level]);
            continue;
        }
        if (c == '#') {
            // The bytes after the first `oldlen` ones become one length-delimited value.
            lua_Integer oldlen = luaL_checkinteger(L, arg++);
            if (oldlen < 0) oldlen += static_cast<lua_Integer>(b->size) + 1;
            if (oldlen < 0 || static_cast<std::uint64_t>(oldlen) > b->size) luaL_error(L, "encode bytes fail");
            InsertLength(L, b, static_cast<std::size_t>(oldlen));
            continue;
        }
        switch (c) {
            case 'v':
            case 'U':
            case 'I': AppendVarint(L, b, IntegerArg(L, arg)); break;
            case 'd':
            case 'x':
            case 'y': PutFixed(L, b, IntegerArg(L, arg), 4); break;
            case 'q':
            case 'X':
            case 'Y': PutFixed(L, b, IntegerArg(L, arg), 8); break;
            case 'i':
                AppendVarint(L, b, static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(IntegerArg(L, arg)))));
                break;
            case 'u': AppendVarint(L, b, static_cast<std::uint32_t>(IntegerArg(L, arg))); break;
            case 'j': AppendVarint(L, b, ZigZag32(static_cast<std::int32_t>(IntegerArg(L, arg)))); break;
            case 'J': AppendVarint(L, b, ZigZag64(static_cast<std::int64_t>(IntegerArg(L, arg)))); break;
            case 'b': AppendVarint(L, b, lua_toboolean(L, arg) ? 1 : 0); break;
            case 'f': PutFixed(L, b, FloatBits(static_cast<float>(luaL_checknumber(L, arg))), 4); break;
            case 'F': PutFixed(L, b, DoubleBits(luaL_checknumber(L, arg)), 8); break;
            case 's':
            case 'c': {
                Bytes d = CheckBytes(L, arg);
                // Bytes of this very buffer move when it grows: take a copy first.
                const bool own = b->data && d.p >= b->data && d.p < b->data + b->cap;
                if (own) {
                    lua_pushlstring(L, reinterpret_cast<const char*>(d.p), d.n);
                    d.p = reinterpret_cast<const std::uint8_t*>(lua_tostring(L, -1));
                }
                if (c == 's') AppendVarint(L, b, d.n);
                Append(L, b, d.p, d.n);
                if (own) lua_pop(L, 1);
                break;
            }
            default: luaL_error(L, "invalid formater: '%c'", c);
        }
        ++arg;
    }
    if (level) luaL_error(L, "unbalanced '(' in format");
}

int Pack(lua_State* L) {
    if (Buffer* b = TestBuffer(L, 1)) {
        PackFormat(L, &b->buf, luaL_checkstring(L, 2), 3);
        lua_settop(L, 1);
        return 1;
    }
    // buffer.pack(fmt, ...): the bytes as a string.
    const char* fmt = luaL_checkstring(L, 1);
    Buffer* b = NewBuffer(L);
    const int self = lua_gettop(L);
    PackFormat(L, &b->buf, fmt, 2);
    lua_pushlstring(L, b->buf.data ? reinterpret_cast<const char*>(b->buf.data) : "", b->buf.size);
    b->buf.Free();
    lua_remove(L, self);
    return 1;
}

const luaL_Reg kMethods[] = {
    {"new", New},       {"delete", Delete}, {"reset", Reset}, {"tohex", ToHex},
    {"result", Result}, {"pack", Pack},     {"len", Len},     {nullptr, nullptr},
};

}  // namespace

void RegisterBufferType(lua_State* L) { RegisterUserdataType(L, kBufferMeta, kMethods, Gc, Len, ToString); }

int OpenBuffer(lua_State* L) { return OpenUserdataModule(L, kBufferMeta, New); }

}  // namespace keel::pb
