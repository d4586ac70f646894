// The module as a whole: pb.so under the stock interpreter, pb.unsafe, and the process-wide
// schema shared between Lua states.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "LuaPbTest.h"
#include "platform/Statics.h"
#include "support/TestSupport.h"

namespace keel::test {
namespace {

// Runs in a process of its own, where require has to find the modules as shared objects through
// package.cpath, unlike the other tests, which use the preloaded ones.
TEST(PbModule, StockInterpreterLoadsTheModule) {
#ifdef KEEL_TSAN
    GTEST_SKIP() << "the stock interpreter cannot load a module built with ThreadSanitizer";
#endif

    TempDir dir;
    const std::string script = dir.Write("use_pb.lua", R"lua(
        package.cpath = arg[1] .. "/?.so"
        local pb = require "pb"
        local buffer, slice = require "pb.buffer", require "pb.slice"
        local conv, pbio = require "pb.conv", require "pb.io"
        assert(type(require "pb.unsafe".use) == "function")
        assert(pb.loadfile(arg[2]))
        local bytes = pb.encode("net.LoginRequest", {account = "hero", token = "t", version = 7})
        local back = pb.decode("net.LoginRequest", bytes)
        assert(back.account == "hero" and back.token == "t" and back.version == 7)
        assert(conv.encode_sint32(-1) == 1)
        assert(slice.new(buffer.pack("v", 300)):unpack("v") == 300)
        pbio.write(pb.tohex(bytes), "\n")
    )lua");
    std::string cmd;
    // A sanitizer runtime must be loaded first when the program itself was built without it. Leak
    // detection is off because a report would change the exit status and the output checked below.
    if (std::string(KEEL_PB_PRELOAD).size()) cmd = "ASAN_OPTIONS=detect_leaks=0 LD_PRELOAD=" KEEL_PB_PRELOAD " ";
    // 2>&1 puts the interpreter's error text into out, so a failure shows it.
    cmd += KEEL_LUA_INTERPRETER " " + script + " " KEEL_PB_MODULE_DIR " " KEEL_PB_PROTOS "/net.pb 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    const int status = pclose(p);
    EXPECT_EQ(status, 0) << out;
    // Field 1 is 0A, length 04 and "hero"; field 2 is 12, length 01 and "t"; field 3 is 18 07.
    EXPECT_EQ(out, "0A 04 68 65 72 6F 12 01 74 18 07\n");
}

using PbUnsafe = LuaPbTest;

TEST_F(PbUnsafe, PointersAndLengths) {
    // net and bytes stay in locals, so the strings live as long as their pointers are used. The
    // first two bytes of the message are 08 04, so decoding with length 2 yields kind = 4 and the
    // zero values for the rest, and unpacking them as two varints gives 8 and 4.
    Run(R"lua(
        local net = pbio.read(PROTOS .. "/net.pb")
        local np, nn = unsafe.touserdata(net)
        eq({unsafe.load(np, nn)}, {true, #net + 1})
        local bytes = pb.encode("net.Push", {kind = 4, text = "t", time = 9})
        local p, n = unsafe.touserdata(bytes)
        eq(type(p), "userdata")
        eq(n, #bytes)
        eq(select(2, unsafe.touserdata(buffer.new("abc"))), 3)
        eq(select(2, unsafe.touserdata(42)), 0, "anything else: no bytes")
        eq(unsafe.decode("net.Push", p, #bytes), {kind = 4, text = "t", time = 9})
        eq(unsafe.decode("net.Push", p, 2), {kind = 4, text = "", time = 0})
        local into = {}
        assert(unsafe.decode("net.Push", p, #bytes, into) == into)
        eq({unsafe.slice(p, #bytes):unpack "vv"}, {8, 4})
        fails("bad argument #3 to 'pb.unsafe.decode' (negative length)", unsafe.decode, "net.Push", p, -1)
        fails("bad argument #2 to 'pb.unsafe.load' (negative length)", unsafe.load, p, -1)
        fails("bad argument #1 to 'pb.unsafe.slice' (userdata expected, got string)", unsafe.slice, "x", 1)
        fails("bad argument #1 to 'pb.unsafe.load' (userdata expected, got string)", unsafe.load, "x", 1)
    )lua");
}

// State a loads net.pb before it switches to "global", and b, which has loaded nothing, then finds
// those types after its own switch.
TEST(PbGlobalSchema, SharedBetweenStates) {
    lua_State* a = NewPbState();
    lua_State* b = NewPbState();
    EXPECT_EQ(RunChunk(a, R"lua(loadpb "net.pb"; assert(unsafe.use "global"))lua"), "");
    EXPECT_EQ(RunChunk(b, R"lua(
        assert(pb.type "net.Push" == nil)
        unsafe.use "global"
        assert(pb.type "net.Push")
    )lua"), "");
    // A load under "global" replaces the shared schema for every state using it.
    EXPECT_EQ(RunChunk(a, R"lua(loadpb "common.pb")lua"), "");
    // Under "local" b is back at its own schema, which has no net types; the second switch
    // prepares the check made after a is closed.
    EXPECT_EQ(RunChunk(b, R"lua(
        assert(pb.type "common.Stamp")
        unsafe.use "local"
        assert(pb.type "net.Push" == nil)
        unsafe.use "global"
    )lua"), "");
    // Closing a first shows that the shared schema does not go with the state that filled it.
    lua_close(a);
    EXPECT_EQ(RunChunk(b, R"lua(
        eq(roundtrip("net.Push", {kind = 1, text = "x", time = 2}), {kind = 1, text = "x", time = 2})
    )lua"), "");
    lua_close(b);
    // Comes last, when neither state is left to use the schema.
    Statics::ResetAll();
}

}  // namespace
}  // namespace keel::test
