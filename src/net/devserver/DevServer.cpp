/*
 * Runs a small game server on asio: it accepts TCP clients, cuts length-prefixed frames out of
 * their byte streams, answers the requests and sends pushes on a timer. An accepted socket becomes
 * a GameSession, which its pending handlers keep alive while the server holds weak pointers. After
 * Start has launched the thread, accepting, reading, writing and pushing run there as io_context
 * handlers and so share state without locks. Calls from other threads that touch a session post a
 * handler instead, and Stop joins the thread before it closes anything.
 */
#include "net/devserver/DevServer.h"

#include <array>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "net/ByteBuffer.h"
#include "net/devserver/DevHttp.h"
#include "net/devserver/DevProtocol.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "util/Util.h"

namespace keel {

using asio::ip::tcp;

namespace {

// One message inside a server frame. reqId carries the request's id back in a reply and is 0 in a
// push.
struct Record {
    std::string name;
    std::int32_t reqId;
    Bytes data;
};

void AppendInt32(Bytes& out, std::int32_t v) {
    // An offset rather than a pointer, because resize may move the storage.
    const std::size_t at = out.size();
    out.resize(at + 4);
    StoreBigInt32(out.data() + at, v);
}

// payload = packet id, then each record (length, request id, name length, name, data).
Bytes BuildPayload(std::int32_t packetId, const std::vector<Record>& records) {
    Bytes p;
    AppendInt32(p, packetId);
    for (const auto& r : records) {
        // The 6 is the request id (4) plus the name length (2); the length field does not count
        // itself. "net.Push" with the data "push #1" gives 6 + 8 + 7 = 21 and takes 25 bytes of
        // the payload.
        AppendInt32(p, static_cast<std::int32_t>(6 + r.name.size() + r.data.size()));
        AppendInt32(p, r.reqId);
        // High byte first: a name of 300 bytes is written as 1, 44.
        p.push_back(static_cast<std::uint8_t>(r.name.size() >> 8));
        p.push_back(static_cast<std::uint8_t>(r.name.size()));
        p.insert(p.end(), r.name.begin(), r.name.end());
        p.insert(p.end(), r.data.begin(), r.data.end());
    }
    return p;
}

// The frame: length, flag, payload (gzip-compressed above the threshold).
Bytes BuildServerFrame(const Bytes& payload, std::size_t gzipThreshold) {
    // Strictly above: with a threshold of 1024, a payload of exactly 1024 bytes goes out plain.
    const bool zip = payload.size() > gzipThreshold;
    const Bytes body = zip ? Util::Zip(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size())) : Bytes();
    const Bytes& p = zip ? body : payload;
    Bytes frame(5 + p.size());
    // The length counts the flag byte and the payload as sent, after any compression, but not its
    // own four bytes. A 20-byte payload gives length 21 in a frame of 25 bytes.
    StoreBigInt32(frame.data(), static_cast<std::int32_t>(p.size() + 1));
    frame[4] = zip ? 1 : 0;
    if (!p.empty()) std::memcpy(frame.data() + 5, p.data(), p.size());
    return frame;
}

std::string Describe(const tcp::socket& s) {
    std::error_code ec;
    // The error_code form does not throw when the peer has already gone; the session then gets a
    // generic name for the log.
    const auto ep = s.remote_endpoint(ec);
    if (ec) return "a client";
    return ep.address().to_string() + ":" + std::to_string(ep.port());
}

}  // namespace

class GameSession;

struct DevServer::Impl {
    DevServerOptions options;
    Stats stats;
    asio::io_context io{1};
    // Accept handlers keep references to these elements, so the vector must not grow or shrink
    // once accepting has begun.
    std::vector<tcp::acceptor> gameAcceptors;
    std::unique_ptr<DevHttp> http;
    std::unique_ptr<DevProtocol> protocol;
    bool protocolDue = false;  // protocolOnFirstUse: not read yet
    std::unique_ptr<asio::steady_timer> pushTimer;
    // Weak, so that this list does not prolong a session; expired entries are swept out at the
    // next accept.
    std::vector<std::weak_ptr<GameSession>> sessions;
    std::thread thread;
    Ports ports;
    bool started = false;
    std::int64_t pushSeq = 0;

