#pragma once
// The client's TCP connection to the game server, on the worker pool of NetRuntime. Name
// resolution, connect, receive and send complete on worker threads; the receive completion
// splits and decodes frames (Framing.h) and hands records and connection events to the sink
// (the network manager's queues). The main thread only starts operations and never waits.
//
// Every connection attempt gets a new StateObject. A state closes once (CloseSocket); completions
// that arrive for a closed state do nothing, so a closed state queues nothing more. All work on
// one state's socket runs on that state's strand, which is also what keeps its receives (and so
// its receive buffer) one at a time. The next receive starts only while the sink has room
// (NetSink::Full); otherwise the state waits for the main thread's drain, and the server meets
// TCP flow control. Closing a state frees its unconsumed bytes.
//
// Log lines (through LogFacade; {0} the error's message, {1} where it was raised):
//   error   "ConnectServer Err: {0}, StackTrace: {1}"   resolution or socket set-up failed; no event
//   warning "ConnectCallback Err: {0}, StackTrace: {1}" connect failed; Disconnected
//   warning "ReceiveCallback failed, bytesRead = 0"     the peer closed; Disconnected
//   warning "ReceiveCallback Err: {0}, StackTrace: {1}" receive failed or a frame is malformed; Disconnected
//   warning "SendCallback Err: {0}, StackTrace: {1}"    a send failed; Disconnected
//   warning "WriteMessage failed, workSocket is disconnected!"  send while not connected
//   warning "WriteMessage Err: {0}, StackTrace: {1}"    the frame cannot be built
//   warning "CloseSocket Err: {0}, StackTrace: {1}"     shutting the socket down failed
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>

#include "net/Framing.h"
#include "net/Message.h"
#include "platform/Bytes.h"

namespace keel {

class NetRuntime;

// The state of one connection attempt. Also the sink its receive path decodes into: records
// reach the real sink only while the state is open.
class StateObject final : public NetSink {
public:
    static constexpr std::int32_t MAX_READ = 8192;

    StateObject(asio::io_context& io, NetSink& sink);

    // Scratch buffer of one receive.
    std::array<std::uint8_t, MAX_READ> byteBuffer{};
    // Frame splitter with the receive buffer (bytes received but not yet whole frames).
    FrameSplitter receiver;
    ByteBuffer& receiveBuffer() { return receiver.receiveBuffer(); }
    asio::ip::tcp::socket workSocket;
    asio::strand<asio::io_context::executor_type> strand;

    // Set once by CloseSocket, never reset. A closed state has no usable socket.
    bool closed() const { return phase_.load(std::memory_order_acquire) >= kClosed; }
    bool hasSocket() const { return !closed(); }
    // The socket finished its connect and no receive or send has failed since.
    bool connected() const { return connected_.load(std::memory_order_acquire); }

    void AddEvent(std::int32_t packetId, std::string msgName, std::int32_t reqId, Bytes data) override;
    void AddConnEvent(ConnEvent evt) override { sink_.AddConnEvent(evt); }
    void CleanNetEvents() override { sink_.CleanNetEvents(); }

private:
    friend class SocketClient;
    // Connected is announced between kAnnouncing and kOpen. A close that lands in that window
    // leaves its Disconnected to the announcer, so it always follows the Connected.
    enum Phase : int { kPending, kAnnouncing, kOpen, kClosed, kClosedDuringAnnounceWithEvent, kClosedDuringAnnounce };

    NetSink& sink_;
    std::atomic<int> phase_{kPending};
    std::atomic<bool> connected_{false};
    // Frames being written, oldest first; touched on the strand only.
    std::deque<Bytes> outgoing_;
    bool writing_ = false;
};

class SocketClient final : public std::enable_shared_from_this<SocketClient> {
public:
    // A client on the network manager's queues and worker pool.
    static std::shared_ptr<SocketClient> Create();
    explicit SocketClient(NetRuntime& runtime);
    ~SocketClient();
    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;

    // Remembers host and port and starts resolving host (a name or a literal address); returns
    // at once. ArgumentError for an empty host.
    void ConnectServer(const std::string& host, std::int32_t port);
    // Closes a connected current state without an event, then connects again to the remembered
    // host and port; ArgumentError when ConnectServer was never called on this client.
    void Reconnect();
    bool IsConnected() const;
    // Frames the message and starts sending it. A missing name or body ends like any other
    // failure to build the frame: logged, and the current state closed with an event.
    void WriteMessage(std::optional<ByteSpan> message, std::optional<std::string_view> msgName, std::int32_t reqId);
    void Close(bool dispatchEvent) { CloseSocket(current(), dispatchEvent); }
    void OnRegister() {}
    void OnRemove() { CloseSocket(current(), true); }
    // Closes one state: once only, from any thread. The socket is shut down and closed on its
    // strand; Disconnected is queued when asked for and the state was not closed before.
    static void CloseSocket(const std::shared_ptr<StateObject>& state, bool dispatchEvent);

    // The latest connection state: null until the first resolution completes; a closed state
    // after a close.
    std::shared_ptr<StateObject> current() const;
    const std::optional<std::string>& serverHost() const { return serverHost_; }
    std::int32_t serverPort() const { return serverPort_; }

    // For the owner that drops this client: the current state is closed without an event and
    // resolutions still in flight are abandoned, so no connection stays open that nobody could close.
    void Dispose();

private:
    void OnResolved(const std::error_code& ec, const asio::ip::tcp::resolver::results_type& results, std::int32_t port);
    static void OnConnected(const std::shared_ptr<StateObject>& st, const std::error_code& ec);
    static void StartReceive(const std::shared_ptr<StateObject>& st);
    static void ReceiveWhenRoom(const std::shared_ptr<StateObject>& st);
    static void OnReceived(const std::shared_ptr<StateObject>& st, const std::error_code& ec, std::size_t n);
    static void Send(const std::shared_ptr<StateObject>& st, Bytes frame);
    static void WriteNext(const std::shared_ptr<StateObject>& st);
    static void OnSent(const std::shared_ptr<StateObject>& st, const std::error_code& ec);
    static void ShutDown(const std::shared_ptr<StateObject>& st);

    std::shared_ptr<StateObject> Exchange(std::shared_ptr<StateObject> next);

    NetRuntime& runtime_;
    // Read on the main thread, replaced by resolution completions. The mutex guards only the
    // pointer copy or swap; the receive path never takes it (completions hold their own state).
    mutable std::mutex currentMutex_;
    std::shared_ptr<StateObject> current_;
    std::optional<std::string> serverHost_;
    std::int32_t serverPort_ = 0;
    std::atomic<bool> disposed_{false};
};

}  // namespace keel
