#pragma once
// The bytes of a loaded bundle. A file's bytes go into a buffer of a size class, and an unloaded
// bundle's buffer is kept for the next bundle of its class, so a game that loads and unloads
// small bundles all the time does not turn the general heap over with them: each of their
// requests is above the heap's small sizes, where it sorts and merges every chunk freed since.
// Classes go up to kLargestKept bytes, four to each doubling; at most kKeptBytes of buffers wait
// for reuse, and Bundles::UnloadUnusedAssets hands them all back. Buffers of memory loads stay
// the vectors they came in. The bundle objects' own blocks and their asset tables are kept the
// same way (BundleBlockAllocator, lists for each type), within the same budget.
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/Bytes.h"

namespace keel {

class BundleBuffer {
public:
    static constexpr std::size_t kLargestKept = 64 * 1024;
    static constexpr std::size_t kKeptBytes = 4 * 1024 * 1024;

    BundleBuffer() = default;
    explicit BundleBuffer(Bytes bytes);
    // `size` bytes, not cleared.
    static BundleBuffer Allocate(std::size_t size);
    BundleBuffer(BundleBuffer&& o) noexcept;
    BundleBuffer& operator=(BundleBuffer&& o) noexcept;
    BundleBuffer(const BundleBuffer&) = delete;
    BundleBuffer& operator=(const BundleBuffer&) = delete;
    ~BundleBuffer() { Release(); }

    std::uint8_t* data() { return data_; }
    std::size_t size() const { return size_; }
    ByteSpan span() const { return {data_, size_}; }
    // Keeps the first n bytes (n <= size()).
    void Truncate(std::size_t n) { size_ = n < size_ ? n : size_; }
    void Release() {
        // Without data there is nothing to give back: an empty vector owns no storage.
        if (data_) ReleaseData();
        size_ = 0;
        class_ = kVector;
    }

    // Frees every buffer and block kept for reuse; the bytes waiting in them.
    static std::size_t ReleaseKept();
    static std::size_t KeptBytes();

    // Blocks of one size kept for BundleBlockAllocator, one list for each type it allocates.
    struct KeptBlocks;
    static KeptBlocks& NewKeptBlocks(std::size_t size);  // never destroyed
    static void* TakeBlock(KeptBlocks& list);
    static void GiveBlock(KeptBlocks& list, void* p) noexcept;

private:
    static constexpr int kVector = -1;   // owns vector_
    static constexpr int kUnkept = -2;   // from operator new, too large to keep

    void ReleaseData();

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    int class_ = kVector;
    Bytes vector_;
};

// Allocates objects (the bundles with their shared counts) and short arrays (their asset
// tables) from the kept blocks: up to kKeptCount objects of T in one block.
template <class T>
struct BundleBlockAllocator {
    using value_type = T;
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    static constexpr std::size_t kKeptCount = 8;
    BundleBlockAllocator() = default;
    template <class U>
    BundleBlockAllocator(const BundleBlockAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n == 0 || n > kKeptCount) return static_cast<T*>(::operator new(n * sizeof(T)));
        return static_cast<T*>(BundleBuffer::TakeBlock(Blocks(n)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n == 0 || n > kKeptCount)
            ::operator delete(p);
        else
            BundleBuffer::GiveBlock(Blocks(n), p);
    }
    template <class U>
    bool operator==(const BundleBlockAllocator<U>&) const noexcept {
        return true;
    }

private:
    // The list of blocks of n objects (1 <= n <= kKeptCount).
    static BundleBuffer::KeptBlocks& Blocks(std::size_t n) {
        static const std::array<BundleBuffer::KeptBlocks*, kKeptCount> lists = [] {
            std::array<BundleBuffer::KeptBlocks*, kKeptCount> made{};
            for (std::size_t i = 0; i < made.size(); ++i) made[i] = &BundleBuffer::NewKeptBlocks((i + 1) * sizeof(T));
            return made;
        }();
        return *lists[n - 1];
    }
};

}  // namespace keel