    void Accept(tcp::acceptor& a);
    void SchedulePush();
    void PushAll();
    // The server thread's protocol, read on first use with protocolOnFirstUse.
    DevProtocol* Protocol() {
        if (protocolDue) {
            // Cleared before loading, so a failed load is not tried again for each request;
            // protocol then stays null and callers fall back to echoing.
            protocolDue = false;
            try {
                protocol = DevProtocol::Load(options.protocolPath);
            } catch (const std::exception& e) {
                Log::Error(std::string("DevServer: ") + e.what() + " Replies echo the request bodies.");
            }
        }
        return protocol.get();
    }
    Bytes PushBody(std::int64_t seq) {
        if (DevProtocol* p = Protocol()) return p->MakePush(options.pushName, seq);
        return ToBytes("push #" + std::to_string(seq));
    }
};

class GameSession : public std::enable_shared_from_this<GameSession> {
public:
    // peer_ is computed from sock_, not from s, which has been moved from by then. This relies on
    // sock_ being declared before peer_.
    GameSession(tcp::socket s, DevServer::Impl& server) : sock_(std::move(s)), server_(server), peer_(Describe(sock_)) {}

    // Separate from the constructor because shared_from_this needs a shared_ptr that already owns
    // the session.
    void Start() {
        Read();
        if (server_.options.flood) StartFlood();
    }

    void SendRecords(const std::vector<Record>& records) {
        // Returning here uses up no packet id, so a read without replies leaves no gap in the
        // numbering.
        if (records.empty() || !sock_.is_open()) return;
        Queue(BuildServerFrame(BuildPayload(nextPacketId_++, records), server_.options.gzipThreshold));
    }

    void Reset() {
        std::error_code ec;
        // Lingering for zero seconds makes close drop unsent data and send a TCP reset instead of
        // the normal end of stream.
        sock_.set_option(asio::socket_base::linger(true, 0), ec);
        sock_.close(ec);
    }

    void Close() {
        // Errors are ignored, so closing a session whose socket is already closed or disconnected
        // does no harm.
        std::error_code ec;
        sock_.shutdown(asio::socket_base::shutdown_both, ec);
        sock_.close(ec);
    }

private:
    void Read() {
        // The captured self keeps the session alive until the handler has run; a session with no
        // pending handler is destroyed.
        sock_.async_read_some(asio::buffer(buf_), [self = shared_from_this()](const std::error_code& ec, std::size_t n) {
            self->OnRead(ec, n);
        });
    }

