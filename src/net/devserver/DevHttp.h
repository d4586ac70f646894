#pragma once
// The development server's HTTP echo (see DevServer.h): one request per connection, answered
// with a JSON description of what arrived.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace keel {

// "a=1&b=x+y" -> {("a","1"), ("b","x y")}: "+" is a blank, %XX a byte.
std::vector<std::pair<std::string, std::string>> ParseFormFields(std::string_view body);

class DevHttp {
public:
    static constexpr std::size_t kMaxHead = 64 * 1024;
    static constexpr std::size_t kMaxBody = 1024 * 1024;

    DevHttp(asio::io_context& io, std::atomic<std::uint64_t>& served);
    ~DevHttp();
    void Serve(asio::ip::tcp::acceptor acceptor);
    void Stop();

private:
    void Accept(asio::ip::tcp::acceptor& a);

    asio::io_context& io_;
    std::atomic<std::uint64_t>& served_;
    std::vector<std::unique_ptr<asio::ip::tcp::acceptor>> acceptors_;
};

}  // namespace keel
