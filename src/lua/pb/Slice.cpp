// "pb.slice": a read cursor over wire-format bytes with a stack of nested views, as
// lua-protobuf's: a slice over data starts one level down, over a view of the whole data, and
// reads, lengths and results cover what is left of the current view.
#include <cstdlib>
#include <cstring>

#include "lua/pb/Binding.h"

namespace keel::pb {

namespace {

Slice* TestSlice(lua_State* L, int idx) { return static_cast<Slice*>(luaL_testudata(L, idx, kSliceMeta)); }
Slice* CheckSlice(lua_State* L, int idx) { return static_cast<Slice*>(luaL_checkudata(L, idx, kSliceMeta)); }

void Unbind(Slice* s) {
    std::free(s->saved);
    s->saved = nullptr;
    s->depth = s->cap = 0;
    s->base = nullptr;
    s->size = 0;
    s->cur = {0, 0, 0};
}

void Push(lua_State* L, Slice* s, const Slice::View& v) {
    if (s->depth == s->cap) {
        const std::size_t cap = s->cap ? s->cap * 2 : 4;
        auto* p = static_cast<Slice::View*>(std::realloc(s->saved, cap * sizeof(Slice::View)));
        if (!p) luaL_error(L, "out of memory");
        s->saved = p;
        s->cap = cap;
    }
    s->saved[s->depth++] = v;
}

// Binds s over [p, p+n) viewing the range [from, to): the whole data is saved below the view.
void Bind(lua_State* L, Slice* s, const std::uint8_t* p, std::size_t n, std::size_t from, std::size_t to) {
    Unbind(s);
    s->base = p;
    s->size = n;
    Push(L, s, {0, n, 0});
    s->cur = {0, to, from};
}

// Binds s (at sIdx) to the data argument at arg with the optional range i, j after it.
void BindArg(lua_State* L, Slice* s, int sIdx, int arg) {
    Bytes d = CheckBytes(L, arg);
    std::size_t from, to;
    if (!Range(L, arg + 1, arg + 2, d.n, &from, &to)) from = to = 0;
    if (Buffer* b = static_cast<Buffer*>(luaL_testudata(L, arg, kBufferMeta))) {
        // A buffer's memory moves as it grows: view a copy.
        lua_pushlstring(L, b->buf.data ? reinterpret_cast<const char*>(b->buf.data) : "", b->buf.size);
        d.p = reinterpret_cast<const std::uint8_t*>(lua_tostring(L, -1));
    } else if (luaL_testudata(L, arg, kSliceMeta)) {
        lua_getiuservalue(L, arg, 1);
    } else {
        lua_pushvalue(L, arg);
    }
    Bind(L, s, d.p, d.n, from, to);
    lua_setiuservalue(L, sIdx, 1);
}

Slice* NewEmpty(lua_State* L) {
    auto* s = static_cast<Slice*>(lua_newuserdatauv(L, sizeof(Slice), 1));
    s->saved = nullptr;
    Unbind(s);
    luaL_setmetatable(L, kSliceMeta);
    return s;
}

}  // namespace

Slice* NewSlice(lua_State* L, const std::uint8_t* p, std::size_t n, int owner) {
    if (owner) owner = lua_absindex(L, owner);
    Slice* s = NewEmpty(L);
    Bind(L, s, p, n, 0, n);
    if (owner) {
        lua_pushvalue(L, owner);
        lua_setiuservalue(L, -2, 1);
    }
    return s;
}

namespace {

int Make(lua_State* L, int first) {
    lua_settop(L, first + 2);
    Slice* s = NewEmpty(L);
    if (!lua_isnoneornil(L, first)) BindArg(L, s, lua_gettop(L), first);
    return 1;
}

int New(lua_State* L) { return Make(L, 1); }
int CallModule(lua_State* L) { return Make(L, 2); }  // slice(...): the module table comes first

// s:reset([data[, i[, j]]]) and s:delete(): a slice over other data, or over none.
int Reset(lua_State* L) {
    lua_settop(L, 4);
    Slice* s = CheckSlice(L, 1);
    Unbind(s);
    lua_pushnil(L);
    lua_setiuservalue(L, 1, 1);
    if (!lua_isnoneornil(L, 2)) BindArg(L, s, 1, 2);
    lua_settop(L, 1);
    return 1;
}

int Gc(lua_State* L) {
    Unbind(CheckSlice(L, 1));
    return 0;
}

// #s: the bytes left in the view, and the position in it.
int Len(lua_State* L) {
    Slice* s = CheckSlice(L, 1);
    lua_pushinteger(L, static_cast<lua_Integer>(s->cur.end - s->cur.pos));
    lua_pushinteger(L, static_cast<lua_Integer>(s->cur.pos) - static_cast<lua_Integer>(s->cur.start) + 1);
    return 2;
}

int ToString(lua_State* L) {
    lua_pushfstring(L, "pb.Slice: %p", static_cast<void*>(CheckSlice(L, 1)));
    return 1;
}

// Levels count from 0 (the whole data) to the current view.
lua_Integer Relative(lua_Integer n, std::size_t len) {
    if (n >= 0) return n;
    if (static_cast<std::size_t>(-(n + 1)) >= len) return 0;
    return static_cast<lua_Integer>(len) + n + 1;
}

int Level(lua_State* L) {
    Slice* s = CheckSlice(L, 1);
    if (lua_isnoneornil(L, 2)) {
        lua_pushinteger(L, static_cast<lua_Integer>(s->depth));
        return 1;
    }
    const lua_Integer n = Relative(luaL_checkinteger(L, 2), s->depth);
    if (n > static_cast<lua_Integer>(s->depth)) return 0;
    const Slice::View& v = n == static_cast<lua_Integer>(s->depth) ? s->cur : s->saved[n];
    lua_pushinteger(L, static_cast<lua_Integer>(v.pos + 1));
    lua_pushinteger(L, static_cast<lua_Integer>(v.start + 1));
    lua_pushinteger(L, static_cast<lua_Integer>(v.end));
    return 3;
}

// s:enter() reads a length-delimited value and views its bytes; s:enter(i, j) views a range
// of what is left.
int Enter(lua_State* L) {
    Slice* s = CheckSlice(L, 1);
    static const std::uint8_t kEmpty = 0;
    const std::uint8_t* base = s->base ? s->base : &kEmpty;
    if (lua_isnoneornil(L, 2)) {
        Reader r{base + s->cur.pos, base + s->cur.end};
        std::uint64_t len;
        if (!r.Varint(len) || len > r.left())
            return luaL_argerror(L, 1, lua_pushfstring(L, "bytes wireformat expected at offset %d",
                                                       static_cast<int>(s->cur.pos - s->cur.start + 1)));
        const auto start = static_cast<std::size_t>(r.p - base);
        Slice::View outer = s->cur;
        outer.pos = start + static_cast<std::size_t>(len);
        Push(L, s, outer);
        s->cur = {start, start + static_cast<std::size_t>(len), start};
    } else {
        std::size_t from, to;
        if (!Range(L, 2, 3, s->cur.end - s->cur.pos, &from, &to)) from = to = 0;
        const Slice::View outer = s->cur;
        Push(L, s, outer);
        // The range counts from the view's start; positions in it count from where the outer
        // view stood.
        s->cur = {outer.pos, outer.start + to, outer.start + from};
        if (s->cur.end > s->size) s->cur.end = s->size;
        if (s->cur.pos > s->cur.end) s->cur.pos = s->cur.end;
    }
    lua_settop(L, 1);
    return 1;
}

// s:leave([n]): back n levels (default 1); leaving them all goes back to the whole data.
int Leave(lua_State* L) {
    Slice* s = CheckSlice(L, 1);
    const lua_Integer n = Relative(luaL_optinteger(L, 2, 1), s->depth);
    if (n > static_cast<lua_Integer>(s->depth))
        return luaL_argerror(L, 2, lua_pushfstring(L, "level (%d) exceed max level %d", static_cast<int>(n),
                                                   static_cast<int>(s->depth)));
    if (n > 0 && n == static_cast<lua_Integer>(s->depth)) {
        s->cur = s->saved[0];
        s->depth = 1;
    } else if (n > 0) {
        s->depth -= static_cast<std::size_t>(n);
        s->cur = s->saved[s->depth];
    }
    lua_settop(L, 1);
    lua_pushinteger(L, static_cast<lua_Integer>(s->depth));
    return 2;
}

[[noreturn]] void Invalid(lua_State* L, const char* what, const Reader& r, const std::uint8_t* start) {
    luaL_error(L, "invalid %s at offset %d", what, static_cast<int>(r.p - start) + 1);
    std::abort();
}

// Unpacks from the view [start, end) of base, reading at *pos: the values read, and a nil once
// the bytes are used up. A value cut short raises an error.
int UnpackView(lua_State* L, const std::uint8_t* base, std::size_t start, std::size_t end, std::size_t* pos,
               const char* fmt, int arg) {
    const int top = lua_gettop(L);
    static const std::uint8_t kEmpty = 0;
    if (!base) base = &kEmpty;
    PushContext(L);
    const Options opt = PushCurrentState(L, lua_gettop(L))->opt;
    lua_pop(L, 2);
    const std::uint8_t* origin = base + start;
    Reader r{base + *pos, base + end};
    int rets = 0;
    auto done = [&] {
        *pos = static_cast<std::size_t>(r.p - base);
        return rets;
    };
    for (const char* p = fmt; *p; ++p) {
        const char c = *p;
        if (c == '@') {
            lua_pushinteger(L, static_cast<lua_Integer>(r.p - origin) + 1);
            ++rets;
            continue;
        }
        if (c == '*' || c == '+') {
            luaL_argcheck(L, arg <= top, 1, "format argument exceed");
            const lua_Integer len = static_cast<lua_Integer>(end) - static_cast<lua_Integer>(start);
            const lua_Integer n = luaL_checkinteger(L, arg++);
            lua_Integer at = c == '*' ? (n >= 0 ? n : (-n > len ? 0 : len + n + 1))
                                      : static_cast<lua_Integer>(r.p - origin) + n + 1;
            if (at < 1) at = 1;
            if (at > len + 1) at = len + 1;
            const lua_Integer abs = static_cast<lua_Integer>(start) + at - 1;
            r.p = base + (abs < 0 ? 0 : abs > static_cast<lua_Integer>(end) ? end : static_cast<std::size_t>(abs));
            continue;
        }
        if (r.p >= r.end) {
            lua_pushnil(L);
            ++rets;
            return done();
        }
        luaL_checkstack(L, 5, "too many values");
        std::uint64_t v;
        std::uint32_t v32;
        switch (c) {
            case 'v':
                if (!r.Varint(v)) Invalid(L, "varint value", r, origin);
                PushInt64(L, v, true, opt.int64);
                break;
            case 'd':
                if (!r.Fixed32(v32)) Invalid(L, "fixed32 value", r, origin);
                lua_pushinteger(L, v32);
                break;
            case 'q':
                if (!r.Fixed64(v)) Invalid(L, "fixed64 value", r, origin);
                PushInt64(L, v, true, opt.int64);
                break;
            case 's': {
                const std::uint8_t* at = r.p;
                const std::uint8_t* data;
                if (!r.Varint(v) || v > r.left() || !r.Take(static_cast<std::size_t>(v), data)) {
                    r.p = at;
                    Invalid(L, "bytes value", r, origin);
                }
                lua_pushlstring(L, reinterpret_cast<const char*>(data), static_cast<std::size_t>(v));
                break;
            }
            case 'c': {
                luaL_argcheck(L, arg <= top, 1, "format argument exceed");
                const lua_Integer n = luaL_checkinteger(L, arg++);
                const std::uint8_t* data;
                if (n < 0 || static_cast<std::uint64_t>(n) > r.left()) Invalid(L, "sub string", r, origin);
                r.Take(static_cast<std::size_t>(n), data);
                lua_pushlstring(L, reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
                break;
            }
            default: {
                const FieldType type = FieldTypeOfFormat(c);
                if (type == FieldType::None) luaL_argerror(L, 1, lua_pushfstring(L, "invalid formater: '%c'", c));
                PushScalar(L, opt, type, r, origin);
            }
        }
        ++rets;
    }
    return done();
}

int Unpack(lua_State* L) {
    if (Slice* s = TestSlice(L, 1)) {
        const char* fmt = luaL_checkstring(L, 2);
        return UnpackView(L, s->base, s->cur.start, s->cur.end, &s->cur.pos, fmt, 3);
    }
    // slice.unpack(data, fmt, ...) reads from the start of the data.
    const Bytes d = CheckBytes(L, 1);
    const char* fmt = luaL_checkstring(L, 2);
    std::size_t pos = 0;
    return UnpackView(L, d.p, 0, d.n, &pos, fmt, 3);
}

const luaL_Reg kMethods[] = {
    {"new", New},     {"delete", Reset},     {"reset", Reset},   {"level", Level},       {"enter", Enter},
    {"leave", Leave}, {"unpack", Unpack},    {"tohex", LuaToHex}, {"fromhex", LuaFromHex}, {"result", LuaResult},
    {"len", Len},     {nullptr, nullptr},
};

}  // namespace

void RegisterSliceType(lua_State* L) { RegisterUserdataType(L, kSliceMeta, kMethods, Gc, Len, ToString); }

int OpenSlice(lua_State* L) { return OpenUserdataModule(L, kSliceMeta, CallModule); }

}  // namespace keel::pb
