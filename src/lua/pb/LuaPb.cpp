// The "pb" module: schema loading, encode/decode, type information, options and states.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lua/pb/Binding.h"

namespace keel::pb {

namespace {

// Every function of the module has the context as its first upvalue; a copy on the stack gives
// it an ordinary index.
int PushCtx(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    return lua_gettop(L);
}

int LoadBytes(lua_State* L, int ctxIdx, const std::uint8_t* p, std::size_t n) {
    const Schema* base = PushSchema(L, ctxIdx);
    SchemaRef* ref = NewSchemaRef(L);
    const Schema::LoadStatus st = Schema::Load(base, p, n, &ref->schema);
    if (st.ok) {
        AnchorNames(L, -1);
        InstallSchema(L, ctxIdx, -1);
    }
    lua_pushboolean(L, st.ok);
    lua_pushinteger(L, static_cast<lua_Integer>(st.pos));
    return 2;
}

int Load(lua_State* L) {
    lua_settop(L, 1);
    const Bytes b = CheckBytes(L, 1);
    return LoadBytes(L, PushCtx(L), b.p, b.n);
}

int LoadFile(lua_State* L) {
    lua_settop(L, 1);
    const char* name = luaL_checkstring(L, 1);
    FILE* f = std::fopen(name, "rb");
    if (!f) return luaL_fileresult(L, 0, name);
    if (PushFileContent(L, f, name, true) != 1) return 3;
    std::size_t n;
    const char* data = lua_tolstring(L, -1, &n);
    return LoadBytes(L, PushCtx(L), reinterpret_cast<const std::uint8_t*>(data), n);
}

// Forgets the hooks and the default table of one type name, or of every type.
void ForgetType(lua_State* L, int ctxIdx, const char* name) {
    for (int slot : {kSlotHooks, kSlotEncodeHooks, kSlotDefaults}) {
        lua_getiuservalue(L, ctxIdx, slot);
        if (name) {
            lua_pushnil(L);
            lua_setfield(L, -2, name);
            lua_pop(L, 1);
            continue;
        }
        lua_newtable(L);
        if (slot == kSlotDefaults) {
            for (const char* keep : {"*map", "*array"}) {
                lua_getfield(L, -2, keep);
                lua_setfield(L, -2, keep);
            }
        }
        lua_setiuservalue(L, ctxIdx, slot);
        lua_pop(L, 1);
    }
}

int Clear(lua_State* L) {
    lua_settop(L, 1);
    const int ctxIdx = PushCtx(L);
    if (lua_isnoneornil(L, 1)) {
        SchemaRef* ref = NewSchemaRef(L);
        Schema::Load(nullptr, nullptr, 0, &ref->schema);
        if (!ref->schema) return luaL_error(L, "not enough memory");
        AnchorNames(L, -1);
        InstallSchema(L, ctxIdx, -1);
        ForgetType(L, ctxIdx, nullptr);
        return 0;
    }
    const Schema* base = PushSchema(L, ctxIdx);
    const Type* t = FindType(L, base, 1);
    if (!t) return 0;
    lua_pushlstring(L, t->name.data(), t->name.size());
    const int nameIdx = lua_gettop(L);
    SchemaRef* ref = NewSchemaRef(L);
    if (Schema::Without(*base, t->name, &ref->schema)) {
        AnchorNames(L, -1);
        InstallSchema(L, ctxIdx, -1);
    }
    ForgetType(L, ctxIdx, lua_tostring(L, nameIdx));
    return 0;
}

int Encode(lua_State* L) {
    lua_settop(L, 3);
    const int ctxIdx = PushCtx(L);
    const Schema* s = PushSchema(L, ctxIdx);
    const int refIdx = lua_gettop(L);
    const Type* t = CheckType(L, s, 1);
    luaL_checkany(L, 2);
    Buffer* into = lua_isnoneornil(L, 3) ? nullptr : static_cast<Buffer*>(luaL_checkudata(L, 3, kBufferMeta));
    ByteBuf* out = AcquireEncodeBuffer(L, ctxIdx);
    EncodeMessage(L, ctxIdx, refIdx, t, 2, out);
    if (into) {
        Append(L, &into->buf, out->data, out->size);
        lua_pushvalue(L, 3);
    } else {
        lua_pushlstring(L, out->data ? reinterpret_cast<const char*>(out->data) : "", out->size);
    }
    return 1;
}

// The bytes to decode at arg, kept alive on the stack for the whole call: a buffer is copied
// (a hook could change it), a slice's source is pinned.
Bytes PinnedBytes(lua_State* L, int arg) {
    Bytes b{reinterpret_cast<const std::uint8_t*>(""), 0};
    if (lua_isnoneornil(L, arg)) return b;
    if (auto* buf = static_cast<Buffer*>(luaL_testudata(L, arg, kBufferMeta))) {
        lua_pushlstring(L, buf->buf.data ? reinterpret_cast<const char*>(buf->buf.data) : "", buf->buf.size);
        return CheckBytes(L, -1);
    }
    if (luaL_testudata(L, arg, kSliceMeta)) lua_getiuservalue(L, arg, 1);
    return CheckBytes(L, arg);
}

int Decode(lua_State* L) {
    lua_settop(L, 3);
    const int ctxIdx = PushCtx(L);
    const Schema* s = PushSchema(L, ctxIdx);
    const int refIdx = lua_gettop(L);
    const Type* t = CheckType(L, s, 1);
    const Bytes b = PinnedBytes(L, 2);
    int tableIdx = 0;
    if (!lua_isnoneornil(L, 3)) {
        luaL_checktype(L, 3, LUA_TTABLE);
        tableIdx = 3;
    }
    DecodeMessage(L, ctxIdx, refIdx, t, b.p, b.n, tableIdx);
    return 1;
}

// pb.pack(type, ...): the arguments are the fields in field-number order.
int Pack(lua_State* L) {
    const int n = lua_gettop(L);
    if (n < 1) lua_settop(L, 1);
    const int ctxIdx = PushCtx(L);
    const Schema* s = PushSchema(L, ctxIdx);
    const int refIdx = lua_gettop(L);
    const Type* t = CheckType(L, s, 1);
    lua_createtable(L, 0, static_cast<int>(t->fields.size()));
    const int tbl = lua_gettop(L);
    for (std::size_t i = 0; i < t->fields.size() && static_cast<int>(i) + 2 <= n; ++i) {
        lua_pushvalue(L, static_cast<int>(i) + 2);
        lua_setfield(L, tbl, t->fields[i].name.c_str());
    }
    ByteBuf* out = AcquireEncodeBuffer(L, ctxIdx);
    EncodeMessage(L, ctxIdx, refIdx, t, tbl, out);
    lua_pushlstring(L, out->data ? reinterpret_cast<const char*>(out->data) : "", out->size);
    return 1;
}

const Field* FieldArg(lua_State* L, const Type* t, int arg) {
    if (lua_type(L, arg) == LUA_TNUMBER) return t->FieldByNumber(static_cast<std::uint32_t>(lua_tointeger(L, arg)));
    std::size_t n;
    const char* s = luaL_checklstring(L, arg, &n);
    return t->FieldByName(std::string_view(s, n));
}

// pb.unpack(data, type [, field...]): the fields named (or all, in number order) as values.
int Unpack(lua_State* L) {
    const int n = lua_gettop(L);
    if (n < 2) lua_settop(L, 2);
    const int ctxIdx = PushCtx(L);
    const Schema* s = PushSchema(L, ctxIdx);
    const int refIdx = lua_gettop(L);
    const Type* t = CheckType(L, s, 2);
    const Bytes b = PinnedBytes(L, 1);
    DecodeMessage(L, ctxIdx, refIdx, t, b.p, b.n, 0);
    const int tbl = lua_gettop(L);
    if (!lua_istable(L, tbl)) return 1;  // a hook made something else of it
    const int count = n > 2 ? n - 2 : static_cast<int>(t->fields.size());
    luaL_checkstack(L, count, "too many fields to unpack");
    for (int i = 0; i < count; ++i) {
        const Field* f = n > 2 ? FieldArg(L, t, i + 3) : &t->fields[static_cast<std::size_t>(i)];
        if (f)
            lua_getfield(L, tbl, f->name.c_str());
        else
            lua_pushnil(L);
    }
    return count;
}

const char* KindName(const Type* t) {
    switch (t->kind) {
        case TypeKind::Map: return "map";
        case TypeKind::Enum: return "enum";
        default: return "message";
    }
}

int PushTypeInfo(lua_State* L, const Type* t) {
    lua_pushlstring(L, t->name.data(), t->name.size());
    lua_pushlstring(L, t->basename.data(), t->basename.size());
    lua_pushstring(L, KindName(t));
    return 3;
}

const Schema* SchemaOfRef(lua_State* L, int idx) { return static_cast<SchemaRef*>(lua_touserdata(L, idx))->schema.get(); }

int TypesNext(lua_State* L) {
    const Schema* s = SchemaOfRef(L, lua_upvalueindex(1));
    const lua_Integer i = lua_tointeger(L, lua_upvalueindex(2));
    if (!s || i < 0 || static_cast<std::size_t>(i) >= s->types().size()) return 0;
    lua_pushinteger(L, i + 1);
    lua_replace(L, lua_upvalueindex(2));
    return PushTypeInfo(L, s->types()[static_cast<std::size_t>(i)].get());
}

int Types(lua_State* L) {
    const int ctxIdx = PushCtx(L);
    PushSchema(L, ctxIdx);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, TypesNext, 2);
    return 1;
}

int TypeInfo(lua_State* L) {
    lua_settop(L, 1);
    const int ctxIdx = PushCtx(L);
    const Schema* s = PushSchema(L, ctxIdx);
    luaL_checkstring(L, 1);
    const Type* t = FindType(L, s, 1);
    return t ? PushTypeInfo(L, t) : 0;
}

int PushFieldInfo(lua_State* L, const Type* t, const Field& f) {
    lua_pushlstring(L, f.name.data(), f.name.size());
    lua_pushinteger(L, f.number);
    if (f.sub)
        lua_pushlstring(L, f.sub->name.data(), f.sub->name.size());
    else if (!f.typeName.empty())
        lua_pushlstring(L, f.typeName.data(), f.typeName.size());
    else
        lua_pushstring(L, FieldTypeName(f.type));
    if (f.hasDefaultText)
        lua_pushlstring(L, f.defaultText.data(), f.defaultText.size());
    else
        lua_pushnil(L);
    lua_pushstring(L, f.repeated ? (f.packed ? "packed" : "repeated") : "optional");
    if (f.oneof < 0 || t->oneofs[static_cast<std::size_t>(f.oneof)].synthetic) return 5;
    const Oneof& o = t->oneofs[static_cast<std::size_t>(f.oneof)];
    lua_pushlstring(L, o.name.data(), o.name.size());
    lua_pushinteger(L, f.oneof);
    return 7;
}

int PushValueInfo(lua_State* L, const EnumValue& v) {
    lua_pushlstring(L, v.name.data(), v.name.size());
    lua_pushinteger(L, v.number);
    return 2;
}

int FieldsNext(lua_State* L) {
    const auto* t = static_cast<const Type*>(lua_touserdata(L, lua_upvalueindex(2)));
    const lua_Integer i = lua_tointeger(L, lua_upvalueindex(3));
    const std::size_t count = t->kind == TypeKind::Enum ? t->values.size() : t->fields.size();
    if (i < 0 || static_cast<std::size_t>(i) >= count) return 0;
    lua_pushinteger(L, i + 1);
    lua_replace(L, lua_upvalueindex(3));
    if (t->kind == TypeKind::Enum) return PushValueInfo(L, t->values[static_cast<std::size_t>(i)]);
    return PushFieldInfo(L, t, t->fields[static_cast<std::size_t>(i)]);
}

int Fields(lua_State* L) {
    lua_settop(L, 1);
    const int ctxIdx = PushCtx(L);
    const Schema* s = PushSchema(L, ctxIdx);
    const Type* t = CheckType(L, s, 1);
    // The schema reference keeps the type alive as long as the iterator.
    lua_pushlightuserdata(L, const_cast<Type*>(t));
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, FieldsNext, 3);
    return 1;
}

