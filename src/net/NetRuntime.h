#pragma once
// Process-wide state of the network: the two hand-off queues of the network manager and the
// pool of worker threads that runs every socket completion. Reached with NetRuntime::Get() on the
// main thread; the socket code holds a reference instead, so worker threads never go through
// Statics (which the engine resets while it joins them).
//
// Destruction joins the workers first, then destroys the pending completions (and with them the
// sockets they hold), and only then the queues they write to.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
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
    static constexpr std::size_t kDefaultMaxQueuedBytes = std::size_t(64) << 20;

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

    // What one queued record counts for, besides its name and data: its queue node, the record
    // and their allocations.
    static constexpr std::size_t kRecordOverhead = 128;
    static std::size_t WeightOf(const std::string& msgName, const Bytes& data) {
        return kRecordOverhead + msgName.capacity() + data.capacity();
    }

    // The settings of the receive path (the network manager's), read by the workers.
    std::atomic<std::size_t> maxFrameLength{ReceiveLimits().maxFrameLength};
    std::atomic<std::size_t> maxInflatedLength{ReceiveLimits().maxInflatedLength};
    std::atomic<std::size_t> maxQueuedBytes{kDefaultMaxQueuedBytes};
    ReceiveLimits limits() const override {
        return {maxFrameLength.load(std::memory_order_relaxed), maxInflatedLength.load(std::memory_order_relaxed)};
    }

    // Back-pressure: connections stop reading while the queued records weigh more than
    // maxQueuedBytes, and read again once the main thread has drained below it.
    bool Full() const override { return events_.weight() > maxQueuedBytes.load(std::memory_order_relaxed); }
    void WhenDrained(std::function<void()> resume) override;
    // Main thread, after a drain: resumes the waiting connections when the queue is below the bound.
    void Drained();
    // Connections waiting for the queue to drain.
    std::size_t waitingReceivers() const;

private:
    void ResumeWaiting();

    NetQueue<Message> events_;
    NetQueue<ConnEvent> connEvents_;
    mutable std::mutex waitingMutex_;  // guards waiting_ only; never held while resuming
    std::vector<std::function<void()>> waiting_;
    std::atomic<std::size_t> waitingCount_{0};
    std::unique_ptr<asio::io_context> io_;
    std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> workers_;
};

}  // namespace keel
