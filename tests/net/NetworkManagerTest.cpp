#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "NetTestSupport.h"
#include "RawServer.h"
#include "lua/bind/Bind.h"
#include "net/NetLua.h"
#include "net/NetRuntime.h"
#include "net/NetworkManager.h"
#include "net/SocketClient.h"
#include "net/devserver/DevServer.h"
#include "platform/Error.h"
#include "platform/SceneObject.h"
#include "scripting/LuaModule.h"
#include "support/TestSupport.h"

namespace keel {
namespace {

using nlohmann::json;
using test::Eventually;
using test::RawServer;

// The module the manager drains into: it writes every call into a log the test reads.
constexpr const char* kModule = R"(
local M = { log = {} }
local function add(self, s) self.log[#self.log + 1] = s end
function M.OnConnect(self) add(self, "connect") end
function M.OnDisconnect(self) add(self, "disconnect") end
function M.OnSocket(self, packetId, name, reqId, data)
  if name == "bad" then error("handler failed") end
  add(self, packetId .. " " .. name .. " " .. reqId .. " " .. data)
end
function M.Take(self) local s = table.concat(self.log, ","); self.log = {}; return s end
return M
)";

class NetworkManagerTest : public test::EngineTest {
protected:
    void SetUp() override {
        test::EngineTest::SetUp();
        DescribeNetLua();
        LuaModule::Instance().InitEnv();
        DefineModule(kModule);
        root = engine->CreateObject("root");
        nm = root->AddComponent<NetworkManager>();
    }
    void TearDown() override {
        nm.reset();
        root.reset();
        test::EngineTest::TearDown();
    }

    lua::LuaEnv& Env() { return LuaModule::Instance().env(); }
    // What the Lua host's import of "Net/Network" answers from now on.
    void DefineModule(const std::string& code) {
        LuaModule::Instance().ClearCache(NetworkManager::kModuleName);
        Env().DoString("package.loaded['Net/Network'] = nil\npackage.preload['Net/Network'] = function()\n" + code + "\nend");
    }
    lua::LuaValue Module() { return LuaModule::Instance().Import(NetworkManager::kModuleName); }
    std::string Take() {
        const lua::LuaValue m = Module();
        return m.asTable().Get("Take").asFunction()(m)[0].asString();
    }
    // Ticks frames until the module's log has something, then takes it.
    std::string TickUntilLog(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::string got;
        Eventually([&] { return !(got = Take()).empty(); }, limit, [&] { Tick(); });
        return got;
    }
    void ConnectTo(RawServer& server) {
        const int before = server.accepted();
        nm->ConnectServer("127.0.0.1", server.port());
        ASSERT_EQ(TickUntilLog(), "connect");
        ASSERT_TRUE(Eventually([&] { return server.accepted() > before; }));
    }
    bool TickUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return Eventually(pred, limit, [&] { Tick(); });
    }

    Ref<SceneObject> root;
    Ref<NetworkManager> nm;
};

TEST_F(NetworkManagerTest, EventsComeBeforeRecordsAndEachQueueKeepsItsOrder) {
    RawServer server;
    ConnectTo(server);
    EXPECT_TRUE(nm->hasLuaTable());
    EXPECT_EQ(NetworkManager::Instance(), nm.get());
    EXPECT_TRUE(nm->IsConnected());
    NetworkManager::AddEvent(1, "a", 10, ToBytes("x"));
    NetworkManager::AddConnEvent(ConnEvent::Disconnected);
    NetworkManager::AddEvent(1, "b", 11, {});
    NetworkManager::AddConnEvent(ConnEvent::Connected);
    NetworkManager::AddConnEvent(static_cast<ConnEvent>(7));  // not an event: skipped
    Tick();
    EXPECT_EQ(Take(), "disconnect,connect,1 a 10 x,1 b 11 ");
    // The server's own frames take the same road.
    server.Send(test::ServerFrame(test::Payload(4, {test::RecordBytes(2, "srv", ToBytes("hi"))})));
    EXPECT_EQ(TickUntilLog(), "4 srv 2 hi");
}

TEST_F(NetworkManagerTest, HandlerErrorsFollowTheirGuardRules) {
    RawServer server;
    ConnectTo(server);
    NetworkManager::AddEvent(1, "bad", 1, {});
    NetworkManager::AddEvent(1, "good", 2, {});
    Tick();
    // A failing "OnSocket" costs its record only, logged as two lines.
    EXPECT_EQ(Take(), "1 good 2 ");
    const auto errors = log.messages(LogType::Error);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "network msg: bad");
    EXPECT_NE(errors[1].find("handler failed"), std::string::npos);