    void OnRead(const std::error_code& ec, std::size_t n) {
        if (ec) {
            Close();
            return;
        }
        // TCP keeps no frame boundaries, so one read may bring part of a frame or several; in_
        // holds what has not been consumed yet.
        in_.insert(in_.end(), buf_.data(), buf_.data() + n);
        std::vector<Record> replies;
        std::size_t pos = 0;
        const auto& opt = server_.options;
        while (in_.size() - pos >= 4) {
            const std::int32_t length = LoadBigInt32(in_.data() + pos);
            // Checked before waiting for the body, so an oversized length is refused without
            // buffering up to it. The test against 6 comes first and catches negative values,
            // which would turn huge in the cast.
            if (length < 6 || static_cast<std::size_t>(length) > opt.maxClientFrame)
                return Malformed("a frame length of " + std::to_string(length));
            // An incomplete frame stays in in_ for the next read: length 20 needs 24 bytes, so
            // with 15 present the loop stops here.
            if (in_.size() - pos - 4 < static_cast<std::size_t>(length)) break;
            const std::uint8_t* f = in_.data() + pos + 4;
            const std::int32_t reqId = LoadBigInt32(f);
            const std::size_t nameLen = LoadBigUInt16(f + 4);
            // The subtraction cannot wrap, since length is at least 6 here.
            if (nameLen > static_cast<std::size_t>(length) - 6)
                return Malformed("a name of " + std::to_string(nameLen) + " bytes in a frame of " + std::to_string(length));
            std::string name(reinterpret_cast<const char*>(f + 6), nameLen);
            // A view into in_, valid until the erase below; the reply has to be built before that.
            // A frame of length 24 named "net.LoginRequest" (16 bytes) leaves a body of 2.
            const ByteSpan body(f + 6 + nameLen, static_cast<std::size_t>(length) - 6 - nameLen);
            ++server_.stats.requests;
            if (auto reply = Answer(name, body)) {
                replies.push_back({ReplyName(name), reqId, std::move(*reply)});
                ++server_.stats.replies;
            }
            pos += 4 + static_cast<std::size_t>(length);
        }
        // Removes all the consumed frames at once, so the remaining bytes are moved once per read
        // and not once per frame.
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(pos));
        SendRecords(replies);
        Read();
    }

    // Without a reply the request is only logged: the client gets no record for it, and the
    // connection stays open.
    std::optional<Bytes> Answer(const std::string& name, ByteSpan body) {
        DevProtocol* protocol = server_.Protocol();
        if (!protocol) return Bytes(body.begin(), body.end());
        std::string why;
        auto reply = protocol->Answer(name, body, why);
        if (!reply) Log::Warning("DevServer: no answer to " + name + " from " + peer_ + ": " + why);
        return reply;
    }

    // OnRead returns straight after this, so replies already collected from the same read are not
    // sent and no new read is started.
    void Malformed(const std::string& what) {
        ++server_.stats.malformed;
        Log::Warning("DevServer: malformed frame from " + peer_ + " (" + what + "); closing the connection");
        Close();
    }

    void Queue(Bytes frame) {
        out_.push_back(std::move(frame));
        ++server_.stats.frames;
        // Starts a write only when none from this queue is running: async_write may send in
        // several pieces, and a second one could mix its bytes in between.
        if (!writing_) WriteNext();
    }

    void WriteNext() {
        writing_ = true;
        // The buffer only points at the frame, so the frame stays at the front of out_ until the
        // handler pops it. Appending to a deque leaves references to its elements valid.
        asio::async_write(sock_, asio::buffer(out_.front()), [self = shared_from_this()](const std::error_code& ec, std::size_t) {
            self->out_.pop_front();
            if (ec) {
                self->Close();
                return;
            }
            if (self->out_.empty())
                self->writing_ = false;
            else
                self->WriteNext();
        });
    }

    // A batch of frames of pushes, written again as soon as the socket has taken the last one;
    // only the packet ids change.
    void StartFlood() {
        const auto& opt = server_.options;
        const Bytes body = server_.PushBody(0);
        // At least one record, even when the option is 0.
        std::vector<Record> records(std::max<std::size_t>(opt.floodRecordsPerFrame, 1), Record{opt.pushName, 0, body});
        constexpr int kFramesPerBatch = 32;
        for (int i = 0; i < kFramesPerBatch; ++i) {
            // Plain whatever their size: the flood measures the receive path, not zlib.
            const Bytes frame = BuildServerFrame(BuildPayload(0, records), SIZE_MAX);
            frameStarts_.push_back(flood_.size());
            flood_.insert(flood_.end(), frame.begin(), frame.end());
        }
        // With the default 16 records per frame, a batch is 16 * 32 = 512 pushes.
        floodRecords_ = records.size() * kFramesPerBatch;
        Flood();
    }

    void Flood() {
        // Skips the length (4) and the flag (1) to reach the packet id. Patching in place works
        // because the frames are uncompressed and no flood write is using the buffer at this
        // point.
        for (std::size_t at : frameStarts_) StoreBigInt32(flood_.data() + at + 5, nextPacketId_++);
        asio::async_write(sock_, asio::buffer(flood_), [self = shared_from_this()](const std::error_code& ec, std::size_t) {
            if (ec) {
                self->Close();
                return;
            }
            self->server_.stats.pushes += self->floodRecords_;
            self->server_.stats.frames += self->frameStarts_.size();
            self->Flood();
        });
    }

    tcp::socket sock_;
    DevServer::Impl& server_;
    std::string peer_;
    std::array<std::uint8_t, 16384> buf_{};
    Bytes in_;
    std::deque<Bytes> out_;
    bool writing_ = false;
    // Counted per connection and shared by replies, pushes and flood frames.
    std::int32_t nextPacketId_ = 1;
    Bytes flood_;
    std::vector<std::size_t> frameStarts_;
    std::size_t floodRecords_ = 0;
};

