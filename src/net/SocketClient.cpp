/*
 * Runs a TCP connection as a chain of completion handlers: a finished lookup starts the connect, a
 * finished connect starts the first receive, and each decoded chunk starts the next one. Each
 * handler holds its own StateObject by shared pointer, so a replaced state lives until its last
 * operation ends and then finds itself closed. The atomic phase_ of a state settles which thread
 * closes it and which one queues its Disconnected event. Sends join the chain by being posted to
 * the state's strand.
 */
#include "net/SocketClient.h"

#include <cstring>
#include <vector>

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include "net/NetRuntime.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "util/Util.h"

namespace keel {

using asio::ip::tcp;

namespace {
// Where an error was raised: the stack trace of the log lines.
constexpr const char* kAtResolve = "at keel::SocketClient::ConnectServer (resolution completion)";
constexpr const char* kAtConnect = "at keel::SocketClient::ConnectCallback";
constexpr const char* kAtReceive = "at keel::SocketClient::ReceiveCallback";
constexpr const char* kAtSend = "at keel::SocketClient::SendCallback";
constexpr const char* kAtWrite = "at keel::SocketClient::WriteMessage";
constexpr const char* kAtClose = "at keel::SocketClient::CloseSocket";
}  // namespace

// ---------------------------------------------------------------- StateObject

StateObject::StateObject(asio::io_context& io, NetSink& sink)
    : workSocket(io), strand(asio::make_strand(io)), sink_(sink) {}

// Tested for each record, because one received chunk can hold several frames and another thread
// may close the state while they are being decoded; the remaining records are then dropped here.
void StateObject::AddEvent(std::int32_t packetId, std::string msgName, std::int32_t reqId, Bytes data) {
    if (closed()) return;
    sink_.AddEvent(packetId, std::move(msgName), reqId, std::move(data));
}

// ---------------------------------------------------------------- SocketClient

std::shared_ptr<SocketClient> SocketClient::Create() { return std::make_shared<SocketClient>(NetRuntime::Get()); }

SocketClient::SocketClient(NetRuntime& runtime) : runtime_(runtime) {}

// Closes nothing: a state with an operation pending is held by that operation's handler and
// outlives the client, so an owner calls Dispose before letting go.
SocketClient::~SocketClient() = default;

std::shared_ptr<StateObject> SocketClient::current() const {
    std::lock_guard lock(currentMutex_);
    return current_;
}

// After the swap the parameter holds the previous state, which the caller closes outside the lock.
std::shared_ptr<StateObject> SocketClient::Exchange(std::shared_ptr<StateObject> next) {
    std::lock_guard lock(currentMutex_);
    std::swap(current_, next);
    return next;
}

void SocketClient::Dispose() {
    // Set before current() is read: in the other order a resolution could publish its state
    // between the two steps, see no flag, and stay open.
    disposed_.store(true);
    // With the completion's check after it publishes a state, one of the two closes it.
    CloseSocket(current(), false);
}

void SocketClient::ConnectServer(const std::string& host, std::int32_t port) {
    if (host.empty()) throw ArgumentError("Value cannot be null: no host to connect to (Parameter 'host').");
    serverHost_ = host;
    serverPort_ = port;
    asio::io_context& io = runtime_.io();
    auto resolver = std::make_shared<tcp::resolver>(io);
    // The handler holds the resolver, whose destruction would cancel the lookup. The port travels
    // by value, so a later ConnectServer does not change it for this lookup.
    resolver->async_resolve(host, std::string(), [self = shared_from_this(), resolver, port](
                                                     const std::error_code& ec, tcp::resolver::results_type results) {
        self->OnResolved(ec, results, port);
    });
}

// Turns a finished lookup into a connection attempt, on a worker thread. Failures are caught here,
// so a port such as 70000 ends as a log line and not as an exception in ConnectServer's caller.
void SocketClient::OnResolved(const std::error_code& ec, const tcp::resolver::results_type& results,
                              std::int32_t port) {
    // Tested before the queues are cleared, so an abandoned client cannot wipe the events of the
    // one that followed it.
    if (disposed_.load()) return;
    // Whatever was queued, of any earlier connection, is dropped.
    runtime_.CleanNetEvents();
    std::shared_ptr<StateObject> fresh;
    try {
        if (ec) throw std::system_error(ec);
        std::vector<tcp::endpoint> addresses;
        for (const auto& entry : results) addresses.push_back(entry.endpoint());
        if (addresses.empty()) throw IoError("The host name resolved to no address.");
        // Any family, chosen at random, so clients spread over a host's addresses.
        tcp::endpoint target = addresses[static_cast<std::size_t>(Util::Random(0, static_cast<std::int32_t>(addresses.size())))];
        if (port < 0 || port > 65535)
            throw ArgumentError("The port " + std::to_string(port) + " is outside 0..65535 (Parameter 'port').");
        target.port(static_cast<unsigned short>(port));

        fresh = std::make_shared<StateObject>(runtime_.io(), runtime_);
        fresh->workSocket.open(target.protocol());
        fresh->workSocket.set_option(asio::socket_base::linger(true, 1));
        // Nothing else knows the state yet, so the connect can start here; its completion runs
        // on the strand like every later operation.
        fresh->workSocket.async_connect(target, asio::bind_executor(fresh->strand, [fresh](const std::error_code& e) {
                                            OnConnected(fresh, e);
                                        }));
        // Each resolution closes exactly the state it replaces, even when two complete at once.
        std::shared_ptr<StateObject> old = Exchange(fresh);
        CloseSocket(old, false);
        // A client dropped meanwhile keeps no connection alive.
        if (disposed_.load()) CloseSocket(fresh, false);
    } catch (const std::exception& e) {
        LogFacade::Error("ConnectServer Err: {0}, StackTrace: {1}", e.what(), kAtResolve);
        // A state that failed before Exchange is reachable only from here, so it is closed
        // separately. The next line closes whatever is current, which after a failed lookup is the
        // previous connection.
        if (fresh && current() != fresh) CloseSocket(fresh, false);
        CloseSocket(current(), false);
    }
}

void SocketClient::OnConnected(const std::shared_ptr<StateObject>& st, const std::error_code& ec) {
    if (st->closed()) return;
    if (ec) {
        LogFacade::Warning("ConnectCallback Err: {0}, StackTrace: {1}", ec.message(), kAtConnect);
        CloseSocket(st, true);
        return;
    }
    try {
        st->connected_.store(true, std::memory_order_release);
        // The receive can start before Connected is queued: its handler runs on the same strand
        // and waits until this one returns, which keeps records behind Connected.
        ReceiveWhenRoom(st);
    } catch (const std::exception& e) {
        LogFacade::Warning("ConnectCallback Err: {0}, StackTrace: {1}", e.what(), kAtConnect);
        CloseSocket(st, true);
        return;
    }
    // Another thread may have closed the state since the first test. The exchange then fails,
    // nothing is announced, and any Disconnected is left to CloseSocket.
    int expected = StateObject::kPending;
    if (!st->phase_.compare_exchange_strong(expected, StateObject::kAnnouncing, std::memory_order_acq_rel)) return;
    st->sink_.AddConnEvent(ConnEvent::Connected);
    expected = StateObject::kAnnouncing;
    if (!st->phase_.compare_exchange_strong(expected, StateObject::kOpen, std::memory_order_acq_rel)) {
        // Closed while Connected was being queued: its Disconnected goes after it.
        if (expected == StateObject::kClosedDuringAnnounceWithEvent) st->sink_.AddConnEvent(ConnEvent::Disconnected);
        st->phase_.store(StateObject::kClosed, std::memory_order_release);
    }
}

// One receive at a time per state: they all fill the same byteBuffer, so the next one starts only
// after the previous chunk has been decoded.
void SocketClient::StartReceive(const std::shared_ptr<StateObject>& st) {
    st->workSocket.async_receive(asio::buffer(st->byteBuffer),
                                 asio::bind_executor(st->strand, [st](const std::error_code& ec, std::size_t n) {
                                     OnReceived(st, ec, n);
                                 }));
}

// The next receive, once the record queue has room: a server sending faster than the scripts
// take its records then meets TCP flow control instead of growing the queue.
void SocketClient::ReceiveWhenRoom(const std::shared_ptr<StateObject>& st) {
    if (!st->sink_.Full()) {
        StartReceive(st);
        return;
    }
    // The callback only posts, so the receive starts on the strand whichever thread runs it. The
    // state can be closed during the wait, hence the new test, and the caller's try block has been
    // left by then, hence the catch.
    st->sink_.WhenDrained([st] {
        asio::post(st->strand, [st] {
            if (st->closed()) return;
            try {
                StartReceive(st);
            } catch (const std::exception& e) {
                LogFacade::Warning("ReceiveCallback Err: {0}, StackTrace: {1}", e.what(), kAtReceive);
                CloseSocket(st, true);
            }
        });
    });
}

void SocketClient::OnReceived(const std::shared_ptr<StateObject>& st, const std::error_code& ec, std::size_t n) {
    if (st->closed()) return;
    if (ec == asio::error::eof || (!ec && n == 0)) {
        LogFacade::Warning("ReceiveCallback failed, bytesRead = 0");
        CloseSocket(st, true);
        return;
    }
    if (ec) {
        // Cleared first, so that ShutDown skips the shutdown call and goes straight to close; the
        // end-of-stream branch above leaves it set.
        st->connected_.store(false, std::memory_order_release);
        LogFacade::Warning("ReceiveCallback Err: {0}, StackTrace: {1}", ec.message(), kAtReceive);
        CloseSocket(st, true);
        return;
    }
    try {
        st->receiver.SetLimits(st->sink_.limits());
        // The state passes itself as the sink, so records go through its own AddEvent.
        st->receiver.OnReceive(st->byteBuffer.data(), n, *st);
        // Only the first n bytes were written; the rest are still zero.
        std::memset(st->byteBuffer.data(), 0, n);
        ReceiveWhenRoom(st);
    } catch (const std::exception& e) {
        LogFacade::Warning("ReceiveCallback Err: {0}, StackTrace: {1}", e.what(), kAtReceive);
        CloseSocket(st, true);
    }
}

// Builds the frame on the caller's thread and leaves the writing to the strand. Each failure
// closes the state with an event, and that includes a write made while the connect is still
// pending. CloseSocket ignores a null or closed state, so repeated writes after a close log each
// time but add no second Disconnected.
void SocketClient::WriteMessage(std::optional<ByteSpan> message, std::optional<std::string_view> msgName,
                                std::int32_t reqId) {
    std::shared_ptr<StateObject> cur = current();
    try {
        if (!msgName) throw NullReferenceError("Value cannot be null: the message name is missing (Parameter 'msgName').");
        if (!message) throw NullReferenceError("Value cannot be null: the message body is missing (Parameter 'message').");
        Bytes frame = BuildFrame(*message, *msgName, reqId);
        if (cur && cur->hasSocket() && cur->connected()) {
            asio::post(cur->strand, [cur, f = std::move(frame)]() mutable { Send(cur, std::move(f)); });
        } else {
            LogFacade::Warning("WriteMessage failed, workSocket is disconnected!");
            CloseSocket(cur, true);
        }
    } catch (const std::exception& e) {
        LogFacade::Warning("WriteMessage Err: {0}, StackTrace: {1}", e.what(), kAtWrite);
        CloseSocket(cur, true);
    }
}

// Sends started in sequence go out whole and in that order: a frame is written only once the
// one before it is, since a partial write followed by another frame would corrupt the stream.
void SocketClient::Send(const std::shared_ptr<StateObject>& st, Bytes frame) {
    if (st->closed()) return;
    // With frames A, B and C sent in a row, A starts a write while B and C only queue; OnSent
    // removes A and writes B, then C.
    st->outgoing_.push_back(std::move(frame));
    if (!st->writing_) WriteNext(st);
}

// The write reads directly from the front element, so that frame stays in outgoing_ until OnSent;
// push_back on a deque leaves existing elements where they are.
void SocketClient::WriteNext(const std::shared_ptr<StateObject>& st) {
    st->writing_ = true;
    asio::async_write(st->workSocket, asio::buffer(st->outgoing_.front()),
                      asio::bind_executor(st->strand, [st](const std::error_code& ec, std::size_t) { OnSent(st, ec); }));
}

void SocketClient::OnSent(const std::shared_ptr<StateObject>& st, const std::error_code& ec) {
    if (st->closed()) return;
    if (ec) {
        st->connected_.store(false, std::memory_order_release);
        LogFacade::Warning("SendCallback Err: {0}, StackTrace: {1}", ec.message(), kAtSend);
        CloseSocket(st, true);
        return;
    }
    st->outgoing_.pop_front();
    if (st->outgoing_.empty())
        st->writing_ = false;
    else
        WriteNext(st);
}

bool SocketClient::IsConnected() const {
    std::shared_ptr<StateObject> cur = current();
    return cur && cur->hasSocket() && cur->connected();
}

// A connect still pending is left alone here; OnResolved closes it when the new lookup completes.
void SocketClient::Reconnect() {
    std::shared_ptr<StateObject> cur = current();
    if (cur && cur->hasSocket() && cur->connected()) CloseSocket(cur, false);
    if (!serverHost_)
        throw ArgumentError("Value cannot be null: this connection has no host to reconnect to (Parameter 'host').");
    ConnectServer(*serverHost_, serverPort_);
}

// Claims the close by a compare-exchange on phase_, so only one of several callers gets past the
// loop. An open state (2) becomes kClosed (3) and its Disconnected is queued here. A state in
// kAnnouncing (1) becomes 4 with an event or 5 without, and OnConnected queues the Disconnected.
// Since 3, 4 and 5 all count as closed(), handlers stop at once, before the socket itself is
// closed.
void SocketClient::CloseSocket(const std::shared_ptr<StateObject>& st, bool dispatchEvent) {
    if (!st) return;
    int phase = st->phase_.load(std::memory_order_acquire);
    int next;
    do {
        if (phase >= StateObject::kClosed) return;
        next = phase == StateObject::kAnnouncing
                   ? (dispatchEvent ? StateObject::kClosedDuringAnnounceWithEvent : StateObject::kClosedDuringAnnounce)
                   : StateObject::kClosed;
    } while (!st->phase_.compare_exchange_weak(phase, next, std::memory_order_acq_rel));
    try {
        asio::post(st->strand, [st] { ShutDown(st); });
    } catch (const std::exception& e) {
        LogFacade::Warning("CloseSocket Err: {0}, StackTrace: {1}", e.what(), kAtClose);
    }
    // A successful exchange leaves the replaced value in phase, so this asks whether OnConnected
    // was announcing at that moment.
    if (dispatchEvent && phase != StateObject::kAnnouncing) st->sink_.AddConnEvent(ConnEvent::Disconnected);
}

void SocketClient::ShutDown(const std::shared_ptr<StateObject>& st) {
    std::error_code ec;
    if (st->connected()) {
        // connected_ decides on this call, so it is cleared only at the end. The error
        // not_connected is ignored, as the peer may already be gone.
        st->workSocket.shutdown(asio::socket_base::shutdown_both, ec);
        if (ec && ec != asio::error::not_connected)
            LogFacade::Warning("CloseSocket Err: {0}, StackTrace: {1}", ec.message(), kAtClose);
    }
    // Closing also cancels a connect or receive still pending, so the state is released now.
    st->workSocket.close(ec);
    // A closed state stays current until the next connect: its partial frame goes now.
    st->receiver.Release();
    st->connected_.store(false, std::memory_order_release);
}

}  // namespace keel
