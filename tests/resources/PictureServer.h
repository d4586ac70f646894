/*
 * One background thread accepts connections and serves them one at a time, closing each after its
 * reply. The constructor starts that thread and the destructor stops it; the two sides share only
 * the atomic stop flag and request count once it runs.
 */
#pragma once
// A loopback HTTP server for the picture downloads: GET /pic answers a PNG, anything else 404.
// It counts the requests it saw.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/Bytes.h"
#include "support/TestSupport.h"

namespace keel::test {

class PictureServer {
public:
    explicit PictureServer(Bytes png) : png_(std::move(png)) {
        fd_ = ListenOnLoopback(port_);
        // Started last, since the loop reads the descriptor set just above.
        thread_ = std::thread([this] { Loop(); });
    }
    ~PictureServer() {
        stop_ = true;
        // Joining before the close keeps the loop from polling a closed descriptor.
        thread_.join();
        ::close(fd_);
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int requests() const { return requests_; }

private:
    void Loop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 10 ms timeout lets the loop notice stop_ when no client connects.
            if (::poll(&p, 1, 10) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) Serve(c);
        }
    }
    void Serve(int c) {
        std::string in;
        char buf[2048];
        while (in.find("\r\n\r\n") == std::string::npos && !stop_) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, static_cast<std::size_t>(n));
        }
        // Counted before the reply goes out, so a client holding its answer finds its request
        // included.
        ++requests_;
        // The trailing space ends the path: "GET /pic HTTP/1.1" matches, "GET /pics" gets the 404.
        const bool pic = in.rfind("GET /pic ", 0) == 0;
        const std::string body = pic ? ToString(png_) : "no such picture";
        const std::string head = std::string(pic ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        const std::string out = head + body;
        std::size_t sent = 0;
        while (sent < out.size()) {
            // MSG_NOSIGNAL turns a client's early hang-up into an error return instead of a
            // SIGPIPE.
            const ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::close(c);
    }

    Bytes png_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace keel::test
