/*
 * Stores Lua callbacks by name and lets host code raise them, and registers native modules for
 * Lua's require. The callback map sits in one shared EventState, so AddEvent, CallEvent and Clear
 * work on the same entries. Preload only puts an opener in package.preload; it runs when a script
 * first requires that name.
 */
#include "scripting/LuaEvent.h"

#include <lua.hpp>

#include "lua/pb/lpb.h"
#include "lua/sqlite/lsqlite.h"
#include "platform/Log.h"
#include "platform/Statics.h"

extern "C" {
#include <lua-cjson.h>
}

namespace keel {

namespace {
struct EventState {
    // std::less<> lets CallEvent look up a string_view without building a std::string.
    std::map<std::string, lua::LuaFunction, std::less<>> callbacks;
};

int OpenUtility(lua_State* L) {
    // The binding's own helpers for scripts.
    lua_newtable(L);
    lua_getglobal(L, "keel");
    // The stack is now the new table, then keel, so each function read lands on top and index -3
    // is the new table.
    lua_getfield(L, -1, "Spawn");
    lua_setfield(L, -3, "spawn");
    lua_getfield(L, -1, "Await");
    lua_setfield(L, -3, "await");
    lua_pop(L, 1);
    return 1;
}

void Preload(lua_State* L, const char* name, lua_CFunction opener) {
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "preload");
    lua_pushcfunction(L, opener);
    lua_setfield(L, -2, name);
    lua_pop(L, 2);
}
}  // namespace

std::map<std::string, lua::LuaFunction, std::less<>>& LuaEvent::callbacks() { return Statics::Get<EventState>().callbacks; }

// A second callback under the same name replaces the first.
void LuaEvent::AddEvent(const std::string& eventName, lua::LuaFunction callback) {
    callbacks()[eventName] = std::move(callback);
}

void LuaEvent::CallEvent(std::string_view eventName, const lua::LuaValues& args) {
    auto& map = callbacks();
    auto it = map.find(eventName);
    if (it == map.end() || it->second.empty()) {
        Log::Warning("=LuaEvent=CallEvent=" + std::string(eventName) + "=Not Find=");
        return;
    }
    lua::LuaFunction fn = it->second;  // the callback may replace itself
    fn.Call(args);
}

void LuaEvent::Clear() { callbacks().clear(); }

void CustomLuaExtension::RegisterAll(lua::LuaEnv& luaEnv) {
    lua_State* L = luaEnv.L();
    keel_pb_preload(L);                  // "pb" and its submodules
    Preload(L, "sqlite", luaopen_lsqlite3);
    Preload(L, "CJson", luaopen_cjson);
    Preload(L, "keel.util", OpenUtility);
}

}  // namespace keel
