#pragma once
// Named Lua callbacks that host code raises by name.
#include <map>
#include <string>
#include <string_view>

#include "lua/bind/LuaEnv.h"

namespace keel {

class LuaEvent {
public:
    static std::map<std::string, lua::LuaFunction, std::less<>>& callbacks();
    static void AddEvent(const std::string& eventName, lua::LuaFunction callback);
    static void CallEvent(std::string_view eventName, const lua::LuaValues& args);
    static void Clear();
};

// Registers the built-in native modules in a new environment: "pb", "sqlite", "CJson".
class CustomLuaExtension {
public:
    static void RegisterAll(lua::LuaEnv& luaEnv);
};

}  // namespace keel
