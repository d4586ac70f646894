// Input from the network and from bad protocol files: malformed messages raise Lua errors with
// the offset, random and mutated bytes never crash, broken descriptor sets fail to load.
#include "LuaPbTest.h"

namespace keel::test {
namespace {

class PbMalformed : public LuaPbTest {
protected:
    void SetUp() override {
        LuaPbTest::SetUp();
        Run(R"lua(loadpb "all.pb"; loadpb "net.pb")lua");
    }
};

TEST_F(PbMalformed, MalformedMessagesRaiseErrors) {
    Run(R"lua(
        local cases = {
          {"p2.Scalars", "80", "invalid varint value at offset 1"},
          {"p2.Scalars", "18", "invalid varint value at offset 2"},
          {"p2.Scalars", "18 FF FF FF FF FF FF FF FF FF FF 01", "invalid varint value at offset 2"},
          {"p2.Scalars", "72", "invalid bytes length at offset 2"},
          {"p2.Scalars", "72 05 61 62", "un-finished bytes (len 5 at offset 3)"},
          {"p2.Scalars", "72 FF FF FF FF FF FF FF FF 7F", "un-finished bytes"},
          {"p2.Scalars", "72 FF FF FF FF FF FF FF FF FF 01", "un-finished bytes"},
          {"p2.Scalars", "1A 01 00", "type mismatch for field 'i32' at offset 1, varint expected for type int32, got bytes"},
          {"p2.Scalars", "12 00", "type mismatch for field 'f' at offset 1, 32bit expected for type float, got bytes"},
          {"p2.Scalars", "09 00 00", "invalid fixed64 value at offset 2"},
          {"p2.Scalars", "15 00", "invalid fixed32 value at offset 2"},
          {"p2.Scalars", "FF 01", "invalid wire type 7 at offset 1"},
          {"p2.Scalars", "FE 01 00", "invalid wire type 6 at offset 1"},
          {"p2.Scalars", "00", "invalid tag at offset 1"},
          {"p2.Scalars", "0C", "unmatched group end at offset 1"},
          {"p2.Scalars", "FB 01 08 01", "unfinished group at offset 1"},
          {"p2.WithGroup", "0B 10 05", "unfinished group"},
          {"p2.WithGroup", "0B 10 05 14", "unmatched group end at offset 4"},
          {"p2.Repeated", "12 03 01 02", "un-finished bytes"},
          {"p2.Repeated", "12 02 01 80", "invalid varint value at offset 4"},
          {"p2.Repeated", "42 03 01 00 00", "invalid fixed32 value at offset 3"},
          {"p2.Repeated", "2A 01 18", "invalid varint value at offset 4"},
          {"p3.Maps", "0A 03 0A 05 61", "un-finished bytes"},
          {"p3.Maps", "08 01", "type mismatch for field 'si'"},
          {"p3.Maps", "0A 02 08 01", "type mismatch for field 'key'"},
          {"net.LoginReply", "12 04 08 01 12", "un-finished bytes"},
        }
        for _, c in ipairs(cases) do fails(c[3], pb.decode, c[1], pb.fromhex(c[2])) end
        fails("string/buffer/slice expected", pb.decode, "p2.Scalars", 123)
    )lua");
}

TEST_F(PbMalformed, NestingIsBounded) {
    Run(R"lua(
        local function varint(n)
          local s = ""
          while n >= 0x80 do s = s .. string.char(n % 0x80 + 0x80); n = n // 0x80 end
          return s .. string.char(n)
        end
        local function nodes(depth)
          local b = "\8\1"
          for _ = 1, depth do b = "\18" .. varint(#b) .. b end
          return b
        end
        local t = pb.decode("p2.Node", nodes(90))
        local depth = 0
        while t.child do t = t.child; depth = depth + 1 end
        eq(depth, 90)
        fails("message nesting too deep", pb.decode, "p2.Node", nodes(150))
        fails("message nesting too deep", pb.decode, "p2.Node", nodes(3000))
        -- unknown groups inside unknown groups
        fails("message nesting too deep", pb.decode, "p2.Node", ("\251\1"):rep(1000))
    )lua");
}

TEST_F(PbMalformed, RandomAndMutatedBytesNeverCrash) {
#ifdef KEEL_TSAN
    GTEST_SKIP() << "the race detector's stack depot overflows on this fuzz's deep error unwinding";
#endif

    Run(R"lua(
        math.randomseed(20240611)
        local reply = {
          code = "SERVER_FULL", profile = {uid = 1 << 40, nickname = "n", level = 3, exp = 5, rank_delta = -2},
          items = {}, attrs = {hp = 1, mp = 2}, titles = {[1] = "a", [2] = "b"}, unlocked_stages = {1, 2, 3},
          server_time = 123456789, session = "sess", session_seed = 77,
        }
        for i = 1, 5 do reply.items[i] = {id = i, count = -i, name = "item" .. i, tags = {i, i + 1}} end
        local seeds = {
          {"net.LoginReply", pb.encode("net.LoginReply", reply)},
          {"p2.Repeated", pb.encode("p2.Repeated", {packed = {1, 2}, strs = {"a"}, msgs = {{s = "x", e = "RED"}}, bs = {true}})},
          {"p3.Maps", pb.encode("p3.Maps", {sm = {k = {x = 1}}, se = {a = "HAPPY"}, uz = {[5] = -5}})},
          {"p2.WithGroup", pb.encode("p2.WithGroup", {g = {a = 1}, after = 2})},
          {"p3.Oneofs", pb.encode("p3.Oneofs", {sub = {x = 1}, maybe = 0})},
        }
        local options = {{"use_default_values", "no_default_values"}, {"decode_default_message", "no_decode_default_message"},
                         {"enum_as_value", "enum_as_name"}, {"int64_as_string", "int64_as_number"},
                         {"use_default_metatable", "auto_default_values"}, {"decode_default_array", "no_decode_default_array"}}
        local function mutate(s)
          local kind = math.random(4)
          if kind == 1 and #s > 0 then
            local b = {s:byte(1, -1)}
            for _ = 1, math.random(4) do b[math.random(#b)] = math.random(0, 255) end
            return string.char(table.unpack(b))
          elseif kind == 2 then
            return s:sub(1, math.random(0, #s))
          elseif kind == 3 and #s > 1 then
            local i = math.random(#s)
            return s:sub(1, i) .. s:sub(math.random(#s)) .. s:sub(i + 1)
          end
          local r = {}
          for i = 1, math.random(0, 48) do r[i] = math.random(0, 255) end
          return string.char(table.unpack(r))
        end
        local ok, bad = 0, 0
        for i = 1, 30000 do
          if i % 500 == 0 then
            local o = options[math.random(#options)]
            pb.option(o[math.random(2)])
          end
          local seed = seeds[math.random(#seeds)]
          local data = mutate(seed[2])
          local target = seeds[math.random(#seeds)][1]
          local good, res = pcall(pb.decode, target, data)
          if good then
            ok = ok + 1
            assert(type(res) == "table")
            pb.encode(target, res)  -- whatever decodes encodes again
          else
            bad = bad + 1
            assert(type(res) == "string" and #res > 0)
          end
        end
        assert(ok > 1000 and bad > 1000, ok .. " decoded, " .. bad .. " rejected")
    )lua");
}

TEST_F(PbMalformed, BadDescriptorSetsFailToLoad) {
    Run(R"lua(
        local net = pbio.read(PROTOS .. "/net.pb")
        local before = 0
        for _ in pb.types() do before = before + 1 end

        local function field(number, withType)
          local f = buffer.pack("vs vv vv", 0x0A, "f", 0x18, number, 0x20, 1)
          if withType then f = f .. buffer.pack("vv", 0x28, 5) end
          local msg = buffer.pack("vs vs", 0x0A, "M", 0x12, f)
          local file = buffer.pack("vs vs", 0x0A, "x.proto", 0x22, msg)
          return buffer.pack("vs", 0x0A, file)
        end
        local cases = {
          {"garbage", 1},
          {"\10\5abc", 1},
          {"\10\3abc", 1},
          {net:sub(1, #net - 10), 1},
          {"\10\2\8", 1},
          {field(0, true), 1},
          {field(1 << 29, true), 1},
          {field(1, false), 1},
          {"\18\1x" .. field(-1, true), 4},
        }
        for _, c in ipairs(cases) do
          eq({pb.load(c[1])}, {false, c[2]}, show(c[1]))
        end
        local n = 0
        for _ in pb.types() do n = n + 1 end
        eq(n, before, "failed loads leave the state as it was")

        eq({pb.load(field(1, true))}, {true, #field(1, true) + 1})
        eq(roundtrip("M", {f = 5}), {f = 5})
        eq({pb.load("")}, {true, 1})
        pb.load(net)
        pb.load(net)
        n = 0
        for _ in pb.types() do n = n + 1 end
        eq(n, before + 1, "loading a file again replaces it")

        -- mutated descriptor sets load or fail, never crash
        math.randomseed(7)
        local all = pbio.read(PROTOS .. "/all.pb")
        local old = pb.state(nil)
        for _ = 1, 1500 do
          local b = {all:byte(1, -1)}
          for _ = 1, math.random(3) do b[math.random(#b)] = math.random(0, 255) end
          pb.state(nil)
          if pb.load(string.char(table.unpack(b))) then
            for name, _, kind in pb.types() do
              if kind ~= "enum" then pcall(pb.decode, name, "\8\1\18\0\26\1a") end
              if kind ~= "enum" then pcall(pb.encode, name, {}) end
            end
          end
        end
        pb.state(old)
    )lua");
}

}  // namespace
}  // namespace keel::test