int FieldInfo(lua_State* L) {
    lua_settop(L, 2);
    const int ctxIdx = PushCtx(L);
    const Schema* s = PushSchema(L, ctxIdx);
    const Type* t = CheckType(L, s, 1);
    if (t->kind == TypeKind::Enum) {
        const EnumValue* v = nullptr;
        if (lua_type(L, 2) == LUA_TNUMBER)
            v = t->ValueByNumber(static_cast<std::int32_t>(lua_tointeger(L, 2)));
        else {
            std::size_t n;
            const char* name = luaL_checklstring(L, 2, &n);
            v = t->ValueByName(std::string_view(name, n));
        }
        return v ? PushValueInfo(L, *v) : 0;
    }
    const Field* f = FieldArg(L, t, 2);
    return f ? PushFieldInfo(L, t, *f) : 0;
}

// Format characters of pb.buffer/pb.slice and the field types they stand for.
struct FormatName {
    char fmt;
    const char* type;
};
constexpr FormatName kFormats[] = {
    {'F', "double"}, {'f', "float"},   {'I', "int64"},    {'U', "uint64"},   {'i', "int32"},
    {'X', "fixed64"}, {'x', "fixed32"}, {'b', "bool"},     {'s', "string"},   {'s', "bytes"},
    {'s', "message"}, {'u', "uint32"},  {'v', "enum"},     {'y', "sfixed32"}, {'Y', "sfixed64"},
    {'j', "sint32"}, {'J', "sint64"},  {'d', "fixed32"},  {'q', "fixed64"},  {'c', "bytes"},
    {'v', "uint64"},
};