    // A failing "OnConnect" ends the frame's drain; the rest waits for the next frame.
    Module().asTable().Set("OnConnect", Env().DoString("return function() error('connect failed') end")[0]);
    nm->ConnectServer("127.0.0.1", server.port());  // fetches the patched function
    ASSERT_TRUE(TickUntil([&] { return log.Contains("connect failed"); }));
    NetworkManager::AddConnEvent(ConnEvent::Connected);
    NetworkManager::AddConnEvent(ConnEvent::Disconnected);
    NetworkManager::AddEvent(2, "after", 3, {});
    log.Clear();
    Tick();
    EXPECT_TRUE(log.Contains("connect failed"));
    EXPECT_EQ(Take(), "");
    Tick();
    EXPECT_EQ(Take(), "disconnect,2 after 3 ");
}

TEST_F(NetworkManagerTest, MissingHandlersDropTheirItems) {
    DefineModule("return { log = {}, OnConnect = function(self) self.log[#self.log+1] = 'connect' end,"
                 " Take = function(self) local s = table.concat(self.log, ','); self.log = {}; return s end }");
    RawServer server;
    ConnectTo(server);
    NetworkManager::AddEvent(1, "dropped", 1, {});
    NetworkManager::AddConnEvent(ConnEvent::Disconnected);
    NetworkManager::AddConnEvent(ConnEvent::Connected);
    Tick();
    EXPECT_EQ(Take(), "connect");
    EXPECT_TRUE(NetRuntime::Get().events().IsEmpty());  // consumed, not kept
}

TEST_F(NetworkManagerTest, NothingIsDrainedWithoutAModule) {
    RawServer server;
    ConnectTo(server);
    NetworkManager::Dispose();
    EXPECT_FALSE(nm->hasLuaTable());
    NetworkManager::AddEvent(1, "kept", 1, {});
    Tick(3);
    EXPECT_FALSE(NetRuntime::Get().events().IsEmpty());
    // The connection stayed open; the next connect's resolution empties the queues.
    EXPECT_TRUE(nm->IsConnected());
    nm->ConnectServer("127.0.0.1", server.port());
    ASSERT_TRUE(Eventually([&] { return server.accepted() == 2; }));  // the resolution is done
    EXPECT_EQ(TickUntilLog(), "connect");
    Tick(2);
    EXPECT_EQ(Take(), "");

    DefineModule("return 42");
    EXPECT_THROW(nm->ConnectServer("127.0.0.1", server.port()), NullReferenceError);
    EXPECT_FALSE(nm->hasLuaTable());
    EXPECT_EQ(server.accepted(), 2);  // no connection started
}

TEST_F(NetworkManagerTest, CloseDeliversOneDisconnectAndDropsPendingConnects) {
    RawServer server;
    nm->ConnectServer("127.0.0.1", server.port());
    // Connected is queued but not drained yet.
    ASSERT_TRUE(Eventually([&] { return nm->IsConnected(); }));
    ASSERT_TRUE(Eventually([&] { return !NetRuntime::Get().connEvents().IsEmpty(); }));
    nm->Close();
    EXPECT_EQ(log.Count(LogType::Log, "===============  Close socket  ================="), 1);
    Tick();
    EXPECT_EQ(Take(), "disconnect");
    Tick(3);
    EXPECT_EQ(Take(), "");
    EXPECT_TRUE(Eventually([&] { return server.ended(); }));
    // The fresh socket client remembers no address.
    EXPECT_THROW(nm->ReConnect(), ArgumentError);
    EXPECT_FALSE(nm->IsConnected());
    nm->Close();  // nothing to close: no event
    Tick(2);
    EXPECT_EQ(Take(), "");
}

