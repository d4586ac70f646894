// Lua tables to wire format, straight from the prepared field tables, with lua-protobuf's
// rules for what a value may be and for which zero values are left out. Fields are written in
// field-number order, so equal tables give equal bytes.
#include <cstdlib>
#include <cstring>

#include "lua/pb/Binding.h"

namespace keel::pb {

const char* ExpectedFor(FieldType type) {
    switch (type) {
        case FieldType::String:
        case FieldType::Bytes:
        case FieldType::Message: return "string";
        default: return "number/'#number'";
    }
}

namespace {

inline int ReadValue(lua_State* L, int idx, FieldType type, ScalarValue* out) {
    switch (type) {
        case FieldType::Bool:
            // Any value: Lua truthiness.
            out->bits = lua_toboolean(L, idx) ? 1 : 0;
            return out->bits != 0;
        case FieldType::Double:
        case FieldType::Float: {
            int ok = 0;
            const lua_Number d = lua_tonumberx(L, idx, &ok);
            if (!ok) return -1;
            out->bits = type == FieldType::Double ? DoubleBits(d) : FloatBits(static_cast<float>(d));
            return DoubleBits(d) != 0;
        }
        case FieldType::String:
        case FieldType::Bytes: {
            if (lua_type(L, idx) == LUA_TSTRING) {
                out->p = reinterpret_cast<const std::uint8_t*>(lua_tolstring(L, idx, &out->n));
                return out->n != 0;
            }
            Bytes b;  // a buffer or a slice
            if (!ToBytes(L, idx, &b)) return -1;
            out->p = b.p;
            out->n = b.n;
            return b.n != 0;
        }
        case FieldType::Int32:
        case FieldType::Uint32:
        case FieldType::Sint32:
        case FieldType::Fixed32:
        case FieldType::Sfixed32:
        case FieldType::Int64:
        case FieldType::Uint64:
        case FieldType::Sint64:
        case FieldType::Fixed64:
        case FieldType::Sfixed64:
            if (!ToInteger(L, idx, &out->bits)) return -1;
            return out->bits != 0;  // before the value is cut to the type's width
        default:
            lua_pushfstring(L, "unknown type %s", FieldTypeName(type) ? FieldTypeName(type) : "<unknown>");
            lua_error(L);
            return -1;
    }
}

}  // namespace

int ReadScalar(lua_State* L, int idx, FieldType type, ScalarValue* out) { return ReadValue(L, idx, type, out); }

namespace {

// Writes a fixed-size or varint value at p (room for kMaxVarintLen bytes); returns its size.
inline std::size_t PutScalar(std::uint8_t* p, FieldType type, std::uint64_t bits) {
    switch (type) {
        case FieldType::Double:
        case FieldType::Fixed64:
        case FieldType::Sfixed64: PutFixed64(p, bits); return 8;
        case FieldType::Float:
        case FieldType::Fixed32:
        case FieldType::Sfixed32: PutFixed32(p, static_cast<std::uint32_t>(bits)); return 4;
        case FieldType::Int32:
            return static_cast<std::size_t>(
                PutVarint(p, static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(bits)))));
        case FieldType::Uint32: return static_cast<std::size_t>(PutVarint(p, static_cast<std::uint32_t>(bits)));
        case FieldType::Sint32: return static_cast<std::size_t>(PutVarint(p, ZigZag32(static_cast<std::int32_t>(bits))));
        case FieldType::Sint64: return static_cast<std::size_t>(PutVarint(p, ZigZag64(static_cast<std::int64_t>(bits))));
        default: return static_cast<std::size_t>(PutVarint(p, bits));  // bool, int64, uint64
    }
}

}  // namespace

void WriteScalar(lua_State* L, ByteBuf* b, FieldType type, const ScalarValue& v) {
    if (type == FieldType::String || type == FieldType::Bytes) {
        AppendVarint(L, b, v.n);
        Append(L, b, v.p, v.n);
        return;
    }
    std::uint8_t* p = Grow(L, b, kMaxVarintLen);
    b->size += PutScalar(p, type, v.bits);
}