void DevServer::Impl::Accept(tcp::acceptor& a) {
    a.async_accept([this, &a](const std::error_code& ec, tcp::socket s) {
        if (ec) {
            if (ec != asio::error::operation_aborted) Log::Warning("DevServer: accept failed: " + ec.message());
            // A closed acceptor ends the loop; after another error it goes on accepting.
            if (!a.is_open()) return;
        } else {
            std::error_code ignore;
            // Turns off Nagle's algorithm, which could hold small frames back while earlier data
            // is unacknowledged.
            s.set_option(tcp::no_delay(true), ignore);
            auto session = std::make_shared<GameSession>(std::move(s), *this);
            std::erase_if(sessions, [](const std::weak_ptr<GameSession>& w) { return w.expired(); });
            sessions.push_back(session);
            ++stats.connections;
            // Start's pending read takes its own reference, so the session outlives the local
            // pointer.
            session->Start();
        }
        Accept(a);
    });
}

void DevServer::Impl::SchedulePush() {
    if (options.pushInterval <= 0) return;
    // Converts fractional seconds to the timer's own ticks: 0.25 becomes a quarter of a second.
    pushTimer->expires_after(std::chrono::duration_cast<asio::steady_timer::duration>(
        std::chrono::duration<double>(options.pushInterval)));
    pushTimer->async_wait([this](const std::error_code& ec) {
        if (ec) return;
        PushAll();
        // Armed again only after the pushes are queued, so the interval runs from the end of one
        // round to the start of the next.
        SchedulePush();
    });
}

void DevServer::Impl::PushAll() {
    for (auto& w : sessions)
        if (auto s = w.lock()) {
            // One counter for the whole server: with two clients the first round sends 1 and 2,
            // the next 3 and 4.
            const std::int64_t seq = ++pushSeq;
            s->SendRecords({Record{options.pushName, 0, PushBody(seq)}});
            ++stats.pushes;
        }
}

namespace {

// Binds an acceptor; false (and why) when the address cannot be used.
bool Listen(asio::io_context& io, const tcp::endpoint& ep, std::vector<tcp::acceptor>& out, std::string& why) {
    tcp::acceptor a(io);
    std::error_code ec;
    a.open(ep.protocol(), ec);
    // Each step runs only if the ones before it succeeded, so ec keeps the first failure. Both
    // options must be set before bind to affect it.
    if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec && ep.protocol() == tcp::v6()) a.set_option(asio::ip::v6_only(true), ec);
    if (!ec) a.bind(ep, ec);
    if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        why = ep.address().to_string() + ":" + std::to_string(ep.port()) + ": " + ec.message();
        return false;
    }
    out.push_back(std::move(a));
    return true;
}