TEST_F(NetworkManagerTest, ServerGoingAwayAndReconnecting) {
    RawServer server;
    ConnectTo(server);
    server.Close();
    EXPECT_EQ(TickUntilLog(), "disconnect");
    EXPECT_FALSE(nm->IsConnected());
    // ReConnect keeps the functions it has; only ConnectServer looks them up again.
    Env().DoString("local M = require('Net/Network'); M.OnConnect = function(self) self.log[#self.log+1] = 'new' end");
    nm->ReConnect();
    EXPECT_EQ(TickUntilLog(), "connect");
    EXPECT_TRUE(Eventually([&] { return server.accepted() == 2; }));
    nm->SendMessage(ToBytes("body"), "Req", 5);
    ASSERT_TRUE(Eventually([&] { return server.received(1).size() == 4 + 6 + 3 + 4; }));
    EXPECT_EQ(server.received(1), BuildFrame(ToBytes("body"), "Req", 5));
}

TEST_F(NetworkManagerTest, DestroyingTheManagerClosesItsConnection) {
    RawServer server;
    ConnectTo(server);
    engine->DestroyImmediate(*nm);
    EXPECT_EQ(log.Count(LogType::Log, "~NetworkManager was destroy"), 1);
    EXPECT_TRUE(Eventually([&] { return server.ended(); }));
    EXPECT_FALSE(NetworkManager::Instance()->IsAlive());
}

TEST_F(NetworkManagerTest, HaveNetworkFollowsTheEngine) {
    const struct {
        NetworkReachability r;
        bool have;
    } cases[] = {{NetworkReachability::NotReachable, false},
                 {NetworkReachability::ReachableViaCarrierDataNetwork, true},
                 {NetworkReachability::ReachableViaLocalAreaNetwork, true}};
    for (const auto& c : cases) {
        engine->SetInternetReachability(c.r);
        EXPECT_EQ(NetworkManager::HaveNetwork(), c.have);
    }
}

// ---------------------------------------------------------------- HTTP

class NetworkManagerHttp : public NetworkManagerTest {
protected:
    void SetUp() override {
        NetworkManagerTest::SetUp();
        DevServerOptions o;
        o.host = "127.0.0.1";
        server = std::make_unique<DevServer>(o);
        base = "http://127.0.0.1:" + std::to_string(server->Start().http);
    }
    void TearDown() override {
        server.reset();
        NetworkManagerTest::TearDown();
    }
    struct Reply {
        bool called = false;
        int calls = 0;
        std::string error, text;
    };
    NetworkManager::HttpCallback Into(Reply& r) {
        return [&r](const std::string& e, const std::string& t) {
            r.called = true;
            ++r.calls;
            r.error = e;
            r.text = t;
        };
    }
    bool Wait(const Reply& r) { return TickUntil([&] { return r.called; }); }

    std::unique_ptr<DevServer> server;
    std::string base;
};

