#pragma once
// The built-in Lua module "sqlite": SQLite for the scripts, with the script API of the lsqlite3
// binding. The same opener is exported by the stand-alone Lua C module lsqlite3.so.
#include <lua.hpp>

extern "C" __attribute__((visibility("default"))) int luaopen_lsqlite3(lua_State* L);
