#pragma once
// A development game server: the game-server wire protocol on one port and an HTTP echo on
// another, on loopback by default, run by `keel serve` or in process by tests and benchmarks
// (port 0 takes free ports; Start returns them).
//
// Game port. Client frames are read as the client sends them (length, request id, name, body).
// The requests that one read brings are answered together in one frame, one reply record each:
// a request named with a message's full type name ("net.LoginRequest") gets the reply type
// ("net.LoginReply": "Request" becomes "Reply") with the same request id. With a protocol (a
// FileDescriptorSet, as protoc --descriptor_set_out writes it) the request is decoded and the
// reply built from it (DevProtocol.h); without one the reply echoes the request body. Pushes are
// records "net.Push" with request id 0, every pushInterval seconds to every client. Payloads
// above gzipThreshold bytes go out gzip-compressed (flag 1). A malformed client frame is logged
// and ends that connection. In flood mode every client is sent plain frames of pushes as fast
// as its socket takes them.
//
// HTTP port. Every request is answered with a JSON object describing what arrived: method,
// path, query, contentType, the form fields of a form POST, the parsed body of a JSON POST, the
// raw body and its length. "/status/NNN" answers with that status code. One request per
// connection.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace keel {

struct DevServerOptions {
    // Address to listen on; "loopback" is 127.0.0.1 and, when available, ::1 on the same port.
    std::string host = "loopback";
    std::uint16_t port = 0;      // game port; 0 picks a free one
    std::uint16_t httpPort = 0;  // 0 picks a free one
    bool http = true;            // false: no HTTP port
    std::string protocolPath;    // FileDescriptorSet; empty: replies echo the request body
    // Read the protocol when the first reply or push needs it, not in Start: a short run that
    // answers nothing never loads libprotobuf. A protocol that cannot be used is then logged as an
    // error once, and replies echo the request body.
    bool protocolOnFirstUse = false;
    double pushInterval = 0;     // seconds between pushes; 0: none
    std::string pushName = "net.Push";
    std::size_t gzipThreshold = 1024;  // payloads longer than this are gzip-compressed
    bool flood = false;
    std::size_t floodRecordsPerFrame = 16;
    std::size_t maxClientFrame = 1 << 20;  // longer client frames count as malformed
};

class DevServer {
public:
    struct Ports {
        std::uint16_t game = 0;
        std::uint16_t http = 0;
    };
    struct Stats {
        std::atomic<std::uint64_t> connections{0};
        std::atomic<std::uint64_t> requests{0};
        std::atomic<std::uint64_t> replies{0};
        std::atomic<std::uint64_t> pushes{0};
        std::atomic<std::uint64_t> frames{0};
        std::atomic<std::uint64_t> malformed{0};
        std::atomic<std::uint64_t> httpRequests{0};
    };

    explicit DevServer(DevServerOptions options = {});
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Loads the protocol, binds the ports and starts serving on a thread of its own. IoError
    // when a port cannot be bound, FormatError for an unusable protocol file.
    Ports Start();
    // Closes every connection and joins the thread. Also done by the destructor.
    void Stop();
    bool running() const;
    Ports ports() const;
    const Stats& stats() const;
    // Resets every game connection, as a crashing server would.
    void DropClients();
    // Closes every game connection in order (the clients read the end of the stream).
    void CloseClients();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace keel
