/*
 * Tests SocketClient against a RawServer on the loopback address: connecting, framing, sending,
 * failing and closing. The client's work reaches the test through two NetRuntime queues, one for
 * connection events and one for decoded messages, which the fixture drains on the test thread into
 * events and records. As the work is asynchronous, a test waits for a count or a state and then
 * asserts, and calls Settle where something must not happen. ConnectTo needs an empty events list.
 */
#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "RawServer.h"
#include "net/NetRuntime.h"
#include "net/SocketClient.h"
#include "platform/Error.h"
#include "support/TestSupport.h"

namespace keel {
namespace {

using test::Eventually;
using test::Payload;
using test::RawServer;
using test::Rec;
using test::RecordBytes;
using test::ServerFrame;

Bytes B(std::initializer_list<int> v) {
    Bytes out;
    for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
    return out;
}

class SocketClientTest : public test::EngineTest {
protected:
    void SetUp() override {
        test::EngineTest::SetUp();
        client = SocketClient::Create();
    }
    void TearDown() override {
        if (client) {
            client->Close(false);
            client->Dispose();
        }
        client.reset();
        test::EngineTest::TearDown();
    }

    // Takes what the worker threads queued, as the main thread's drain does.
    void Drain() {
        // Connection events are taken before messages. Once a Disconnected is seen here, records
        // queued ahead of it are already waiting and the second loop takes them in the same call,
        // so a test can check the record count right after WaitEvents.
        auto& rt = NetRuntime::Get();
        ConnEvent e;
        while (rt.connEvents().TryDequeue(e)) events.push_back(e);
        Message m;
        while (rt.events().TryDequeue(m)) records.push_back({m.PacketId, m.MsgName, m.ReqId, m.Data});
    }
    // Passes at n or more, counted since the list was last cleared, so a test that needs an exact
    // number compares the list afterwards.
    bool WaitEvents(std::size_t n) {
        return Eventually([&] { return events.size() >= n; }, std::chrono::seconds(10), [&] { Drain(); });
    }
    bool WaitRecords(std::size_t n) {
        return Eventually([&] { return records.size() >= n; }, std::chrono::seconds(10), [&] { Drain(); });
    }
    bool WaitLog(const std::string& fragment) {
        return Eventually([&] { return log.Contains(fragment); });
    }
    // With an old entry in events the first wait would pass at once and events[0] would be that
    // entry. The last wait is needed because a TCP connect can complete before the server's thread
    // has accepted it, and until then Send, Close and Reset on connection 0 do nothing.
    void ConnectTo(RawServer& server) {
        client->ConnectServer("127.0.0.1", server.port());
        ASSERT_TRUE(WaitEvents(1));
        ASSERT_EQ(events[0], ConnEvent::Connected);
        ASSERT_TRUE(Eventually([&] { return server.accepted() > 0; }));
    }
    // Gives late completions time to show up (they must not).
    void Settle() {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Drain();
    }