int TypeFmt(lua_State* L) {
    lua_settop(L, 1);
    std::size_t n;
    const char* s = luaL_checklstring(L, 1, &n);
    if (n == 1) {
        for (const auto& e : kFormats)
            if (e.fmt == s[0]) return lua_pushstring(L, e.type), 1;
        return 0;
    }
    for (const auto& e : kFormats)
        if (std::strcmp(e.type, s) == 0) return lua_pushlstring(L, &e.fmt, 1), 1;
    const int ctxIdx = PushCtx(L);
    const Schema* schema = PushSchema(L, ctxIdx);
    if (const Type* t = FindType(L, schema, 1)) return lua_pushstring(L, t->kind == TypeKind::Enum ? "v" : "s"), 1;
    return 0;
}

int Enum(lua_State* L) {
    lua_settop(L, 2);
    const int ctxIdx = PushCtx(L);
    const Schema* s = PushSchema(L, ctxIdx);
    const Type* t = CheckType(L, s, 1);
    if (t->kind != TypeKind::Enum) return 0;
    if (lua_type(L, 2) == LUA_TNUMBER) {
        const EnumValue* v = t->ValueByNumber(static_cast<std::int32_t>(lua_tointeger(L, 2)));
        if (!v) return 0;
        lua_pushlstring(L, v->name.data(), v->name.size());
        return 1;
    }
    std::size_t n;
    const char* name = luaL_checklstring(L, 2, &n);
    const EnumValue* v = t->ValueByName(std::string_view(name, n));
    if (!v) return 0;
    lua_pushinteger(L, v->number);
    return 1;
}

