// The low-level modules: pb.buffer formats, pb.slice views and formats, pb.conv, pb.io and the
// hex and range helpers of pb.
#include "LuaPbTest.h"

namespace keel::test {
namespace {

using PbWire = LuaPbTest;

TEST_F(PbWire, BufferPackFormats) {
    Run(R"lua(
        local max10 = "FF FF FF FF FF FF FF FF FF 01"
        local cases = {
          {"v", 1, "01"}, {"v", 300, "AC 02"}, {"v", -1, max10}, {"v", "#0x10", "10"},
          {"d", 1, "01 00 00 00"}, {"q", 1, "01 00 00 00 00 00 00 00"},
          {"q", "#9223372036854775807", "FF FF FF FF FF FF FF 7F"},
          {"s", "foo", "03 66 6F 6F"}, {"c", "foo", "66 6F 6F"}, {"s", buffer.new("xy"), "02 78 79"},
          {"b", true, "01"}, {"b", false, "00"},
          {"f", 0.125, "00 00 00 3E"}, {"F", 0.125, "00 00 00 00 00 00 C0 3F"},
          {"i", 4294967295, max10}, {"i", -1, max10}, {"i", 5, "05"},
          {"j", 4294967295, "01"}, {"j", 1, "02"}, {"u", -1, "FF FF FF FF 0F"},
          {"x", -1, "FF FF FF FF"}, {"y", -2, "FE FF FF FF"},
          {"I", -1, max10}, {"J", -1, "01"}, {"J", math.mininteger, max10},
          {"U", 1 << 63, "80 80 80 80 80 80 80 80 80 01"},
          {"X", -1, "FF FF FF FF FF FF FF FF"}, {"Y", -2, "FE FF FF FF FF FF FF FF"},
        }
        for _, c in ipairs(cases) do
          eq(hex(buffer.pack(c[1], c[2])), c[3], c[1] .. " " .. show(c[2]))
          eq(buffer.new():pack(c[1], c[2]):tohex(), c[3], "b:pack " .. c[1])
        end
        eq(hex(buffer.pack("(vvv)", 1, 2, 3)), "03 01 02 03")
        eq(hex(buffer.pack("((v)v) v", 1, 2, 3)), "03 01 01 02 03")

        pb.load(pbio.read(PROTOS .. "/net.pb"))
        local b = buffer.new()
        local len = #b
        eq(pb.encode("net.Push", {kind = 1}, b), b)
        b:pack("#", len)
        eq(b:tohex(), "02 08 01")
        fails("encode bytes fail", function() buffer.new():pack("#", 10) end)
        fails("integer format error: 'foo'", buffer.pack, "v", "foo")
        fails("integer format error", buffer.pack, "v", 1e308)
        fails("invalid formater: 'z'", buffer.pack, "z", 1)
        fails("unbalanced", buffer.pack, "(v", 1)
        fails("unbalanced", buffer.pack, "v)", 1)
    )lua");
}

TEST_F(PbWire, BufferObject) {
    Run(R"lua(
        local b = buffer.new("foo", "bar")
        eq(#b, 6)
        eq(b:result(), "foobar")
        eq(b:tohex(2, 3), "6F 6F")
        eq(b:tohex(-2), "61 72")
        eq(b:result(-3), "bar")
        eq(b:result(5, 2), "")
        eq(buffer("x"):result(), "x")
        eq(buffer.tohex("\1\2"), "01 02")
        assert(tostring(b):find("pb.Buffer", 1, true))
        eq(b:reset("a", buffer.new("b")):result(), "ab")
        b:pack("s", b)
        eq(b:result(), "ab\2ab", "packing the buffer into itself")
        b:pack("c", ("z"):rep(5000))
        eq(#b, 5005)
        b:reset()
        eq(#b, 0)
        b:pack("v", 1)
        b:delete()
        eq(#b, 0)
    )lua");
}

TEST_F(PbWire, SliceViews) {
    Run(R"lua(
        local s = slice.new "\3\1\2\3"
        eq(#s, 4)
        eq(s:level(), 1)
        eq({s:level(1)}, {1, 1, 4})
        eq(s:level(2), nil)
        assert(s:enter() == s)
        eq(#s, 3)
        eq(s:level(), 2)
        eq({s:level(1)}, {5, 1, 4}, "the outer view continues after the value")
        eq({s:level(-1)}, {2, 2, 4})
        eq({s:unpack "vvv"}, {1, 2, 3})
        eq(s:unpack "v", nil)
        eq({s:leave()}, {s, 1})
        eq(#s, 0)

        s = slice.new "abcdef"
        s:enter(2, 4)
        eq(s:result(), "bcd")
        eq(s:unpack("c", 2), "bc")
        eq(s:result(), "d")
        eq(s:result(1), "bcd")
        s:leave()
        eq(s:unpack("c", 1), "a", "entering a range does not move the outer view")
        eq(slice.new("abcdef", 2, -2):result(), "bcde")
        fails("bytes wire type expected", function() slice.new("\9ab"):enter() end)

        local b = buffer.new("\1")
        local v = slice.new(b)
        b:reset("\2")
        eq(v:unpack "v", 1, "a slice of a buffer keeps its own copy")
        v:reset("\7")
        eq(v:unpack "v", 7)
        v:delete()
        eq(#v, 0)
        assert(tostring(v):find("pb.Slice", 1, true))
        eq(slice("\5"):unpack "v", 5)
    )lua");
}

TEST_F(PbWire, SliceUnpackFormats) {
    Run(R"lua(
        local fmt = "v d q s b f F i j u x y I J U X Y"
        local values = {300, 7, 1 << 40, "str", true, 0.5, -2.25, -5, -6, 4294967295, 4294967295, -7,
                        math.mininteger, -8, -1, -1, -9}
        local bytes = buffer.pack(fmt, table.unpack(values))
        eq({slice.new(bytes):unpack(fmt)}, values)
        eq({slice.unpack(bytes, "v d")}, {300, 7})

        local s = slice.new(pb.fromhex "01 02 03")
        eq({s:unpack "v@"}, {1, 2})
        eq({s:unpack("*v", 1)}, {1})
        eq({s:unpack("+v", 1)}, {3})
        eq({slice.new(pb.fromhex "01 02"):unpack("v*v", 1)}, {1, 1}, "read the same varint twice")
        eq({s:unpack("*@", -1)}, {3})
        -- values that the bytes do not hold come back as nil, after those that were read
        local cases = {
          {"80", "v"}, {"05 61 62", "s"}, {"01 02", "d"}, {"01", "F"}, {"01 80", "vv", 1},
          {"FF FF FF FF FF FF FF FF FF FF 01", "v"},
        }
        for _, c in ipairs(cases) do
          local got = {slice.new(pb.fromhex(c[1])):unpack(c[2])}
          eq(got, {c[3]}, c[1] .. " as " .. c[2])
        end
        eq({slice.new("ab"):unpack("c", 3)}, {})
        fails("invalid formater: '!'", function() slice.new("a"):unpack("!") end)
    )lua");
}

TEST_F(PbWire, Conv) {
    Run(R"lua(
        local cases = {
          {"encode_int32", -1, -1}, {"encode_int32", 4294967295, -1}, {"encode_int32", "#-3", -3},
          {"decode_int32", 4294967295, -1}, {"decode_int32", -1, -1},
          {"encode_uint32", -1, 4294967295}, {"decode_uint32", (1 << 32) | 5, 5},
          {"encode_sint32", -1, 1}, {"encode_sint32", 1, 2}, {"decode_sint32", 3, -2},
          {"encode_sint64", math.mininteger, -1}, {"decode_sint64", -1, math.mininteger},
          {"encode_float", 0.125, 0x3E000000}, {"decode_float", 0x3E000000, 0.125},
          {"encode_double", 1.0, 0x3FF0000000000000}, {"decode_double", 0x3FF0000000000000, 1.0},
        }
        for _, c in ipairs(cases) do eq(conv[c[1]](c[2]), c[3], c[1] .. " " .. show(c[2])) end
        fails("integer format error", conv.encode_int32, "x")
    )lua");
}

TEST_F(PbWire, IoAndHexHelpers) {
    Run(R"lua(
        local path = os.tmpname()
        eq(pbio.dump(path, "ab", buffer.new("\0c")), true)
        eq(pbio.read(path), "ab\0c")
        os.remove(path)
        local none, msg = pbio.read(path)
        eq(none, nil)
        assert(msg:find(path, 1, true), msg)
        eq(pbio.dump("/nonexistent-dir/file", "a"), nil)
        eq(select("#", pb.loadfile "/nonexistent-dir/file.pb"), 3, "nil, message, errno")

        eq(pb.tohex "\1\171", "01 AB")
        eq(pb.tohex("abc", 2), "62 63")
        eq(pb.tohex "", "")
        eq(pb.result("abcdef", 2, -2), "bcde")
        eq(pb.result(buffer.new("xyz"), -1), "z")
        eq(pb.result(slice.new("xyz", 2)), "yz")
        eq(pb.fromhex "01 23 456789ABCDEF", "\1\35\69\103\137\171\205\239")
        eq(pb.fromhex "ab\ncd", "\171\205")
        fails("odd number of hex digits", pb.fromhex, "abc")
        fails("invalid hex character", pb.fromhex, "zz")
    )lua");
}

}  // namespace
}  // namespace keel::test
