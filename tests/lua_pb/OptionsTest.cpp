// Default values, the options, hooks, states, clearing and type information, as lua-protobuf
// gives them.
#include "LuaPbTest.h"

namespace keel::test {
namespace {

// Tests start with both descriptor sets loaded and the options at their defaults, since options
// belong to the pb state and a new Lua state is made for each test.
class PbOptions : public LuaPbTest {
protected:
    void SetUp() override {
        // Creates L, so it has to run before the loads.
        LuaPbTest::SetUp();
        Run(R"lua(loadpb "all.pb"; loadpb "net.pb")lua");
    }
};

// Options stay set until another one replaces them, so the checks depend on their order in the
// chunk. With use_default_values, defaults are copied into the decoded table. With
// use_default_metatable, an absent scalar stays absent and is found through __index. With
// no_default_values, neither happens. The options for arrays and messages are separate switches
// that work on top of these modes.
TEST_F(PbOptions, DefaultTablesAndModes) {
    // Follow 08 05 in metatable mode: i is 5 in the table itself, while s reads "foo" through
    // __index and rawget finds nothing. A plain encode writes back 08 05 alone, but with
    // encode_order the fields are read through the metatable, so the defaults are written too and
    // decode as real values. In the wide type every third of the 70 fields is repeated: f69 gives
    // a table and f67 a number, both beyond 64, so absent fields are tested on either side of that
    // count.
    Run(R"lua(
        -- a proto2 type's default table holds its explicit defaults, and is its own __index
        local d = {i = 777, b = true, s = "foo", f = 0.125, c = "GREEN", by = "\1\2x", big = -9000000000, inf = math.huge}
        d.__index = d
        local defaults = pb.defaults "p2.Defaults"
        eq(defaults, d)
        assert(pb.defaults "p2.Defaults" == defaults, "built once")
        eq(pb.decode("p2.Defaults", ""), {}, "proto2 decodes without defaults")

        pb.option "use_default_values"
        local copied = {}
        for k, v in pairs(d) do if k ~= "__index" then copied[k] = v end end
        eq(pb.decode("p2.Defaults", ""), copied)
        eq(pb.decode("p2.Defaults", pb.fromhex("08 05")).i, 5, "decoded values win over defaults")
        eq(pb.decode("p2.Repeated", ""), {}, "proto2 arrays only with decode_default_array")

        pb.option "use_default_metatable"
        local t = pb.decode("p2.Defaults", pb.fromhex("08 05"))
        eq(t.i, 5)
        eq(t.s, "foo")
        eq(rawget(t, "s"), nil)
        assert(getmetatable(t) == defaults)
        eq(pb.encode("p2.Defaults", t), pb.fromhex("08 05"), "defaults seen through the metatable are not written")
        pb.option "encode_order"
        pb.option "no_default_values"
        eq(pb.decode("p2.Defaults", pb.encode("p2.Defaults", t)), {i = 5, b = true, s = "foo", f = 0.125, c = "GREEN",
           by = "\1\2x", big = -9000000000, inf = math.huge}, "encode_order reads through the metatable")
        pb.option "no_encode_order"
        pb.option "use_default_metatable"
        local packs = pb.decode("p3.Packs", "")
        eq(packs, {p = {}, u = {}, moods = {}}, "proto3 repeated fields read as empty arrays")

        pb.option "no_default_values"
        eq(pb.decode("p3.Scalars3", ""), {})
        pb.option "decode_default_array"
        eq(pb.decode("p3.Packs", ""), {p = {}, u = {}, moods = {}})
        eq(pb.decode("p2.Repeated", ""), {unpacked = {}, packed = {}, strs = {}, colors = {}, msgs = {}, zz = {},
           ds = {}, fx = {}, bs = {}})
        pb.option "no_decode_default_array"
        pb.option "decode_default_message"
        eq(pb.decode("p3.Packs", ""), {p = {}, u = {}, moods = {}}, "decode_default_message brings proto3 arrays")

        pb.option "auto_default_values"
        eq(pb.decode("p2.Defaults", "").sub, {}, "an absent message decodes as an empty one")
        eq(pb.decode("p3.Scalars3", "").sub, {x = 0, y = ""})
        eq(pb.decode("p2.Node", ""), {}, "a recursive type stops")
        pb.option "no_decode_default_message"
        eq(pb.decode("p3.Scalars3", "").sub, nil)

        -- a proto3 enum without a zero value defaults to 0
        assert(pb.load(D.set{syntax = "proto3", package = "z", enums = {{name = "E", values = {{"ONE", 1}}}},
                             messages = {{name = "M", fields = {{name = "e", number = 1, type = 14, type_name = ".z.E"}}}}}))
        eq(pb.decode("z.M", ""), {e = 0})

        -- a wide proto3 type: every absent field past the 64th takes its default too
        local fields, want = {}, {}
        for i = 1, 70 do
            local repeated = i % 3 == 0
            fields[i] = {name = "f" .. i, number = i, type = 5, label = repeated and 3 or 1}
            want["f" .. i] = repeated and {} or 0
        end
        assert(pb.load(D.set{syntax = "proto3", package = "w", messages = {{name = "Wide", fields = fields}}}))
        eq(pb.decode("w.Wide", ""), want)
        want.f2, want.f67, want.f69 = 7, 8, {9}
        eq(pb.decode("w.Wide", pb.encode("w.Wide", {f2 = 7, f67 = 8, f69 = {9}})), want)
    )lua");
}

// The number of arguments to pb.defaults matters. With the name alone it returns the type's table
// and builds one if there is none. With a second argument, nil included, it sets or removes the
// table and returns the previous one. The names "*array" and "*map" do the same for the metatables
// of decoded repeated fields and maps.
TEST_F(PbOptions, ScriptDefaultsAndContainerMetatables) {
    // mine has y = "dflt", yet t.y is nil at first: Lua looks for missing keys in a metatable's
    // __index and not in the metatable itself. After mine.__index = mine the same lookup finds
    // "dflt". A built table brings its own __index, which is why want gets one. In copy mode y is
    // "" since the values come from the schema and not from the table the script has set.
    Run(R"lua(
        local mine = {x = 5, y = "dflt"}
        eq(pb.defaults("p3.Sub", mine), nil, "nothing was built before")
        assert(pb.defaults "p3.Sub" == mine)
        eq(pb.decode("p3.Sub", pb.fromhex("08 01")), {x = 1, y = ""}, "a set table does not change copied defaults")
        pb.option "use_default_metatable"
        local t = pb.decode("p3.Sub", pb.fromhex("08 01"))
        assert(getmetatable(t) == mine)
        eq(t.y, nil, "the set table is the metatable as it is")
        mine.__index = mine
        eq(pb.decode("p3.Sub", "").y, "dflt")
        pb.option "auto_default_values"
        assert(pb.defaults("p3.Sub", nil) == mine)
        local built = pb.defaults "p3.Sub"
        local want = {x = 0, y = ""}
        want.__index = want
        eq(built, want)
        assert(pb.defaults("p3.Sub", {}) == built, "setting one returns the previous table")
        fails("bad argument #1 to 'pb.defaults' (type not found)", pb.defaults, "p3.Nope")

        local amt, mmt = {}, {}
        eq(pb.defaults("*array", amt), nil)
        pb.defaults("*map", mmt)
        local r = pb.decode("p3.Maps", pb.encode("p3.Maps", {si = {a = 1}}))
        assert(getmetatable(r.si) == mmt and getmetatable(r.is) == mmt)
        assert(getmetatable(pb.decode("p3.Packs", "").p) == amt)
        assert(pb.defaults("*array", nil) == amt)
        assert(getmetatable(pb.decode("p3.Packs", "").p) == nil)
        -- asking for the array metatable puts one in use
        local fresh = pb.defaults "*array"
        assert(fresh.__index == fresh)
        assert(getmetatable(pb.decode("p3.Packs", "").p) == fresh)
    )lua");
}

// A default table keeps the enum form that was in force when it was first asked for. c is built as
// 2 under enum_as_value and stays 2 after the switch to names, so an option meant for default
// tables must be set before their first use.
TEST_F(PbOptions, EnumAndEncodeDefaultOptions) {
    // 80 01 is 128, or 16 << 3, the tag of enum field 16. Zero values are left out of proto3
    // output until encode_default_values is on; then 18 00 is i32, 72 00 an empty string in field
    // 14 and 80 01 00 the enum. An empty packed array is written as a tag and length zero, 0A 00.
    Run(R"lua(
        pb.option "enum_as_value"
        eq(pb.decode("p2.Scalars", pb.fromhex("80 01 03")), {e = 3})
        eq(pb.defaults("p2.Defaults").c, 2)
        pb.option "enum_as_name"
        eq(pb.defaults("p2.Defaults").c, 2, "a built default table is kept")

        eq(pb.encode("p3.Scalars3", {i32 = 0, s = "", e = "CALM"}), "")
        pb.option "encode_default_values"
        eq(hex(pb.encode("p3.Scalars3", {i32 = 0, s = "", e = "CALM"})), "18 00 72 00 80 01 00")
        eq(hex(pb.encode("p3.Packs", {p = {}})), "0A 00")
        pb.option "no_encode_default_values"
        fails("bad argument #1 to 'pb.option' (invalid option 'enum_as_something')", pb.option, "enum_as_something")
    )lua");
}

// The string options change only values that do not fit in 32 bits. The cases mark both ends:
// -2147483648 and 4294967295 stay numbers, 4294967296 comes out as "#4294967296". A decoded string
// must also encode back to the same bytes, so a change to the "#" form has to be made on both
// sides.
TEST_F(PbOptions, Int64Modes) {
    // Rows hold option, field, input and expected result. Lua integers are signed, so -1 in a u64
    // field stands for 64 one-bits and prints as 18446744073709551615 or 0xFFFFFFFFFFFFFFFF, while
    // int64_as_number gives -1 back. Signed fields keep their sign in hex as well: -(1 << 40) is
    // "#-0x10000000000".
    Run(R"lua(
        local cases = {
          {"int64_as_string", "i64", 1 << 40, "#1099511627776"},
          {"int64_as_string", "i64", -(1 << 40), "#-1099511627776"},
          {"int64_as_string", "i64", 5, 5},
          {"int64_as_string", "i64", -2147483648, -2147483648},
          {"int64_as_string", "i64", 4294967295, 4294967295},
          {"int64_as_string", "i64", 4294967296, "#4294967296"},
          {"int64_as_string", "u64", -1, "#18446744073709551615"},
          {"int64_as_string", "fx64", 1 << 32, "#4294967296"},
          {"int64_as_string", "sfx64", math.mininteger, "#-9223372036854775808"},
          {"int64_as_string", "s64", -(1 << 33), "#-8589934592"},
          {"int64_as_string", "u32", 4294967295, 4294967295},
          {"int64_as_hexstring", "i64", 1 << 40, "#0x10000000000"},
          {"int64_as_hexstring", "i64", -(1 << 40), "#-0x10000000000"},
          {"int64_as_hexstring", "u64", -1, "#0xFFFFFFFFFFFFFFFF"},
          {"int64_as_number", "u64", -1, -1},
          {"int64_as_number", "i64", 1 << 40, 1 << 40},
        }
        for _, c in ipairs(cases) do
          pb.option(c[1])
          local bytes = pb.encode("p2.Scalars", {[c[2]] = c[3]})
          local got = pb.decode("p2.Scalars", bytes)[c[2]]
          eq(got, c[4], c[1] .. " " .. c[2] .. " " .. tostring(c[3]))
          eq(pb.encode("p2.Scalars", {[c[2]] = got}), bytes, "the decoded value encodes back")
        end
        pb.option "int64_as_number"
    )lua");
}

// A hook may change the decoded table in place and return nothing, or return a value that takes
// the table's place. It can be set while hooks are off and runs once enable_hooks is given.
// pb.hook returns the hook that was there before, removes it when given nil, and only reports it
// when given the name alone.
TEST_F(PbOptions, DecodeHooks) {
    // The first decode runs with hooks off, so seen holds a single 4 after the second one. A hook
    // works for the outermost message as well as for a nested one: decoding p3.Sub itself returns
    // the string "replaced" in place of a table. An error raised in a hook leaves pb.decode as an
    // error.
    Run(R"lua(
        local bytes = pb.encode("p3.Scalars3", {sub = {x = 4}, e = "HAPPY"})
        local seen = {}
        eq(pb.hook("p3.Sub", function(t) seen[#seen + 1] = t.x; t.tagged = true end), nil)
        pb.hook("p3.Mood", function(v) return {name = v} end)
        eq(pb.decode("p3.Scalars3", bytes).sub.tagged, nil, "hooks are off by default")

        pb.option "enable_hooks"
        local r = pb.decode("p3.Scalars3", bytes)
        eq(seen, {4})
        eq(r.sub.tagged, true)
        eq(r.e, {name = "HAPPY"}, "an enum hook's result replaces the value")
        pb.option "decode_default_message"
        eq(pb.decode("p3.Scalars3", "").sub, {x = 0, y = ""}, "default messages are not hooked")
        pb.option "no_decode_default_message"
        local old = pb.hook("p3.Sub", function() return "replaced" end)
        assert(type(old) == "function")
        eq(pb.decode("p3.Sub", ""), "replaced")
        pb.hook("p3.Sub", nil)
        eq(pb.hook "p3.Sub", nil)
        pb.hook("p3.Sub", function() error("hook says no") end)
        fails({"hook says no"}, pb.decode, "p3.Sub", "")
        fails("bad argument #1 to 'pb.hook' (type not found)", pb.hook, "p3.Nope", print)
        fails("bad argument #2 to 'pb.hook' (function expected, got number)", pb.hook, "p3.Sub", 5)
        pb.option "disable_hooks"
        eq(pb.decode("p3.Sub", ""), {x = 0, y = ""})
    )lua");
}

// Encode hooks run before a value is checked, so they can turn something the field would refuse
// into something it takes: "happy" becomes "HAPPY" and the number 7 becomes {x = 7}. When a hook
// returns nothing, the value stays as it was. They have a switch of their own, apart from the one
// for decode hooks.
TEST_F(PbOptions, EncodeHooks) {
    // Without the switch "happy" is refused as an unknown enum name, which shows that setting a
    // hook does not turn it on. What a hook returns is checked like any other value, so 5 for a
    // message raises "table expected". The write of 08 01 into a new buffer follows two encodes
    // that ended in errors and must hold nothing of theirs.
    Run(R"lua(
        pb.encode_hook("p3.Mood", function(v) if v == "happy" then return "HAPPY" end end)
        pb.encode_hook("p3.Sub", function(v) if type(v) == "number" then return {x = v} end end)
        fails("bad argument #2 to 'pb.encode' (can not encode unknown enum 'happy' at field 'e')",
              pb.encode, "p3.Scalars3", {e = "happy"})
        pb.option "enable_enchooks"
        eq(roundtrip("p3.Scalars3", {e = "happy", sub = 7, i32 = 1}).sub, {x = 7, y = ""})
        eq(roundtrip("p3.Scalars3", {e = "happy"}).e, "HAPPY")
        pb.encode_hook("p3.Sub", function() error("enc hook says no") end)
        fails({"enc hook says no"}, pb.encode, "p3.Scalars3", {sub = {}})
        pb.encode_hook("p3.Sub", function() return 5 end)
        fails("bad argument #2 to 'pb.encode' (table expected, got number)", pb.encode, "p3.Sub", {})
        pb.encode_hook("p3.Sub", nil)
        eq(hex(pb.encode("p3.Sub", {x = 1}, buffer.new()):result()), "08 01", "encoding works after a failed one")
        pb.option "disable_enchooks"
    )lua");
}

// The hook runs in the middle of the outer decode and does what could pull the ground from under
// it: it encodes, drops the types and forces a full collection. Whatever the decoder still needs
// must therefore be held by the decode itself and not only by the current state.
TEST_F(PbOptions, HooksMayReenterTheModule) {
    // The nested encode has to come before pb.clear, which takes p2.Scalars away; it writes 18 03,
    // field 3 with the value 3. The outer result must still be whole, and only after that does the
    // lookup of p2.Repeated show that the clear took effect.
    Run(R"lua(
        pb.option "enable_hooks"
        local inner
        pb.hook("p2.Scalars", function(t)
          inner = pb.encode("p2.Scalars", t)  -- a nested encode with a buffer of its own
          pb.clear()                          -- the decode in progress keeps its schema
          collectgarbage()
        end)
        local bytes = pb.encode("p2.Repeated", {msgs = {{i32 = 3}}, zz = {-1, 1}})
        eq(pb.decode("p2.Repeated", bytes), {msgs = {{i32 = 3}}, zz = {-1, 1}})
        eq(hex(inner), "18 03")
        eq(pb.type "p2.Repeated", nil)
    )lua");
}

// pb.state() returns the current state and leaves it in place. Given nil it puts in a new empty
// one, given a state it switches to that, and both times it returns the one that was current. A
// script that switches must keep the returned value if it wants to go back.
TEST_F(PbOptions, StatesHoldTypesOptionsAndHooks) {
    // The same bytes 80 01 02, field 16 with the value 2, tell the two states apart: the new one
    // answers "GREEN", and the old one, where enum_as_value was set, answers 2. Types differ as
    // well, since all.pb has to be loaded again after the switch. setdefault hands back the state
    // it replaces, as pb.state does.
    Run(R"lua(
        local old = pb.state()
        assert(tostring(old):find("pb.State: ", 1, true))
        pb.option "enum_as_value"
        assert(pb.state(nil) == old)
        eq(pb.type "p2.Scalars", nil)
        fails("bad argument #1 to 'pb.encode' (type 'p2.Scalars' does not exists)", pb.encode, "p2.Scalars", {})
        loadpb "all.pb"
        eq(pb.decode("p2.Scalars", pb.fromhex("80 01 02")), {e = "GREEN"}, "a new state has its own options")
        local mine = pb.state()
        assert(pb.state(old) == mine)
        eq(pb.decode("p2.Scalars", pb.fromhex("80 01 02")), {e = 2})
        -- a state's setdefault makes it the current one
        assert(mine:setdefault() == old)
        assert(pb.state() == mine)
        assert(pb.type "p2.Scalars")
        assert(getmetatable(mine).__index == getmetatable(mine))
        pb.state(old)
        fails("bad argument #1 to 'pb.state' (pb.State expected, got string)", pb.state, "x")
    )lua");
}

// pb.clear works at three levels: one field of a type, one type, or the whole state when it gets
// no argument. Clearing a field that does not exist is no error. Encoding with a cleared type
// raises an error, but a field whose type was cleared is passed over in silence both ways.
TEST_F(PbOptions, ClearTypesAndFields) {
    // After s and number 3 are gone, 72 01 78 (field 14) and 18 01 (field 3) are skipped as
    // unknown and only 28 02 gives u32 = 2. On the way out their keys in the table are ignored, so
    // 28 02 is all that is written. 8A 01 is 138, or 17 << 3 | 2, the tag of sub, whose type has
    // been cleared.
    Run(R"lua(
        pb.option "enable_hooks"
        pb.hook("p2.Node", function() return "hooked" end)
        pb.clear "p2.Node"
        eq(pb.type "p2.Node", nil)
        fails("bad argument #1 to 'pb.encode' (type 'p2.Node' does not exists)", pb.encode, "p2.Node", {})
        assert(pb.type "p2.Scalars")
        loadpb "all.pb"
        eq(pb.decode("p2.Node", ""), "hooked", "the type is back, and its hook with it")
        pb.option "disable_hooks"

        -- one field goes, by name or by number
        pb.clear("p2.Scalars", "s")
        pb.clear("p2.Scalars", 3)
        eq(pb.field("p2.Scalars", "s"), nil)
        eq(pb.field("p2.Scalars", "i32"), nil)
        assert(pb.field("p2.Scalars", "d"))
        eq(hex(pb.encode("p2.Scalars", {s = "x", i32 = 1, u32 = 2})), "28 02")
        eq(pb.decode("p2.Scalars", pb.fromhex("72 01 78 18 01 28 02")), {u32 = 2})
        pb.clear("p2.Scalars", "nope")

        -- fields of a cleared type are neither written nor read
        pb.clear "p3.Sub"
        eq(hex(pb.encode("p3.Scalars3", {sub = {x = 1}, i32 = 1})), "18 01")
        eq(pb.decode("p3.Scalars3", pb.fromhex("8A 01 02 08 01")).sub, nil)

        pb.clear()
        eq(pb.type "p2.Scalars", nil)
        local n = 0
        for _ in pb.types() do n = n + 1 end
        eq(n, 0)
    )lua");
}

// SetUp has loaded the complete sets, so the chunk clears them first; otherwise common.Stamp might
// already have its fields.
TEST_F(PbOptions, TypesThatAFileImportsButNoFileDeclares) {
    // Without fields in Stamp, the table for it writes as tag and length zero, 0A 00, and its at =
    // 1 is lost without an error. When read, the inner 08 01 is unknown and skipped, so stamp is
    // empty while n is still found behind it. Loading common.pb afterwards fills the type that is
    // already there, and p3.UsesImport uses its fields without being loaded again.
    Run(R"lua(
        pb.clear()
        -- proto3.proto without the file it imports: its types exist, empty
        loadpb "p3_only.pb"
        eq({pb.type "common.Stamp"}, {".common.Stamp", "Stamp", "message"})
        eq(hex(pb.encode("p3.UsesImport", {stamp = {at = 1}, n = 2})), "0A 00 10 02")
        eq(pb.decode("p3.UsesImport", pb.fromhex("0A 02 08 01 10 05")), {stamp = {}, n = 5})
        loadpb "common.pb"
        local u = {stamp = {at = 1, who = "x"}, n = 2}
        eq(roundtrip("p3.UsesImport", u), u)
    )lua");
}

// Names are accepted with or without the leading dot and given back with it. A missing type or
// field gives nil, and pb.fields of a missing type gives a loop that does not run, so scripts can
// probe for types without pcall.
TEST_F(PbOptions, TypeInformation) {
    // A default is returned as its declared text, "777" and not 777, and a packed field has the
    // label "packed" in place of "repeated". A field is found by name, by number or by its number
    // as a string, so "4" finds attrs. pb.typefmt goes both ways: a type name gives its format
    // letter and wire type, as in int32 to i and 0, and a letter gives the type name and its
    // number in descriptors, as in i to int32 and 5. An unknown name or letter gives "!".
    Run(R"lua(
        eq({pb.type "net.LoginReply"}, {".net.LoginReply", "LoginReply", "message"})
        eq({pb.type ".net.LoginReply.AttrsEntry"}, {".net.LoginReply.AttrsEntry", "AttrsEntry", "map"})
        eq({pb.type "net.ErrorCode"}, {".net.ErrorCode", "ErrorCode", "enum"})
        eq(pb.type "net.Missing", nil)
        local names = {}
        for name, base, kind in pb.types() do names[name] = kind end
        eq(names[".net.Push"], "message")
        eq(names[".p2.Color"], "enum")
        -- the iterator's control value is the previous type's name
        local iter = pb.types()
        local first = iter(nil, nil)
        assert(first and iter(nil, first) ~= first)
        eq(iter(nil, "no-such"), nil)

        local fields = {}
        for name, number, type, def, label in pb.fields "p2.Defaults" do
          fields[#fields + 1] = {name, number, type, def, label}
        end
        eq(#fields, 12)
        eq(fields[1], {"i", 1, "int32", "777", "optional"})
        eq(fields[5], {"c", 5, ".p2.Color", "GREEN", "optional"})
        eq(fields[12], {"list", 12, "int32", nil, "repeated"})
        eq({pb.field("net.Item", "tags")}, {"tags", 4, "int32", nil, "packed"})
        eq({pb.field("net.LoginReply", 4)}, {"attrs", 4, ".net.LoginReply.AttrsEntry", nil, "repeated"})
        eq({pb.field("net.LoginReply", "4")}, {"attrs", 4, ".net.LoginReply.AttrsEntry", nil, "repeated"})
        eq(pb.field("net.Item", "nope"), nil)
        eq(pb.field("no.Such", "x"), nil)
        for _ in pb.fields "no.Such" do error("a missing type has no fields") end

        -- enum values are fields of their enum
        eq({pb.field("net.ErrorCode", "BANNED")}, {"BANNED", 4, ".net.ErrorCode", nil, "optional"})
        local values = {}
        for name, number in pb.fields "net.ErrorCode" do values[name] = number end
        eq(values, {OK = 0, BAD_TOKEN = 1, VERSION_TOO_OLD = 2, SERVER_FULL = 3, BANNED = 4})
        eq(pb.enum("p2.Color", 1), "CRIMSON", "the name declared last for an aliased value")
        eq(pb.enum("p2.Color", "RED"), 1)
        eq(pb.enum("p2.Color", "CRIMSON"), 1)
        eq(pb.enum("p2.Color", 7), nil)
        eq(pb.enum("p2.Color", "PINK"), nil)
        eq(pb.enum("net.Item", "name"), 3, "fields work as well")

        local fmts = {
          {"int32", "i", 0}, {"sint64", "J", 0}, {"double", "F", 1}, {"string", "t", 2}, {"bytes", "s", 2},
          {"uint32", "u", 0}, {"fixed32", "x", 5}, {"group", "g", 6}, {"enum", "v", 0},
          {"i", "int32", 5}, {"X", "fixed64", 6}, {"y", "sfixed32", 15}, {"v", "enum", 14}, {"t", "string", 9},
          {"S", "message", 11}, {"z", "!", -1},
          {".net.Item", "message", 2}, {"net.ErrorCode", "message", 2},
          {"varint", "v", 0}, {"32bit", "d", 5}, {"gstart", "!", 3},
          {"message", "!", 11}, {"nothing", "!", 11},
        }
        for _, c in ipairs(fmts) do eq({pb.typefmt(c[1])}, {c[2], c[3]}, c[1]) end
    )lua");
}

// pb.pack and pb.unpack work with plain values in the order of the fields instead of a table. A
// nil leaves its field out but keeps its place, so the values after it still go to the right
// fields. When the second argument is a buffer, the bytes are added to it and the same buffer is
// returned.
TEST_F(PbOptions, PackAndUnpack) {
    // pb.pack("net.Push", nil, "x") writes 12 01 78 only: field 2, length 1, "x". The buffer
    // starts with FF, so FF 08 01 shows that packing appends to it. pb.unpack returns one result
    // per field even for empty input: p2.Node gives two, which select("#") counts where a nil at
    // the end would be easy to miss. The item has neither count nor name, so 0 and "" hold their
    // places before the tags.
    Run(R"lua(
        local s = pb.pack("net.Push", 3, "hello", 99)
        eq(s, pb.encode("net.Push", {kind = 3, text = "hello", time = 99}))
        eq({pb.unpack("net.Push", s)}, {3, "hello", 99})
        eq({pb.unpack("net.Push", "")}, {0, "", 0}, "proto3 gives zero values")
        eq(select("#", pb.unpack("p2.Node", "")), 2)
        eq(hex(pb.pack("net.Push", nil, "x")), "12 01 78")
        local b = buffer.new("\255")
        assert(pb.pack("net.Push", b, 1) == b)
        eq(hex(b:result()), "FF 08 01")
        -- a run of one repeated field fills one table
        local item = pb.encode("net.Item", {id = 7, tags = {1, 2}})
        local id, count, name, tags = pb.unpack("net.Item", item)
        eq({id, count, name, tags}, {7, 0, "", {1, 2}})
        fails("bad argument #2 to 'pb.unpack' (string/buffer/slice expected, got nil)", pb.unpack, "net.Push")
        fails("bad argument #1 to 'pb.unpack' (type 'net.Nope' does not exists)", pb.unpack, "net.Nope", "")
    )lua");
}

}  // namespace
}  // namespace keel::test
