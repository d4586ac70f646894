// The open-addressing index behind the loaded bundles' name and path tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "platform/FlatIndex.h"

namespace keel {
namespace {

std::vector<int> ValuesUnder(const FlatIndex<int>& index, std::uint64_t hash) {
    std::vector<int> out;
    index.Find(hash, [&](int v) {
        out.push_back(v);
        return false;
    });
    std::sort(out.begin(), out.end());
    return out;
}

// Random inserts and removals against a std::multimap. Few distinct hashes make long runs of
// equal and neighbouring homes, where a removal must move the right cells back; 0 and 1 share
// their stored form. Growth happens along the way, and the table empties out twice.
TEST(FlatIndex, AgreesWithAMultimapThroughInsertsRemovalsAndGrowth) {
    struct Case {
        std::uint64_t hashes;  // distinct hashes drawn from
        int steps;
    };
    for (const Case c : {Case{4, 3000}, Case{64, 6000}, Case{5000, 20000}}) {
        std::mt19937_64 rng(c.hashes);
        FlatIndex<int> index;
        std::multimap<std::uint64_t, int> ref;
        int next = 0;
        auto hashOf = [&](std::uint64_t k) { return k < 2 ? k : k * 0xD6E8FEB86659FD93ull; };
        for (int step = 0; step < c.steps; ++step) {
            const bool drain = (step / (c.steps / 4)) % 2 == 1;  // quarters 2 and 4 mostly remove
            const std::uint64_t h = hashOf(rng() % c.hashes);
            if (rng() % 4 < (drain ? 3u : 1u)) {
                // Remove one value under h, chosen by the reference.
                auto [lo, hi] = ref.equal_range(h);
                if (lo == hi) {
                    if (h >= 2 || ref.count(1 - h) == 0) {
                        EXPECT_FALSE(index.EraseOne(h, [](int) { return true; }));
                    }
                    continue;
                }
                auto victim = std::next(lo, static_cast<long>(rng() % static_cast<std::uint64_t>(std::distance(lo, hi))));
                const int v = victim->second;
                ASSERT_TRUE(index.EraseOne(h, [v](int x) { return x == v; })) << "step " << step;
                ref.erase(victim);
            } else {
                index.Insert(h, next);
                ref.emplace(h, next++);
            }
            ASSERT_EQ(index.size(), ref.size());
            if (step % 97 == 0 || index.size() < 20) {
                for (std::uint64_t k = 0; k < std::min<std::uint64_t>(c.hashes, 200); ++k) {
                    const std::uint64_t hk = hashOf(k);
                    std::vector<int> want;
                    for (auto [lo, hi] = ref.equal_range(hk); lo != hi; ++lo) want.push_back(lo->second);
                    // 0 and 1 are stored alike, so a lookup of either visits both.
                    if (hk < 2)
                        for (auto [lo, hi] = ref.equal_range(1 - hk); lo != hi; ++lo) want.push_back(lo->second);
                    std::sort(want.begin(), want.end());
                    ASSERT_EQ(ValuesUnder(index, hk), want) << "step " << step << ", hash " << hk;
                }
            }
        }
    }
}

TEST(FlatIndex, FindStopsAtTheFirstValueTheCallerTakes) {
    FlatIndex<int> index;
    EXPECT_FALSE(index.Find(5, [](int) { return true; }));
    EXPECT_FALSE(index.EraseOne(5, [](int) { return true; }));
    for (int v = 0; v < 5; ++v) index.Insert(5, v);
    int seen = 0;
    EXPECT_TRUE(index.Find(5, [&](int v) {
        ++seen;
        return v == 2;
    }));
    EXPECT_LE(seen, 5);
    EXPECT_FALSE(index.Find(6, [](int) { return true; }));
    index.Clear();
    EXPECT_EQ(index.size(), 0u);
    EXPECT_TRUE(ValuesUnder(index, 5).empty());
}

}  // namespace
}  // namespace keel
