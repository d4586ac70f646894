#include "LuaPbTest.h"

namespace keel::test {

namespace {

const char* kPrelude = R"lua(
pb = require "pb"
buffer = require "pb.buffer"
slice = require "pb.slice"
conv = require "pb.conv"
pbio = require "pb.io"
unsafe = require "pb.unsafe"

function loadpb(name)
  local ok, pos = pb.loadfile(PROTOS .. "/" .. name)
  assert(ok, "loading " .. name .. " failed at " .. tostring(pos))
end

local function keys(t)
  local ks = {}
  for k in pairs(t) do ks[#ks + 1] = k end
  table.sort(ks, function(a, b)
    if type(a) == type(b) and (type(a) == "number" or type(a) == "string") then return a < b end
    return type(a) < type(b)
  end)
  return ks
end

function show(v)
  if type(v) == "string" then return string.format("%q", v) end
  if math.type(v) == "float" then return string.format("%.17g(float)", v) end
  if type(v) ~= "table" then return tostring(v) end
  local parts = {}
  for _, k in ipairs(keys(v)) do parts[#parts + 1] = "[" .. show(k) .. "]=" .. show(v[k]) end
  return "{" .. table.concat(parts, ", ") .. "}"
end

local function same(a, b)
  if type(a) ~= type(b) then return false end
  if type(a) == "number" then
    if a ~= a and b ~= b then return true end
    return math.type(a) == math.type(b) and a == b
  end
  if type(a) ~= "table" then return a == b end
  for k, v in pairs(a) do if not same(v, b[k]) then return false end end
  for k in pairs(b) do if rawget(a, k) == nil then return false end end
  return true
end

function eq(got, want, what)
  if not same(got, want) then
    error((what and what .. ": " or "") .. "\n  want " .. show(want) .. "\n   got " .. show(got), 2)
  end
end

-- f(...) must raise an error whose message contains `text`.
function fails(text, f, ...)
  local ok, err = pcall(f, ...)
  if ok then error("no error, expected one with '" .. text .. "'", 2) end
  if not tostring(err):find(text, 1, true) then
    error("error '" .. tostring(err) .. "' lacks '" .. text .. "'", 2)
  end
end

function hex(s) return pb.tohex(s) end
function roundtrip(t, v) return pb.decode(t, pb.encode(t, v)) end
)lua";

int Traceback(lua_State* L) {
    luaL_traceback(L, L, lua_tostring(L, 1), 1);
    return 1;
}

}  // namespace

std::string RunChunk(lua_State* L, const std::string& code) {
    const int top = lua_gettop(L);
    lua_pushcfunction(L, Traceback);
    std::string err;
    if (luaL_loadbuffer(L, code.data(), code.size(), "=chunk") != LUA_OK ||
        lua_pcall(L, 0, 0, top + 1) != LUA_OK) {
        const char* m = lua_tostring(L, -1);
        err = m ? m : "(error object is not a string)";
        if (err.empty()) err = "(empty error)";
    }
    lua_settop(L, top);
    return err;
}

lua_State* NewPbState() {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    keel_pb_preload(L);
    lua_pushstring(L, KEEL_PB_PROTOS);
    lua_setglobal(L, "PROTOS");
    const std::string err = RunChunk(L, kPrelude);
    EXPECT_EQ(err, "");
    return L;
}

void LuaPbTest::Run(const std::string& code) {
    const std::string err = RunChunk(L, code);
    if (!err.empty()) ADD_FAILURE() << err;
}

std::string LuaPbTest::RunError(const std::string& code) {
    const int top = lua_gettop(L);
    std::string err;
    if (luaL_loadbuffer(L, code.data(), code.size(), "=chunk") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
        const char* m = lua_tostring(L, -1);
        err = m ? m : "(error object is not a string)";
    } else {
        ADD_FAILURE() << "chunk ran without error";
    }
    lua_settop(L, top);
    return err;
}

}  // namespace keel::test