TEST_F(NetworkManagerHttp, FormPostSplitsItsData) {
    const struct {
        const char* data;
        json form;
    } cases[] = {
        {"a=1&b=2", json::array({{"a", "1"}, {"b", "2"}})},
        {"k=v=w", json::array({{"k", "v"}})},
        {"k=&=v&s=a b", json::array({{"k", ""}, {"", "v"}, {"s", "a b"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        Reply r;
        nm->Post(base + "/form", c.data, Into(r));
        ASSERT_TRUE(Wait(r));
        EXPECT_EQ(r.error, "");
        const json echo = json::parse(r.text);
        EXPECT_EQ(echo["method"], "POST");
        EXPECT_EQ(echo["contentType"], "application/x-www-form-urlencoded");
        EXPECT_EQ(echo["form"], c.form);
    }
}

TEST_F(NetworkManagerHttp, FormDataWithAPieceWithoutEqualsIsRefused) {
    for (const char* data : {"", "a", "a=1&b", "a=1&&b=2"}) {
        SCOPED_TRACE(data);
        Reply r;
        nm->Post(base + "/form", data, Into(r));
        EXPECT_FALSE(r.called);  // told on a later frame, like any other outcome
        ASSERT_TRUE(Wait(r));
        EXPECT_TRUE(r.error.starts_with("Invalid form data: ")) << r.error;
        EXPECT_EQ(r.text, "");
        EXPECT_TRUE(log.Contains(r.error));
    }
    EXPECT_EQ(server->stats().httpRequests, 0u);
}

TEST_F(NetworkManagerHttp, GetAndJsonPosts) {
    Reply get, emptyJson, json1;
    nm->Get(base + "/get?x=1", Into(get));
    nm->PostJson(base + "/json", "", Into(emptyJson));
    nm->PostJson(base + "/json", R"({"k":[1,"\u00e9"]})", Into(json1));
    ASSERT_TRUE(TickUntil([&] { return get.called && emptyJson.called && json1.called; }));
    EXPECT_EQ(json::parse(get.text)["method"], "GET");
    EXPECT_EQ(json::parse(get.text)["query"], json({{"x", "1"}}));
    const json e = json::parse(emptyJson.text);
    EXPECT_EQ(e["method"], "POST");
    EXPECT_EQ(e["contentType"], "application/json;charset=utf-8");
    EXPECT_EQ(e["bodyLength"], 0);
    EXPECT_EQ(json::parse(json1.text)["json"], json::parse(R"({"k":[1,"\u00e9"]})"));
}

TEST_F(NetworkManagerHttp, FailuresReachTheCallbackAndTheLog) {
    Reply notFound;
    nm->Get(base + "/status/404", Into(notFound));
    ASSERT_TRUE(Wait(notFound));
    EXPECT_EQ(notFound.error, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(json::parse(notFound.text)["path"], "/status/404");  // the error response's body
    EXPECT_EQ(log.Count(LogType::Log, "HTTP/1.1 404 Not Found"), 1);

    Reply refused;
    int closedPort;
    {
        RawServer gone;
        closedPort = gone.port();
    }
    nm->Get("http://127.0.0.1:" + std::to_string(closedPort) + "/", Into(refused));
    ASSERT_TRUE(Wait(refused));
    EXPECT_EQ(refused.error, "Cannot connect to destination host");

    RawServer silent;
    Reply timedOut;
    nm->timeout = 1;
    nm->PostJson("http://127.0.0.1:" + std::to_string(silent.port()) + "/", "{}", Into(timedOut));
    ASSERT_TRUE(Wait(timedOut));
    EXPECT_EQ(timedOut.error, "Request timeout");
    EXPECT_EQ(timedOut.calls, 1);
}

TEST_F(NetworkManagerHttp, StopConnectHttpReachesOnlyTheLastPostOrGet) {
    Reply first, second, json1;
    nm->Post(base + "/form", "a=1", Into(first));
    nm->PostJson(base + "/json", "{}", Into(json1));
    nm->Get(base + "/get", Into(second));
    nm->StopConnectHttp();
    nm->StopConnectHttp();  // nothing recorded any more
    ASSERT_TRUE(TickUntil([&] { return first.called && json1.called; }));
    Tick(10);
    EXPECT_FALSE(second.called);
}

TEST_F(NetworkManagerHttp, DisposeStopsEveryRequestAndReleasesTheModule) {
    RawServer silent;
    const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
    nm->timeout = 1;
    Reply post, json1;
    nm->Post(url, "a=1", Into(post));
    nm->PostJson(url, "{}", Into(json1));
    ConnectTo(silent);
    NetworkManager::Dispose();
    EXPECT_EQ(nm->RunningTaskCount(), 0u);
    NetworkManager::AddConnEvent(ConnEvent::Disconnected);
    TickUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_FALSE(post.called);
    EXPECT_FALSE(json1.called);
    EXPECT_EQ(Take(), "");
    EXPECT_TRUE(nm->IsConnected());  // the connection survives a restart
}

}  // namespace
}  // namespace keel
