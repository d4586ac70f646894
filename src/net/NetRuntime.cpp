#include "net/NetRuntime.h"

#include "platform/Log.h"
#include "platform/Statics.h"

namespace keel {

NetRuntime::NetRuntime() = default;

NetRuntime::~NetRuntime() {
    if (!io_) return;
    work_.reset();
    io_->stop();
    for (auto& t : workers_) t.join();
    // The waiting receivers hold connections too; their sockets go before the context.
    waiting_.clear();
    // Pending completions own the last references to their connections.
    io_.reset();
}

NetRuntime& NetRuntime::Get() { return Statics::Get<NetRuntime>(); }

asio::io_context& NetRuntime::io() {
    if (!io_) {
        io_ = std::make_unique<asio::io_context>(kWorkerThreads);
        work_ = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(io_->get_executor());
        for (int i = 0; i < kWorkerThreads; ++i)
            workers_.emplace_back([ctx = io_.get()] {
                for (;;) {
                    try {
                        ctx->run();
                        return;
                    } catch (const std::exception& e) {
                        // Completions catch their own errors; this keeps the pool alive regardless.
                        Log::Error(std::string("Socket worker: ") + e.what());
                    }
                }
            });
    }
    return *io_;
}

void NetRuntime::AddEvent(std::int32_t packetId, std::string msgName, std::int32_t reqId, Bytes data) {
    const std::size_t weight = WeightOf(msgName, data);
    events_.Enqueue(Message(packetId, std::move(msgName), reqId, std::move(data)), weight);
}

void NetRuntime::WhenDrained(std::function<void()> resume) {
    {
        std::lock_guard lock(waitingMutex_);
        waiting_.push_back(std::move(resume));
        waitingCount_.fetch_add(1, std::memory_order_seq_cst);
    }
    // The main thread may have drained between the caller's check and the line above; then
    // nobody else would resume this one.
    if (!Full()) ResumeWaiting();
}

void NetRuntime::Drained() {
    if (waitingCount_.load(std::memory_order_seq_cst) > 0 && !Full()) ResumeWaiting();
}

std::size_t NetRuntime::waitingReceivers() const { return waitingCount_.load(std::memory_order_seq_cst); }

void NetRuntime::ResumeWaiting() {
    std::vector<std::function<void()>> resume;
    {
        std::lock_guard lock(waitingMutex_);
        resume.swap(waiting_);
        waitingCount_.fetch_sub(resume.size(), std::memory_order_seq_cst);
    }
    // Whoever takes an entry out of the list runs it, so each runs once.
    for (auto& r : resume) r();
}

void NetRuntime::AddConnEvent(ConnEvent evt) { connEvents_.Enqueue(evt); }

void NetRuntime::CleanNetEvents() {
    connEvents_.Replace();
    events_.Replace();
}

}  // namespace keel
