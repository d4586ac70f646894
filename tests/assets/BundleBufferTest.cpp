// The buffers bundles are read into: size classes, reuse after release, the cap on what waits.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "platform/assets/BundleBuffer.h"

namespace keel {
namespace {

struct Big3 {
    char bytes[24];
};

class BundleBufferTest : public ::testing::Test {
protected:
    void SetUp() override { BundleBuffer::ReleaseKept(); }
    void TearDown() override { BundleBuffer::ReleaseKept(); }
};

TEST_F(BundleBufferTest, AReleasedBufferServesTheNextRequestOfItsClassOnly) {
    // Sizes on both sides of class edges: 256 and the quarter steps above it.
    struct Case {
        std::size_t first, second;
        bool shared;
    };
    for (const Case c : {Case{1, 256, true}, Case{256, 257, false}, Case{257, 320, true}, Case{320, 321, false},
                         Case{1100, 1280, true}, Case{1280, 1281, false}, Case{65536, 57345, true},
                         Case{57344, 57345, false}}) {
        BundleBuffer a = BundleBuffer::Allocate(c.first);
        ASSERT_EQ(a.size(), c.first);
        std::memset(a.data(), 0x5A, a.size());  // the whole size is writable
        const std::uint8_t* p = a.data();
        a.Release();
        EXPECT_EQ(a.size(), 0u);
        BundleBuffer b = BundleBuffer::Allocate(c.second);
        std::memset(b.data(), 0xA5, b.size());
        EXPECT_EQ(b.data() == p, c.shared) << c.first << " then " << c.second;
        b.Release();
        BundleBuffer::ReleaseKept();
    }
    EXPECT_EQ(BundleBuffer::KeptBytes(), 0u);
    // Above the largest class a buffer goes straight back to the heap.
    BundleBuffer big = BundleBuffer::Allocate(BundleBuffer::kLargestKept + 1);
    big.data()[BundleBuffer::kLargestKept] = 1;
    big.Release();
    EXPECT_EQ(BundleBuffer::KeptBytes(), 0u);
}

TEST_F(BundleBufferTest, WhatWaitsForReuseStaysUnderTheCapAndGoesBackOnRequest) {
    std::vector<BundleBuffer> held;
    const std::size_t each = 64 * 1024;
    const std::size_t count = BundleBuffer::kKeptBytes / each + 8;
    for (std::size_t i = 0; i < count; ++i) held.push_back(BundleBuffer::Allocate(each));
    held.clear();
    EXPECT_EQ(BundleBuffer::KeptBytes(), BundleBuffer::kKeptBytes);
    // Reuse takes them out again, each one once.
    std::set<const std::uint8_t*> seen;
    for (std::size_t i = 0; i < count; ++i) {
        held.push_back(BundleBuffer::Allocate(each));
        EXPECT_TRUE(seen.insert(held.back().data()).second);
    }
    EXPECT_EQ(BundleBuffer::KeptBytes(), 0u);
    held.clear();
    EXPECT_EQ(BundleBuffer::ReleaseKept(), BundleBuffer::kKeptBytes);
    EXPECT_EQ(BundleBuffer::KeptBytes(), 0u);
}

TEST_F(BundleBufferTest, AnAdoptedVectorAndMovesKeepTheBytes) {
    BundleBuffer v(Bytes{1, 2, 3, 4});
    const std::uint8_t* p = v.data();
    BundleBuffer moved(std::move(v));
    EXPECT_EQ(moved.data(), p);
    EXPECT_EQ(moved.size(), 4u);
    EXPECT_EQ(v.size(), 0u);
    moved.Truncate(2);
    EXPECT_EQ(moved.span().size(), 2u);
    EXPECT_EQ(moved.span()[1], 2);
    BundleBuffer pooled = BundleBuffer::Allocate(300);
    pooled.data()[299] = 7;
    pooled = std::move(moved);  // the pooled buffer is released, the vector taken over
    EXPECT_EQ(pooled.data(), p);
    EXPECT_EQ(BundleBuffer::KeptBytes(), 320u);  // the class of 300 bytes
    pooled.Release();
    EXPECT_EQ(BundleBuffer::KeptBytes(), 320u);  // a vector is not kept
}

TEST_F(BundleBufferTest, ObjectBlocksAreReusedForTheirTypeAndHandedBack) {
    struct Big {
        char bytes[200];
    };
    auto a = std::allocate_shared<Big>(BundleBlockAllocator<Big>());
    const void* first = a.get();
    a.reset();
    const std::size_t block = BundleBuffer::KeptBytes();
    EXPECT_GT(block, sizeof(Big));  // the block holds the shared counts too
    // Another type keeps its own blocks.
    auto other = std::allocate_shared<int>(BundleBlockAllocator<int>(), 5);
    other.reset();
    const std::size_t both = BundleBuffer::KeptBytes();
    EXPECT_GT(both, block);
    auto b = std::allocate_shared<Big>(BundleBlockAllocator<Big>());
    EXPECT_EQ(b.get(), first);
    EXPECT_EQ(BundleBuffer::KeptBytes(), both - block);
    b.reset();
    EXPECT_EQ(BundleBuffer::ReleaseKept(), both);
    EXPECT_EQ(BundleBuffer::KeptBytes(), 0u);
}

TEST_F(BundleBufferTest, ShortArraysAreKeptByLengthAndLongOnesAreNot) {
    using List = std::vector<Big3, BundleBlockAllocator<Big3>>;
    const void* three = nullptr;
    {
        List l;
        l.reserve(3);
        three = l.data();
    }
    EXPECT_EQ(BundleBuffer::KeptBytes(), 3 * sizeof(Big3));
    {
        List other;
        other.reserve(2);  // another length: a block of its own
        EXPECT_NE(static_cast<const void*>(other.data()), three);
        List same;
        same.reserve(3);
        EXPECT_EQ(static_cast<const void*>(same.data()), three);
    }
    EXPECT_EQ(BundleBuffer::KeptBytes(), 5 * sizeof(Big3));
    {
        List longer;
        longer.reserve(BundleBlockAllocator<Big3>::kKeptCount + 1);
    }
    EXPECT_EQ(BundleBuffer::KeptBytes(), 5 * sizeof(Big3));
}

}  // namespace
}  // namespace keel
