// "pb.conv", "pb.io", "pb.unsafe", the exported openers and the preload registration.
#include <cerrno>
#include <cstdio>

#include "lua/pb/Binding.h"
#include "lua/pb/lpb.h"

namespace keel::pb {

namespace {

// ---- pb.conv: conversions between Lua numbers and the values the wire carries ----

// The int64 mode of the current state decides how results outside 32 bits are returned.
Int64Mode ConvMode(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    const Int64Mode mode = PushCurrentState(L, lua_gettop(L))->opt.int64;
    lua_pop(L, 2);
    return mode;
}

int ConvResult(lua_State* L, std::uint64_t v, bool isUnsigned) {
    PushInt64(L, v, isUnsigned, ConvMode(L));
    return 1;
}

std::int32_t Low32(std::uint64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

int EncodeInt32(lua_State* L) {
    return ConvResult(L, static_cast<std::uint64_t>(static_cast<std::int64_t>(Low32(CheckInteger(L, 1)))), true);
}
int EncodeUint32(lua_State* L) { return ConvResult(L, static_cast<std::uint32_t>(CheckInteger(L, 1)), true); }
int EncodeSint32(lua_State* L) { return ConvResult(L, ZigZag32(Low32(CheckInteger(L, 1))), true); }
int DecodeSint32(lua_State* L) {
    return ConvResult(L, static_cast<std::uint64_t>(static_cast<std::int64_t>(UnZigZag32(static_cast<std::uint32_t>(CheckInteger(L, 1))))), false);
}
int EncodeSint64(lua_State* L) { return ConvResult(L, ZigZag64(static_cast<std::int64_t>(CheckInteger(L, 1))), true); }
int DecodeSint64(lua_State* L) {
    return ConvResult(L, static_cast<std::uint64_t>(UnZigZag64(CheckInteger(L, 1))), false);
}
int EncodeFloat(lua_State* L) { return ConvResult(L, FloatBits(static_cast<float>(luaL_checknumber(L, 1))), true); }
int DecodeFloat(lua_State* L) {
    lua_pushnumber(L, BitsFloat(static_cast<std::uint32_t>(CheckInteger(L, 1))));
    return 1;
}
int EncodeDouble(lua_State* L) { return ConvResult(L, DoubleBits(luaL_checknumber(L, 1)), true); }
int DecodeDouble(lua_State* L) {
    lua_pushnumber(L, BitsDouble(CheckInteger(L, 1)));
    return 1;
}

// decode_int32 and decode_uint32 are the encoders under other names, as in the library.
const luaL_Reg kConv[] = {
    {"decode_uint32", EncodeUint32}, {"decode_int32", EncodeInt32},   {"encode_int32", EncodeInt32},
    {"encode_uint32", EncodeUint32}, {"encode_sint32", EncodeSint32}, {"encode_sint64", EncodeSint64},
    {"decode_sint32", DecodeSint32}, {"decode_sint64", DecodeSint64}, {"decode_float", DecodeFloat},
    {"decode_double", DecodeDouble}, {"encode_float", EncodeFloat},   {"encode_double", EncodeDouble},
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
    const auto* p = static_cast<const std::uint8_t*>(lua_touserdata(L, arg));
    if (!p) luaL_typeerror(L, arg, "userdata");
    return p;
}

// A length the caller gives for its memory; a negative one would read past it.
std::size_t LengthArg(lua_State* L, int arg) {
    const lua_Integer n = luaL_checkinteger(L, arg);
    luaL_argcheck(L, n >= 0, arg, "negative length");
    return static_cast<std::size_t>(n);
}

// unsafe.load(pointer, length): pb.load of that memory.
int UnsafeLoad(lua_State* L) {
    const std::uint8_t* p = PointerArg(L, 1);
    const std::size_t n = LengthArg(L, 2);
    lua_pushvalue(L, lua_upvalueindex(1));
    return LoadInto(L, lua_gettop(L), p, n);
}

// unsafe.decode(type, pointer, length [, table])
int UnsafeDecode(lua_State* L) {
    lua_settop(L, 4);
    const std::uint8_t* p = PointerArg(L, 2);
    const std::size_t n = LengthArg(L, 3);
    lua_pushvalue(L, lua_upvalueindex(1));
    const Call call = BeginCall(L, lua_gettop(L));
    const Type* t = CheckType(L, call.schema, 1);
    DecodeMessage(L, call, t, p, n, p, lua_istable(L, 4) ? 4 : 0);
    return 1;
}

// unsafe.slice(pointer, length): a slice over that memory.
int UnsafeSlice(lua_State* L) {
    const std::uint8_t* p = PointerArg(L, 1);
    const std::size_t n = LengthArg(L, 2);
    NewSlice(L, p, n, lua_type(L, 1) == LUA_TUSERDATA ? 1 : 0);
    return 1;
}

// unsafe.touserdata(data): the address and the length of the bytes of a string, buffer or
// slice (a null address and 0 for anything else).
int UnsafeToUserdata(lua_State* L) {
    Bytes d{nullptr, 0};
    ToBytes(L, 1, &d);
    lua_pushlightuserdata(L, const_cast<std::uint8_t*>(d.p));
    lua_pushinteger(L, static_cast<lua_Integer>(d.n));
    return 2;
}

// unsafe.use("global" | "local"): share one schema between all Lua states of the process, or go
// back to this state's own. The first state to ask publishes the schema it has.
int UnsafeUse(lua_State* L) {
    lua_settop(L, 1);
    static const char* const modes[] = {"global", "local", nullptr};
    const int mode = luaL_checkoption(L, 1, nullptr, modes);
    lua_pushvalue(L, lua_upvalueindex(1));
    const int ctxIdx = lua_gettop(L);
    StateData* st = PushCurrentState(L, ctxIdx);
    const int stIdx = lua_gettop(L);
    if (mode == 0) {
        if (!st->useGlobal && !GlobalSchemaExists()) {
            PushSchema(L, ctxIdx, stIdx);
            GlobalSchemaPublish(static_cast<SchemaRef*>(lua_touserdata(L, -1)));
        }
        st->useGlobal = true;
        ToContext(L, ctxIdx)->globalSeen = nullptr;
    } else {
        st->useGlobal = false;
    }
    lua_pushboolean(L, 1);
    return 1;
}

const luaL_Reg kUnsafe[] = {
    {"load", UnsafeLoad},
    {"decode", UnsafeDecode},
    {"slice", UnsafeSlice},
    {"touserdata", UnsafeToUserdata},
    {"use", UnsafeUse},
    {nullptr, nullptr},
};

}  // namespace

int OpenConv(lua_State* L) {
    luaL_checkversion(L);
    luaL_newlibtable(L, kConv);
    PushContext(L);
    luaL_setfuncs(L, kConv, 1);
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
