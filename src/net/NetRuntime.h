#pragma once
// Process-wide state of the network: the two hand-off queues of the network manager and the
// pool of worker threads that runs every socket completion. Reached with NetRuntime::Get() on the
// main thread; the socket code holds a reference instead, so worker threads never go through
// Statics (which the engine resets while it joins them).
//
// Destruction joins the workers first, then destroys the pending completions (and with them the
// sockets they hold), and only then the queues they write to.
#include <memory>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "net/Message.h"
#include "net/NetQueue.h"

namespace keel {

class NetRuntime final : public NetSink {
public:
    static constexpr int kWorkerThreads = 2;

    NetRuntime();
    ~NetRuntime() override;
    static NetRuntime& Get();

    // The worker pool's context; the workers start on first use.
    asio::io_context& io();

    void AddEvent(std::int32_t packetId, std::string msgName, std::int32_t reqId, Bytes data) override;
    void AddConnEvent(ConnEvent evt) override;
    void CleanNetEvents() override;

    NetQueue<Message>& events() { return events_; }
    NetQueue<ConnEvent>& connEvents() { return connEvents_; }

private:
    NetQueue<Message> events_;
    NetQueue<ConnEvent> connEvents_;
    std::unique_ptr<asio::io_context> io_;
    std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> workers_;
};

}  // namespace keel
