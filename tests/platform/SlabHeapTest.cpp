#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "platform/SlabHeap.h"

namespace keel {
namespace {

struct Block {
    std::uint8_t* p;
    std::size_t n;
    std::uint8_t mark;
};

// Blocks of mixed sizes, in and out of tree scopes, freed in any order and on other threads:
// each is aligned, none overlaps another live one, and its bytes stay as written.
TEST(SlabHeap, BlocksAreAlignedDisjointAndKeepTheirBytes) {
    std::mt19937 rng(5);
    std::vector<Block> live;
    auto check = [&] {
        std::vector<Block> sorted = live;
        std::sort(sorted.begin(), sorted.end(), [](const Block& a, const Block& b) { return a.p < b.p; });
        for (std::size_t i = 1; i < sorted.size(); ++i) ASSERT_LE(sorted[i - 1].p + sorted[i - 1].n, sorted[i].p);
        for (const Block& b : live)
            for (std::size_t k = 0; k < b.n; ++k) ASSERT_EQ(b.p[k], b.mark);
    };
    for (int round = 0; round < 40; ++round) {
        {
            std::optional<detail::SlabTreeScope> scope;
            if (round % 2) scope.emplace();
            for (int i = 0; i < 200; ++i) {
                const std::size_t n = 1 + rng() % 1500;  // some beyond the largest slab size
                auto* p = static_cast<std::uint8_t*>(detail::SlabAllocate(n));
                ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
                const auto mark = static_cast<std::uint8_t>(rng());
                std::memset(p, mark, n);
                live.push_back({p, n, mark});
            }
        }
        check();
        // Free about half, some of them on another thread.
        std::shuffle(live.begin(), live.end(), rng);
        std::vector<Block> gone(live.begin() + static_cast<std::ptrdiff_t>(live.size() / 2), live.end());
        live.resize(live.size() / 2);
        const std::size_t split = gone.size() / 2;
        std::thread other([&] {
            for (std::size_t i = 0; i < split; ++i) detail::SlabFree(gone[i].p, gone[i].n);
        });
        for (std::size_t i = split; i < gone.size(); ++i) detail::SlabFree(gone[i].p, gone[i].n);
        other.join();
    }
    check();
    for (const Block& b : live) detail::SlabFree(b.p, b.n);
}

// A tree scope's span covers the fresh blocks cut in it (where slabs are on), also across the
// region's move to a new chunk, and large blocks are usable end to end.
TEST(SlabHeap, ATreeScopeSpansWhatWasCutInIt) {
    std::vector<std::pair<void*, std::size_t>> blocks;
    for (int round = 0; round < 3; ++round) {
        const detail::SlabTreeScope scope;
        const int n = round == 2 ? 3000 : 40;  // 3000 blocks of 96 bytes outgrow a chunk
        for (int i = 0; i < n; ++i) blocks.emplace_back(detail::SlabAllocate(96), 96);
        const detail::MemorySpan span = scope.Span();
        // Empty in sanitizer builds, or when freed blocks served every request. Freed blocks
        // come first, so the last block is a cut one whenever any was.
        if (!span.at) continue;
        const auto* from = static_cast<const char*>(span.at);
        const auto* last = static_cast<const char*>(blocks.back().first);
        EXPECT_GE(last, from);
        EXPECT_LE(last + 96, from + span.bytes);
        detail::Prefetch(span);
    }
    for (auto [p, n] : blocks) detail::SlabFree(p, n);
    for (std::size_t n : {std::size_t{100}, std::size_t{5} << 20}) {
        auto* p = static_cast<char*>(detail::LargeAllocate(n));
        std::memset(p, 7, n);
        EXPECT_EQ(p[n - 1], 7);
        detail::LargeFree(p, n);
    }
}

// After a game has freed many blocks, a tree is still cut in one piece rather than over the
// holes they left, and the chunks of trees that are gone are cut again rather than new ones.
TEST(SlabHeap, TreesStayInOnePieceAndTheirChunksComeBack) {
    // Holes of every size a tree uses.
    std::vector<std::pair<void*, std::size_t>> holes;
    for (int i = 0; i < 4000; ++i) {
        const std::size_t n = 16 + 16 * static_cast<std::size_t>(i % 20);
        holes.emplace_back(detail::SlabAllocate(n), n);
    }
    for (auto [p, n] : holes) detail::SlabFree(p, n);

    std::vector<std::uintptr_t> windows;  // 64 KiB windows the trees were cut in
    for (int round = 0; round < 60; ++round) {
        std::vector<std::pair<void*, std::size_t>> blocks;
        for (int tree = 0; tree < 100; ++tree) {
            const detail::SlabTreeScope scope;
            const std::size_t first = blocks.size();
            for (std::size_t n : {192u, 272u, 32u, 192u, 272u, 16u, 96u, 192u, 272u, 16u})
                blocks.emplace_back(detail::SlabAllocate(n), n);
            const detail::MemorySpan span = scope.Span();
            ASSERT_EQ(span.at != nullptr, detail::SlabsInUse());
            if (!span.at) continue;
            // One after another, with at most one break where the region moved to another
            // chunk; the span is the run after the break.
            std::size_t run = first, breaks = 0;
            for (std::size_t i = first + 1; i < blocks.size(); ++i) {
                const auto* prev = static_cast<const char*>(blocks[i - 1].first);
                if (static_cast<const char*>(blocks[i].first) == prev + blocks[i - 1].second) continue;
                ++breaks;
                run = i;
            }
            EXPECT_LE(breaks, 1u);
            EXPECT_EQ(span.at, blocks[run].first);
            EXPECT_EQ(static_cast<const char*>(span.at) + span.bytes,
                      static_cast<const char*>(blocks.back().first) + blocks.back().second);
            windows.push_back(reinterpret_cast<std::uintptr_t>(span.at) >> 16);
        }
        for (auto [p, n] : blocks) detail::SlabFree(p, n);
    }
    // 60 rounds of about 155 KiB each: a few chunks used over and over, not 60 rounds' worth.
    std::sort(windows.begin(), windows.end());
    windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
    EXPECT_LE(windows.size(), 16u);
}

}  // namespace
}  // namespace keel
