// Input from the network and from bad protocol files. Decoding is as lenient as
// lua-protobuf's: a tag that does not read ends the message and an unknown field that does not
// skip is stepped over by its tag, while a known field cut short or of another wire type raises
// the library's error. Random and mutated bytes never crash; broken descriptor sets fail to
// load where the library's reader stops.
#include "LuaPbTest.h"

namespace keel::test {
namespace {

// The cases need types from both sets: p2 and p3 from all.pb, net from net.pb. A state is made for
// each test, so options and cleared types do not reach the next one.
class PbMalformed : public LuaPbTest {
protected:
    void SetUp() override {
        // Must come first: it creates L, which Run uses.
        LuaPbTest::SetUp();
        Run(R"lua(loadpb "all.pb"; loadpb "net.pb")lua");
    }
};

// Field 31 plays the unknown field. FB 01 is 251, that is 31 << 3 | 3, a group start; FC 01 is its
// end, FA 01 a length-delimited field, FE 01 and FF 01 the two wire types that do not exist. When
// such a field cannot be skipped, only its tag is passed and reading goes on with the next byte,
// so the bytes meant as its content are read as fields of the message.
TEST_F(PbMalformed, BadTagsLengthsAndGroupsOfUnknownFieldsDecode) {
    // Take FA 01 05 08 05. The length 5 runs past the two bytes left, so only FA 01 is passed.
    // Then 05 is read as a tag, number 0 with 32 bits, which does not fit either and is passed
    // too, and 08 05 finally gives value = 5. In FB 01 08 04 the group has no end, so 08 04 counts
    // as the message's own field; with FC 01 behind it the same bytes vanish with the group. The
    // bytes of a case serve as its label in a failure.
    Run(R"lua(
        local cases = {
          {"80", {}},                          -- a tag cut short
          {"08 01 80", {value = 1}},
          {"FF 01 08 01", {value = 1}},        -- wire type 7: the tag alone is stepped over
          {"FE 01 08 02", {value = 2}},        -- wire type 6
          {"00 08 03", {}},                    -- field 0: 08 is its value, 03 starts a group
          {"FB 01 08 04", {value = 4}},        -- an unfinished group
          {"FB 01 08 04 FC 01", {}},           -- a finished one is skipped whole
          {"FA 01 05 08 05", {value = 5}},     -- a length past the end
          {"FA 01 FF", {}},                    -- a length cut short
          {"FC 01 08 06", {value = 6}},        -- an end tag without a group
          {"12 02 80 08", {child = {}}},       -- inside a message as well
          {"18 05", {}},
        }
        for _, c in ipairs(cases) do eq(pb.decode("p2.Node", pb.fromhex(c[1])), c[2], c[1]) end
    )lua");
}

// Offsets count from 1 over the whole input, also inside nested messages. In 12 05 08 01 the tag
// is byte 1 and the length byte 2, so the missing content is reported at offset 3. In 0A 02 08 01
// the map entry starts at byte 3, and its key is refused at offset 4, just after its tag. A change
// to how positions are kept shows up here first.
TEST_F(PbMalformed, KnownFieldsCutShortRaiseErrors) {
    // The length FF FF FF FF 7F is 35 one-bits; its low 32 read as a signed int are -1, and the
    // five bytes after the tag put the reader at offset 7. The table cases pass pb.decode straight
    // to pcall, so no script line calls it and the message stands bare. The last check goes
    // through a Lua function, and the position of that call is put in front.
    Run(R"lua(
        local cases = {
          {"p2.Node", "08 96", "invalid varint value at offset 2"},
          {"p2.Node", "08 FF FF FF FF FF FF FF FF FF FF 01", "invalid varint value at offset 2"},
          {"p2.Node", "12 05 08 01", "unfinished bytes (len 5 at offset 3)"},
          {"p2.Node", "12 80", "invalid bytes length: 0 (at offset 2)"},
          {"p2.Node", "12 FF FF FF FF 7F", "invalid bytes length: -1 (at offset 7)"},
          {"p2.Node", "0A", "type mismatch for field 'value' at offset 2, varint expected for type int32, got bytes"},
          {"p2.Node", "0C", "type mismatch for field 'value' at offset 2, varint expected for type int32, got gend"},
          {"p2.Node", "14", "type mismatch for field 'child' at offset 2, bytes expected for type message, got gend"},
          {"p2.Scalars", "12 00", "type mismatch for field 'f' at offset 2, 32bit expected for type float, got bytes"},
          {"p2.Scalars", "09 00 00", "invalid fixed64 value at offset 2"},
          {"p2.Scalars", "15 00", "invalid fixed32 value at offset 2"},
          {"p2.Scalars", "72 05 61 62", "unfinished bytes (len 5 at offset 3)"},
          {"p2.Repeated", "12 03 01 02", "unfinished bytes (len 3 at offset 3)"},
          {"p2.Repeated", "12 02 01 80", "invalid varint value at offset 4"},
          {"p2.Repeated", "42 03 01 00 00", "invalid fixed32 value at offset 3"},
          {"p2.Repeated", "2A 01 18", "invalid varint value at offset 4"},
          {"p2.Repeated", "45 00", "invalid fixed32 value at offset 2"},
          {"p2.Repeated", "40 01", "type mismatch for packed repeated field 'fx' at offset 2, 32bit expected for type fixed32, got varint"},
          {"p3.Maps", "0A 03 0A 05 61", "unfinished bytes (len 5 at offset 5)"},
          {"p3.Maps", "08 01", "type mismatch for repeated field 'si' at offset 2, bytes expected for type message, got varint"},
          {"p3.Maps", "0A 02 08 01", "type mismatch for field 'key' at offset 4, bytes expected for type string, got varint"},
          {"net.LoginReply", "12 04 08 01 12", "unfinished bytes (len 4 at offset 3)"},
        }
        for _, c in ipairs(cases) do fails(c[3], pb.decode, c[1], pb.fromhex(c[2])) end
        fails("bad argument #2 to 'pb.decode' (string/buffer/slice expected, got number)", pb.decode, "p2.Scalars", 123)
        -- raised from a script, the message starts with where the call is
        local ok, err = pcall(function() local r = pb.decode("p2.Node", "\8"); return r end)
        assert(not ok and err:match("^chunk:%d+: invalid varint value at offset 2$"), err)
    )lua");
}

// The limit counts nested messages without the outermost one, so 999 child steps pass and 1000
// fail. Decoding and encoding stop at the same depth but with different messages. Unknown groups
// are no reason for an error: a thousand that are opened and not closed still decode to an empty
// table.
TEST_F(PbMalformed, NestingIsBounded) {
    // nodes builds from the inside out, as a length must be known before it is written: nodes(0)
    // is 08 01 and nodes(1) is 12 02 08 01, where 18 in the Lua string is 0x12, the tag of child.
    // It has a varint of its own because the prelude's is local there; lengths are not negative,
    // so plain division will do. The encoder's output can be compared byte for byte since a table
    // of the chain has a single field, which leaves no order open.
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
        local function chain(depth)
          local t = {value = 1}
          for _ = 1, depth do t = {child = t} end
          return t
        end
        -- 999 nested messages decode and encode, the 1000th is refused
        local t = pb.decode("p2.Node", nodes(999))
        local depth = 0
        while t.child do t = t.child; depth = depth + 1 end
        eq(depth, 999)
        eq(pb.encode("p2.Node", chain(999)), nodes(999))
        fails("message too complex", pb.decode, "p2.Node", nodes(1000))
        fails("message too many levels", pb.encode, "p2.Node", chain(1000))
        -- unknown groups inside unknown groups
        eq(pb.decode("p2.Node", ("\251\1"):rep(1000)), {})
        eq(pb.decode("p2.Node", ("\251\1"):rep(150) .. ("\252\1"):rep(150) .. "\8\7"), {value = 7})
    )lua");
}

// Feeds 30000 inputs to the decoder and asks only for a table or a non-empty error string. The
// type to decode as is drawn apart from the seed message, so sound bytes of another type are tried
// as well. Options change every 500 rounds and add up, as nothing resets them in between.
TEST_F(PbMalformed, RandomAndMutatedBytesNeverCrash) {
#ifdef KEEL_TSAN
    // GTEST_SKIP returns from the test, so the chunk below does not run in such a build.
    GTEST_SKIP() << "the race detector's stack depot overflows on this fuzz's deep error unwinding";
#endif

    // The fixed seed repeats the same inputs from run to run, so a failure can be found again.
    // mutate overwrites up to four bytes, cuts the end off, or copies a tail of the string into
    // its middle; otherwise, and when the string is too short for the kind drawn, it makes up to
    // 48 random bytes. pb.encode of a result stands outside pcall, so an error there fails the
    // test. The closing assert keeps the test from passing when the inputs all decode or all fail.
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
        assert(ok > 0 and bad > 0, ok .. " decoded, " .. bad .. " rejected")
    )lua");
}

