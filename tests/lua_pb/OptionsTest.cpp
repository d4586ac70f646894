// Default values, the options, hooks, states, clearing and type information.
#include "LuaPbTest.h"

namespace keel::test {
namespace {

class PbOptions : public LuaPbTest {
protected:
    void SetUp() override {
        LuaPbTest::SetUp();
        Run(R"lua(loadpb "all.pb"; loadpb "net.pb")lua");
    }
};

TEST_F(PbOptions, DefaultTablesAndModes) {
    Run(R"lua(
        local d = {i = 777, b = true, s = "foo", f = 0.125, c = "GREEN", by = "\1\2x", big = -9000000000,
                   inf = math.huge, plain = 0, first = "RED"}
        eq(pb.defaults "p2.Defaults", d, "explicit defaults, zero values, first enum value")
        eq(pb.decode("p2.Defaults", ""), {}, "proto2 decodes without defaults")

        pb.option "use_default_values"
        local withArrays = {list = {}}
        for k, v in pairs(d) do withArrays[k] = v end
        eq(pb.decode("p2.Defaults", ""), withArrays)
        eq(pb.decode("p2.Defaults", pb.fromhex("08 05")).i, 5, "decoded values win over defaults")

        pb.option "use_default_metatable"
        local t = pb.decode("p2.Defaults", pb.fromhex("08 05"))
        eq(t.i, 5)
        eq(t.s, "foo")
        eq(rawget(t, "s"), nil)
        assert(getmetatable(t) == pb.defaults "p2.Defaults")
        eq(pb.encode("p2.Defaults", t), pb.fromhex("08 05"), "defaults seen through the metatable are not written")

        pb.option "no_default_values"
        eq(pb.decode("p3.Scalars3", ""), {})
        pb.option "decode_default_array"
        eq(pb.decode("p3.Packs", ""), {p = {}, u = {}, moods = {}})
        pb.option "no_decode_default_array"

        pb.option "auto_default_values"
        pb.option "decode_default_message"
        eq(pb.decode("p2.Defaults", "").sub, {}, "an absent message decodes as an empty one")
        eq(pb.decode("p3.Scalars3", "").sub, {x = 0, y = ""})
        eq(pb.decode("p2.Node", ""), {}, "a recursive type stops")
        pb.option "no_decode_default_message"
        eq(pb.decode("p3.Scalars3", "").sub, nil)
    )lua");
}

TEST_F(PbOptions, ScriptDefaultsAndContainerMetatables) {
    Run(R"lua(
        local mine = {x = 5, y = "dflt"}
        eq(pb.defaults("p3.Sub", mine), nil)
        assert(pb.defaults "p3.Sub" == mine)
        eq(pb.decode("p3.Sub", pb.fromhex("08 01")), {x = 1, y = "dflt"})
        assert(pb.defaults("p3.Sub", nil) == mine)
        eq(pb.decode("p3.Sub", ""), {x = 0, y = ""})

        local amt, mmt = {}, {}
        eq(pb.defaults("*array", amt), nil)
        pb.defaults("*map", mmt)
        local r = pb.decode("p3.Maps", pb.encode("p3.Maps", {si = {a = 1}}))
        assert(getmetatable(r.si) == mmt and getmetatable(r.is) == mmt)
        assert(getmetatable(pb.decode("p3.Packs", "").p) == amt)
        assert(pb.defaults("*array", nil) == amt)
        assert(getmetatable(pb.decode("p3.Packs", "").p) == nil)
    )lua");
}

TEST_F(PbOptions, EnumAndEncodeDefaultOptions) {
    Run(R"lua(
        pb.option "enum_as_value"
        eq(pb.decode("p2.Scalars", pb.fromhex("80 01 03")), {e = 3})
        eq(pb.defaults("p2.Defaults").c, 2, "built default tables follow the option")
        pb.option "enum_as_name"
        eq(pb.defaults("p2.Defaults").c, "GREEN")

        eq(pb.encode("p3.Scalars3", {i32 = 0, s = "", e = "CALM"}), "")
        pb.option "encode_default_values"
        eq(hex(pb.encode("p3.Scalars3", {i32 = 0, s = "", e = "CALM"})), "18 00 72 00 80 01 00")
        pb.option "no_encode_default_values"
        pb.option "encode_order"
        pb.option "no_encode_order"
        fails("invalid option 'enum_as_something'", pb.option, "enum_as_something")
    )lua");
}

TEST_F(PbOptions, Int64Modes) {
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

TEST_F(PbOptions, DecodeHooks) {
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
        local old = pb.hook("p3.Sub", function() return "replaced" end)
        assert(type(old) == "function")
        eq(pb.decode("p3.Sub", ""), "replaced")
        pb.hook("p3.Sub", nil)
        eq(pb.hook "p3.Sub", nil)
        pb.hook("p3.Sub", function() error("hook says no") end)
        fails("hook says no", pb.decode, "p3.Sub", "")
        pb.option "disable_hooks"
        eq(pb.decode("p3.Sub", ""), {x = 0, y = ""})
    )lua");
}

TEST_F(PbOptions, EncodeHooks) {
    Run(R"lua(
        pb.encode_hook("p3.Mood", function(v) if v == "happy" then return "HAPPY" end end)
        pb.encode_hook("p3.Sub", function(v) if type(v) == "number" then return {x = v} end end)
        fails("unknown enum 'happy'", pb.encode, "p3.Scalars3", {e = "happy"})
        pb.option "enable_enchooks"
        eq(roundtrip("p3.Scalars3", {e = "happy", sub = 7, i32 = 1}).sub, {x = 7, y = ""})
        eq(roundtrip("p3.Scalars3", {e = "happy"}).e, "HAPPY")
        pb.encode_hook("p3.Sub", function() error("enc hook says no") end)
        fails("enc hook says no", pb.encode, "p3.Scalars3", {sub = {}})
        pb.encode_hook("p3.Sub", nil)
        eq(hex(pb.encode("p3.Sub", {x = 1}, buffer.new()):result()), "08 01", "encoding works after a failed one")
        pb.option "disable_enchooks"
    )lua");
}

TEST_F(PbOptions, HooksMayReenterTheModule) {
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

TEST_F(PbOptions, StatesHoldTypes) {
    Run(R"lua(
        local old = pb.state()
        assert(tostring(old):find("pb.State", 1, true))
        assert(pb.state(nil) == old)
        eq(pb.type "p2.Scalars", nil)
        fails("does not exists", pb.encode, "p2.Scalars", {})
        loadpb "common.pb"
        assert(pb.type "common.Stamp")
        local mine = pb.state()
        assert(pb.state(old) == mine)
        assert(pb.type "p2.Scalars")
        pb.state(mine)
        eq(pb.type "p2.Scalars", nil)
        pb.state(old)
        fails("pb.State expected", pb.state, "x")
    )lua");
}

TEST_F(PbOptions, ClearAndLateImports) {
    Run(R"lua(
        pb.option "enable_hooks"
        pb.hook("p2.Node", function() return "hooked" end)
        pb.clear "p2.Node"
        eq(pb.type "p2.Node", nil)
        fails("does not exists", pb.encode, "p2.Node", {})
        assert(pb.type "p2.Scalars")
        loadpb "all.pb"
        eq(pb.decode("p2.Node", ""), {}, "the type is back, its hook is gone")

        pb.clear()
        eq(pb.type "p2.Scalars", nil)
        local n = 0
        for _ in pb.types() do n = n + 1 end
        eq(n, 0)

        -- proto3.proto without the file it imports, then that file
        loadpb "p3_only.pb"
        fails("type '.common.Stamp' does not exists", pb.encode, "p3.UsesImport", {stamp = {at = 1}})
        eq(pb.decode("p3.UsesImport", pb.fromhex("0A 02 08 01 10 05")), {n = 5}, "fields of missing types are skipped")
        loadpb "common.pb"
        local u = {stamp = {at = 1, who = "x"}, n = 2}
        eq(roundtrip("p3.UsesImport", u), u)
    )lua");
}

TEST_F(PbOptions, TypeInformation) {
    Run(R"lua(
        eq({pb.type "net.LoginReply"}, {".net.LoginReply", "LoginReply", "message"})
        eq({pb.type ".net.LoginReply.AttrsEntry"}, {".net.LoginReply.AttrsEntry", "AttrsEntry", "map"})
        eq({pb.type "net.ErrorCode"}, {".net.ErrorCode", "ErrorCode", "enum"})
        eq(pb.type "net.Missing", nil)
        local names = {}
        for name, base, kind in pb.types() do names[name] = kind end
        eq(names[".net.Push"], "message")
        eq(names[".p2.Color"], "enum")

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
        eq(pb.field("net.Item", "nope"), nil)
        eq({pb.field("net.ErrorCode", "BANNED")}, {"BANNED", 4})
        local values = {}
        for name, number in pb.fields "net.ErrorCode" do values[name] = number end
        eq(values, {OK = 0, BAD_TOKEN = 1, VERSION_TOO_OLD = 2, SERVER_FULL = 3, BANNED = 4})

        eq(pb.enum("p2.Color", 1), "RED", "the first name of an aliased value")
        eq(pb.enum("p2.Color", "CRIMSON"), 1)
        eq(pb.enum("p2.Color", 7), nil)
        eq(pb.enum("p2.Color", "PINK"), nil)

        local fmts = {{"int32", "i"}, {"sint64", "J"}, {"double", "F"}, {"string", "s"}, {"uint32", "u"},
                      {"i", "int32"}, {"X", "fixed64"}, {"y", "sfixed32"}, {".net.Item", "s"}, {"net.ErrorCode", "v"}}
        for _, c in ipairs(fmts) do eq(pb.typefmt(c[1]), c[2], c[1]) end
        eq(pb.typefmt "nothing", nil)

        local s = pb.pack("net.Push", 3, "hello", 99)
        eq(s, pb.encode("net.Push", {kind = 3, text = "hello", time = 99}))
        eq({pb.unpack(s, "net.Push")}, {3, "hello", 99})
        eq({pb.unpack(s, "net.Push", "time", 1)}, {99, 3})
    )lua");
}

}  // namespace
}  // namespace keel::test
