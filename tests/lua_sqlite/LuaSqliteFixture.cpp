/*
 * Makes Lua states in which the sqlite module is ready for require, and runs test chunks in them.
 * NewState records each state in states_, from which the fixture's TearDown closes those still
 * open. RunIn runs a chunk under Traceback and hands back any error as text, so a test compares
 * the answer with an empty string.
 */
#include "LuaSqliteFixture.h"

#include <algorithm>

namespace keel::test {

namespace {

// Helpers every chunk may use:
//   raises(fragment, f, ...)  f(...) must fail with a message containing fragment
//   eq(actual, expected, what)
const char* kHelpers = R"lua(
function raises(fragment, f, ...)
  local ok, err = pcall(f, ...)
  assert(not ok, "expected an error containing '" .. fragment .. "'")
  assert(tostring(err):find(fragment, 1, true), "unexpected error: " .. tostring(err))
end
function eq(actual, expected, what)
  if actual ~= expected then
    error((what or "value") .. ": expected " .. tostring(expected) .. " (" .. type(expected) ..
          "), got " .. tostring(actual) .. " (" .. type(actual) .. ")", 2)
  end
end
)lua";

// Runs as lua_pcall's message handler, before the stack unwinds, so the traceback still shows
// where the error arose. luaL_tolstring gives text for error objects that are not strings.
int Traceback(lua_State* s) {
    const char* msg = lua_tostring(s, 1);
    luaL_traceback(s, s, msg ? msg : luaL_tolstring(s, 1, nullptr), 1);
    return 1;
}

}  // namespace

lua_State* LuaSqlite::NewState() {
    lua_State* s = luaL_newstate();
    luaL_openlibs(s);
    // With this entry, require "sqlite" calls luaopen_lsqlite3 without searching for a file.
    luaL_getsubtable(s, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE);
    lua_pushcfunction(s, luaopen_lsqlite3);
    lua_setfield(s, -2, "sqlite");
    lua_pop(s, 1);
    lua_pushstring(s, tmp.str().c_str());
    lua_setglobal(s, "tmpdir");
    if (luaL_dostring(s, kHelpers) != LUA_OK) ADD_FAILURE() << lua_tostring(s, -1);
    states_.push_back(s);
    return s;
}

// Erasing s first keeps TearDown from closing it a second time.
void LuaSqlite::CloseState(lua_State* s) {
    states_.erase(std::remove(states_.begin(), states_.end(), s), states_.end());
    lua_close(s);
    if (s == L) L = nullptr;
}

std::string LuaSqlite::RunIn(lua_State* s, const std::string& code) {
    const int base = lua_gettop(s);
    lua_pushcfunction(s, Traceback);
    const std::string chunk = "local sqlite3 = require 'sqlite'\n" + code;
    std::string out;
    if (luaL_loadbuffer(s, chunk.data(), chunk.size(), "=test") != LUA_OK || lua_pcall(s, 0, 0, base + 1) != LUA_OK) {
        const char* msg = lua_tostring(s, -1);
        out = msg ? msg : "(error object is not a string)";
        // An empty answer means success, so an error with an empty message must be given some
        // text.
        if (out.empty()) out = "(empty error)";
    }
    lua_settop(s, base);
    return out;
}

}  // namespace keel::test
