/*
 * Builds Lua states ready for pb test chunks and turns what a chunk raises into a string a test
 * can judge. NewPbState registers the pb modules and then runs the prelude, which requires them,
 * through RunChunk. Run reports an error as a test failure, while RunError reports the lack of
 * one. RunChunk and RunError both bring the Lua stack back to its old height, so a state can take
 * chunk after chunk, and globals set by one are there for the next.
 */
#include "LuaPbTest.h"

namespace keel::test {

namespace {

// What chunks may call is global here, since a local ends with the prelude. eq is strict: 1 and
// 1.0 differ, NaN equals NaN, and fields are compared with rawget so that a value seen through a
// metatable does not count. varint relies on Lua's >> filling with zeros, so a negative number
// ends after ten bytes. As an example, bytesf(1, "M") gives 0A 01 4D: tag 1 << 3 | 2, length 1,
// then the letter.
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

-- Default tables are their own __index: shown and compared as "<self>".
function show(v, seen)
  if type(v) == "string" then return string.format("%q", v) end
  if math.type(v) == "float" then return string.format("%.17g(float)", v) end
  if type(v) ~= "table" then return tostring(v) end
  seen = seen or {}
  if seen[v] then return "<self>" end
  seen[v] = true
  local parts = {}
  for _, k in ipairs(keys(v)) do parts[#parts + 1] = "[" .. show(k) .. "]=" .. show(v[k], seen) end
  seen[v] = nil
  return "{" .. table.concat(parts, ", ") .. "}"
end

local function same(a, b)
  if type(a) ~= type(b) then return false end
  if type(a) == "number" then
    if a ~= a and b ~= b then return true end
    return math.type(a) == math.type(b) and a == b
  end
  if type(a) ~= "table" then return a == b end
  for k, v in pairs(a) do
    if not (k == "__index" and v == a and rawget(b, k) == b) and not same(v, rawget(b, k)) then return false end
  end
  for k in pairs(b) do if rawget(a, k) == nil then return false end end
  return true
end

function eq(got, want, what)
  if not same(got, want) then
    error((what and what .. ": " or "") .. "\n  want " .. show(want) .. "\n   got " .. show(got), 2)
  end
end

-- f(...) must raise an error whose message is `text` (or contains it, for a pattern-free
-- substring given as {text}).
function fails(text, f, ...)
  local ok, err = pcall(f, ...)
  if ok then error("no error, expected '" .. tostring(type(text) == "table" and text[1] or text) .. "'", 2) end
  err = tostring(err)
  if type(text) == "table" then
    if not err:find(text[1], 1, true) then error("error '" .. err .. "' lacks '" .. text[1] .. "'", 2) end
  elseif err ~= text then
    error("error\n  want '" .. text .. "'\n   got '" .. err .. "'", 2)
  end
end

function hex(s) return pb.tohex(s) end
function roundtrip(t, v) return pb.decode(t, pb.encode(t, v)) end

-- Descriptor sets by hand: each builder returns the bytes of one descriptor.proto message.
local function varint(n)
  local s = ""
  while n >= 0x80 or n < 0 do s = s .. string.char(n & 0x7F | 0x80); n = n >> 7 end
  return s .. string.char(n)
end
local function bytesf(number, s) return varint(number << 3 | 2) .. varint(#s) .. s end
local function intf(number, v) return varint(number << 3) .. varint(v) end
local function each(list, number, build)
  local out = ""
  for _, v in ipairs(list or {}) do out = out .. bytesf(number, build(v)) end
  return out
end
D = {}
function D.field(f)
  local s = ""
  if f.name then s = s .. bytesf(1, f.name) end
  if f.extendee then s = s .. bytesf(2, f.extendee) end
  if f.number then s = s .. intf(3, f.number) end
  s = s .. intf(4, f.label or 1)
  if f.type then s = s .. intf(5, f.type) end
  if f.type_name then s = s .. bytesf(6, f.type_name) end
  if f.default then s = s .. bytesf(7, f.default) end
  if f.packed ~= nil then s = s .. bytesf(8, intf(2, f.packed and 1 or 0)) end
  if f.oneof then s = s .. intf(9, f.oneof) end
  return s
end
function D.enum(e)
  local s = e.name and bytesf(1, e.name) or ""
  for _, v in ipairs(e.values or {}) do s = s .. bytesf(2, (v[1] and bytesf(1, v[1]) or "") .. intf(2, v[2])) end
  return s
end
function D.message(m)
  local s = m.name and bytesf(1, m.name) or ""
  s = s .. each(m.fields, 2, D.field) .. each(m.nested, 3, D.message) .. each(m.enums, 4, D.enum)
  if m.map then s = s .. bytesf(7, intf(7, 1)) end
  for _, o in ipairs(m.oneofs or {}) do s = s .. bytesf(8, bytesf(1, o)) end
  return s
end
function D.file(f)
  local s = f.name and bytesf(1, f.name) or ""
  if f.package then s = s .. bytesf(2, f.package) end
  s = s .. each(f.messages, 4, D.message) .. each(f.enums, 5, D.enum) .. each(f.extensions, 7, D.field)
  if f.syntax then s = s .. bytesf(12, f.syntax) end
  return s
end
function D.set(...)
  local s = ""
  for _, f in ipairs {...} do s = s .. bytesf(1, D.file(f)) end
  return s
end
)lua";

// Works as the message handler of lua_pcall, which calls it before the stack unwinds, so the calls
// that led to the error can still be listed. Level 1 leaves the handler itself out.
int Traceback(lua_State* L) {
    luaL_traceback(L, L, lua_tostring(L, 1), 1);
    return 1;
}

}  // namespace

std::string RunChunk(lua_State* L, const std::string& code) {
    const int top = lua_gettop(L);
    // The handler goes below the chunk, so its index top + 1 holds while the chunk is loaded and
    // run.
    lua_pushcfunction(L, Traceback);
    std::string err;
    // A chunk that does not compile is not called; both failures leave the message on top of the
    // stack. The "=" makes Lua use the name as it is, so messages start with "chunk:" and the
    // line.
    if (luaL_loadbuffer(L, code.data(), code.size(), "=chunk") != LUA_OK ||
        lua_pcall(L, 0, 0, top + 1) != LUA_OK) {
        const char* m = lua_tostring(L, -1);
        err = m ? m : "(error object is not a string)";
        // An empty string means success to the callers, so an error must not come out as one.
        if (err.empty()) err = "(empty error)";
    }
    // err already holds a copy, because the text m points to belongs to Lua and may go once it is
    // popped.
    lua_settop(L, top);
    return err;
}

lua_State* NewPbState() {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    // Must come before the prelude, whose first lines require these modules.
    keel_pb_preload(L);
    lua_pushstring(L, KEEL_PB_PROTOS);
    lua_setglobal(L, "PROTOS");
    const std::string err = RunChunk(L, kPrelude);
    // An EXPECT, since an ASSERT returns without a value and cannot stand in a function that
    // returns the state.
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
    // No message handler here (the last 0), so the caller gets the message without a traceback.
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
