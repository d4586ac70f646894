// Loading descriptor sets as lua-protobuf does: a load adds to what is there and never takes a
// type away, whatever the file is called; a field whose name or number is taken replaces the
// old one in that lookup only; descriptors the library accepts load, with what it makes of them.
#include "LuaPbTest.h"

namespace keel::test {
namespace {

using PbLoading = LuaPbTest;

TEST_F(PbLoading, LoadsAddToTheTypesThereWhateverTheFilesAreCalled) {
    // After the last load, number 1 belongs to w and the name x still leads to the old field.
    // Encoding goes by name: x = 5 gives tag 1 << 3 | 0 = 08, then 05. Decoding goes by number: 0A
    // is 1 << 3 | 2, so one byte 61 becomes w = "a", and 08 05 fails since w wants bytes.
    // pb.fields lists x no more, while pb.field still finds it by name.
    Run(R"lua(
        local function msg(name, fields) return {name = name, fields = fields} end
        local int, str = 5, 9
        -- two descriptor sets of the same name, and two of none, as protoc.lua's "<input>" gives
        for _, fname in ipairs {"<input>", false} do
          pb.clear()
          local a = D.set{name = fname or nil, package = "m", messages = {msg("A", {{name = "x", number = 1, type = int}})}}
          local b = D.set{name = fname or nil, package = "m", messages = {msg("B", {{name = "y", number = 1, type = str}})}}
          assert(pb.load(a))
          assert(pb.load(b))
          assert(pb.type "m.A" and pb.type "m.B", "both types stay")
          assert(pb.load(a))
          eq(roundtrip("m.A", {x = 3}), {x = 3}, "loading a set again changes nothing")
        end

        -- a type declared again gets the new fields beside the old ones
        assert(pb.load(D.set{package = "m", messages = {msg("A", {{name = "z", number = 2, type = int}})}}))
        eq(roundtrip("m.A", {x = 1, z = 2}), {x = 1, z = 2})

        -- a field numbered again: the number finds the new field, the old name the old one
        assert(pb.load(D.set{package = "m", messages = {msg("A", {{name = "w", number = 1, type = str}})}}))
        eq(hex(pb.encode("m.A", {x = 5})), "08 05", "x is still written under its number")
        eq(pb.decode("m.A", pb.fromhex("0A 01 61")), {w = "a"})
        fails("type mismatch for field 'w' at offset 2, bytes expected for type string, got varint",
              pb.decode, "m.A", pb.fromhex("08 05"))
        local byNumber = {}
        for name, number, type in pb.fields "m.A" do byNumber[#byNumber + 1] = {name, number, type} end
        eq(byNumber, {{"w", 1, "string"}, {"z", 2, "int32"}})
        eq({pb.field("m.A", "x")}, {"x", 1, "int32", nil, "optional"})
    )lua");
}

TEST_F(PbLoading, DescriptorsTheLibraryAccepts) {
    // Field number -1 shifted left by three is 0xFFFFFFF8 in 32 bits, written as the varint F8 FF
    // FF FF 0F. Read as unsigned, that tag holds number 536870911, which matches no field, so the
    // value 01 is skipped and the result is empty. Number 0 gives the plain tag 00, and 00 07
    // reads as 7.
    Run(R"lua(
        -- a field without a type loads; it can be neither written nor read
        assert(pb.load(D.set{messages = {{name = "T", fields = {{name = "f", number = 1}, {name = "g", number = 2, type = 5}}}}}))
        eq({pb.field("T", "f")}, {"f", 1, "<unknown>", nil, "optional"})
        eq(hex(pb.encode("T", {g = 1})), "10 01")
        fails("unknown type <unknown>", pb.encode, "T", {f = 1})
        fails("type mismatch for field 'f' at offset 2, <unknown> expected for type <unknown>, got varint",
              pb.decode, "T", pb.fromhex("08 01"))

        -- a default the type cannot take gives none
        assert(pb.load(D.set{messages = {{name = "V", fields = {{name = "n", number = 1, type = 5, default = "abc"},
                                                                {name = "b", number = 2, type = 8, default = "yes"},
                                                                {name = "m", number = 3, type = 5, default = "12abc"}}}}}))
        local want = {m = 12}  -- the longest prefix that is a number, as C reads it
        want.__index = want
        eq(pb.defaults "V", want)
        eq({pb.field("V", "n")}, {"n", 1, "int32", "abc", "optional"})

        -- numbers protoc would refuse: 0 reads, a negative number only writes
        assert(pb.load(D.set{messages = {{name = "Z", fields = {{name = "zero", number = 0, type = 5},
                                                                {name = "neg", number = -1, type = 5}}}}}))
        eq(pb.decode("Z", pb.fromhex("00 07")), {zero = 7})
        eq(hex(pb.encode("Z", {zero = 7, neg = 1})), "F8 FF FF FF 0F 01 00 07")
        eq(pb.decode("Z", pb.fromhex("F8 FF FF FF 0F 01")), {})

        -- types only referred to exist, empty; extending one that no file declares makes it
        assert(pb.load(D.set{package = "x", messages = {{name = "R", fields = {{name = "m", number = 1, type = 11, type_name = ".x.Missing"}}}},
                             extensions = {{name = "e", number = 5, type = 5, extendee = ".x.Ext"}}}))
        eq({pb.type "x.Missing"}, {".x.Missing", "Missing", "message"})
        eq(hex(pb.encode("x.R", {m = {anything = 1}})), "0A 00")
        eq(roundtrip("x.Ext", {e = 3}), {e = 3})

        -- an aliased enum value: the name declared last answers for the number
        assert(pb.load(D.set{enums = {{name = "C", values = {{"RED", 1}, {"CRIMSON", 1}, {"BLUE", 2}}}}}))
        eq(pb.enum("C", 1), "CRIMSON")
        eq(pb.enum("C", "RED"), 1)
        local names = {}
        for name in pb.fields "C" do names[#names + 1] = name end
        eq(names, {"CRIMSON", "BLUE"}, "the shadowed name is found by name only")
        eq({pb.field("C", "RED")}, {"RED", 1, ".C", nil, "optional"})
    )lua");
}

}  // namespace
}  // namespace keel::test
