/*
 * Drives NetworkManager from both ends: local servers or direct calls put connection events and
 * records into its queues, and engine ticks drain them into a Lua module. Network work completes
 * on other threads, so tests poll with a time limit and tick only when they want delivery; a wait
 * without ticks shows what is queued but not yet handed over. The base fixture's Lua module logs
 * its calls as text, which Take returns and clears. The HTTP tests add a development server and
 * collect each outcome in a Reply, again during ticks.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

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

// Each test starts with a live manager, a logging module and no connection. The module is defined
// before any connect, because ConnectServer is where the manager looks up its functions.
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
        // The references are let go before the base fixture takes the engine down.
        nm.reset();
        root.reset();
        test::EngineTest::TearDown();
    }

    lua::LuaEnv& Env() { return LuaModule::Instance().env(); }
    // What the Lua host's import of "Net/Network" answers from now on.
    void DefineModule(const std::string& code) {
        // Two caches sit in front of a module: the one in LuaModule and Lua's own package.loaded.
        // Both have to be emptied, or the next import would return the old table and not run the
        // new preload function. The code is wrapped in a function, so its closing return becomes
        // the module's value. A manager that already holds functions keeps them until its next
        // ConnectServer.
        LuaModule::Instance().ClearCache(NetworkManager::kModuleName);
        Env().DoString("package.loaded['Net/Network'] = nil\npackage.preload['Net/Network'] = function()\n" + code + "\nend");
    }
    lua::LuaValue Module() { return LuaModule::Instance().Import(NetworkManager::kModuleName); }
    std::string Take() {
        // The table is passed as self, as a colon call would do. Taking also empties the log, so
        // each call returns what came since the last one. It needs a module that defines Take,
        // which the flood test's module does not.
        const lua::LuaValue m = Module();
        return m.asTable().Get("Take").asFunction()(m)[0].asString();
    }
    // Ticks frames until the module's log has something, then takes it.
    std::string TickUntilLog(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        // Each poll ticks once and then takes the log, so the result can hold several entries from
        // one frame, joined by commas. After a timeout it is the empty string, which makes the
        // caller's comparison fail.
        std::string got;
        Eventually([&] { return !(got = Take()).empty(); }, limit, [&] { Tick(); });
        return got;
    }
    // Needs an empty log, since it expects exactly "connect" and consumes that entry. The client
    // may report the connection before the server's thread has accepted it, so the accept count is
    // awaited as well. A failed ASSERT leaves just this helper; the calling test goes on.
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
    // Records and events are queued in turns on purpose. Both events are delivered first and both
    // records after them, each kind in its own order.
    NetworkManager::AddEvent(1, "a", 10, ToBytes("x"));
    NetworkManager::AddConnEvent(ConnEvent::Disconnected);
    NetworkManager::AddEvent(1, "b", 11, {});
    NetworkManager::AddConnEvent(ConnEvent::Connected);
    NetworkManager::AddConnEvent(static_cast<ConnEvent>(7));  // not an event: skipped
    Tick();
    // The trailing space belongs to record "b": the handler puts a space before the data, and the
    // data is empty.
    EXPECT_EQ(Take(), "disconnect,connect,1 a 10 x,1 b 11 ");
    // The server's own frames take the same road.
    server.Send(test::ServerFrame(test::Payload(4, {test::RecordBytes(2, "srv", ToBytes("hi"))})));
    EXPECT_EQ(TickUntilLog(), "4 srv 2 hi");
}

TEST_F(NetworkManagerTest, HandlerErrorsFollowTheirGuardRules) {
    RawServer server;
    ConnectTo(server);
    // The handler raises an error for this name. The record after it must still be delivered in
    // the same frame.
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
    // Waits until the new connection's own event has failed once, so that the events queued next
    // are the ones the following frame sees.
    ASSERT_TRUE(TickUntil([&] { return log.Contains("connect failed"); }));
    NetworkManager::AddConnEvent(ConnEvent::Connected);
    NetworkManager::AddConnEvent(ConnEvent::Disconnected);
    NetworkManager::AddEvent(2, "after", 3, {});
    // Removes the earlier failure from the log; otherwise the check after the tick would pass on
    // the old message.
    log.Clear();
    Tick();
    EXPECT_TRUE(log.Contains("connect failed"));
    EXPECT_EQ(Take(), "");
    Tick();
    // The failed Connected event was consumed and is not retried: this frame starts at the
    // Disconnected event behind it.
    EXPECT_EQ(Take(), "disconnect,2 after 3 ");
}

TEST_F(NetworkManagerTest, MissingHandlersDropTheirItems) {
    // A module with neither OnDisconnect nor OnSocket.
    DefineModule("return { log = {}, OnConnect = function(self) self.log[#self.log+1] = 'connect' end,"
                 " Take = function(self) local s = table.concat(self.log, ','); self.log = {}; return s end }");
    RawServer server;
    ConnectTo(server);
    NetworkManager::AddEvent(1, "dropped", 1, {});
    NetworkManager::AddConnEvent(ConnEvent::Disconnected);
    NetworkManager::AddConnEvent(ConnEvent::Connected);
    Tick();
    // Connected was queued after Disconnected and still arrives, so an event without a handler is
    // passed over and does not stop the drain.
    EXPECT_EQ(Take(), "connect");
    EXPECT_TRUE(NetRuntime::Get().events().IsEmpty());  // consumed, not kept
}

TEST_F(NetworkManagerTest, NothingIsDrainedWithoutAModule) {
    RawServer server;
    ConnectTo(server);
    // Releases the Lua table and its functions but leaves the socket alone.
    NetworkManager::Dispose();
    EXPECT_FALSE(nm->hasLuaTable());
    NetworkManager::AddEvent(1, "kept", 1, {});
    Tick(3);
    EXPECT_FALSE(NetRuntime::Get().events().IsEmpty());
    // The connection stayed open; the next connect's resolution empties the queues.
    EXPECT_TRUE(nm->IsConnected());
    nm->ConnectServer("127.0.0.1", server.port());
    ASSERT_TRUE(Eventually([&] { return server.accepted() == 2; }));  // the resolution is done
    // Exactly "connect": the record "kept" was thrown away with the old queue contents and is not
    // delivered late.
    EXPECT_EQ(TickUntilLog(), "connect");
    Tick(2);
    EXPECT_EQ(Take(), "");

    // A module that is not a table makes ConnectServer throw before it touches the network, so the
    // accept count below stays at 2.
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
    // Waits without ticking, so the Connected event is still in the queue when Close runs. Close
    // has to discard it, or the script would see a connect for a connection that is already gone.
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
    // Ends the accepted connection from the server's side. The listener keeps working, as the
    // second accept below shows.
    server.Close();
    EXPECT_EQ(TickUntilLog(), "disconnect");
    EXPECT_FALSE(nm->IsConnected());
    // ReConnect keeps the functions it has; only ConnectServer looks them up again.
    Env().DoString("local M = require('Net/Network'); M.OnConnect = function(self) self.log[#self.log+1] = 'new' end");
    nm->ReConnect();
    // Still "connect" and not "new": the patched function sits in the module table, but the
    // manager calls the one it fetched earlier.
    EXPECT_EQ(TickUntilLog(), "connect");
    EXPECT_TRUE(Eventually([&] { return server.accepted() == 2; }));
    nm->SendMessage(ToBytes("body"), "Req", 5);
    // 17 bytes in total: 4 and 6 of fixed fields, 3 for "Req" and 4 for "body". TCP may deliver
    // them in pieces, so the full size is awaited before the bytes are compared. Index 1 is the
    // second connection.
    ASSERT_TRUE(Eventually([&] { return server.received(1).size() == 4 + 6 + 3 + 4; }));
    EXPECT_EQ(server.received(1), BuildFrame(ToBytes("body"), "Req", 5));
}

TEST_F(NetworkManagerTest, DestroyingTheManagerClosesItsConnection) {
    RawServer server;
    ConnectTo(server);
    // nm still refers to the manager afterwards, but the object counts as destroyed: its
    // connection is closed, and Instance returns something that is not alive.
    engine->DestroyImmediate(*nm);
    EXPECT_EQ(log.Count(LogType::Log, "~NetworkManager was destroy"), 1);
    EXPECT_TRUE(Eventually([&] { return server.ended(); }));
    EXPECT_FALSE(NetworkManager::Instance()->IsAlive());
}

// A server that sends frames of small records as fast as the client takes them. Each record's
// request id numbers it, so the test sees whether anything is lost or reordered.
class FloodServer {
public:
    static constexpr int kRecordsPerFrame = 16;

    // The socket listens before the thread starts, so port() is valid and a client can connect as
    // soon as the constructor returns.
    FloodServer() {
        fd_ = test::ListenOnLoopback(port_);
        thread_ = std::thread([this] { Run(); });
    }
    // Run polls fd_, so the descriptor is closed only after the thread has joined. The polls in
    // Run last at most 10 ms each, which bounds the wait for the stop flag to be seen.
    ~FloodServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    // Serves a single client until it is stopped or the send fails for good.
    void Run() {
        int c = -1;
        while (!stop_ && c < 0) {
            pollfd p{fd_, POLLIN, 0};
            // accept is called only once poll reports a waiting client, so the thread does not
            // block where it could not see stop_.
            if (::poll(&p, 1, 10) > 0) c = ::accept(fd_, nullptr, nullptr);
        }
        if (c < 0) return;
        ::fcntl(c, F_SETFL, ::fcntl(c, F_GETFL) | O_NONBLOCK);
        // Runs on across frames, so the request ids form one sequence from 0 for the whole
        // connection.
        std::int32_t next = 0;
        Bytes frame;
        std::size_t sent = 0;
        while (!stop_) {
            // Also true at the start, when both are 0, which builds the first frame. Later it
            // holds once the last byte of a frame has gone out; a partial send resumes at the
            // offset in sent.
            if (sent == frame.size()) {
                std::vector<Bytes> records;
                // Each record is 4+4+2 bytes of fields, 4 for "Push" and 16 of data, 30 in all.
                // Sixteen of them plus the packet id, length and flag make a frame of 489 bytes.
                for (int i = 0; i < kRecordsPerFrame; ++i) records.push_back(test::RecordBytes(next++, "Push", Bytes(16, 9)));
                frame = test::ServerFrame(test::Payload(1, records));
                sent = 0;
            }
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
            // SIGPIPE would end the test process.
            const ssize_t n = ::send(c, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            // EAGAIN and EWOULDBLOCK mean the send buffer is full because the client has stopped
            // reading. Other errors end the connection.
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
            // The client is not reading: wait until it does.
            pollfd p{c, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
        ::close(c);
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The records of a flooding server stay bounded in memory (the connection stops reading while
// the queue is over its bound, and TCP flow control holds the server back), every frame's drain
// ends, and nothing is lost or reordered. Counted in records and bytes, not in time.
TEST_F(NetworkManagerTest, AFloodingServerIsHeldBackAndFramesKeepComing) {
    // Small, so the flood reaches the bound quickly in every round.
    constexpr std::int64_t kBound = 256 * 1024;
    NetworkManager::SetMaxQueuedBytes(kBound);
    // The server numbers its records from 0, so the request id must equal the count so far. A
    // lost, repeated or reordered record makes them differ and adds to gaps.
    DefineModule(R"(
        local M = { count = 0, gaps = 0 }
        function M.OnConnect(self) self.connected = true end
        function M.OnSocket(self, packetId, name, reqId, data)
            if reqId ~= self.count then self.gaps = self.gaps + 1 end
            self.count = self.count + 1
        end
        return M
    )");
    auto field = [&](const char* name) { return Module().asTable().Get(name); };
    NetRuntime& rt = NetRuntime::Get();
    FloodServer server;
    nm->ConnectServer("127.0.0.1", server.port());
    ASSERT_TRUE(TickUntil([&] { return field("connected").asBool(); }));
    // One receive decodes at most 8 KiB of frames; with the partial frame before it that is at
    // most this many records, each weighing its overhead, its name and its data.
    const std::size_t perReceive = (StateObject::MAX_READ + 700) / 30 + 1;
    // The amount by which the queue may pass its bound: the receive that crosses it is still
    // queued whole. The 700 above covers a partial frame of up to 489 bytes, and 30 is the size of
    // one record. The 15 leaves room for the name "Push" and 16 is the data.
    const std::size_t slack = perReceive * (NetRuntime::kRecordOverhead + 15 + 16);

    std::int64_t delivered = 0;
    for (int frame = 0; frame < 30; ++frame) {
        SCOPED_TRACE(frame);
        // Between frames nothing drains: the connection reads until the queue is over its bound,
        // then waits.
        ASSERT_TRUE(Eventually([&] { return rt.waitingReceivers() == 1; }));
        // The receiver waits only once the queue is over the bound, and what lies above the bound
        // must fit in one receive.
        EXPECT_GT(rt.events().weight(), static_cast<std::size_t>(kBound));
        EXPECT_LE(rt.events().weight(), static_cast<std::size_t>(kBound) + slack);
        Tick();
        // The frame ended, took what was queued, and let the connection read again.
        const std::int64_t now = field("count").asInteger();
        // The queue weighed more than kBound, so draining it must deliver at least kBound divided
        // by the greatest weight allowed for one record. A frame that took only part of the queue
        // would fall short.
        EXPECT_GT(now - delivered, kBound / static_cast<std::int64_t>(NetRuntime::kRecordOverhead + 31 + 16));
        delivered = now;
    }
    EXPECT_EQ(field("gaps").asInteger(), 0);
    EXPECT_TRUE(nm->IsConnected());
}

// A frame's drain takes the records queued when it began: one that "OnSocket" itself (or a
// worker, meanwhile) queues is delivered on the next frame, so a drain always ends.
TEST_F(NetworkManagerTest, ADrainDeliversWhatWasQueuedWhenItBegan) {
    // While a record "chain" is being handled, the handler queues the next one, up to id 3. Were
    // the drain to run until the queue is empty, the whole chain would arrive in one frame.
    DefineModule(R"(
        local M = { seen = {} }
        function M.OnSocket(self, packetId, name, reqId, data)
            self.seen[#self.seen + 1] = name .. reqId
            if name == "chain" and reqId < 3 then keel.NetworkManager.AddEvent(1, "chain", reqId + 1, "") end
        end
        function M.Take(self) local s = table.concat(self.seen, ","); self.seen = {}; return s end
        return M
    )");
    RawServer server;
    nm->ConnectServer("127.0.0.1", server.port());
    ASSERT_TRUE(Eventually([&] { return nm->IsConnected(); }));
    // Clears away the connection event. The module has no OnConnect, so nothing is logged.
    Tick();
    NetworkManager::AddEvent(1, "chain", 0, {});
    NetworkManager::AddEvent(1, "other", 0, {});
    Tick();
    // chain1 was queued while chain0 was being handled, so it is missing here and arrives with the
    // next tick.
    EXPECT_EQ(Take(), "chain0,other0");
    Tick();
    EXPECT_EQ(Take(), "chain1");
    Tick(2);
    // Two ticks, one link each. chain3 queues no successor, so the tick after this finds nothing.
    EXPECT_EQ(Take(), "chain2,chain3");
    Tick();
    EXPECT_EQ(Take(), "");
}

TEST_F(NetworkManagerTest, ReceiveLimitsAreSettingsOfTheManager) {
    EXPECT_EQ(Env().DoString("return keel.NetworkManager.maxQueuedBytes")[0].asInteger(), 64 << 20);
    EXPECT_EQ(Env().DoString("return keel.NetworkManager.maxFrameLength")[0].asInteger(), 64 << 20);
    EXPECT_EQ(Env().DoString("return keel.NetworkManager.maxInflatedLength")[0].asInteger(), 16 << 20);
    // Written through Lua and read from NetRuntime below, so the setting reaches the limits the
    // receiver works with.
    Env().DoString("keel.NetworkManager.maxFrameLength = 1000; keel.NetworkManager.maxInflatedLength = 2000");
    EXPECT_EQ(NetRuntime::Get().limits().maxFrameLength, 1000u);
    EXPECT_EQ(NetRuntime::Get().limits().maxInflatedLength, 2000u);
    // A bound of 0 is refused with an error, and the earlier value stays in force.
    EXPECT_THROW(Env().DoString("keel.NetworkManager.maxQueuedBytes = 0"), LuaError);
    EXPECT_EQ(NetworkManager::maxQueuedBytes(), 64 << 20);

    // A frame over the limit ends the connection like any malformed frame.
    RawServer server;
    ConnectTo(server);
    // The record is 4+4+2+1+1000 = 1011 bytes. With 4 for the packet id and 1 for the flag, the
    // frame's length field says 1016, just over the limit of 1000 set above.
    server.Send(test::ServerFrame(test::Payload(1, {test::RecordBytes(1, "x", Bytes(1000, 1))})));
    EXPECT_EQ(TickUntilLog(), "disconnect");
    EXPECT_TRUE(log.Contains("is more than the limit of 1000 bytes"));
}

TEST_F(NetworkManagerTest, HaveNetworkFollowsTheEngine) {
    // Carrier data counts as a network just as a local one does; only NotReachable gives false.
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
        // Counted apart from called, so a test can tell one outcome from a callback that ran
        // twice.
        int calls = 0;
        std::string error, text;
    };
    // The callback writes into r by reference, so the Reply has to stay alive until the outcome
    // has arrived or the request has been stopped.
    NetworkManager::HttpCallback Into(Reply& r) {
        return [&r](const std::string& e, const std::string& t) {
            r.called = true;
            ++r.calls;
            r.error = e;
            r.text = t;
        };
    }
    // Ticks while it waits, because outcomes are handed over on a frame.
    bool Wait(const Reply& r) { return TickUntil([&] { return r.called; }); }

    std::unique_ptr<DevServer> server;
    std::string base;
};

TEST_F(NetworkManagerHttp, FormPostSplitsItsData) {
    // In "k=v=w" the part after the second equals sign is dropped. Empty keys and empty values are
    // kept as pairs, and the space in "a b" survives the encoding. json::array is spelled out
    // because a plain braced list of string pairs would become a JSON object, which loses the
    // order of the pairs.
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
    // One piece without an equals sign spoils the whole form: "a=1&&b=2" fails because of the
    // empty piece between the two ampersands.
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
    // The data is checked before anything is sent, so the server has seen no request.
    EXPECT_EQ(server->stats().httpRequests, 0u);
}

TEST_F(NetworkManagerHttp, GetAndJsonPosts) {
    Reply get, emptyJson, json1;
    nm->Get(base + "/get?x=1", Into(get));
    nm->PostJson(base + "/json", "", Into(emptyJson));
    nm->PostJson(base + "/json", R"({"k":[1,"\u00e9"]})", Into(json1));
    // The three requests run side by side, and their outcomes may arrive in any order.
    ASSERT_TRUE(TickUntil([&] { return get.called && emptyJson.called && json1.called; }));
    EXPECT_EQ(json::parse(get.text)["method"], "GET");
    EXPECT_EQ(json::parse(get.text)["query"], json({{"x", "1"}}));
    const json e = json::parse(emptyJson.text);
    EXPECT_EQ(e["method"], "POST");
    EXPECT_EQ(e["contentType"], "application/json;charset=utf-8");
    // An empty JSON post is still sent as a POST with its content type, just without a body.
    EXPECT_EQ(e["bodyLength"], 0);
    EXPECT_EQ(json::parse(json1.text)["json"], json::parse(R"({"k":[1,"\u00e9"]})"));
}

TEST_F(NetworkManagerHttp, FailuresReachTheCallbackAndTheLog) {
    Reply notFound;
    nm->Get(base + "/status/404", Into(notFound));
    ASSERT_TRUE(Wait(notFound));
    // For an HTTP error status the callback gets the status line as the error and still gets the
    // response body as text.
    EXPECT_EQ(notFound.error, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(json::parse(notFound.text)["path"], "/status/404");  // the error response's body
    EXPECT_EQ(log.Count(LogType::Log, "HTTP/1.1 404 Not Found"), 1);

    Reply refused;
    int closedPort;
    {
        // Opened just to learn a port number. Leaving the scope closes the listener, so the
        // request below finds nobody on that port.
        RawServer gone;
        closedPort = gone.port();
    }
    nm->Get("http://127.0.0.1:" + std::to_string(closedPort) + "/", Into(refused));
    ASSERT_TRUE(Wait(refused));
    EXPECT_EQ(refused.error, "Cannot connect to destination host");

    // Sends no HTTP response, so the request can end only by its timeout. The timeout is set
    // before the request starts.
    RawServer silent;
    Reply timedOut;
    nm->timeout = 1;
    nm->PostJson("http://127.0.0.1:" + std::to_string(silent.port()) + "/", "{}", Into(timedOut));
    ASSERT_TRUE(Wait(timedOut));
    EXPECT_EQ(timedOut.error, "Request timeout");
    EXPECT_EQ(timedOut.calls, 1);
}

// Post and Get record themselves as the request to stop, and PostJson does not. Get was the last
// to do so, so it alone is cancelled. The second stop must not fall back to the earlier Post,
// which still completes.
TEST_F(NetworkManagerHttp, StopConnectHttpReachesOnlyTheLastPostOrGet) {
    Reply first, second, json1;
    nm->Post(base + "/form", "a=1", Into(first));
    nm->PostJson(base + "/json", "{}", Into(json1));
    nm->Get(base + "/get", Into(second));
    nm->StopConnectHttp();
    nm->StopConnectHttp();  // nothing recorded any more
    ASSERT_TRUE(TickUntil([&] { return first.called && json1.called; }));
    // Extra frames in which a callback of the stopped request would show itself.
    Tick(10);
    EXPECT_FALSE(second.called);
}

TEST_F(NetworkManagerHttp, DisposeStopsEveryRequestAndReleasesTheModule) {
    RawServer silent;
    const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
    nm->timeout = 1;
    Reply post, json1;
    // Neither request gets an answer, so both are still running when Dispose is called.
    nm->Post(url, "a=1", Into(post));
    nm->PostJson(url, "{}", Into(json1));
    ConnectTo(silent);
    NetworkManager::Dispose();
    EXPECT_EQ(nm->RunningTaskCount(), 0u);
    NetworkManager::AddConnEvent(ConnEvent::Disconnected);
    // The condition is never true, so this ticks for the full 1.5 seconds. That is longer than the
    // timeout of 1, so a request that was still alive would have reported by then.
    TickUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_FALSE(post.called);
    EXPECT_FALSE(json1.called);
    // Take imports the module by itself, so it works although the manager has let go of its table.
    // The log is empty because the queued Disconnected event was not delivered.
    EXPECT_EQ(Take(), "");
    EXPECT_TRUE(nm->IsConnected());  // the connection survives a restart
}

}  // namespace
}  // namespace keel