// Gets or sets an entry of one of the context's tables keyed by type name; returns the old one.
int SwapEntry(lua_State* L, int ctxIdx, int slot, int keyIdx, int valueType, bool set) {
    lua_getiuservalue(L, ctxIdx, slot);
    lua_pushvalue(L, keyIdx);
    lua_rawget(L, -2);
    if (set) {
        if (!lua_isnil(L, 2)) luaL_checktype(L, 2, valueType);
        lua_pushvalue(L, keyIdx);
        lua_pushvalue(L, 2);
        lua_rawset(L, -4);
    }
    return 1;
}

int Defaults(lua_State* L) {
    const bool set = lua_gettop(L) >= 2;
    lua_settop(L, 2);
    const int ctxIdx = PushCtx(L);
    const char* name = luaL_checkstring(L, 1);
    const bool isMap = std::strcmp(name, "*map") == 0;
    if (isMap || std::strcmp(name, "*array") == 0) {
        const int n = SwapEntry(L, ctxIdx, kSlotDefaults, 1, LUA_TTABLE, set);
        if (set) (isMap ? ToContext(L, ctxIdx)->mapMeta : ToContext(L, ctxIdx)->arrayMeta) = !lua_isnil(L, 2);
        return n;
    }
    const Schema* s = PushSchema(L, ctxIdx);
    const int refIdx = lua_gettop(L);
    const Type* t = CheckType(L, s, 1);
    if (set) {
        lua_pushlstring(L, t->name.data(), t->name.size());
        const int n = SwapEntry(L, ctxIdx, kSlotDefaults, lua_gettop(L), LUA_TTABLE, set);
        if (!lua_isnil(L, 2)) ToContext(L, ctxIdx)->typeDefaults = true;
        return n;
    }
    PushDefaultTable(L, ctxIdx, refIdx, t);
    return 1;
}

int HookOf(lua_State* L, int slot) {
    const bool set = lua_gettop(L) >= 2;
    lua_settop(L, 2);
    const int ctxIdx = PushCtx(L);
    const Schema* s = PushSchema(L, ctxIdx);
    const Type* t = CheckType(L, s, 1);
    lua_pushlstring(L, t->name.data(), t->name.size());
    return SwapEntry(L, ctxIdx, slot, lua_gettop(L), LUA_TFUNCTION, set);
}

int Hook(lua_State* L) { return HookOf(L, kSlotHooks); }
int EncodeHook(lua_State* L) { return HookOf(L, kSlotEncodeHooks); }