// Listens on host (or both loopback addresses) at port; returns the port bound.
std::uint16_t ListenAll(asio::io_context& io, const std::string& host, std::uint16_t port, std::vector<tcp::acceptor>& out) {
    std::string why;
    if (host == "loopback") {
        if (!Listen(io, {asio::ip::address_v4::loopback(), port}, out, why)) throw IoError("Cannot listen on " + why);
        // Port 0 lets the system choose, so the real number is read back and the IPv6 listener
        // asks for the same one.
        const std::uint16_t bound = out.back().local_endpoint().port();
        // IPv6 loopback on the same port when the host has it; clients resolving "localhost" may pick it.
        std::string ignore;
        Listen(io, {asio::ip::address_v6::loopback(), bound}, out, ignore);
        return bound;
    }
    std::error_code ec;
    // Takes literal addresses only; host names are not resolved.
    const auto addr = asio::ip::make_address(host, ec);
    if (ec) throw IoError("Cannot listen on \"" + host + "\": not an IP address.");
    if (!Listen(io, {addr, port}, out, why)) throw IoError("Cannot listen on " + why);
    return out.back().local_endpoint().port();
}

}  // namespace

DevServer::DevServer(DevServerOptions options) : impl_(std::make_unique<Impl>()) { impl_->options = std::move(options); }

DevServer::~DevServer() { Stop(); }

DevServer::Ports DevServer::Start() {
    Impl& s = *impl_;
    if (s.started) return s.ports;
    if (!s.options.protocolPath.empty()) {
        // Loaded before a port is bound, so an unusable file makes Start throw with nothing
        // listening yet.
        if (s.options.protocolOnFirstUse) s.protocolDue = true;
        else s.protocol = DevProtocol::Load(s.options.protocolPath);
    }
    s.ports.game = ListenAll(s.io, s.options.host, s.options.port, s.gameAcceptors);
    if (s.options.http) {
        s.http = std::make_unique<DevHttp>(s.io, s.stats.httpRequests);
        std::vector<tcp::acceptor> httpAcceptors;
        s.ports.http = ListenAll(s.io, s.options.host, s.options.httpPort, httpAcceptors);
        for (auto& a : httpAcceptors) s.http->Serve(std::move(a));
    }
    // Accepting starts only now that ListenAll has finished filling the vector, because each
    // handler refers to its element.
    for (auto& a : s.gameAcceptors) s.Accept(a);
    s.pushTimer = std::make_unique<asio::steady_timer>(s.io);
    s.SchedulePush();
    s.started = true;
    // The accepts are already pending, which gives run() work; without any it would return at
    // once.
    s.thread = std::thread([&s] {
        // An exception leaving a thread's function would end the whole process.
        try {
            s.io.run();
        } catch (const std::exception& e) {
            Log::Error(std::string("DevServer stopped: ") + e.what());
        }
    });
    return s.ports;
}

void DevServer::Stop() {
    Impl& s = *impl_;
    if (!s.started) return;
    // Makes run() return without waiting for the pending handlers, which would otherwise keep it
    // going as long as a listener is open.
    s.io.stop();
    if (s.thread.joinable()) s.thread.join();
    // The thread is gone: everything below is ours alone.
    std::error_code ec;
    for (auto& a : s.gameAcceptors) a.close(ec);
    if (s.http) s.http->Stop();
    if (s.pushTimer) s.pushTimer->cancel();
    for (auto& w : s.sessions)
        if (auto session = w.lock()) session->Close();
    s.started = false;
}

bool DevServer::running() const { return impl_->started; }

DevServer::Ports DevServer::ports() const { return impl_->ports; }

// Refers to the live atomic counters, so values may change between two reads while the server
// runs.
const DevServer::Stats& DevServer::stats() const { return impl_->stats; }

void DevServer::DropClients() {
    Impl& s = *impl_;
    // Sessions belong to the server thread, so the work is posted there. The call returns without
    // waiting for the resets.
    asio::post(s.io, [&s] {
        for (auto& w : s.sessions)
            if (auto session = w.lock()) session->Reset();
    });
}

void DevServer::CloseClients() {
    Impl& s = *impl_;
    // Posted for the same reason as in DropClients, but the sockets are shut down normally instead
    // of reset.
    asio::post(s.io, [&s] {
        for (auto& w : s.sessions)
            if (auto session = w.lock()) session->Close();
    });
}

}  // namespace keel
