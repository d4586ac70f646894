#pragma once
// The hand-off queue from the socket's worker threads to the main thread: unbounded, lock-free,
// many producers and one consumer, first-in first-out across all producers.
//
// Enqueue is one atomic exchange on the head (its linearisation point) and one store that links
// the node: producers never wait, and two enqueues ordered in time (one returned before the other
// began, on any threads) come out in that order. The consumer never waits either: while a
// producer sits between its two steps, the consumer sees the queue end there and finds the rest
// on a later try.
//
// Clearing replaces the queue by a new generation instead of swapping queue objects. Every node
// carries the generation that was current when its producer enqueued it; the consumer drops and
// frees nodes of older generations. So a replacement never frees memory a producer still writes,
// and an enqueue that happens after a replacement (every record of a connection that starts after
// the replacement, for instance) can never be dropped by it. An enqueue running concurrently
// with a replacement lands before or after it as the generation it read says.
//
// Each value may carry a weight (the bytes it holds, say); the queue keeps the total of what it
// holds, replaced nodes included until the consumer frees them.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace keel {

template <class T>
class NetQueue {
public:
    NetQueue() {
        Node* stub = new Node;
        head_.store(stub, std::memory_order_relaxed);
        tail_ = stub;
    }
    ~NetQueue() {
        for (Node* n = tail_; n;) {
            Node* next = n->next.load(std::memory_order_relaxed);
            delete n;
            n = next;
        }
    }
    NetQueue(const NetQueue&) = delete;
    NetQueue& operator=(const NetQueue&) = delete;

    // Any thread.
    void Enqueue(T value, std::size_t weight = 0) {
        Node* n = new Node;
        n->value = std::move(value);
        n->weight = weight;
        n->generation = generation_.load(std::memory_order_acquire);
        // Weightless values leave the shared total alone: producers and the consumer would
        // otherwise contend for it on every value.
        if (weight) weight_.fetch_add(weight, std::memory_order_seq_cst);
        Node* prev = head_.exchange(n, std::memory_order_acq_rel);
        prev->next.store(n, std::memory_order_release);
    }

    // Any thread: everything enqueued so far is dropped.
    void Replace() { generation_.fetch_add(1, std::memory_order_acq_rel); }

    // The total weight of the nodes held.
    std::size_t weight() const { return weight_.load(std::memory_order_seq_cst); }

    // Consumer thread only: the end of what is queued now, for TryDequeue(out, end).
    using Mark = const void*;
    Mark End() const { return head_.load(std::memory_order_acquire); }

    // Consumer thread only. Skips (and frees) nodes of replaced generations.
    bool TryDequeue(T& out) { return TryDequeue(out, nullptr); }
    // The same, but nothing enqueued after `end` was taken.
    bool TryDequeue(T& out, Mark end) {
        for (;;) {
            Node* t = tail_;
            if (t == end) return false;
            Node* next = t->next.load(std::memory_order_acquire);
            if (!next) return false;
            const bool current = next->generation >= generation_.load(std::memory_order_acquire);
            tail_ = next;
            delete t;
            // The node is the new stub; its value leaves it either way.
            T value = TakeValue(next);
            if (current) {
                out = std::move(value);
                return true;
            }
        }
    }

    // Consumer thread only: frees the replaced nodes at the front, keeping the rest queued.
    void DropReplaced() {
        for (;;) {
            Node* t = tail_;
            Node* next = t->next.load(std::memory_order_acquire);
            if (!next || next->generation >= generation_.load(std::memory_order_acquire)) return;
            tail_ = next;
            delete t;
            TakeValue(next);
        }
    }

    // Consumer thread only.
    bool IsEmpty() {
        DropReplaced();
        return tail_->next.load(std::memory_order_acquire) == nullptr;
    }

private:
    struct Node {
        std::atomic<Node*> next{nullptr};
        std::uint64_t generation = 0;
        std::size_t weight = 0;
        T value{};
    };

    // Empties the node that has become the stub.
    T TakeValue(Node* n) {
        T value = std::move(n->value);
        n->value = T();
        if (n->weight) weight_.fetch_sub(n->weight, std::memory_order_seq_cst);
        n->weight = 0;
        return value;
    }

    alignas(64) std::atomic<Node*> head_;     // producers
    alignas(64) Node* tail_;                  // consumer
    alignas(64) std::atomic<std::uint64_t> generation_{0};
    std::atomic<std::size_t> weight_{0};
};

}  // namespace keel
