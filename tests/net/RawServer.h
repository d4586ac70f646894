#pragma once
// A loopback TCP server the test drives by hand: it accepts connections, records what each
// sends, and sends, closes or resets when told. Plain sockets and one thread, so what the test
// sees is what went over the wire.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Bytes.h"
#include "support/TestSupport.h"

namespace keel::test {

class RawServer {
public:
    RawServer() {
        fd_ = ListenOnLoopback(port_);
        thread_ = std::thread([this] { Run(); });
    }
    ~RawServer() {
        stop_ = true;
        thread_.join();
        std::lock_guard lock(mutex_);
        for (auto& c : clients_)
            if (c.fd >= 0) ::close(c.fd);
        ::close(fd_);
    }

    int port() const { return port_; }
    int accepted() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(clients_.size());
    }
    // Bytes received from connection i (in accept order).
    Bytes received(int i = 0) {
        std::lock_guard lock(mutex_);
        return i < static_cast<int>(clients_.size()) ? clients_[i].in : Bytes();
    }
    // True once connection i has sent its end of stream (or was reset).
    bool ended(int i = 0) {
        std::lock_guard lock(mutex_);
        return i < static_cast<int>(clients_.size()) && clients_[i].ended;
    }
    void Send(const Bytes& b, int i = 0) {
        const int fd = Fd(i);
        for (std::size_t done = 0; fd >= 0 && done < b.size();) {
            const ssize_t n = ::send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    // The client reads the end of the stream.
    void Close(int i = 0) {
        if (const int fd = Fd(i); fd >= 0) ::shutdown(fd, SHUT_WR);
    }
    // The client's next receive fails with a reset.
    void Reset(int i = 0) {
        std::lock_guard lock(mutex_);
        if (i >= static_cast<int>(clients_.size()) || clients_[i].fd < 0) return;
        linger l{1, 0};
        ::setsockopt(clients_[i].fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(clients_[i].fd);
        clients_[i].fd = -1;
        clients_[i].ended = true;
    }

private:
    struct Client {
        int fd;
        Bytes in;
        bool ended = false;
    };
    int Fd(int i) {
        std::lock_guard lock(mutex_);
        return i < static_cast<int>(clients_.size()) ? clients_[i].fd : -1;
    }
    void Run() {
        std::vector<std::uint8_t> buf(65536);
        while (!stop_) {
            std::vector<pollfd> fds{{fd_, POLLIN, 0}};
            {
                std::lock_guard lock(mutex_);
                for (auto& c : clients_) fds.push_back({c.ended ? -1 : c.fd, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c >= 0) {
                    std::lock_guard lock(mutex_);
                    clients_.push_back({c, {}});
                }
            }
            for (std::size_t k = 1; k < fds.size(); ++k) {
                if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::recv(fds[k].fd, buf.data(), buf.size(), 0);
                std::lock_guard lock(mutex_);
                Client& c = clients_[k - 1];
                if (n > 0)
                    c.in.insert(c.in.end(), buf.data(), buf.data() + n);
                else
                    c.ended = true;
            }
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Client> clients_;
};

}  // namespace keel::test