    std::shared_ptr<SocketClient> client;
    std::vector<ConnEvent> events;
    std::vector<Rec> records;
};

TEST_F(SocketClientTest, ReceivesFramesUntilThePeerCloses) {
    RawServer server;
    ConnectTo(server);
    EXPECT_TRUE(client->IsConnected());
    // A frame opens with a 4-byte length, a flag byte and a 4-byte packet id, so the first
    // record's length starts at offset 9. The cut at 11 leaves the client holding two of its four
    // bytes.
    const Bytes frame = ServerFrame(Payload(3, {RecordBytes(7, "Login", B({8, 1})), RecordBytes(0, "Push", {})}));
    // Sent in two pieces, the cut inside the first record.
    server.Send(Bytes(frame.begin(), frame.begin() + 11));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    server.Send(Bytes(frame.begin() + 11, frame.end()));
    ASSERT_TRUE(WaitRecords(2));
    EXPECT_EQ(records, (std::vector<Rec>{{3, "Login", 7, B({8, 1})}, {3, "Push", 0, {}}}));

    server.Close();
    ASSERT_TRUE(WaitEvents(2));
    EXPECT_EQ(events[1], ConnEvent::Disconnected);
    EXPECT_EQ(log.Count(LogType::Warning, "ReceiveCallback failed, bytesRead = 0"), 1);
    EXPECT_FALSE(client->IsConnected());
    EXPECT_TRUE(client->current()->closed());
    // The client's side went away too.
    EXPECT_TRUE(Eventually([&] { return server.ended(); }));
    Settle();
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(SocketClientTest, ReceiveFailuresCloseWithADisconnect) {
    // act makes the server misbehave, and records is how many messages must still come through.
    // Where it is 1, a good frame leaves in the same send as the bad one and must be delivered all
    // the same.
    const struct {
        const char* name;
        std::function<void(RawServer&)> act;
        std::size_t records;
    } cases[] = {
        {"reset", [](RawServer& s) { s.Reset(); }, 0},
        {"not gzip after a good frame",
         [](RawServer& s) {
             // The second frame carries flag 1, but the false argument leaves its body
             // uncompressed, so unpacking it fails.
             s.Send(test::Concat({ServerFrame(Payload(1, {RecordBytes(1, "ok", {})})),
                                  ServerFrame(Payload(2, {RecordBytes(2, "lost", {})}), 1, false)}));
         },
         1},
        {"a zero frame length", [](RawServer& s) { s.Send(B({0, 0, 0, 0, 0})); }, 0},
        {"a record too short", [](RawServer& s) { s.Send(ServerFrame(Payload(1, {B({0, 0, 0, 2, 0, 0})}))); }, 0},
        // A hostile server: a frame that claims 2 GiB is refused when its length arrives; a small
        // gzip frame that would inflate past the limit is refused without inflating it.
        {"a frame longer than the limit", [](RawServer& s) { s.Send(B({0x7F, 0xFF, 0xFF, 0xFF, 0, 1, 2, 3})); }, 0},
        {"gzip that inflates past the limit",
         [](RawServer& s) {
             // 17u << 20 is 17,825,792 zero bytes, which gzip shrinks to a small frame, so it is
             // the inflated size and not the length on the wire that gets it refused.
             s.Send(test::Concat({ServerFrame(Payload(1, {RecordBytes(1, "ok", {})}), 1),
                                  ServerFrame(Payload(2, {RecordBytes(2, "bomb", Bytes(17u << 20, 0))}), 1)}));
         },
         1},
    };
    // One client goes through all the cases, so each case after the first also shows that it can
    // connect again after a failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        records.clear();
        log.Clear();
        RawServer server;
        ConnectTo(server);
        c.act(server);
        ASSERT_TRUE(WaitEvents(2));
        EXPECT_EQ(events, (std::vector<ConnEvent>{ConnEvent::Connected, ConnEvent::Disconnected}));
        EXPECT_EQ(records.size(), c.records);
        const auto warnings = log.messages(LogType::Warning);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].starts_with("ReceiveCallback Err: ")) << warnings[0];
        EXPECT_NE(warnings[0].find(", StackTrace: "), std::string::npos);
        EXPECT_FALSE(client->IsConnected());
        // The closed state keeps no received bytes.
        const auto state = client->current();
        // The receiver is read from the test thread, so this waits until the state itself reports
        // closed and does not rely on the event alone.
        ASSERT_TRUE(Eventually([&] { return !state->connected(); }));
        EXPECT_EQ(state->receiver.pendingBytes(), 0u);
        // Nothing more arrives from a closed state, whatever the server sends.
        server.Send(ServerFrame(Payload(5, {RecordBytes(5, "late", {})})));
        Settle();
        EXPECT_EQ(records.size(), c.records);
        EXPECT_EQ(events.size(), 2u);
    }
}

