#pragma once
// The built-in protocol-buffer modules for scripts: "pb" and its companions "pb.io", "pb.conv",
// "pb.buffer", "pb.slice" and "pb.unsafe". The same openers are exported by the stand-alone Lua
// C module pb.so.
#include <lua.hpp>

// The module is built with hidden symbols; these are its interface.
#define KEEL_PB_API __attribute__((visibility("default")))

extern "C" {

KEEL_PB_API int luaopen_pb(lua_State* L);
KEEL_PB_API int luaopen_pb_io(lua_State* L);
KEEL_PB_API int luaopen_pb_conv(lua_State* L);
KEEL_PB_API int luaopen_pb_buffer(lua_State* L);
KEEL_PB_API int luaopen_pb_slice(lua_State* L);
KEEL_PB_API int luaopen_pb_unsafe(lua_State* L);

// Puts all six openers into package.preload under "pb", "pb.io", "pb.conv", "pb.buffer",
// "pb.slice" and "pb.unsafe".
KEEL_PB_API void keel_pb_preload(lua_State* L);

}  // extern "C"