int Option(lua_State* L) {
    static const char* const names[] = {
        "enum_as_name", "enum_as_value", "int64_as_number", "int64_as_string", "int64_as_hexstring",
        "auto_default_values", "no_default_values", "use_default_values", "use_default_metatable",
        "enable_hooks", "disable_hooks", "enable_enchooks", "disable_enchooks", "encode_default_values",
        "no_encode_default_values", "decode_default_array", "no_decode_default_array", "encode_order",
        "no_encode_order", "decode_default_message", "no_decode_default_message", nullptr,
    };
    const int which = luaL_checkoption(L, 1, nullptr, names);
    Context* c = ToContext(L, lua_upvalueindex(1));
    Options& o = c->opt;
    switch (which) {
        case 0: o.enumAsValue = false; break;
        case 1: o.enumAsValue = true; break;
        case 2: o.int64 = Int64Mode::Number; break;
        case 3: o.int64 = Int64Mode::String; break;
        case 4: o.int64 = Int64Mode::HexString; break;
        case 5: o.defaults = DefaultsMode::Auto; break;
        case 6: o.defaults = DefaultsMode::None; break;
        case 7: o.defaults = DefaultsMode::Copy; break;
        case 8: o.defaults = DefaultsMode::Metatable; break;
        case 9: o.hooks = true; break;
        case 10: o.hooks = false; break;
        case 11: o.encodeHooks = true; break;
        case 12: o.encodeHooks = false; break;
        case 13: o.encodeDefaults = true; break;
        case 14: o.encodeDefaults = false; break;
        case 15: o.decodeDefaultArray = true; break;
        case 16: o.decodeDefaultArray = false; break;
        case 17: o.encodeOrder = true; break;
        case 18: o.encodeOrder = false; break;
        case 19: o.decodeDefaultMessage = true; break;
        case 20: o.decodeDefaultMessage = false; break;
        default: break;
    }
    if (which <= 4) ResetDefaultCache(c);  // built default tables hold enum and int64 values
    return 0;
}

int State(lua_State* L) {
    const int n = lua_gettop(L);
    lua_settop(L, 1);
    const int ctxIdx = PushCtx(L);
    if (n >= 1 && !lua_isnil(L, 1)) luaL_checkudata(L, 1, kStateMeta);
    lua_getiuservalue(L, ctxIdx, kSlotState);
    if (n >= 1) {
        lua_pushvalue(L, 1);
        lua_setiuservalue(L, ctxIdx, kSlotState);
        ResetDefaultCache(ToContext(L, ctxIdx));
    }
    return 1;
}

int ToHex(lua_State* L) {
    lua_settop(L, 3);
    const Bytes b = CheckBytes(L, 1);
    std::size_t from, to;
    Range(L, 2, 3, b.n, &from, &to);
    PushHex(L, b.p + from, to - from);
    return 1;
}

int Result(lua_State* L) {
    lua_settop(L, 3);
    const Bytes b = CheckBytes(L, 1);
    std::size_t from, to;
    Range(L, 2, 3, b.n, &from, &to);
    lua_pushlstring(L, reinterpret_cast<const char*>(b.p) + from, to - from);
    return 1;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(c | 0x20);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int FromHex(lua_State* L) {
    lua_settop(L, 1);
    std::size_t n;
    const char* s = luaL_checklstring(L, 1, &n);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    int high = -1;
    for (std::size_t i = 0; i < n; ++i) {
        const int d = HexDigit(s[i]);
        if (d < 0) {
            if (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r') continue;
            return luaL_error(L, "invalid hex character '%c' at %d", s[i], static_cast<int>(i + 1));
        }
        if (high < 0) {
            high = d;
        } else {
            luaL_addchar(&b, static_cast<char>(high << 4 | d));
            high = -1;
        }
    }
    if (high >= 0) return luaL_error(L, "odd number of hex digits");
    luaL_pushresult(&b);
    return 1;
}

const luaL_Reg kFunctions[] = {
    {"load", Load},
    {"loadfile", LoadFile},
    {"clear", Clear},
    {"encode", Encode},
    {"decode", Decode},
    {"pack", Pack},
    {"unpack", Unpack},
    {"types", Types},
    {"type", TypeInfo},
    {"fields", Fields},
    {"field", FieldInfo},
    {"typefmt", TypeFmt},
    {"enum", Enum},
    {"defaults", Defaults},
    {"hook", Hook},
    {"encode_hook", EncodeHook},
    {"option", Option},
    {"state", State},
    {"tohex", ToHex},
    {"fromhex", FromHex},
    {"result", Result},
    {nullptr, nullptr},
};

}  // namespace

int OpenPb(lua_State* L) {
    luaL_checkversion(L);
    luaL_newlibtable(L, kFunctions);
    PushContext(L);
    luaL_setfuncs(L, kFunctions, 1);
    return 1;
}

}  // namespace keel::pb