// A server that sends part of a long frame and goes away: the state that stays current frees
// the part at once, also while it is being gathered straight into a large record.
TEST_F(SocketClientTest, AClosedConnectionFreesItsPartialFrame) {
    const Bytes chunk(128 * 1024, 7);
    const struct {
        const char* name;
        Bytes head;
    } cases[] = {
        {"a frame of several records", ServerFrame(Payload(1, {RecordBytes(1, "a", {}), RecordBytes(2, "b", {})}))},
        {"one large record", ServerFrame(Payload(1, {RecordBytes(1, "big", {})}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        RawServer server;
        ConnectTo(server);
        // The frame's length says 32 MiB more than its head has.
        Bytes head = c.head;
        StoreBigInt32(head.data(), LoadBigInt32(head.data()) + (32 << 20));
        // Raising the frame length alone leaves complete records inside an unfinished frame.
        // Raising the record length by the same 33,554,432 bytes keeps the two consistent and
        // makes the record itself the unfinished part.
        if (std::string(c.name) == "one large record")  // R follows L, the flag and the packet id
            StoreBigInt32(head.data() + 9, LoadBigInt32(head.data() + 9) + (32 << 20));
        server.Send(test::Concat({head, chunk}));
        server.Close();
        ASSERT_TRUE(WaitEvents(2));
        EXPECT_EQ(events.back(), ConnEvent::Disconnected);
        const auto state = client->current();
        ASSERT_TRUE(Eventually([&] { return !state->connected(); }));
        EXPECT_EQ(state->receiver.pendingBytes(), 0u);
        EXPECT_EQ(state->receiveBuffer().stream().Length(), 0u);
        // In the first case both records are complete in the bytes sent, yet nothing may be
        // delivered before the whole frame has arrived.
        EXPECT_TRUE(records.empty());
    }
}

TEST_F(SocketClientTest, RefusedConnectQueuesOnlyADisconnect) {
    int port;
    {
        // The server lives just long enough to provide a port. Its destructor closes the listener,
        // so the connect below finds nothing listening there.
        RawServer gone;
        port = gone.port();
    }
    client->ConnectServer("127.0.0.1", port);
    ASSERT_TRUE(WaitEvents(1));
    EXPECT_EQ(events, std::vector<ConnEvent>{ConnEvent::Disconnected});
    EXPECT_TRUE(WaitLog("ConnectCallback Err: "));
    EXPECT_FALSE(client->IsConnected());
}

TEST_F(SocketClientTest, FailedResolutionClosesThePreviousConnectionWithoutEvents) {
    RawServer server;
    ConnectTo(server);
    // Neither case yields an address to connect to: names under .invalid are reserved not to
    // exist, and 70000 is above the largest port, 65535. Only the first case starts with a live
    // connection.
    const struct {
        const char* host;
        int port;
    } cases[] = {{"no-such-host.invalid", 80}, {"127.0.0.1", 70000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        log.Clear();
        client->ConnectServer(c.host, c.port);
        ASSERT_TRUE(Eventually([&] { return !log.messages(LogType::Error).empty(); }));
        EXPECT_TRUE(log.messages(LogType::Error)[0].starts_with("ConnectServer Err: "));
        EXPECT_FALSE(client->IsConnected());
    }
    EXPECT_TRUE(Eventually([&] { return server.ended(); }));
    Settle();
    EXPECT_EQ(events, std::vector<ConnEvent>{ConnEvent::Connected});  // and no Disconnected
    EXPECT_THROW(client->ConnectServer("", 1), ArgumentError);
}

TEST_F(SocketClientTest, SendsArriveWholeAndInOrder) {
    RawServer server;
    ConnectTo(server);
    Bytes expected;
    // Six bodies (i = 0, 50 and so on to 250) have 300,000 bytes and the others i bytes, about 1.8
    // MB in all. Each is filled with i modulo 256, so a swapped or torn write changes the stream.
    for (int i = 0; i < 300; ++i) {
        // Some bodies are large enough to need several writes.
        Bytes body(i % 50 == 0 ? 300000 : static_cast<std::size_t>(i), static_cast<std::uint8_t>(i));
        const std::string name = "Req" + std::to_string(i);
        client->WriteMessage(body, name, i);
        const Bytes frame = BuildFrame(body, name, i);
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    ASSERT_TRUE(Eventually([&] { return server.received().size() >= expected.size(); }));
    // The wait above accepts a longer stream, so comparing the whole of it also catches surplus
    // bytes that have arrived.
    EXPECT_TRUE(server.received() == expected);
    EXPECT_TRUE(log.messages(LogType::Warning).empty());
}

TEST_F(SocketClientTest, SendingWithoutAConnectionOnlyLogs) {
    client->WriteMessage(B({1}), "Early", 1);
    EXPECT_EQ(log.Count(LogType::Warning, "WriteMessage failed, workSocket is disconnected!"), 1);

    RawServer server;
    ConnectTo(server);
    // A missing name is a failure to build the frame: it closes the connection.
    client->WriteMessage(B({1}), std::nullopt, 1);
    ASSERT_TRUE(WaitEvents(2));
    EXPECT_EQ(events[1], ConnEvent::Disconnected);
    // The log is not cleared in this test, so entry 0 is still the warning for Early and entry 1
    // belongs to the failed frame.
    EXPECT_EQ(log.messages(LogType::Warning).size(), 2u);
    EXPECT_TRUE(log.messages(LogType::Warning)[1].starts_with("WriteMessage Err: "));

    client->WriteMessage(B({1}), "Late", 1);
    EXPECT_EQ(log.Count(LogType::Warning, "WriteMessage failed, workSocket is disconnected!"), 2);
    Settle();
    EXPECT_EQ(events.size(), 2u);
    EXPECT_TRUE(server.received().empty());
}

TEST_F(SocketClientTest, AStateClosesOnce) {
    RawServer server;
    ConnectTo(server);
    // Holding the state lets the test close it directly as well as through the client. The first
    // call queues the Disconnected, the later ones find the state closed, and a null state is
    // ignored.
    auto st = client->current();
    SocketClient::CloseSocket(st, true);
    SocketClient::CloseSocket(st, true);
    client->Close(true);
    client->OnRemove();
    SocketClient::CloseSocket(nullptr, true);
    Settle();
    EXPECT_EQ(events, (std::vector<ConnEvent>{ConnEvent::Connected, ConnEvent::Disconnected}));
    EXPECT_TRUE(Eventually([&] { return server.ended(); }));

    events.clear();
    RawServer quiet;
    ConnectTo(quiet);
    client->Close(false);
    Settle();
    EXPECT_EQ(events, std::vector<ConnEvent>{ConnEvent::Connected});
}

TEST_F(SocketClientTest, ReconnectAndNewConnectsDropTheOldConnectionSilently) {
    RawServer server;
    ConnectTo(server);
    server.Send(ServerFrame(Payload(1, {RecordBytes(1, "old", {})})));
    // Looks at the queue itself, because WaitRecords would drain the message and leave nothing for
    // the reconnect to drop.
    ASSERT_TRUE(Eventually([&] { return !NetRuntime::Get().events().IsEmpty(); }));
    // Not drained: the new resolution drops it.
    client->Reconnect();
    ASSERT_TRUE(Eventually([&] { return server.accepted() == 2; }));
    ASSERT_TRUE(WaitEvents(2));
    EXPECT_EQ(events, (std::vector<ConnEvent>{ConnEvent::Connected, ConnEvent::Connected}));
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(Eventually([&] { return server.ended(0); }));
    EXPECT_TRUE(client->IsConnected());

    auto fresh = SocketClient::Create();
    EXPECT_THROW(fresh->Reconnect(), ArgumentError);
}

TEST_F(SocketClientTest, ASilentServerKeepsTheConnectionOpen) {
    RawServer server;
    ConnectTo(server);
    Settle();
    EXPECT_TRUE(client->IsConnected());
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(events.size(), 1u);
    EXPECT_TRUE(log.messages(LogType::Warning).empty());
}

// A client dropped while its resolution may still be under way keeps no connection open.
TEST_F(SocketClientTest, ADisposedClientKeepsNoConnection) {
    RawServer server;
    for (int i = 0; i < 20; ++i) {
        auto dropped = SocketClient::Create();
        dropped->ConnectServer("127.0.0.1", server.port());
        // Even rounds dispose at once, while odd ones wait from 0.2 ms (i = 1) to 3.8 ms (i = 19),
        // so Dispose meets the connect at different stages.
        if (i % 2) std::this_thread::sleep_for(std::chrono::microseconds(200 * i));
        dropped->Dispose();
    }
    Settle();
    // accepted() bounds the loop below, so connects still in progress need time to reach the
    // server first. It may stay under 20, as a client disposed early need not have connected.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < server.accepted(); ++i) EXPECT_TRUE(Eventually([&] { return server.ended(i); })) << i;
}

}  // namespace
}  // namespace keel
