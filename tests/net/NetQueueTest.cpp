#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "net/NetQueue.h"

namespace keel {
namespace {

// Records of one connection are produced one after another, but each on whichever worker runs
// the completion: two threads take turns here, and the consumer must see the turns in order.
TEST(NetQueue, OrderHoldsAcrossProducerThreads) {
    NetQueue<int> q;
    constexpr int kItems = 20000;
    std::atomic<int> turn{0};
    auto producer = [&](int parity) {
        for (int i = parity; i < kItems; i += 2) {
            while (turn.load(std::memory_order_acquire) != i) std::this_thread::yield();
            q.Enqueue(i);
            turn.store(i + 1, std::memory_order_release);
        }
    };
    std::vector<int> seen;
    std::thread a(producer, 0), b(producer, 1);
    // Drained while the producers run, as the main thread does frame by frame.
    while (static_cast<int>(seen.size()) < kItems) {
        int v;
        while (q.TryDequeue(v)) seen.push_back(v);
        std::this_thread::yield();
    }
    a.join();
    b.join();
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(seen[i], i);
    EXPECT_TRUE(q.IsEmpty());
}

TEST(NetQueue, ConcurrentProducersLoseNothingAndKeepTheirOwnOrder) {
    NetQueue<std::pair<int, int>> q;
    constexpr int kThreads = 4, kEach = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&q, t] {
            for (int i = 0; i < kEach; ++i) q.Enqueue({t, i});
        });
    std::vector<int> next(kThreads, 0);
    int total = 0;
    while (total < kThreads * kEach) {
        std::pair<int, int> v;
        while (q.TryDequeue(v)) {
            ASSERT_EQ(v.second, next[v.first]++);
            ++total;
        }
    }
    for (auto& t : threads) t.join();
}

// A replacement drops what was queued before it and nothing queued after it: a producer that
// starts after the replacement (the new connection) is never lost, while an old producer keeps
// racing with the replacement and the consumer.
TEST(NetQueue, ReplacementNeverDropsWhatFollowsIt) {
    struct Item {
        int generation = -1;  // -1: the old connection
        int seq = 0;
    };
    NetQueue<Item> q;
    constexpr int kRounds = 200, kPerRound = 300;
    std::atomic<bool> stop{false};
    std::atomic<int> published{-1};
    std::atomic<int> producedInLast{0};
    std::thread old([&] {
        while (!stop.load()) q.Enqueue({-1, 0});
    });
    std::thread fresh([&] {
        for (int g = 0; g < kRounds; ++g) {
            // What the resolution completion does before the new connection's first record.
            q.Replace();
            published.store(g, std::memory_order_release);
            for (int i = 0; i < kPerRound; ++i) q.Enqueue({g, i});
            if (g == kRounds - 1) producedInLast.store(kPerRound);
        }
    });
    std::vector<int> nextSeq(kRounds, 0);
    int lastGeneration = -1;
    auto drain = [&] {
        Item it;
        while (q.TryDequeue(it)) {
            if (it.generation < 0) continue;
            // Within a generation the records are a gap-free prefix, and an older generation
            // never shows up once a newer one has.
            ASSERT_GE(it.generation, lastGeneration);
            lastGeneration = it.generation;
            ASSERT_EQ(it.seq, nextSeq[it.generation]++);
        }
    };
    while (producedInLast.load() == 0) drain();
    fresh.join();
    stop = true;
    old.join();
    drain();
    // Nothing replaced the last generation, so all of it arrived.
    EXPECT_EQ(nextSeq[kRounds - 1], kPerRound);
}

TEST(NetQueue, ReplacedItemsAreDroppedWithoutAConsumerPass) {
    NetQueue<std::shared_ptr<int>> q;
    auto tracked = std::make_shared<int>(1);
    q.Enqueue(tracked);
    q.Enqueue(std::make_shared<int>(2));
    q.Replace();
    q.Enqueue(std::make_shared<int>(3));
    EXPECT_EQ(tracked.use_count(), 2);
    q.DropReplaced();
    EXPECT_EQ(tracked.use_count(), 1);  // freed although nothing was dequeued
    std::shared_ptr<int> v;
    ASSERT_TRUE(q.TryDequeue(v));
    EXPECT_EQ(*v, 3);
    EXPECT_FALSE(q.TryDequeue(v));
}

}  // namespace
}  // namespace keel
