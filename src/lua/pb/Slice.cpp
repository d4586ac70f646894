// "pb.slice": a read cursor over wire-format bytes with a stack of nested views.
#include <cstdlib>
#include <cstring>

#include "lua/pb/Binding.h"

namespace keel::pb {

namespace {

Slice* TestSlice(lua_State* L, int idx) { return static_cast<Slice*>(luaL_testudata(L, idx, kSliceMeta)); }
Slice* CheckSlice(lua_State* L, int idx) { return static_cast<Slice*>(luaL_checkudata(L, idx, kSliceMeta)); }

void Bind(Slice* s, const std::uint8_t* p, std::size_t n) {
    std::free(s->saved);
    s->saved = nullptr;
    s->depth = s->cap = 0;
    s->base = p;
    s->size = n;
    s->cur = {0, n, 0};
}

// Binds s (at sIdx) to the data argument at arg with the optional range i, j after it.
void BindArg(lua_State* L, Slice* s, int sIdx, int arg) {
    if (lua_isnoneornil(L, arg)) {
        Bind(s, nullptr, 0);
        lua_pushnil(L);
        lua_setiuservalue(L, sIdx, 1);
        return;
    }
    Bytes d;
    if (!ToBytes(L, arg, &d)) luaL_typeerror(L, arg, "string/buffer/slice");
    std::size_t from, to;
    Range(L, arg + 1, arg + 2, d.n, &from, &to);
    if (Buffer* b = static_cast<Buffer*>(luaL_testudata(L, arg, kBufferMeta))) {
        // A buffer's memory moves as it grows: view a copy.
        lua_pushlstring(L, b->buf.data ? reinterpret_cast<const char*>(b->buf.data) : "", b->buf.size);
        d.p = reinterpret_cast<const std::uint8_t*>(lua_tostring(L, -1));
    } else if (luaL_testudata(L, arg, kSliceMeta)) {
        lua_getiuservalue(L, arg, 1);
    } else {
        lua_pushvalue(L, arg);
    }
    Bind(s, d.p ? d.p + from : nullptr, to - from);
    lua_setiuservalue(L, sIdx, 1);
}

}  // namespace

Slice* NewSlice(lua_State* L, const std::uint8_t* p, std::size_t n, int owner) {
    if (owner) owner = lua_absindex(L, owner);
    auto* s = static_cast<Slice*>(lua_newuserdatauv(L, sizeof(Slice), 1));
    s->saved = nullptr;
    Bind(s, p, n);
    luaL_setmetatable(L, kSliceMeta);
    if (owner) {
        lua_pushvalue(L, owner);
        lua_setiuservalue(L, -2, 1);
    }
    return s;
}

namespace {

int New(lua_State* L) {
    const int first = lua_istable(L, 1) ? 2 : 1;  // slice(...) passes the module table first
    lua_settop(L, first + 2);
    Slice* s = NewSlice(L, nullptr, 0, 0);
    BindArg(L, s, lua_gettop(L), first);
    return 1;
}

int Delete(lua_State* L) {
    Slice* s = CheckSlice(L, 1);
    Bind(s, nullptr, 0);
    lua_pushnil(L);
    lua_setiuservalue(L, 1, 1);
    return 0;
}

int Reset(lua_State* L) {
    lua_settop(L, 4);
    Slice* s = CheckSlice(L, 1);
    BindArg(L, s, 1, 2);
    lua_settop(L, 1);
    return 1;
}

int Gc(lua_State* L) {
    Slice* s = CheckSlice(L, 1);
    std::free(s->saved);
    s->saved = nullptr;
    s->depth = s->cap = 0;
    return 0;
}

int Len(lua_State* L) {
    Slice* s = CheckSlice(L, 1);
    lua_pushinteger(L, static_cast<lua_Integer>(s->cur.end - s->cur.pos));
    return 1;
}

int ToString(lua_State* L) {
    lua_pushfstring(L, "pb.Slice: %p", static_cast<void*>(CheckSlice(L, 1)));
    return 1;
}

int Level(lua_State* L) {
    Slice* s = CheckSlice(L, 1);
    const auto levels = static_cast<lua_Integer>(s->depth + 1);
    if (lua_isnoneornil(L, 2)) {
        lua_pushinteger(L, levels);
        return 1;
    }
    lua_Integer n = luaL_checkinteger(L, 2);
    if (n < 0) n += levels + 1;
    if (n < 1 || n > levels) return 0;
    const Slice::View& v = n == levels ? s->cur : s->saved[n - 1];
    lua_pushinteger(L, static_cast<lua_Integer>(v.pos + 1));
    lua_pushinteger(L, static_cast<lua_Integer>(v.start + 1));
    lua_pushinteger(L, static_cast<lua_Integer>(v.end));
    return 3;
}

void Push(lua_State* L, Slice* s, const Slice::View& v) {
    if (s->depth == s->cap) {
        const std::size_t cap = s->cap ? s->cap * 2 : 8;
        auto* p = static_cast<Slice::View*>(std::realloc(s->saved, cap * sizeof(Slice::View)));
        if (!p) luaL_error(L, "not enough memory");
        s->saved = p;
        s->cap = cap;
    }
    s->saved[s->depth++] = v;
}

int Enter(lua_State* L) {
    Slice* s = CheckSlice(L, 1);
    if (lua_isnoneornil(L, 2)) {
        // Reads a length-delimited value and views its bytes.
        Reader r{s->base + s->cur.pos, s->base + s->cur.end};
        std::uint64_t len;
        if (!s->base || !r.Varint(len) || len > r.left())
            return luaL_error(L, "bytes wire type expected at offset %d", static_cast<int>(s->cur.pos - s->cur.start + 1));
        const auto start = static_cast<std::size_t>(r.p - s->base);
        Slice::View outer = s->cur;
        outer.pos = start + static_cast<std::size_t>(len);
        Push(L, s, outer);
        s->cur = {start, start + static_cast<std::size_t>(len), start};
    } else {
        std::size_t from, to;
        Range(L, 2, 3, s->cur.end - s->cur.start, &from, &to);
        Push(L, s, s->cur);
        const std::size_t start = s->cur.start;
        s->cur = {start + from, start + to, start + from};
    }
    lua_settop(L, 1);
    return 1;
}

int Leave(lua_State* L) {
    Slice* s = CheckSlice(L, 1);
    lua_Integer n = luaL_optinteger(L, 2, 1);
    while (n-- > 0 && s->depth > 0) s->cur = s->saved[--s->depth];
    lua_settop(L, 1);
    lua_pushinteger(L, static_cast<lua_Integer>(s->depth + 1));
    return 2;
}

int Result(lua_State* L) {
    Slice* s = CheckSlice(L, 1);
    const std::size_t len = s->cur.end - s->cur.start;
    std::size_t from, to;
    Range(L, 2, 3, len, &from, &to, static_cast<lua_Integer>(s->cur.pos - s->cur.start + 1));
    lua_pushlstring(L, s->base ? reinterpret_cast<const char*>(s->base + s->cur.start + from) : "", to - from);
    return 1;
}

// Reads one value of format c; false (with nothing pushed) when the bytes do not hold one.
bool UnpackOne(lua_State* L, Reader& r, char c, int& arg) {
    std::uint64_t v;
    std::uint32_t v32;
    switch (c) {
        case 'v':
        case 'I':
        case 'U':
            if (!r.Varint(v)) return false;
            lua_pushinteger(L, static_cast<lua_Integer>(v));
            return true;
        case 'i':
            if (!r.Varint(v)) return false;
            lua_pushinteger(L, static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
            return true;
        case 'u':
            if (!r.Varint(v)) return false;
            lua_pushinteger(L, static_cast<std::uint32_t>(v));
            return true;
        case 'j':
            if (!r.Varint(v)) return false;
            lua_pushinteger(L, UnZigZag32(static_cast<std::uint32_t>(v)));
            return true;
        case 'J':
            if (!r.Varint(v)) return false;
            lua_pushinteger(L, UnZigZag64(v));
            return true;
        case 'b':
            if (!r.Varint(v)) return false;
            lua_pushboolean(L, v != 0);
            return true;
        case 'd':
        case 'x':
            if (!r.Fixed32(v32)) return false;
            lua_pushinteger(L, v32);
            return true;
        case 'y':
            if (!r.Fixed32(v32)) return false;
            lua_pushinteger(L, static_cast<std::int32_t>(v32));
            return true;
        case 'f':
            if (!r.Fixed32(v32)) return false;
            lua_pushnumber(L, BitsFloat(v32));
            return true;
        case 'q':
        case 'X':
        case 'Y':
            if (!r.Fixed64(v)) return false;
            lua_pushinteger(L, static_cast<lua_Integer>(v));
            return true;
        case 'F':
            if (!r.Fixed64(v)) return false;
            lua_pushnumber(L, BitsDouble(v));
            return true;
        case 's': {
            const std::uint8_t* at = r.p;
            const std::uint8_t* data;
            if (!r.Varint(v) || v > r.left() || !r.Take(static_cast<std::size_t>(v), data)) {
                r.p = at;
                return false;
            }
            lua_pushlstring(L, reinterpret_cast<const char*>(data), static_cast<std::size_t>(v));
            return true;
        }
        case 'c': {
            const lua_Integer n = luaL_checkinteger(L, arg++);
            const std::uint8_t* data;
            if (n < 0 || static_cast<std::uint64_t>(n) > r.left()) return false;
            r.Take(static_cast<std::size_t>(n), data);
            lua_pushlstring(L, reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
            return true;
        }
        default: luaL_error(L, "invalid formater: '%c'", c);
    }
    return false;
}

// Unpacks from the view v of base; the values read, then nil where the bytes ran out.
int UnpackView(lua_State* L, const std::uint8_t* base, Slice::View& v, const char* fmt, int arg) {
    const int top = lua_gettop(L);
    static const std::uint8_t kEmpty = 0;
    if (!base) base = &kEmpty;
    Reader r{base + v.pos, base + v.end};
    for (const char* p = fmt; *p; ++p) {
        const char c = *p;
        if (c == ' ' || c == '\t' || c == '\n') continue;
        luaL_checkstack(L, 2, "too many results to unpack");
        const auto viewLen = static_cast<lua_Integer>(v.end - v.start);
        if (c == '@') {
            lua_pushinteger(L, static_cast<lua_Integer>(r.p - base) - static_cast<lua_Integer>(v.start) + 1);
            continue;
        }
        if (c == '*' || c == '+') {
            lua_Integer pos = luaL_checkinteger(L, arg++);
            const lua_Integer here = static_cast<lua_Integer>(r.p - base) - static_cast<lua_Integer>(v.start) + 1;
            if (c == '+') pos += here;
            else if (pos < 0) pos += viewLen + 1;
            if (pos < 1) pos = 1;
            if (pos > viewLen + 1) pos = viewLen + 1;
            r.p = base + v.start + static_cast<std::size_t>(pos - 1);
            continue;
        }
        if (!UnpackOne(L, r, c, arg)) {
            lua_pushnil(L);
            break;
        }
    }
    v.pos = static_cast<std::size_t>(r.p - base);
    return lua_gettop(L) - top;
}

int Unpack(lua_State* L) {
    if (Slice* s = TestSlice(L, 1)) return UnpackView(L, s->base, s->cur, luaL_checkstring(L, 2), 3);
    // slice.unpack(data, fmt, ...) reads from the start of the data.
    const Bytes d = CheckBytes(L, 1);
    Slice::View v{0, d.n, 0};
    return UnpackView(L, d.p, v, luaL_checkstring(L, 2), 3);
}

int ToHex(lua_State* L) {
    Slice* s = CheckSlice(L, 1);
    std::size_t from, to;
    Range(L, 2, 3, s->cur.end - s->cur.start, &from, &to);
    PushHex(L, s->base ? s->base + s->cur.start + from : nullptr, to - from);
    return 1;
}

const luaL_Reg kMethods[] = {
    {"new", New},     {"delete", Delete}, {"reset", Reset},   {"level", Level}, {"enter", Enter},
    {"leave", Leave}, {"unpack", Unpack}, {"result", Result}, {"tohex", ToHex}, {"len", Len},
    {nullptr, nullptr},
};

}  // namespace

void RegisterSliceType(lua_State* L) { RegisterUserdataType(L, kSliceMeta, kMethods, Gc, Len, ToString); }

int OpenSlice(lua_State* L) { return OpenUserdataModule(L, kSliceMeta, New); }

}  // namespace keel::pb
