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

}  // namespace
}  // namespace keel
