// Lua tables to wire format, straight from the prepared field tables. Fields are written in
// field-number order, so equal tables give equal bytes.
#include <cstdlib>

#include "lua/pb/Binding.h"

namespace keel::pb {

namespace {

struct Enc {
    lua_State* L;
    Context* c;
    int ctxIdx;
    int names;  // the anchor table of the schema reference
    ByteBuf* b;
    int depth;
};

[[noreturn]] void Raise(lua_State* L) {
    lua_error(L);
    std::abort();  // not reached: lua_error does not return
}

[[noreturn]] void FieldError(Enc& e, const Field& f, const char* expected, int idx) {
    lua_pushfstring(e.L, "%s expected for field '%s', got %s", expected, f.name.c_str(), luaL_typename(e.L, idx));
    Raise(e.L);
}


// Runs the encode hook of t on the value at idx; returns the index of the value to encode
// (a replacement is pushed above the stack top the caller had).
int ApplyHook(Enc& e, const Type* t, int idx) {
    if (!e.c->opt.encodeHooks || !t) return idx;
    lua_getiuservalue(e.L, e.ctxIdx, kSlotEncodeHooks);
    lua_rawgeti(e.L, e.names, t->anchor);
    if (lua_rawget(e.L, -2) != LUA_TFUNCTION) {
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

void Write(Enc& e, const void* p, std::size_t n) { Append(e.L, e.b, p, n); }
void WriteVarint(Enc& e, std::uint64_t v) { AppendVarint(e.L, e.b, v); }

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

std::int64_t EnumNumber(Enc& e, const Field& f, int idx) {
    std::uint64_t v;
    if (lua_type(e.L, idx) == LUA_TSTRING) {
        std::size_t n;
        const char* s = lua_tolstring(e.L, idx, &n);
        if (f.sub)
            if (const EnumValue* ev = f.sub->ValueByName(std::string_view(s, n))) return ev->number;
        if (!ToInt64(e.L, idx, &v)) {
            lua_pushfstring(e.L, "can not encode unknown enum '%s' at field '%s'", s, f.name.c_str());
            Raise(e.L);
        }
    } else if (!ToInt64(e.L, idx, &v)) {
        FieldError(e, f, "number/string", idx);
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

struct Scalar {
    std::uint64_t bits;
    const char* s;
    std::size_t n;
};

// Converts the value at idx for a scalar field; returns whether it is the zero value.
bool ReadScalar(Enc& e, const Field& f, int idx, Scalar* out) {
    lua_State* L = e.L;
    switch (f.type) {
        case FieldType::Double:
        case FieldType::Float: {
            int ok = 0;
            const lua_Number d = lua_tonumberx(L, idx, &ok);
            if (!ok) FieldError(e, f, "number", idx);
            out->bits = f.type == FieldType::Double ? DoubleBits(d) : FloatBits(static_cast<float>(d));
            return out->bits == 0;
        }
        case FieldType::Bool:
            if (lua_type(L, idx) == LUA_TBOOLEAN)
                out->bits = lua_toboolean(L, idx) ? 1 : 0;
            else if (lua_type(L, idx) == LUA_TNUMBER)
                out->bits = lua_tonumber(L, idx) != 0;
            else
                FieldError(e, f, "boolean", idx);
            return out->bits == 0;
        case FieldType::String:
        case FieldType::Bytes: {
            const int t = lua_type(L, idx);
            if (t != LUA_TSTRING && t != LUA_TNUMBER) FieldError(e, f, "string", idx);
            out->s = lua_tolstring(L, idx, &out->n);
            return out->n == 0;
        }
        default: break;
    }
    std::uint64_t v;
    if (!ToInt64(L, idx, &v)) {
        if (lua_type(L, idx) == LUA_TSTRING) {
            lua_pushfstring(L, "integer format error: '%s' at field '%s'", lua_tostring(L, idx), f.name.c_str());
            Raise(L);
        }
        FieldError(e, f, "integer", idx);
    }
    switch (f.type) {
        case FieldType::Int32:
            out->bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v)));
            break;
        case FieldType::Sint32: out->bits = ZigZag32(static_cast<std::int32_t>(v)); break;
        case FieldType::Uint32:
        case FieldType::Fixed32:
        case FieldType::Sfixed32: out->bits = static_cast<std::uint32_t>(v); break;
        case FieldType::Sint64: out->bits = ZigZag64(static_cast<std::int64_t>(v)); break;
        default: out->bits = v; break;
    }
    return out->bits == 0;
}

void WriteBytes(Enc& e, const Scalar& s) {
    WriteVarint(e, s.n);
    Write(e, s.s, s.n);
}

void EncodeTable(Enc& e, const Type* t, int idx);

// A message or group value of field f at idx (after the encode hook).
void EncodeSubmessage(Enc& e, const Field& f, int idx) {
    const int top = lua_gettop(e.L);
    if (!f.sub) {
        lua_pushfstring(e.L, "type '%s' does not exists", f.typeName.c_str());
        Raise(e.L);
    }
    idx = ApplyHook(e, f.sub, idx);
    if (!lua_istable(e.L, idx)) FieldError(e, f, "table", idx);
    Write(e, f.tag, f.tagLen);
    if (f.type == FieldType::Group) {
        EncodeTable(e, f.sub, idx);
        WriteVarint(e, (static_cast<std::uint64_t>(f.number) << 3) | kGroupEnd);
    } else {
        const std::size_t at = BeginLength(e);
        EncodeTable(e, f.sub, idx);
        EndLength(e, at);
    }
    lua_settop(e.L, top);
}

// One value of field f at idx. skipZero leaves out zero values of fields without presence.
void EncodeValue(Enc& e, const Field& f, int idx, bool withTag, bool skipZero) {
    if (f.type == FieldType::Message || f.type == FieldType::Group) {
        EncodeSubmessage(e, f, idx);
        return;
    }
    Scalar s{0, nullptr, 0};
    if (f.type == FieldType::Enum) {
        const int v = ApplyHook(e, f.sub, idx);
        s.bits = static_cast<std::uint64_t>(EnumNumber(e, f, v));
        if (v != idx) lua_pop(e.L, 1);
        if (skipZero && s.bits == 0) return;
    } else if (ReadScalar(e, f, idx, &s) && skipZero) {
        return;
    }
    if (f.wire == kBytes) {
        if (withTag) Write(e, f.tag, f.tagLen);
        WriteBytes(e, s);
        return;
    }
    // Tag and value in one go: at most 5 + 10 bytes.
    std::uint8_t* p = Grow(e.L, e.b, 16);
    std::size_t n = 0;
    if (withTag) {
        std::memcpy(p, f.tag, f.tagLen);
        n = f.tagLen;
    }
    switch (f.wire) {
        case kFixed32: PutFixed32(p + n, static_cast<std::uint32_t>(s.bits)); n += 4; break;
        case kFixed64: PutFixed64(p + n, s.bits); n += 8; break;
        default: n += static_cast<std::size_t>(PutVarint(p + n, s.bits)); break;
    }
    e.b->size += n;
}

void EncodeMap(Enc& e, const Field& f, int idx) {
    lua_State* L = e.L;
    const Field& kf = *f.sub->mapKey();
    const Field& vf = *f.sub->mapValue();
    lua_pushnil(L);
    while (lua_next(L, idx)) {
        // Conversions must not touch the key lua_next continues from: encode a copy.
        lua_pushvalue(L, -2);
        const int key = lua_gettop(L);
        Write(e, f.packedTag, f.packedTagLen);
        const std::size_t at = BeginLength(e);
        EncodeValue(e, kf, key, true, false);
        EncodeValue(e, vf, key - 1, true, false);
        EndLength(e, at);
        lua_pop(L, 2);
    }
}

void EncodeRepeated(Enc& e, const Field& f, int idx) {
    lua_State* L = e.L;
    const lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, idx));
    if (n == 0) return;
    if (f.packed) {
        Write(e, f.packedTag, f.packedTagLen);
        const std::size_t at = BeginLength(e);
        for (lua_Integer i = 1; i <= n; ++i) {
            if (lua_rawgeti(L, idx, i) != LUA_TNIL) EncodeValue(e, f, lua_gettop(L), false, false);
            lua_pop(L, 1);
        }
        EndLength(e, at);
        return;
    }
    for (lua_Integer i = 1; i <= n; ++i) {
        if (lua_rawgeti(L, idx, i) != LUA_TNIL) EncodeValue(e, f, lua_gettop(L), true, false);
        lua_pop(L, 1);
    }
}

void EncodeTable(Enc& e, const Type* t, int idx) {
    lua_State* L = e.L;
    if (++e.depth > kMaxDepth) {
        lua_pushfstring(L, "message nesting too deep encoding '%s'", t->name.c_str());
        Raise(L);
    }
    luaL_checkstack(L, 10, "message nesting too deep");
    const bool skipZero = !e.c->opt.encodeDefaults;
    for (const Field& f : t->fields) {
        lua_rawgeti(L, e.names, f.anchor);
        if (lua_rawget(L, idx) != LUA_TNIL) {
            const int v = lua_gettop(L);
            if (f.isMap || f.repeated) {
                if (!lua_istable(L, v)) FieldError(e, f, "table", v);
                if (f.isMap)
                    EncodeMap(e, f, v);
                else
                    EncodeRepeated(e, f, v);
            } else {
                EncodeValue(e, f, v, true, skipZero && !f.presence);
            }
        }
        lua_pop(L, 1);
    }
    --e.depth;
}

}  // namespace

void EncodeMessage(lua_State* L, int ctxIdx, int refIdx, const Type* t, int idx, ByteBuf* out) {
    const int top = lua_gettop(L);
    lua_getiuservalue(L, refIdx, 1);
    Enc e{L, ToContext(L, ctxIdx), ctxIdx, lua_gettop(L), out, 0};
    if (t->kind == TypeKind::Enum) {
        lua_pushfstring(L, "message type expected, got enum '%s'", t->name.c_str());
        Raise(L);
    }
    idx = ApplyHook(e, t, idx);
    if (!lua_istable(L, idx)) {
        lua_pushfstring(L, "table expected to encode '%s', got %s", t->name.c_str(), luaL_typename(L, idx));
        Raise(L);
    }
    EncodeTable(e, t, idx);
    lua_settop(L, top);
}

}  // namespace keel::pb
