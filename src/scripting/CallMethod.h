#pragma once
// Util.CallMethod: calls one named function of a Lua module from host code.
#include <optional>
#include <string_view>

#include "lua/bind/LuaEnv.h"

namespace keel {

// The function's results, or nothing when the module table has no such function. A module that
// does not return a table is logged ("Assert Failed! ...") and raises NullReferenceError.
std::optional<lua::LuaValues> CallMethod(std::string_view luaPath, std::string_view func, const lua::LuaValues& args);

// Describes the Lua host's classes for scripts (once per process).
void DescribeLuaHostLua();

}  // namespace keel
