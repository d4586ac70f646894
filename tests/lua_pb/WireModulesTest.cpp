// The low-level modules: pb.buffer formats, pb.slice views and formats, pb.conv, pb.io and the
// hex and range helpers, with lua-protobuf's formats, results and error texts.
#include "LuaPbTest.h"

namespace keel::test {
namespace {

using PbWire = LuaPbTest;

// Each case is a format, a value and the expected bytes, packed once by the free function and once
// on a new buffer. Varints carry seven bits a byte, low bits first: 300 leaves 0x2C plus the
// continue bit, AC, then 02. A negative "i" is widened to 64 bits, hence ten bytes, while "j" cuts
// 4294967295 to 32 bits, sees -1 and zigzags it to 1. Brackets write a length before their
// content: "((v)v)v" gives 01 01, wraps that and 02 as 03 01 01 02, then adds 03. "#" does the
// same afterwards, putting the length at an offset noted earlier.
TEST_F(PbWire, BufferPackFormats) {
    Run(R"lua(
        local max10 = "FF FF FF FF FF FF FF FF FF 01"
        local cases = {
          {"v", 1, "01"}, {"v", 300, "AC 02"}, {"v", -1, max10}, {"v", "#0x10", "10"}, {"v", "---1", max10},
          {"d", 1, "01 00 00 00"}, {"q", 1, "01 00 00 00 00 00 00 00"},
          {"q", "#9223372036854775807", "FF FF FF FF FF FF FF 7F"},
          {"s", "foo", "03 66 6F 6F"}, {"c", "foo", "66 6F 6F"}, {"s", buffer.new("xy"), "02 78 79"},
          {"t", "ab", "02 61 62"}, {"b", true, "01"}, {"b", false, "00"}, {"b", 0, "01"},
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
        eq(hex(buffer.pack("((v)v)v", 1, 2, 3)), "03 01 01 02 03")

        pb.load(pbio.read(PROTOS .. "/net.pb"))
        local b = buffer.new()
        local len = #b
        eq(pb.encode("net.Push", {kind = 1}, b), b)
        b:pack("#", len)
        eq(b:tohex(), "02 08 01")
        fails("encode bytes failed", b.pack, buffer.new(), "#", 10)
        fails("encode bytes failed", b.pack, buffer.new("ab"), "#", -1)

        local function bad(n, msg) return "bad argument #" .. n .. " to 'pb.buffer.pack' (" .. msg .. ")" end
        local errors = {
          {{"v", "foo"}, "integer format error: 'foo'"},
          {{"v", {}}, bad(2, "number/string expected, got table")},
          {{"v", 1e308}, bad(2, "number/string expected, got number")},
          {{"i", "x"}, bad(2, "number/'#number' expected for type 'int32', got string")},
          {{"f", true}, bad(2, "number/'#number' expected for type 'float', got boolean")},
          {{"s", 12}, bad(2, "string/buffer/slice expected, got number")},
          {{"t", 12}, bad(2, "string expected for type 'string', got number")},
          {{"S", "x"}, bad(2, "unknown type message")},
          {{"z", 1}, bad(1, "invalid formater: 'z'")},
          {{"v v", 1, 2}, bad(1, "invalid formater: ' '")},
          {{"(v", 1}, bad(2, "unmatch '(' in format")},
          {{"v)", 1}, bad(1, "unexpected ')' in format")},
          {{("("):rep(101)}, bad(1, "format level overflow")},
        }
        for _, c in ipairs(errors) do fails(c[2], buffer.pack, table.unpack(c[1])) end
        eq(#buffer.pack(("("):rep(100) .. (")"):rep(100)), 100, "100 levels")
    )lua");
}

// Ranges are 1-based, include both ends and count from the end when negative, so tohex(-2) on
// "foobar" gives the bytes of "ar", and a start past the end, as in (5, 2), gives an empty string.
// Packing the buffer into itself must use the content from before the call: "ab" gains the prefix
// 2 and a second "ab", five bytes, which the 5000 packed next bring to 5005. With reset(b, "x")
// the order is the other way round: b is already empty when it is read as an argument, so only "x"
// remains.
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
        eq(buffer.new("41 42"):fromhex(), "AB")
        assert(tostring(b):find("pb.Buffer: ", 1, true))
        eq(b:reset("a", buffer.new("b")):result(), "ab")
        b:pack("s", b)
        eq(b:result(), "ab\2ab", "packing the buffer into itself")
        b:pack("c", ("z"):rep(5000))
        eq(#b, 5005)
        eq(b:reset(b, "x"):result(), "x", "a reset empties the buffer before it appends")
        b:reset()
        eq(#b, 0)
        b:pack("v", 1)
        b:delete()
        eq(#b, 0)
        fails("bad argument #1 to 'pb.buffer.new' (string/buffer/slice expected, got table)", buffer.new, {})
    )lua");
}

// level(n) answers the position, the first and the last byte of a view, all counted in the whole
// data. Plain enter() reads a length prefix and moves the outer view past the value at once: with
// the prefix 3 in four bytes, level 1 goes to position 5 while the new view covers 2 to 4. So
// leave() has nothing left to skip and #s is 0. Entering by range leaves the outer position alone,
// which is why "a" can still be read afterwards. In "\9ab" the prefix promises nine bytes but two
// follow, so enter raises.
TEST_F(PbWire, SliceViews) {
    Run(R"lua(
        -- a slice starts one level down, over a view of the whole data (level 0)
        local s = slice.new "\3\1\2\3"
        eq(#s, 4)
        eq({getmetatable(s).__len(s)}, {4, 1}, "bytes left and the position")
        eq(s:level(), 1)
        eq({s:level(0)}, {1, 1, 4})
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
        fails("bad argument #2 to 'pb.slice.leave' (level (3) exceed max level 1)", s.leave, s, 3)
        -- leaving every level goes back to the whole data
        s = slice.new "abc"
        s:unpack("c", 2)
        s:leave()
        eq(s:unpack("c", 1), "a")

        -- a range is taken out of what is left; results and lengths are what is left
        s = slice.new "abcdef"
        s:enter(2, 4)
        eq(s:result(), "bcd")
        eq(s:unpack("c", 2), "bc")
        eq(s:result(), "d")
        eq(s:result(1), "d")
        eq(s:tohex(), "64")
        s:leave()
        eq(s:unpack("c", 1), "a", "entering a range does not move the outer view")
        eq(slice.new("abcdef", 2, -2):result(), "bcde")
        fails("bad argument #1 to 'pb.slice.enter' (bytes wireformat expected at offset 1)", slice.new("\9ab").enter,
              slice.new("\9ab"))

        local b = buffer.new("\1")
        local v = slice.new(b)
        b:reset("\2")
        eq(v:unpack "v", 1, "a slice of a buffer keeps its own copy")
        v:reset("\7")
        eq(v:unpack "v", 7)
        v:delete()
        eq(#v, 0)
        eq(v:level(), 0, "a slice over nothing has no levels")
        assert(tostring(v):find("pb.Slice: ", 1, true))
        eq(slice("\5"):unpack "v", 5)
        eq(slice.new():unpack "v", nil)
    )lua");
}

// The first check sends 18 values through pack and unpack with one format string, so the order of
// the letters must match the order of the values. "@" returns the position, "*" sets it and "+"
// moves it by an offset; "*", "+" and "c" each take an extra argument, and "c" without one raises.
// After "v@" the position is 2, "*v" with 1 reads byte 1 again and ends at 2, and "+v" with 1
// skips to byte 3. Under int64_as_string only values that don't fit 32 bits turn into "#" strings:
// 4294967295 stays a number. The option is set back at the end.
TEST_F(PbWire, SliceUnpackFormats) {
    Run(R"lua(
        local fmt = "vdqsbfFijuxyIJUXYt"
        local values = {300, 7, 1 << 40, "str", true, 0.5, -2.25, -5, -6, 4294967295, 4294967295, -7,
                        math.mininteger, -8, -1, -1, -9, "t"}
        local bytes = buffer.pack(fmt, table.unpack(values))
        eq({slice.new(bytes):unpack(fmt)}, values)
        eq({slice.unpack(bytes, "vd")}, {300, 7})

        local s = slice.new(pb.fromhex "01 02 03")
        eq({s:unpack "v@"}, {1, 2})
        eq({s:unpack("*v", 1)}, {1})
        eq({s:unpack("+v", 1)}, {3})
        eq({slice.new(pb.fromhex "01 02"):unpack("v*v", 1)}, {1, 1}, "read the same varint twice")
        eq({s:unpack("*@", -1)}, {3})
        eq({s:unpack("+v", -100)}, {1}, "a position before the view is its start")
        -- once the bytes are used up a nil comes; a value cut short raises
        eq({slice.new(pb.fromhex "01"):unpack "vv"}, {1, nil})
        local cases = {
          {"80", "v", "invalid varint value at offset 1"},
          {"01 80", "vv", "invalid varint value at offset 2"},
          {"FF FF FF FF FF FF FF FF FF FF 01", "v", "invalid varint value at offset 1"},
          {"05 61 62", "s", "invalid bytes value at offset 1"},
          {"01 02", "d", "invalid fixed32 value at offset 1"},
          {"01", "F", "invalid fixed64 value at offset 1"},
          {"01", "q", "invalid fixed64 value at offset 1"},
          {"05 61", "t", "unfinished bytes (len 5 at offset 2)"},
          {"01", "g", "unknown type group (10)"},
        }
        for _, c in ipairs(cases) do
          local v = slice.new(pb.fromhex(c[1]))
          fails(c[3], v.unpack, v, c[2])
        end
        fails("invalid sub string at offset 1", s.unpack, slice.new("ab"), "c", 3)
        fails("bad argument #1 to 'pb.slice.unpack' (format argument exceed)", s.unpack, slice.new("ab"), "c")
        fails("bad argument #1 to 'pb.slice.unpack' (invalid formater: '!')", s.unpack, slice.new("a"), "!")

        -- 64-bit values follow the int64 option
        pb.option "int64_as_string"
        eq({slice.new(buffer.pack("qvdv", 1 << 40, -1, 4294967295, 5)):unpack "qvdv"},
           {"#1099511627776", "#18446744073709551615", 4294967295, 5})
        pb.option "int64_as_number"
    )lua");
}

// The conversions work on bit patterns without a buffer. Zigzag maps -1 to 1 and 1 to 2, so small
// negative numbers stay small, and decoding 3 gives -2. Signs in a string are applied one after
// another: "---1" is -1 and encodes to 1, "-+-+1" is 1 and encodes to 2. decode_uint32 keeps the
// low 32 bits, which leaves 5 of (1 << 32) | 5. As strings, encode_int32 shows -1 as its unsigned
// 64-bit pattern, but decode_sint64 keeps the minus sign. The option goes back to numbers before
// the error checks.
TEST_F(PbWire, Conv) {
    Run(R"lua(
        local cases = {
          {"encode_int32", -1, -1}, {"encode_int32", 4294967295, -1}, {"encode_int32", "#-3", -3},
          {"encode_int32", "", 0}, {"decode_int32", 4294967295, -1}, {"decode_int32", -1, -1},
          {"encode_uint32", -1, 4294967295}, {"decode_uint32", (1 << 32) | 5, 5},
          {"encode_sint32", -1, 1}, {"encode_sint32", 1, 2}, {"encode_sint32", "---1", 1},
          {"encode_sint32", "-+-+1", 2}, {"decode_sint32", 3, -2},
          {"encode_sint64", math.mininteger, -1}, {"decode_sint64", -1, math.mininteger},
          {"encode_float", 0.125, 0x3E000000}, {"decode_float", 0x3E000000, 0.125},
          {"encode_double", 1.0, 0x3FF0000000000000}, {"decode_double", 0x3FF0000000000000, 1.0},
        }
        for _, c in ipairs(cases) do eq(conv[c[1]](c[2]), c[3], c[1] .. " " .. show(c[2])) end
        -- results outside 32 bits follow the int64 option
        pb.option "int64_as_string"
        local strings = {
          {"encode_int32", -1, "#18446744073709551615"}, {"decode_sint64", -1, "#-9223372036854775808"},
          {"encode_double", 1.0, "#4607182418800017408"}, {"encode_uint32", -1, 4294967295},
          {"decode_sint32", 3, -2},
        }
        for _, c in ipairs(strings) do eq(conv[c[1]](c[2]), c[3], c[1]) end
        pb.option "int64_as_hexstring"
        eq(conv.encode_double(1.0), "#0x3FF0000000000000")
        pb.option "int64_as_number"
        fails("integer format error: 'x'", conv.encode_int32, "x")
        fails("bad argument #1 to 'pb.conv.encode_int32' (number/string expected, got table)", conv.encode_int32, {})
    )lua");
}

// The dumped data holds a zero byte, so reading it back proves that neither direction stops there,
// and that dump joins its string and buffer arguments. File failures come back as nil plus details
// instead of raising. In "0x41-42" the digits left after skipping are 0, 4, 1, 4, 2: they pair up
// as 04 and 14, written "\4\20" in decimal, and the last 2 is dropped. The range given to fromhex
// counts characters of the hex text, not decoded bytes, so 3 starts at "02".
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
        -- fromhex skips what is not a hex digit and drops an odd last digit
        local cases = {
          {"01 23 456789ABCDEF", "\1\35\69\103\137\171\205\239"}, {"ab\ncd", "\171\205"}, {"abc", "\171"},
          {"zz", ""}, {"0x41-42", "\4\20"}, {"", ""},
        }
        for _, c in ipairs(cases) do eq(pb.fromhex(c[1]), c[2], c[1]) end
        eq(pb.fromhex("0102", 3), "\2")
        eq(pb.fromhex(buffer.new("41")), "A")
    )lua");
}

}  // namespace
}  // namespace keel::test
