#pragma once
// The bytes of a loaded bundle. A file's bytes go into a buffer of a size class, and an unloaded
// bundle's buffer is kept for the next bundle of its class, so a game that loads and unloads
// small bundles all the time does not turn the general heap over with them: each of their
// requests is above the heap's small sizes, where it sorts and merges every chunk freed since.
// Classes go up to kLargestKept bytes, four to each doubling; at most kKeptBytes of buffers wait
// for reuse, and Bundles::UnloadUnusedAssets hands them all back. Buffers of memory loads stay
// the vectors they came in. The bundle objects' own blocks are kept the same way
// (BundleBlockAllocator, a list for each type), within the same budget.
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

// Allocates single objects (the bundles with their shared counts) from the kept blocks.
template <class T>
struct BundleBlockAllocator {
    using value_type = T;
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    BundleBlockAllocator() = default;
    template <class U>
    BundleBlockAllocator(const BundleBlockAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        return static_cast<T*>(n == 1 ? BundleBuffer::TakeBlock(Blocks()) : ::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n == 1)
            BundleBuffer::GiveBlock(Blocks(), p);
        else
            ::operator delete(p);
    }
    template <class U>
    bool operator==(const BundleBlockAllocator<U>&) const noexcept {
        return true;
    }

private:
    static BundleBuffer::KeptBlocks& Blocks() {
        static BundleBuffer::KeptBlocks& list = BundleBuffer::NewKeptBlocks(sizeof(T));
        return list;
    }
};

}  // namespace keel
