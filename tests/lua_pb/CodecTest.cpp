// Encoding and decoding: every scalar type and label, wire bytes computed by hand, maps,
// oneofs, packed and unpacked fields, groups, extensions, replacing and appending, and the
// values lua-protobuf accepts or refuses, with its error texts.
#include "LuaPbTest.h"

namespace keel::test {
namespace {

// Checks the Lua protobuf codec by running Lua chunks that encode tables, decode bytes and compare
// both with expected values. Each test gets the schemas loaded by SetUp, then mostly walks a table
// of cases, where roundtrip covers encoding and decoding together and literal hex pins each
// direction separately. The hex cases matter because a mistake made alike in both directions would
// pass a round trip. Options and target tables or buffers carry state from one call to the next,
// so the order inside a chunk counts.
class PbCodec : public LuaPbTest {
protected:
    void SetUp() override {
        LuaPbTest::SetUp();
        // The type names used below come from these schemas; an unloaded type makes pb.encode fail
        // with "does not exists", as EncodeErrors shows for p2.Nope.
        Run(R"lua(loadpb "all.pb"; loadpb "net.pb")lua");
    }
};

// Each case is field, value and, where the decoded value differs from the one given, the expected
// result. 0.1 as a float needs float01, since storing it in 32 bits rounds it and it does not come
// back as the double 0.1.
TEST_F(PbCodec, Proto2ScalarsRoundTrip) {
    // Integers are cut to the field's width and then read with its sign: 4294967295 in i32 has all
    // 32 bits set and returns as -1, while -1 in u32 returns as 4294967295. Lua integers are
    // signed 64-bit, so the largest u64, 18446744073709551615, also shows as -1. For bool, 0
    // counts as true because Lua treats only nil and false as false.
    Run(R"lua(
        local all = {}
        for i = 0, 255 do all[#all + 1] = string.char(i) end
        local float01 = string.unpack("f", string.pack("f", 0.1))
        local cases = {
          {"d", 0.1}, {"d", -1e300}, {"d", math.huge}, {"f", 0.5}, {"f", 0.1, float01},
          {"i32", 2147483647}, {"i32", -2147483648}, {"i32", 0},
          {"i64", math.maxinteger}, {"i64", math.mininteger},
          {"u32", 4294967295}, {"u64", -1}, {"u64", math.mininteger},
          {"s32", -2147483648}, {"s32", 2147483647}, {"s64", math.mininteger}, {"s64", math.maxinteger},
          {"fx32", 4294967295}, {"fx64", -1}, {"sfx32", -2147483648}, {"sfx64", math.mininteger},
          {"b", true}, {"b", false}, {"s", "h\195\169llo\0world"}, {"s", ""}, {"by", table.concat(all)},
          {"e", "BLUE"}, {"e", 9},
          -- an aliased value decodes as the name declared last
          {"e", "RED", "CRIMSON"},
          -- the spellings scripts use for numbers
          {"i32", "42", 42}, {"i64", "#-5", -5}, {"i64", "#0x7fffffffffffffff", math.maxinteger},
          {"u64", "#18446744073709551615", -1}, {"i32", "---1", -1}, {"i64", "-#0x10", -16}, {"i32", "", 0},
          {"d", "1.5", 1.5}, {"i32", 3.0, 3}, {"u32", -1, 4294967295}, {"i32", 4294967295, -1},
          {"e", 3, "BLUE"}, {"e", "#2", "GREEN"},
          -- bool takes Lua truthiness
          {"b", 1, true}, {"b", 0, true}, {"b", "no", true},
        }
        for _, c in ipairs(cases) do
          local field, value, want = c[1], c[2], c[3]
          if want == nil then want = value end
          local got = roundtrip("p2.Scalars", {[field] = value})
          eq(got, {[field] = want}, field .. " = " .. show(value))
        end
    )lua");
}

// Proto3 does not tell a zero from an absent field: the zero table encodes to no bytes, and
// decoding no bytes rebuilds it. The message field sub is missing from that table because absent
// messages get no default. The shifted values, such as 1 << 40, do not fit in 32 bits and would
// show a 64-bit field being cut.
TEST_F(PbCodec, Proto3ScalarsRoundTripAndZeroValues) {
    Run(R"lua(
        local zero = {d = 0.0, f = 0.0, i32 = 0, i64 = 0, u32 = 0, u64 = 0, s32 = 0, s64 = 0, fx32 = 0,
                      fx64 = 0, sfx32 = 0, sfx64 = 0, b = false, s = "", by = "", e = "CALM"}
        eq(pb.encode("p3.Scalars3", zero), "", "zero values are not written")
        eq(pb.decode("p3.Scalars3", ""), zero, "absent fields decode as zero values")
        local full = {d = -2.5, f = 1.25, i32 = -7, i64 = -(1 << 40), u32 = 7, u64 = 1 << 40, s32 = -9,
                      s64 = -(1 << 50), fx32 = 9, fx64 = 1 << 33, sfx32 = -11, sfx64 = -(1 << 35), b = true,
                      s = "text", by = "\0\1", e = "ANGRY", sub = {x = 3, y = "y"}}
        eq(roundtrip("p3.Scalars3", full), full)
        -- an unknown value of an enum survives as its number
        eq(roundtrip("p3.Scalars3", {e = 42}).e, 42)
    )lua");
}

// A field's key is its number times 8 plus the wire type, so 18 is field 3 as a varint and 80 01
// (128) is field 16. Fields come out in number order whatever the table holds: s, i32 and d are
// written as 1, 3 and 14. A negative i32 is sign-extended to 64 bits and takes ten bytes, while
// zigzag turns s32 -1 into 1 and s64 -2 into 3.
TEST_F(PbCodec, KnownWireBytes) {
    // In {1, 2, 150} packed, 12 is the key, 04 the byte length, and 150 takes two bytes, 96 01.
    // Each case is also decoded and encoded again, so defaults and oneof names added by decoding
    // must not change the bytes. The last check gives i32 the value 1 << 32: it is not zero, so
    // the field is written, but its low 32 bits are, which gives 18 00 where a plain 0 would write
    // nothing.
    Run(R"lua(
        local cases = {
          {"p2.Scalars", {i32 = -1}, "18 FF FF FF FF FF FF FF FF FF 01"},
          {"p2.Scalars", {i32 = 0}, "18 00"},
          {"p2.Required", {id = 0}, "08 00"},
          {"p2.Scalars", {s32 = -1}, "38 01"},
          {"p2.Scalars", {s64 = -2}, "40 03"},
          {"p2.Scalars", {fx32 = 1}, "4D 01 00 00 00"},
          {"p2.Scalars", {d = 1.0}, "09 00 00 00 00 00 00 F0 3F"},
          {"p2.Scalars", {f = 0.125}, "15 00 00 00 3E"},
          {"p2.Scalars", {u64 = 300}, "30 AC 02"},
          {"p2.Scalars", {b = true}, "68 01"},
          {"p2.Scalars", {b = 0}, "68 01"},
          {"p2.Scalars", {s = "hi"}, "72 02 68 69"},
          {"p2.Scalars", {e = "BLUE"}, "80 01 03"},
          {"p2.Scalars", {s = "hi", i32 = 1, d = 1.0}, "09 00 00 00 00 00 00 F0 3F 18 01 72 02 68 69"},
          {"p3.Scalars3", {sub = {}}, "8A 01 00"},
          {"p2.Repeated", {packed = {1, 2, 150}}, "12 04 01 02 96 01"},
          {"p2.Repeated", {unpacked = {1, 2}}, "08 01 08 02"},
          -- an empty packed list: written in proto2, left out in proto3
          {"p2.Repeated", {packed = {}}, "12 00"},
          {"p3.Packs", {p = {}}, ""},
          -- arrays end at their first nil
          {"p2.Repeated", {unpacked = {1, nil, 3}}, "08 01"},
          {"p2.WithGroup", {g = {a = 5}, after = 1}, "0B 10 05 0C 18 01"},
          {"p2.Extendable", {base = 1, ext_name = "x"}, "08 01 A2 06 01 78"},
          -- map entries leave zero keys and values out
          {"p3.Maps", {si = {a = 1}}, "0A 05 0A 01 61 10 01"},
          {"p3.Maps", {si = {a = 0}}, "0A 03 0A 01 61"},
          {"p3.Maps", {si = {[""] = 5}}, "0A 02 10 05"},
          {"p3.Oneofs", {maybe = 0, other = 0}, "28 00"},
          {"net.LoginRequest", {account = "a", token = "", version = 150}, "0A 01 61 18 96 01"},
          {"net.Item", {id = 1, tags = {1, 2}}, "08 01 22 02 01 02"},
        }
        for _, c in ipairs(cases) do
          local bytes = pb.encode(c[1], c[2])
          eq(hex(bytes), c[3], c[1] .. " " .. show(c[2]))
          local back = pb.decode(c[1], pb.fromhex(c[3]))
          eq(pb.encode(c[1], back), bytes, "re-encoding the decoded " .. c[1])
        end
        eq(pb.encode("p2.Color", {}), "", "an enum has no fields to write")
        eq(hex(pb.encode("p3.Scalars3", {i32 = 1 << 32})), "18 00", "a zero value is judged before the cut to 32 bits")
    )lua");
}

// Elements of a list are kept even when they are zero, false, empty strings or empty messages,
// since dropping one would shift those after it. Only a wholly absent list differs by syntax: nil
// in proto2, an empty table in proto3, so scripts can loop over a proto3 list without a nil check.
TEST_F(PbCodec, RepeatedFieldsOfEveryKind) {
    Run(R"lua(
        local r = {unpacked = {1, -1, 300}, packed = {0, -2147483648, 2147483647}, strs = {"a", "", "c"},
                   colors = {"GREEN", "BLUE"}, msgs = {{i32 = 1}, {s = "x"}, {}}, zz = {math.mininteger, -1, 0},
                   ds = {0.5, -0.25}, fx = {0, 4294967295}, bs = {true, false, true}}
        eq(roundtrip("p2.Repeated", r), r)
        eq(pb.decode("p2.Repeated", ""), {}, "proto2 leaves absent arrays out")
        eq(pb.decode("p3.Packs", ""), {p = {}, u = {}, moods = {}}, "proto3 gives empty arrays")
    )lua");
}

// The decoder goes by the wire type in each key, not by how the schema declares the field. Both
// forms may be mixed in one message, and their elements join in the order they arrive.
TEST_F(PbCodec, PackedAndUnpackedAreBothAccepted) {
    // In the third case 10 01 adds 1 to field 2 as a single varint, then 12 02 02 03 brings two
    // packed bytes for the same field, giving {1, 2, 3}. The fixed-width case does the same with
    // keys 45 (field 8, four bytes) and 42 (field 8, packed).
    Run(R"lua(
        local cases = {
          {"p2.Repeated", "10 01 10 02", {packed = {1, 2}}},        -- packed field sent unpacked
          {"p2.Repeated", "0A 02 01 02", {unpacked = {1, 2}}},      -- unpacked field sent packed
          {"p2.Repeated", "10 01 12 02 02 03", {packed = {1, 2, 3}}},
          {"p2.Repeated", "45 01 00 00 00 42 04 02 00 00 00", {fx = {1, 2}}},
          {"p3.Packs", "08 07 0A 01 08", {p = {7, 8}, u = {}, moods = {}}},
          {"p3.Packs", "12 02 05 06", {p = {}, u = {5, 6}, moods = {}}},
          {"p3.Packs", "1A 03 00 01 09", {p = {}, u = {}, moods = {"CALM", "HAPPY", 9}}},
        }
        for _, c in ipairs(cases) do eq(pb.decode(c[1], pb.fromhex(c[2])), c[3], c[2]) end
        eq(hex(pb.encode("p3.Packs", {p = {1, 2}, u = {1, 2}})), "0A 02 01 02 10 01 10 02",
           "proto3 packs scalars unless told not to")
    )lua");
}

// Enum numbers are not cut to 32 bits on encoding: 4294967296 is 1 << 32 and is written as four
// bytes of zero bits followed by 10, which is 16 << 28. A fraction is dropped, so 2.9 is written
// as 2, whereas an int32 field refuses 1.5 in EncodeErrors.
TEST_F(PbCodec, EnumValues) {
    // enum_as_value changes what later decodes return, so the chunk puts enum_as_name back at its
    // end. Number 1 decodes as CRIMSON because RED and CRIMSON share it and the later name wins.
    Run(R"lua(
        -- numbers no value names decode as numbers, in proto2 as in proto3
        eq(pb.decode("p2.Scalars", pb.fromhex("80 01 09")), {e = 9})
        eq(pb.decode("p2.Repeated", pb.fromhex("20 01 20 09 20 03")), {colors = {"CRIMSON", 9, "BLUE"}})
        eq(pb.decode("p2.Scalars", pb.fromhex("80 01 FF FF FF FF FF FF FF FF FF 01")), {e = -1})
        -- numbers are written with all 64 bits
        eq(hex(pb.encode("p2.Scalars", {e = "#4294967296"})), "80 01 80 80 80 80 10")
        eq(hex(pb.encode("p2.Scalars", {e = 2.9})), "80 01 02")
        pb.option "enum_as_value"
        eq(pb.decode("p2.Repeated", pb.fromhex("20 01 20 09")), {colors = {1, 9}})
        pb.option "enum_as_name"
    )lua");
}

// On the wire a map is a repeated message with the key in field 1 and the value in field 2. Zero
// keys and values are left out when written, so the decoder must restore them: 0A 00 is an empty
// entry and becomes [""] = 0. When a key comes twice, the later entry wins.
TEST_F(PbCodec, Maps) {
    // In the entry 18 01 0A 01 61 10 02, the tag 18 is passed over without its value, so 01 is
    // taken for a tag and passed over too; reading then meets key "a" and value 2. Type errors
    // inside an entry name the field 'key' or 'value', not the map.
    Run(R"lua(
        local m = {si = {a = 1, b = -2, [""] = 0}, is = {[1] = "one", [-5] = ""}, sm = {k = {x = 1, y = "s"}},
                   lb = {[math.mininteger] = true, [0] = false}, se = {h = "HAPPY", n = 7},
                   uz = {[-1] = math.mininteger}}
        eq(roundtrip("p3.Maps", m), m)
        -- entries missing their key or value take the zero value; only fields 1 and 2 are read,
        -- what follows another tag is read as the next tag
        local cases = {
          {"0A 00", {[""] = 0}},
          {"0A 03 0A 01 61", {a = 0}},
          {"0A 02 10 05", {[""] = 5}},
          {"0A 07 18 01 0A 01 61 10 02", {a = 2}},
          {"0A 05 0A 01 61 10 01 0A 05 0A 01 61 10 03", {a = 3}},
        }
        for _, c in ipairs(cases) do eq(pb.decode("p3.Maps", pb.fromhex(c[1])).si, c[2], c[1]) end
        eq(pb.decode("p3.Maps", pb.fromhex("1A 03 0A 01 6B")).sm, {k = {x = 0, y = ""}}, "absent message value")
        eq(pb.decode("p3.Maps", pb.fromhex("2A 03 0A 01 6B")).se, {k = "CALM"}, "absent enum value")
        -- integer keys may be given as strings; string keys must be strings
        eq(roundtrip("p3.Maps", {is = {["7"] = "seven"}}).is, {[7] = "seven"})
        fails("bad argument #2 to 'pb.encode' (string expected for field 'key', got number)",
              pb.encode, "p3.Maps", {si = {[5] = 1}})
    )lua");
}

// Decoding does not clear an earlier member when another arrives, so a table can hold both num and
// text. Code that needs the current member must read choice and not test which fields are set. The
// plain field other still gets its proto3 default, while oneof members stay nil unless they came,
// which keeps a member sent as 0 distinct from one not sent.
TEST_F(PbCodec, OneofsNameTheMemberThatCame) {
    // The last two results of pb.field are the oneof's name and its index in the message: choice
    // is 0 and the one made for maybe is 1.
    Run(R"lua(
        -- the oneof's name holds the member that came last; the other members stay
        eq(pb.decode("p3.Oneofs", pb.fromhex("08 05 12 01 61")), {num = 5, text = "a", choice = "text", other = 0})
        eq(pb.decode("p3.Oneofs", pb.fromhex("12 01 61 08 05")), {num = 5, text = "a", choice = "num", other = 0})
        eq(pb.decode("p3.Oneofs", pb.fromhex("1A 02 08 01")), {sub = {x = 1, y = ""}, choice = "sub", other = 0})
        -- a proto3 optional field is a oneof of its own, named after it
        eq(roundtrip("p3.Oneofs", {maybe = 0}), {maybe = 0, _maybe = "maybe", other = 0})
        -- members are written even when zero, and the oneof's name is not a field
        eq(hex(pb.encode("p3.Oneofs", {num = 0, choice = "num"})), "08 00")
        eq(pb.decode("p3.Oneofs", ""), {other = 0}, "no defaults for oneof members")
        eq({pb.field("p3.Oneofs", "text")}, {"text", 2, "string", nil, "optional", "choice", 0})
        eq({pb.field("p3.Oneofs", "maybe")}, {"maybe", 5, "int32", nil, "optional", "_maybe", 1})
    )lua");
}

// Extensions are set and read by name like ordinary fields, and pb.field finds them by number as
// well.
TEST_F(PbCodec, GroupsExtensionsAndImports) {
    // The skipped data all belongs to field 31, one key for each wire type. Its group, FB 01 to FC
    // 01, holds 08 01, the same bytes that would set value in the outer message, so the whole
    // group must be passed over. The closing 08 02 is read correctly only if every skip ended on
    // the right byte, and it replaces the first value, 1.
    Run(R"lua(
        eq(roundtrip("p2.WithGroup", {g = {a = -3}, after = 9}), {g = {a = -3}, after = 9})
        local ext = {base = 1, ext_name = "x", ext_nums = {4, 5}}
        eq(roundtrip("p2.Extendable", ext), ext)
        eq({pb.field("p2.Extendable", 101)}, {"ext_nums", 101, "int32", nil, "repeated"})
        local u = {stamp = {at = 1 << 40, who = "me"}, n = 3}
        eq(roundtrip("p3.UsesImport", u), u)
        -- unknown fields of every wire type, a group among them, are skipped
        eq(pb.decode("p2.Node", pb.fromhex("08 01 F8 01 05 F9 01 00 00 00 00 00 00 00 00 FA 01 01 41 FD 01 00 00 00 00 FB 01 08 01 FC 01 08 02")),
           {value = 2})
    )lua");
}

// The first child is {value = 1} and the second {child = {}}; the result has no value, so nothing
// is merged between them. The protobuf specification asks parsers to merge here, so peers must not
// split a message across repeated occurrences.
TEST_F(PbCodec, MessagesReplaceAndArraysAppend) {
    // A table passed in keeps its contents: {9} grows to {9, 1, 2} and keep stays. Reusing one
    // table for several decodes therefore piles up list elements unless the caller empties it
    // first. Without defaults, y stays nil for a given {}, while the ignored 5 leads to a new
    // table with y = "".
    Run(R"lua(
        -- a message field that comes twice: the second replaces the first
        eq(pb.decode("p2.Node", pb.fromhex("12 02 08 01 12 02 12 00")), {child = {child = {}}})
        local t = {unpacked = {9}, keep = "me"}
        local r = pb.decode("p2.Repeated", pb.encode("p2.Repeated", {unpacked = {1, 2}}), t)
        assert(r == t, "decodes into the given table")
        eq(t, {unpacked = {9, 1, 2}, keep = "me"})
        -- a given table gets no defaults; a table that is not one is ignored
        eq(pb.decode("p3.Sub", pb.fromhex("08 01"), {}), {x = 1})
        eq(pb.decode("p3.Sub", pb.fromhex("08 01"), 5), {x = 1, y = ""})
    )lua");
}

// Encoding into a buffer appends to it and returns that same buffer. The leading \255 byte shows
// this: the message starts at the second byte, hence result(2).
TEST_F(PbCodec, EncodeIntoBufferAndDecodeFromBufferAndSlice) {
    // Unpacking one byte moves the slice past \255, and decoding then goes on from that position.
    // Without this step the prefix would be read as the start of a key.
    Run(R"lua(
        local b = buffer.new("\255")
        assert(pb.encode("net.Push", {kind = 1, text = "hi", time = 5}, b) == b)
        eq(hex(b:result(2)), hex(pb.encode("net.Push", {kind = 1, text = "hi", time = 5})))
        local s = slice.new(b:result())
        s:unpack("c", 1)
        eq(pb.decode("net.Push", s), {kind = 1, text = "hi", time = 5})
        eq(pb.decode("net.Push", buffer.new(pb.encode("net.Push", {kind = 2}))), {kind = 2, text = "", time = 0})
        eq(pb.decode("net.Push"), {kind = 0, text = "", time = 0}, "no data decodes an empty message")
        -- buffers and slices are strings too
        eq(roundtrip("p2.Scalars", {s = buffer.new("ab"), by = slice.new("cd")}), {s = "ab", by = "cd"})
    )lua");
}

// The texts are compared as the library spells them, "does not exists" included, since scripts may
// match on them. Argument #1 is blamed for a bad type name and #2 for bad data, with the field
// named where there is one.
TEST_F(PbCodec, EncodeErrors) {
    // The table loop contains itself, so encoding needs a depth limit to end with an error. The
    // script case stores the result in r before returning it, because a direct return would be a
    // tail call and Lua would lose the caller's position and the function's name. The final encode
    // must give just 18 01, with no bytes from the failed calls before it.
    Run(R"lua(
        local function bad(msg) return "bad argument #2 to 'pb.encode' (" .. msg .. ")" end
        local cases = {
          {"p2.Scalars", {i32 = "abc"}, bad "number/'#number' expected for field 'i32', got string"},
          {"p2.Scalars", {i32 = 1.5}, bad "number/'#number' expected for field 'i32', got number"},
          {"p2.Scalars", {i64 = "12x"}, bad "number/'#number' expected for field 'i64', got string"},
          {"p2.Scalars", {d = {}}, bad "number/'#number' expected for field 'd', got table"},
          {"p2.Scalars", {s = true}, bad "string expected for field 's', got boolean"},
          {"p2.Scalars", {s = 12}, bad "string expected for field 's', got number"},
          {"p2.Scalars", {e = "PURPLE"}, bad "can not encode unknown enum 'PURPLE' at field 'e'"},
          {"p2.Scalars", {e = true}, bad "number/string expected at enum field 'e', got boolean"},
          {"p2.Repeated", {unpacked = 1}, bad "table expected at field 'unpacked', got number"},
          {"p2.Repeated", {msgs = {1}}, bad "table expected at field 'msgs', got number"},
          {"p3.Maps", {si = {a = "x"}}, bad "number/'#number' expected for field 'value', got string"},
          {"p2.Scalars", 5, bad "table expected, got number"},
          {"p2.Nope", {}, "bad argument #1 to 'pb.encode' (type 'p2.Nope' does not exists)"},
          {5, {}, "bad argument #1 to 'pb.encode' (string/buffer/slice expected, got number)"},
        }
        for _, c in ipairs(cases) do fails(c[3], pb.encode, c[1], c[2]) end
        local loop = {value = 1}
        loop.child = loop
        fails("message too many levels", pb.encode, "p2.Node", loop)
        -- raised from a script, the message starts with where the call is and names the function
        local ok, err = pcall(function() local r = pb.encode("p2.Scalars", {i32 = "x"}); return r end)
        assert(not ok and err:match("^chunk:%d+: bad argument #2 to 'encode' %(number/'#number' expected"), err)
        -- a failed encode leaves nothing behind for the next one
        eq(hex(pb.encode("p2.Scalars", {i32 = 1})), "18 01")
    )lua");
}

}  // namespace
}  // namespace keel::test