namespace {

struct Enc {
    lua_State* L;
    const Call* call;
    const Options* opt;
    int names;  // the anchor table of the schema reference
    ByteBuf* b;
    int levels;
};

// How a value is written: without its tag (packed elements), leaving a zero value out, or always.
enum class Mode { Raw, NoZero, Full };

// lua-protobuf reports bad values as errors of argument 2 (the table).
[[noreturn]] void BadValue(lua_State* L, const char* fmt, const char* a, const char* b) {
    luaL_argerror(L, 2, lua_pushfstring(L, fmt, a, b));
    std::abort();
}

// Runs the encode hook of t on the value at idx; returns the index of the value to encode
// (a replacement is pushed above the stack top the caller had).
int ApplyHook(Enc& e, const Type* t, int idx) {
    if (!e.opt->encodeHooks || !t) return idx;
    if (!PushStateTable(e.L, e.call->st, kStateEncodeHooks, false)) {
        lua_pop(e.L, 1);
        return idx;
    }
    lua_rawgeti(e.L, e.names, t->anchor);
    if (lua_rawget(e.L, -2) == LUA_TNIL) {
        lua_pop(e.L, 2);
        return idx;
    }
    lua_pushvalue(e.L, idx);
    lua_call(e.L, 1, 1);
    if (lua_isnil(e.L, -1)) {
        lua_pop(e.L, 2);
        return idx;
    }
    lua_remove(e.L, -2);
    return lua_gettop(e.L);
}

void CheckTable(Enc& e, const Field& f, int idx) {
    if (!lua_istable(e.L, idx)) BadValue(e.L, "table expected at field '%s', got %s", f.name.c_str(), luaL_typename(e.L, idx));
}

// A one-byte length placeholder; EndLength widens it when the body is longer.
std::size_t BeginLength(Enc& e) {
    Grow(e.L, e.b, 1);
    e.b->data[e.b->size] = 0;
    return e.b->size++;
}

void EndLength(Enc& e, std::size_t at) {
    const std::size_t len = e.b->size - at - 1;
    if (len < 0x80) {
        e.b->data[at] = static_cast<std::uint8_t>(len);
        return;
    }
    const int k = VarintSize(len);
    Grow(e.L, e.b, static_cast<std::size_t>(k - 1));
    std::memmove(e.b->data + at + k, e.b->data + at + 1, len);
    PutVarint(e.b->data + at, len);
    e.b->size += static_cast<std::size_t>(k - 1);
}

std::uint64_t EnumNumber(Enc& e, const Field& f, int idx) {
    lua_State* L = e.L;
    switch (lua_type(L, idx)) {
        case LUA_TNUMBER: {
            if (lua_isinteger(L, idx)) return static_cast<std::uint64_t>(lua_tointeger(L, idx));
            const lua_Number d = lua_tonumber(L, idx);
            // Truncated toward zero; what no 64-bit integer holds gives the integer indefinite.
            if (d > -9223372036854775808.0 && d < 9223372036854775808.0)
                return static_cast<std::uint64_t>(static_cast<std::int64_t>(d));
            return std::uint64_t{1} << 63;
        }
        case LUA_TSTRING: {
            std::size_t n;
            const char* s = lua_tolstring(L, idx, &n);
            if (f.sub)
                if (const Field* v = f.sub->FieldByName(std::string_view(s, n)))
                    return static_cast<std::uint64_t>(static_cast<std::int64_t>(v->number));
            std::uint64_t v;
            if (!ToInteger(L, idx, &v)) BadValue(L, "can not encode unknown enum '%s' at field '%s'", s, f.name.c_str());
            return v;
        }
        default:
            BadValue(L, "number/string expected at enum field '%s', got %s", f.name.c_str(), luaL_typename(L, idx));
    }
}

void EncodeTable(Enc& e, const Type* t, int idx);

void WriteTag(Enc& e, const Field& f) { Append(e.L, e.b, f.tag, f.tagLen); }

// A scalar value of field f at idx: the tag and the value in one write.
void EncodeScalar(Enc& e, const Field& f, int idx, Mode m) {
    lua_State* L = e.L;
    ScalarValue v{0, nullptr, 0};
    const int r = ReadValue(L, idx, f.type, &v);
    if (r < 0)
        luaL_argerror(L, 2, lua_pushfstring(L, "%s expected for field '%s', got %s", ExpectedFor(f.type), f.name.c_str(),
                                            luaL_typename(L, idx)));
    if (m == Mode::NoZero && r == 0) return;
    const std::size_t tagLen = m != Mode::Raw ? f.tagLen : 0;
    if (f.wire == kBytes) {
        std::uint8_t* p = Grow(L, e.b, tagLen + kMaxVarintLen + v.n);
        std::memcpy(p, f.tag, tagLen);
        std::size_t n = tagLen + static_cast<std::size_t>(PutVarint(p + tagLen, v.n));
        if (v.n) std::memcpy(p + n, v.p, v.n);
        e.b->size += n + v.n;
        return;
    }
    std::uint8_t* p = Grow(L, e.b, tagLen + kMaxVarintLen);
    std::memcpy(p, f.tag, tagLen);
    e.b->size += tagLen + PutScalar(p + tagLen, f.type, v.bits);
}

// One value of field f at idx.
void EncodeField(Enc& e, const Field& f, int idx, Mode m) {
    lua_State* L = e.L;
    switch (f.type) {
        case FieldType::Enum: {
            const int top = lua_gettop(L);
            idx = ApplyHook(e, f.sub, idx);
            const std::uint64_t v = EnumNumber(e, f, idx);
            lua_settop(L, top);
            if (m == Mode::NoZero && v == 0) return;
            std::uint8_t* p = Grow(L, e.b, f.tagLen + kMaxVarintLen);
            const std::size_t tagLen = m != Mode::Raw ? f.tagLen : 0;
            std::memcpy(p, f.tag, tagLen);
            e.b->size += tagLen + static_cast<std::size_t>(PutVarint(p + tagLen, v));
            return;
        }
        case FieldType::Message: {
            const int top = lua_gettop(L);
            idx = ApplyHook(e, f.sub, idx);
            CheckTable(e, f, idx);
            const std::size_t before = e.b->size;
            WriteTag(e, f);
            const std::size_t at = BeginLength(e);
            if (--e.levels == 0) luaL_error(L, "message too many levels");
            EncodeTable(e, f.sub, idx);
            ++e.levels;
            if (m == Mode::NoZero && e.b->size == at + 1)
                e.b->size = before;  // an empty message is a zero value
            else
                EndLength(e, at);
            lua_settop(L, top);
            return;
        }
        case FieldType::Group: {
            const int top = lua_gettop(L);
            idx = ApplyHook(e, f.sub, idx);
            CheckTable(e, f, idx);
            WriteTag(e, f);
            if (--e.levels == 0) luaL_error(L, "message too many levels");
            EncodeTable(e, f.sub, idx);
            ++e.levels;
            AppendVarint(L, e.b, (static_cast<std::uint64_t>(static_cast<std::uint32_t>(f.number)) << 3) | kGroupEnd);
            lua_settop(L, top);
            return;
        }
        default: EncodeScalar(e, f, idx, m);
    }
}

void EncodeMap(Enc& e, const Field& f, int idx) {
    lua_State* L = e.L;
    const Field* kf = f.sub->mapKey();
    const Field* vf = f.sub->mapValue();
    if (!kf || !vf) return;
    CheckTable(e, f, idx);
    const int key = lua_gettop(L) + 3;  // above the key and value lua_next pushes
    lua_pushnil(L);
    while (lua_next(L, idx)) {
        // Conversions must not touch the key lua_next continues from: encode a copy.
        lua_pushvalue(L, -2);
        Append(L, e.b, f.packedTag, f.packedTagLen);
        const std::size_t at = BeginLength(e);
        EncodeField(e, *kf, key, Mode::NoZero);
        EncodeField(e, *vf, key - 1, Mode::NoZero);
        EndLength(e, at);
        lua_pop(L, 2);
    }
}

// The elements up to the first nil. The length is a border (no value after it), so only the
// elements before it are probed for a nil.
void EncodeRepeated(Enc& e, const Field& f, int idx) {
    lua_State* L = e.L;
    CheckTable(e, f, idx);
    const auto n = static_cast<lua_Integer>(lua_rawlen(L, idx));
    const int el = lua_gettop(L) + 1;  // where each element is pushed
    if (f.packed) {
        const std::size_t before = e.b->size;
        Append(L, e.b, f.packedTag, f.packedTagLen);
        const std::size_t at = BeginLength(e);
        lua_Integer i = 1;
        for (; i <= n && lua_rawgeti(L, idx, i) != LUA_TNIL; ++i) {
            EncodeField(e, f, el, Mode::Raw);
            lua_pop(L, 1);
        }
        if (i <= n) lua_pop(L, 1);
        // An empty list is left out where zero values are.
        if (i == 1 && f.skipZero && !e.opt->encodeDefaults)
            e.b->size = before;
        else
            EndLength(e, at);
        return;
    }
    for (lua_Integer i = 1; i <= n; ++i) {
        if (lua_rawgeti(L, idx, i) == LUA_TNIL) {
            lua_pop(L, 1);
            break;
        }
        EncodeField(e, f, el, Mode::Full);
        lua_pop(L, 1);
    }
}

[[gnu::always_inline]] inline void EncodeOneField(Enc& e, const Field& f, int idx) {
    if (f.isMap)
        EncodeMap(e, f, idx);
    else if (f.repeated)
        EncodeRepeated(e, f, idx);
    else if (!f.sub || !f.sub->dead)
        EncodeField(e, f, idx, f.skipZero && !e.opt->encodeDefaults ? Mode::NoZero : Mode::Full);
}

void EncodeTable(Enc& e, const Type* t, int idx) {
    lua_State* L = e.L;
    luaL_checkstack(L, 10, "message too many levels");
    // encode_order reads the fields with metamethods, as the library does in that mode.
    const bool ordered = e.opt->encodeOrder;
    const int value = lua_gettop(L) + 1;  // where each field's value is pushed
    for (const Field& f : t->fields) {
        if (!(ordered ? f.byNumber : f.byName)) continue;
        lua_rawgeti(L, e.names, f.anchor);
        if ((ordered ? lua_gettable(L, idx) : lua_rawget(L, idx)) != LUA_TNIL) EncodeOneField(e, f, value);
        lua_pop(L, 1);
    }
}

Enc Start(lua_State* L, const Call& call, ByteBuf* out) {
    lua_getiuservalue(L, call.ref, 1);
    return Enc{L, &call, &call.state->opt, lua_gettop(L), out, kMaxLevels};
}

}  // namespace

void EncodeMessage(lua_State* L, const Call& call, const Type* t, int idx, ByteBuf* out) {
    const int top = lua_gettop(L);
    Enc e = Start(L, call, out);
    idx = ApplyHook(e, t, idx);
    if (!lua_istable(L, idx)) luaL_argerror(L, 2, lua_pushfstring(L, "table expected, got %s", luaL_typename(L, idx)));
    EncodeTable(e, t, idx);
    lua_settop(L, top);
}

void EncodeFlat(lua_State* L, const Call& call, const Type* t, int first, int last, ByteBuf* out) {
    const int top = lua_gettop(L);
    Enc e = Start(L, call, out);
    int arg = first;
    for (const Field& f : t->fields) {
        if (!f.byNumber) continue;
        if (arg <= last && !lua_isnil(L, arg)) EncodeOneField(e, f, arg);
        ++arg;
    }
    lua_settop(L, top);
}

}  // namespace keel::pb
