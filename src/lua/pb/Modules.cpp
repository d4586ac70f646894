// "pb.conv", "pb.io", "pb.unsafe", the exported openers and the preload registration.
#include <cerrno>
#include <cstdio>

#include "lua/pb/Binding.h"
#include "lua/pb/lpb.h"

namespace keel::pb {

namespace {

std::uint64_t CheckInteger(lua_State* L, int arg) {
    std::uint64_t v;
    if (ToInt64(L, arg, &v)) return v;
    const int t = lua_type(L, arg);
    if (t != LUA_TNUMBER && t != LUA_TSTRING) luaL_typeerror(L, arg, "number/string");
    lua_pushfstring(L, "integer format error: '%s'", luaL_tolstring(L, arg, nullptr));
    lua_error(L);
    return 0;
}

lua_Integer I(std::int64_t v) { return static_cast<lua_Integer>(v); }

// ---- pb.conv: conversions between Lua numbers and the values the wire carries ----

int EncodeInt32(lua_State* L) {
    lua_pushinteger(L, I(static_cast<std::int32_t>(CheckInteger(L, 1))));
    return 1;
}
int DecodeInt32(lua_State* L) { return EncodeInt32(L); }
int EncodeUint32(lua_State* L) {
    lua_pushinteger(L, I(static_cast<std::uint32_t>(CheckInteger(L, 1))));
    return 1;
}
int DecodeUint32(lua_State* L) { return EncodeUint32(L); }
int EncodeSint32(lua_State* L) {
    lua_pushinteger(L, I(ZigZag32(static_cast<std::int32_t>(CheckInteger(L, 1)))));
    return 1;
}
int DecodeSint32(lua_State* L) {
    lua_pushinteger(L, I(UnZigZag32(static_cast<std::uint32_t>(CheckInteger(L, 1)))));
    return 1;
}
int EncodeSint64(lua_State* L) {
    lua_pushinteger(L, static_cast<lua_Integer>(ZigZag64(static_cast<std::int64_t>(CheckInteger(L, 1)))));
    return 1;
}
int DecodeSint64(lua_State* L) {
    lua_pushinteger(L, I(UnZigZag64(CheckInteger(L, 1))));
    return 1;
}
int EncodeFloat(lua_State* L) {
    lua_pushinteger(L, I(FloatBits(static_cast<float>(luaL_checknumber(L, 1)))));
    return 1;
}
int DecodeFloat(lua_State* L) {
    lua_pushnumber(L, BitsFloat(static_cast<std::uint32_t>(CheckInteger(L, 1))));
    return 1;
}
int EncodeDouble(lua_State* L) {
    lua_pushinteger(L, static_cast<lua_Integer>(DoubleBits(luaL_checknumber(L, 1))));
    return 1;
}
int DecodeDouble(lua_State* L) {
    lua_pushnumber(L, BitsDouble(CheckInteger(L, 1)));
    return 1;
}

const luaL_Reg kConv[] = {
    {"encode_int32", EncodeInt32},   {"decode_int32", DecodeInt32},   {"encode_uint32", EncodeUint32},
    {"decode_uint32", DecodeUint32}, {"encode_sint32", EncodeSint32}, {"decode_sint32", DecodeSint32},
    {"encode_sint64", EncodeSint64}, {"decode_sint64", DecodeSint64}, {"encode_float", EncodeFloat},
    {"decode_float", DecodeFloat},   {"encode_double", EncodeDouble}, {"decode_double", DecodeDouble},
    {nullptr, nullptr},
};

// ---- pb.io: binary reads and writes of files and the standard streams ----

int IoRead(lua_State* L) {
    const char* name = luaL_optstring(L, 1, nullptr);
    FILE* f = name ? std::fopen(name, "rb") : stdin;
    if (!f) return luaL_fileresult(L, 0, name);
    return PushFileContent(L, f, name ? name : "stdin", name != nullptr);
}

int WriteAll(lua_State* L, FILE* f, int first, const char* name) {
    const int n = lua_gettop(L);
    for (int i = first; i <= n; ++i) {
        const Bytes d = CheckBytes(L, i);
        if (d.n && std::fwrite(d.p, 1, d.n, f) != d.n) return luaL_fileresult(L, 0, name);
    }
    if (std::fflush(f) != 0) return luaL_fileresult(L, 0, name);
    lua_pushboolean(L, 1);
    return 1;
}

int IoWrite(lua_State* L) { return WriteAll(L, stdout, 1, "stdout"); }

int IoDump(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    for (int i = 2; i <= lua_gettop(L); ++i) CheckBytes(L, i);
    FILE* f = std::fopen(name, "wb");
    if (!f) return luaL_fileresult(L, 0, name);
    const int r = WriteAll(L, f, 2, name);
    if (std::fclose(f) != 0 && lua_toboolean(L, -1)) return luaL_fileresult(L, 0, name);
    return r;
}

const luaL_Reg kIo[] = {
    {"read", IoRead},
    {"write", IoWrite},
    {"dump", IoDump},
    {nullptr, nullptr},
};

// ---- pb.unsafe: memory the caller vouches for, and the process-wide schema ----

const std::uint8_t* PointerArg(lua_State* L, int arg) {
    const int t = lua_type(L, arg);
    if (t != LUA_TLIGHTUSERDATA && t != LUA_TUSERDATA) luaL_typeerror(L, arg, "userdata");
    return static_cast<const std::uint8_t*>(lua_touserdata(L, arg));
}

std::size_t LengthArg(lua_State* L, int arg) {
    const lua_Integer n = luaL_checkinteger(L, arg);
    luaL_argcheck(L, n >= 0, arg, "negative length");
    return static_cast<std::size_t>(n);
}

// unsafe.decode(type, pointer, length [, table])
int UnsafeDecode(lua_State* L) {
    lua_settop(L, 4);
    const std::uint8_t* p = PointerArg(L, 2);
    const std::size_t n = LengthArg(L, 3);
    lua_pushvalue(L, lua_upvalueindex(1));
    const int ctxIdx = lua_gettop(L);
    const Schema* s = PushSchema(L, ctxIdx);
    const int refIdx = lua_gettop(L);
    const Type* t = CheckType(L, s, 1);
    int tableIdx = 0;
    if (!lua_isnoneornil(L, 4)) {
        luaL_checktype(L, 4, LUA_TTABLE);
        tableIdx = 4;
    }
    DecodeMessage(L, ctxIdx, refIdx, t, p ? p : reinterpret_cast<const std::uint8_t*>(""), p ? n : 0, tableIdx);
    return 1;
}

// unsafe.slice(pointer, length): a slice over that memory.
int UnsafeSlice(lua_State* L) {
    const std::uint8_t* p = PointerArg(L, 1);
    const std::size_t n = LengthArg(L, 2);
    NewSlice(L, p, p ? n : 0, lua_type(L, 1) == LUA_TUSERDATA ? 1 : 0);
    return 1;
}

// unsafe.touserdata(data): the address of the bytes of a string, buffer or slice.
int UnsafeToUserdata(lua_State* L) {
    const Bytes d = CheckBytes(L, 1);
    lua_pushlightuserdata(L, const_cast<std::uint8_t*>(d.p));
    return 1;
}

// unsafe.use("global" | "local"): share one schema between all Lua states of the process, or go
// back to this state's own. The first state to ask publishes the schema it has.
int UnsafeUse(lua_State* L) {
    lua_settop(L, 1);
    static const char* const modes[] = {"global", "local", nullptr};
    const int mode = luaL_checkoption(L, 1, nullptr, modes);
    lua_pushvalue(L, lua_upvalueindex(1));
    const int ctxIdx = lua_gettop(L);
    Context* c = ToContext(L, ctxIdx);
    if (mode == 0) {
        if (!c->useGlobal && !GlobalSchemaExists()) {
            PushSchema(L, ctxIdx);
            GlobalSchemaPublish(static_cast<SchemaRef*>(lua_touserdata(L, -1)));
        }
        c->useGlobal = true;
        c->globalSeen = nullptr;
    } else {
        c->useGlobal = false;
    }
    ResetDefaultCache(c);
    lua_pushboolean(L, 1);
    return 1;
}

const luaL_Reg kUnsafe[] = {
    {"decode", UnsafeDecode},
    {"slice", UnsafeSlice},
    {"touserdata", UnsafeToUserdata},
    {"use", UnsafeUse},
    {nullptr, nullptr},
};

}  // namespace

int OpenConv(lua_State* L) {
    luaL_checkversion(L);
    luaL_newlib(L, kConv);
    return 1;
}

int OpenIo(lua_State* L) {
    luaL_checkversion(L);
    luaL_newlib(L, kIo);
    return 1;
}

int OpenUnsafe(lua_State* L) {
    luaL_checkversion(L);
    luaL_newlibtable(L, kUnsafe);
    PushContext(L);
    luaL_setfuncs(L, kUnsafe, 1);
    return 1;
}

}  // namespace keel::pb

extern "C" {

int luaopen_pb(lua_State* L) { return keel::pb::OpenPb(L); }
int luaopen_pb_io(lua_State* L) { return keel::pb::OpenIo(L); }
int luaopen_pb_conv(lua_State* L) { return keel::pb::OpenConv(L); }
int luaopen_pb_buffer(lua_State* L) { return keel::pb::OpenBuffer(L); }
int luaopen_pb_slice(lua_State* L) { return keel::pb::OpenSlice(L); }
int luaopen_pb_unsafe(lua_State* L) { return keel::pb::OpenUnsafe(L); }

void keel_pb_preload(lua_State* L) {
    static const luaL_Reg openers[] = {
        {"pb", luaopen_pb},
        {"pb.io", luaopen_pb_io},
        {"pb.conv", luaopen_pb_conv},
        {"pb.buffer", luaopen_pb_buffer},
        {"pb.slice", luaopen_pb_slice},
        {"pb.unsafe", luaopen_pb_unsafe},
        {nullptr, nullptr},
    };
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE);
    luaL_setfuncs(L, openers, 0);
    lua_pop(L, 1);
}

}  // extern "C"