// pb.load returns a success flag and the position where reading ended, which is the length plus
// one when the whole set was read. A case with nil as its third value expects that end position
// together with false: the bytes read well, but what they declare cannot be loaded. Clearing M
// after each case keeps the types of one from helping the next, and the final count relies on it.
TEST_F(PbMalformed, BadDescriptorSetsFailToLoadWhereReadingStops) {
    // In "garbage" the letter g is 0x67, or 12 << 3 | 7, so reading stops at offset 2. The case
    // that starts with \18\1x puts three bytes of another field before the set, hence #one + 4. In
    // the second half pb.state(nil) gives every round an empty state, and the first one is put
    // back at the end. Types that survive a mutation may be odd, so errors from encoding or
    // decoding with them are let through; only a crash counts.
    Run(R"lua(
        local net = pbio.read(PROTOS .. "/net.pb")
        local count = function()
          local n = 0
          for _ in pb.types() do n = n + 1 end
          return n
        end
        local before = count()
        local one = D.set{messages = {{name = "M", fields = {{name = "f", number = 1, type = 5}}}}}
        local cases = {
          {"garbage", false, 2},              -- field 12, wire type 7: no value to skip after the tag
          {"\10\5abc", false, 2},             -- a file entry longer than the data
          {"\10\3abc", false, 4},             -- inside the entry: 'a' is field 12, 64 bits, with 2 bytes
          {net:sub(1, #net - 10), false, 2},
          {"\10\2\8", false, 2},
          {"", true, 1},
          {one, true, #one + 1},
          {one .. "\128", true, #one + 1},    -- reading ends at a tag cut short
          {"\18\1x" .. one, true, #one + 4},  -- other fields of the set are skipped
          -- what the loader needs is checked once the whole set is read
          {D.set{messages = {{fields = {{name = "f", number = 1, type = 5}}}}}, false, nil},
          {D.set{messages = {{name = "M", fields = {{number = 1, type = 5}}}}}, false, nil},
          {D.set{messages = {{name = "M", fields = {{name = "f", number = 1, type = 11}}}}}, false, nil},
          {D.set{extensions = {{name = "x", number = 1, type = 5}}}, false, nil},
          {D.set{enums = {{name = "E", values = {{nil, 1}}}}}, false, nil},
          {D.set{package = "", messages = {{name = "M"}}}, false, nil},
        }
        for i, c in ipairs(cases) do
          local ok, pos = pb.load(c[1])
          eq({ok, pos}, {c[2], c[3] or #c[1] + 1}, "case " .. i .. " " .. show(c[1]))
          pb.clear "M"
        end
        eq(count(), before + 0, "failed loads leave the state as it was")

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
