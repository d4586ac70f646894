/*
 * Checks the networking API as Lua scripts see it: byte buffers, messages, constants and the
 * manager. The small tests run script snippets in the fixture's own environment and compare the
 * returned value or the error text. The last test drops that environment and works in the one
 * LuaModule holds, because the manager finds its script module there. In that test a request goes
 * from Lua over a real socket to a local server, and the reply returns to Lua during engine ticks.
 */
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>

#include <fstream>
#include <sstream>

#include "NetTestSupport.h"
#include "lua/bind/Bind.h"
#include "net/NetLua.h"
#include "net/NetworkManager.h"
#include "net/devserver/DevServer.h"
#include "platform/SceneObject.h"
#include "scripting/LuaModule.h"
#include "support/LuaTestSupport.h"
#include "support/TestSupport.h"

namespace keel {
namespace {

using test::Eventually;

// Gives each test a private Lua environment beside the engine. The net types are described before
// the environment is created, and NetworkManagerTest keeps the same order with InitEnv.
class NetLua : public test::EngineTest {
protected:
    void SetUp() override {
        test::EngineTest::SetUp();
        DescribeNetLua();
        env = std::make_unique<lua::LuaEnv>();
    }
    void TearDown() override {
        // The engine goes first, so its objects are destroyed while the Lua environment still
        // exists. The base TearDown then runs with engine already empty.
        engine.reset();
        env.reset();
        test::EngineTest::TearDown();
    }
    lua::LuaValue Eval(const std::string& code) { return test::EvalLua(*env, code); }
    std::string ErrorOf(const std::string& code) { return test::LuaErrorOf(*env, code); }
    std::unique_ptr<lua::LuaEnv> env;
};

TEST_F(NetLua, ByteBufferWritersAndReaders) {
    // The numbers take 1+2+2+4+4+8+4+8 = 33 bytes and the text 3+2+1 = 6, so the final 45 leaves 6
    // for the length prefixes of WriteString and WriteBytes. WriteRawBytes adds no prefix:
    // ReadBytes(5) finds one byte left and returns just "z". 4294967295 comes back as -1 because
    // ReadInt32 reads the same 32 bits as signed.
    EXPECT_EQ(Eval(R"(
        local b = keel.ByteBuffer.New()
        b:WriteByte(1); b:WriteShort(-2); b:WriteUShort(65535); b:WriteInt(-3); b:WriteUInt(4294967295)
        b:WriteLong(-4); b:WriteFloat(1.5); b:WriteDouble(0.25); b:WriteString("h\u{e9}")
        b:WriteBytes("xy"); b:WriteRawBytes("z")
        local r = keel.ByteBuffer.New(b:ToBytes())
        return table.concat({r:ReadByte(), r:ReadShort(), r:ReadUShort(), r:ReadInt32(), r:ReadInt32(), r:ReadLong(),
                             r:ReadFloat(), r:ReadDouble(), r:ReadString(), r:ReadBytes(), r:ReadBytes(5), r.position, r.length}, " ")
    )").asString(), "1 -2 65535 -3 -1 -4 1.5 0.25 h\xC3\xA9 xy z 45 45");
    // The most significant byte goes first, whatever the byte order of the machine.
    EXPECT_EQ(Eval("local b = keel.ByteBuffer.Create(); b:WriteInt(0x01020304); return b:ToBytes()").asString(), "\x01\x02\x03\x04");
    EXPECT_NE(ErrorOf("keel.ByteBuffer.New(''):ReadInt32()").find("Unable to read beyond the end of the stream."), std::string::npos);
    EXPECT_NE(ErrorOf("local b = keel.ByteBuffer.New(); b:Close(); b:WriteByte(1)").find("closed"), std::string::npos);
    // 256 is one past the largest byte value; it is refused as an argument instead of wrapping to
    // 0.
    EXPECT_NE(ErrorOf("keel.ByteBuffer.New():WriteByte(256)").find("bad argument"), std::string::npos);
}

TEST_F(NetLua, MessagesAndConstants) {
    // The id is built as 7 and reads back as 8, so ReqId is writable. "\8\1" is two decimal
    // escapes, hence a data length of 2. table.concat accepts just strings and numbers, so the
    // enum values must reach Lua as plain numbers.
    EXPECT_EQ(Eval(R"(
        local m = keel.Message.New(3, "Login", 7, "\8\1")
        m.ReqId = 8
        return table.concat({m.PacketId, m.MsgName, m.ReqId, #m.Data, keel.ConnEvent.Connected, keel.ConnEvent.Disconnected,
                             keel.Protocal.Connect, keel.Protocal.Exception, keel.Protocal.Disconnect}, " ")
    )").asString(), "3 Login 8 2 0 1 OnConnect OnException OnDisconnect");
}

// The road of a request and its reply: the script frames a request with SendMessage, the
// development server decodes it with the protocol and answers, the reply reaches "OnSocket".
TEST_F(NetLua, ScriptsTalkToTheServerThroughTheManager) {
    DevServerOptions o;
    o.host = "127.0.0.1";
    o.protocolPath = KEEL_NET_TEST_PROTO;
    DevServer server(o);
    // No port is chosen in the options; the ports for the game socket and for HTTP are read from
    // what Start returns.
    const auto ports = server.Start();
    auto root = engine->CreateObject("root");
    root->AddComponent<NetworkManager>();
    // The module comes through the Lua host's import, as in the game.
    LuaModule::Instance().InitEnv();
    // From here env is null, so the fixture's Eval must not be called; the lambda below hides it
    // under the same name and runs code in the host environment.
    env.reset();
    lua::LuaEnv& host = LuaModule::Instance().env();
    auto Eval = [&](const std::string& code) {
        auto r = host.DoString(code);
        return r.empty() ? lua::LuaValue() : r[0];
    };
    // Must be in place before ConnectServer, which looks the module up. In the request, \10 is
    // field 1 with a length, \3 that length for "bob", \16 is field 2 as a varint and the last \3
    // its value. The 12 is the request id expected back with the reply.
    Eval(R"(package.preload["Net/Network"] = function()
        local M = { got = {} }
        function M.OnConnect(self)
          -- LoginRequest { account = "bob", zone = 3 }
          keel.NetworkManager.Instance:SendMessage("\10\3bob\16\3", "net.LoginRequest", 12)
        end
        function M.OnSocket(self, packetId, name, reqId, data) self.got[#self.got + 1] = {name, reqId, data} end
        return M
    end)");
    host.Globals().Set("port", lua::LuaValue(static_cast<int>(ports.game)));
    host.Globals().Set("url", lua::LuaValue("http://127.0.0.1:" + std::to_string(ports.http) + "/form"));
    Eval(R"(
        local nm = keel.NetworkManager.Instance
        assert(not nm:IsConnected())
        assert(keel.NetworkManager.HaveNetwork())
        nm.timeout = 3
        nm:ConnectServer("127.0.0.1", port)
        nm:Post(url, "a=1", function(err, text) posted = {err, text} end)
    )");
    // require hands back the same table the manager calls into, so M.got holds the records it
    // delivered.
    Eval("M = require('Net/Network')");
    ASSERT_TRUE(Eventually([&] { return Eval("return #M.got == 1 and posted ~= nil").asBool(); }, std::chrono::seconds(10),
                           [&] { Tick(); }));
    EXPECT_EQ(Eval("return M.got[1][1]").asString(), "net.LoginReply");
    EXPECT_EQ(Eval("return M.got[1][2]").asInteger(), 12);
    EXPECT_EQ(Eval("return posted[1]").asString(), "");
    EXPECT_NE(Eval("return posted[2]").asString().find("\"form\":[[\"a\",\"1\"]]"), std::string::npos);

    // The reply's bytes decode as the reply type with the request's fields.
    std::ifstream f(KEEL_NET_TEST_PROTO, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    google::protobuf::FileDescriptorSet set;
    // The protocol file is a serialized descriptor set, not .proto text, which is why it is read
    // in binary mode.
    ASSERT_TRUE(set.ParseFromString(ss.str()));
    google::protobuf::DescriptorPool pool;
    // BuildFile needs the imports of a file to be in the pool already, so the set has to list
    // dependencies before the files using them.
    for (const auto& file : set.file()) pool.BuildFile(file);
    // Declared after the pool and before the reply: locals die in reverse order, and a dynamic
    // message must not outlive its factory, nor the factory its descriptors.
    google::protobuf::DynamicMessageFactory factory;
    const auto* type = pool.FindMessageTypeByName("net.LoginReply");
    std::unique_ptr<google::protobuf::Message> reply(factory.GetPrototype(type)->New());
    ASSERT_TRUE(reply->ParseFromString(Eval("return M.got[1][3]").asString()));
    EXPECT_EQ(reply->GetReflection()->GetString(*reply, type->FindFieldByName("account")), "bob");
    EXPECT_EQ(reply->GetReflection()->GetInt32(*reply, type->FindFieldByName("zone")), 3);

    // A nil name is logged like any frame that cannot be built, and closes the connection.
    Eval("keel.NetworkManager.Instance:SendMessage('x', nil, 1)");
    EXPECT_TRUE(log.Contains("WriteMessage Err: "));
    // No tick is passed here, so the connection state has to change without a frame's drain.
    EXPECT_TRUE(Eventually([&] { return !Eval("return keel.NetworkManager.Instance:IsConnected()").asBool(); }));
}

}  // namespace
}  // namespace keel
