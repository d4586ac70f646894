/*
 * Runs a real DevServer on the loopback interface and talks to it over plain TCP sockets. A
 * typical test fills in DevServerOptions, starts the server, connects WireClient to the port that
 * Start returns, sends frames made with BuildFrame and waits for decoded records to collect in the
 * client's sink. Proto builds and reads message bodies by reflection from the descriptor set at
 * KEEL_NET_TEST_PROTO. The server works on its own time, so the tests wait with deadlines for
 * replies, closes and log lines instead of assuming they have already happened.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>

#include <fstream>
#include <sstream>

#include "NetTestSupport.h"
#include "net/Framing.h"
#include "net/devserver/DevProtocol.h"
#include "net/devserver/DevServer.h"
#include "support/TestSupport.h"

namespace keel {
namespace {

namespace pb = google::protobuf;
using test::CaptureSink;
using test::Eventually;
using test::Rec;

// A blocking client that speaks the wire protocol by hand.
class WireClient {
public:
    explicit WireClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~WireClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    // MSG_NOSIGNAL matters because the server may have closed the connection: without it the write
    // could raise SIGPIPE and end the whole test process.
    void Send(const Bytes& b) { ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL); }
    // Reads for up to `ms` or until n records arrived; false when the server closed.
    bool Read(std::size_t n, int ms = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::uint8_t buf[65536];
        // n counts all records since the client was made, not new ones: after Read(1), Read(2)
        // waits for one more. One receive can complete several records, so the sink may end up
        // with more than n.
        while (sink.records.size() < n && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            // Waiting in 20 ms slices brings the loop back to its deadline check even when the
            // server stays silent.
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
            if (got <= 0) return false;
            // The wire bytes are kept beside the decoded records so that a test can look at what
            // decoding hides, such as the compression flag.
            raw.insert(raw.end(), buf, buf + got);
            splitter.OnReceive(buf, static_cast<std::size_t>(got), sink);
        }
        // Running out of time also ends here, so true by itself does not prove that n records
        // arrived.
        return true;
    }
    // True once the server has closed the connection.
    bool Closed(int ms = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::uint8_t buf[4096];
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            // Data still in flight is read and dropped, since the end of the stream shows up only
            // after the bytes sent before it.
            if (::recv(fd_, buf, sizeof buf, 0) <= 0) return true;
        }
        return false;
    }
    CaptureSink sink;
    Bytes raw;

private:
    int fd_;
    bool connected_ = false;
    // Lives as long as the connection, because a frame may end in a later receive or even in a
    // later call of Read.
    FrameSplitter splitter;
};

// The test protocol's messages, made and read with libprotobuf.
class Proto {
public:
    Proto() {
        std::ifstream f(KEEL_NET_TEST_PROTO, std::ios::binary);
        std::ostringstream ss;
        ss << f.rdbuf();
        pb::FileDescriptorSet set;
        EXPECT_TRUE(set.ParseFromString(ss.str()));
        // BuildFile needs the files a file imports to be in the pool already, so the set must list
        // dependencies first.
        for (const auto& file : set.file()) pool_.BuildFile(file);
    }
    // The message's type belongs to factory_ and its descriptor to pool_, so the result must be
    // destroyed before this Proto is.
    std::unique_ptr<pb::Message> New(const std::string& type) {
        const pb::Descriptor* d = pool_.FindMessageTypeByName(type);
        EXPECT_NE(d, nullptr) << type;
        return std::unique_ptr<pb::Message>(factory_.GetPrototype(d)->New());
    }
    // A "net.LoginRequest" for `account`.
    std::unique_ptr<pb::Message> Login(const std::string& account) {
        auto m = New("net.LoginRequest");
        m->GetReflection()->SetString(m.get(), m->GetDescriptor()->FindFieldByName("account"), account);
        return m;
    }
    Bytes Encode(const pb::Message& m) { return ToBytes(m.SerializeAsString()); }
    std::unique_ptr<pb::Message> Decode(const std::string& type, const Bytes& b) {
        auto m = New(type);
        EXPECT_TRUE(m->ParseFromArray(b.data(), static_cast<int>(b.size())));
        return m;
    }

private:
    // Declared before factory_, and so destroyed after it: the factory's prototypes refer to
    // descriptors that the pool owns.
    pb::DescriptorPool pool_;
    pb::DynamicMessageFactory factory_;
};

DevServerOptions Loopback() {
    DevServerOptions o;
    o.host = "127.0.0.1";
    o.http = false;
    return o;
}

TEST(DevServer, ReplyNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"net.LoginRequest", "net.LoginReply"}, {"Request", "RequestReply"}, {"net.Ping", "net.PingReply"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(ReplyName(in), out) << in;
}

TEST(DevServer, AnswersRequestsByTheirTypesWithTheSameRequestIds) {
    test::LogCapture log;
    auto o = Loopback();
    o.protocolPath = KEEL_NET_TEST_PROTO;
    DevServer server(o);
    WireClient c(server.Start().game);
    ASSERT_TRUE(c.connected());
    Proto proto;
    auto login = proto.Login("bob");
    login->GetReflection()->SetInt32(login.get(), login->GetDescriptor()->FindFieldByName("zone"), 3);
    login->GetReflection()->AddInt32(login.get(), login->GetDescriptor()->FindFieldByName("tags"), 9);
    // Three requests in one write: one frame answers the two it knows.
    c.Send(test::Concat({BuildFrame(proto.Encode(*login), "net.LoginRequest", 41), BuildFrame({}, "net.OrphanRequest", 42),
                         BuildFrame(ToBytes("\x0A\x02hi"), "net.EchoRequest", 43)}));
    ASSERT_TRUE(c.Read(2));
    ASSERT_EQ(c.sink.records.size(), 2u);
    const Rec& r = c.sink.records[0];
    EXPECT_EQ(r.name, "net.LoginReply");
    EXPECT_EQ(r.reqId, 41);
    // Equal packet ids show that both answers travelled in one frame; the unanswerable request
    // between them neither split it nor left a gap in it.
    EXPECT_EQ(c.sink.records[1].packetId, r.packetId);
    EXPECT_EQ(c.sink.records[1].name, "net.EchoReply");
    EXPECT_EQ(c.sink.records[1].reqId, 43);
    // The body is a protobuf field 1 of two bytes, "hi", and the echo reply carries the same
    // bytes.
    EXPECT_EQ(c.sink.records[1].data, ToBytes("\x0A\x02hi"));
    auto reply = proto.Decode("net.LoginReply", r.data);
    const auto* d = reply->GetDescriptor();
    const auto* refl = reply->GetReflection();
    EXPECT_EQ(refl->GetString(*reply, d->FindFieldByName("account")), "bob");
    EXPECT_EQ(refl->GetInt32(*reply, d->FindFieldByName("zone")), 3);
    EXPECT_EQ(refl->FieldSize(*reply, d->FindFieldByName("tags")), 1);
    EXPECT_GT(refl->GetInt64(*reply, d->FindFieldByName("server_time")), 1600000000000);
    EXPECT_EQ(refl->GetString(*reply, d->FindFieldByName("session")), "dev-1");
    // The orphan has no reply type.
    EXPECT_TRUE(Eventually([&] { return log.Contains("no answer to net.OrphanRequest"); }));
}

// Read on first use (keel run), the protocol answers as one read at start; one that cannot be
// used is reported at the first request, whose reply then echoes the body.
TEST(DevServer, AProtocolReadOnFirstUseAnswersTheSameOrIsReportedThen) {
    test::TempDir tmp;
    const std::string bad = tmp.Write("bad.pb", std::string("not a descriptor set"));
    for (const std::string& path : {std::string(KEEL_NET_TEST_PROTO), bad, (tmp.path() / "missing.pb").string()}) {
        SCOPED_TRACE(path);
        test::LogCapture log;
        auto o = Loopback();
        o.protocolPath = path;
        o.protocolOnFirstUse = true;
        DevServer server(o);
        WireClient c(server.Start().game);
        ASSERT_TRUE(c.connected());
        Proto proto;
        auto login = proto.Login("bob");
        const Bytes body = proto.Encode(*login);
        // Two requests, so that the failing paths show the problem reported once and not once per
        // request; the checks below look at the second answer.
        c.Send(test::Concat({BuildFrame(body, "net.LoginRequest", 7), BuildFrame(body, "net.LoginRequest", 8)}));
        ASSERT_TRUE(c.Read(2));
        ASSERT_EQ(c.sink.records.size(), 2u);
        const Rec& r = c.sink.records[1];
        EXPECT_EQ(r.name, "net.LoginReply");
        EXPECT_EQ(r.reqId, 8);
        const auto errors = log.messages(LogType::Error);
        if (path == KEEL_NET_TEST_PROTO) {
            auto reply = proto.Decode("net.LoginReply", r.data);
            // The second login on this server gets "dev-2", which shows that the first request was
            // answered through the protocol as well.
            EXPECT_EQ(reply->GetReflection()->GetString(*reply, reply->GetDescriptor()->FindFieldByName("session")), "dev-2");
            EXPECT_TRUE(errors.empty());
        } else {
            EXPECT_EQ(r.data, body);
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].find("Replies echo the request bodies"), std::string::npos) << errors[0];
        }
    }
}

TEST(DevServer, WithoutAProtocolRepliesEchoTheBody) {
    DevServer server(Loopback());
    WireClient c(server.Start().game);
    c.Send(BuildFrame(ToBytes("raw"), "game.Ping", 5));
    ASSERT_TRUE(c.Read(1));
    EXPECT_EQ(c.sink.records[0], (Rec{1, "game.PingReply", 5, ToBytes("raw")}));
}

TEST(DevServer, LargePayloadsAreCompressed) {
    auto o = Loopback();
    o.gzipThreshold = 100;
    DevServer server(o);
    WireClient c(server.Start().game);
    const Bytes small(20, 'a'), large(5000, 'b');
    c.Send(BuildFrame(small, "S", 1));
    ASSERT_TRUE(c.Read(1));
    // Byte 4 is the flag, right after the four-byte length. The payload here is 40 bytes, under
    // the threshold of 100: packet id 4, record length 4, request id 4, name length 2, "SReply" 6,
    // body 20.
    EXPECT_EQ(c.raw[4], 0);  // plain
    // Nothing else has been asked for yet, so the raw bytes so far are exactly the first reply and
    // the second one starts at this offset.
    const std::size_t firstFrame = c.raw.size();
    c.Send(BuildFrame(large, "L", 2));
    ASSERT_TRUE(c.Read(2));
    EXPECT_EQ(c.raw[firstFrame + 4], 1);  // gzip
    EXPECT_LT(c.raw.size() - firstFrame, 1000u);
    EXPECT_EQ(c.sink.records[1], (Rec{2, "LReply", 2, large}));
}

TEST(DevServer, PushesGoToEveryClient) {
    auto o = Loopback();
    o.protocolPath = KEEL_NET_TEST_PROTO;
    o.pushInterval = 0.02;
    DevServer server(o);
    const auto port = server.Start().game;
    WireClient a(port), b(port);
    ASSERT_TRUE(a.Read(3));
    ASSERT_TRUE(b.Read(3));
    Proto proto;
    std::int64_t last = 0;
    for (const auto& r : a.sink.records) {
        EXPECT_EQ(r.name, "net.Push");
        EXPECT_EQ(r.reqId, 0);
        auto push = proto.Decode("net.Push", r.data);
        const std::int64_t seq = push->GetReflection()->GetInt64(*push, push->GetDescriptor()->FindFieldByName("seq"));
        // Numbers need to rise but not to start at 1, since a client may connect after the first
        // pushes have gone out.
        EXPECT_GT(seq, last);
        EXPECT_EQ(push->GetReflection()->GetString(*push, push->GetDescriptor()->FindFieldByName("text")),
                  "push #" + std::to_string(seq));
        last = seq;
    }
}

TEST(DevServer, MalformedClientFramesCloseThatConnectionOnly) {
    test::LogCapture log;
    DevServer server(Loopback());
    const auto port = server.Start().game;
    // Client frames hold a length, a request id, a two-byte name length, the name and the body, so
    // 6 is the smallest valid length and 3 is too short. In the second case the length of 7 leaves
    // one byte for a name said to have nine. The third sends nothing but its length, so the server
    // has to refuse it from that field alone.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"too short for a request id and name", {0, 0, 0, 3, 1, 2, 3}},
        {"a name longer than the frame", {0, 0, 0, 7, 0, 0, 0, 1, 0, 9, 'x'}},
        {"longer than the server takes", {0x7F, 0, 0, 0}},
        {"a negative length", {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    // Connected before the bad clients and used after them, so its answer proves that an
    // established connection outlives all four failures.
    WireClient bystander(port);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WireClient bad(port);
        bad.Send(c.bytes);
        EXPECT_TRUE(bad.Closed());
    }
    EXPECT_EQ(server.stats().malformed, 4u);
    EXPECT_TRUE(log.Contains("DevServer: malformed frame from "));
    bystander.Send(BuildFrame({}, "Still", 1));
    ASSERT_TRUE(bystander.Read(1));
    EXPECT_EQ(bystander.sink.records[0].name, "StillReply");
}

TEST(DevServer, FloodSendsFramesOfPushesBackToBack) {
    auto o = Loopback();
    o.flood = true;
    o.floodRecordsPerFrame = 16;
    DevServer server(o);
    WireClient c(server.Start().game);
    ASSERT_TRUE(c.Read(5000));
    ASSERT_GE(c.sink.records.size(), 5000u);
    // Packet ids count the frames, 16 records each.
    for (std::size_t i = 0; i < 5000; ++i) {
        // Records 0 to 15 belong to packet 1 and record 16 opens packet 2; the last one checked,
        // 4999, is in packet 313.
        EXPECT_EQ(c.sink.records[i].packetId, static_cast<std::int32_t>(i / 16 + 1)) << i;
        EXPECT_EQ(c.sink.records[i].name, "net.Push");
    }
    // The client is still connected and no longer reading, so Stop has to finish while a flood has
    // a receiver that takes nothing.
    server.Stop();
    EXPECT_FALSE(server.running());
}

TEST(DevServer, RefusesUnusableProtocolsAndPorts) {
    test::TempDir tmp;
    auto o = Loopback();
    o.protocolPath = tmp.Write("bad.pb", std::string("not a descriptor set"));
    // Without protocolOnFirstUse the file is read during Start, so a bad one stops the server from
    // starting: FormatError for unusable content, IoError for a missing file.
    EXPECT_THROW(DevServer(o).Start(), FormatError);
    o.protocolPath = (tmp.path() / "missing.pb").string();
    EXPECT_THROW(DevServer(o).Start(), IoError);

    DevServer first(Loopback());
    auto taken = Loopback();
    // first must stay alive until the next Start has failed, since it is what holds the port.
    taken.port = first.Start().game;
    EXPECT_THROW(DevServer(taken).Start(), IoError);
    // Port 0 lets the system pick a free port, so the failure below can come only from the host.
    taken.port = 0;
    taken.host = "not an address";
    EXPECT_THROW(DevServer(taken).Start(), IoError);
}

}  // namespace
}  // namespace keel
