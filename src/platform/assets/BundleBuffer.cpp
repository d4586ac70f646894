/*
 * Hands out the storage behind bundle bytes and recycles it. Allocate rounds a request up to a
 * size class and reuses a kept block of that class before asking the heap; releasing the buffer
 * sends the block back through KeepOrFree. TakeBlock and GiveBlock do the same for lists of one
 * fixed block size. Both kinds of list share one mutex and one byte budget, so a block must be
 * counted at the same size going in and coming out.
 */
#include "platform/assets/BundleBuffer.h"

#include <bit>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace keel {

namespace {

constexpr std::size_t kSmallest = 256;
constexpr unsigned kSmallestBits = 8;  // log2(kSmallest)
static_assert(std::size_t{1} << kSmallestBits == kSmallest);

// Class 0 holds up to kSmallest bytes; above it, each doubling (2^e, 2^(e+1)] has four classes of
// quarter steps.
int ClassOf(std::size_t n, std::size_t& bytes) {
    // Zero lands here too, so an empty request still gets a real 256-byte block.
    if (n <= kSmallest) {
        bytes = kSmallest;
        return 0;
    }
    // For n = 600, e is 9, base 512, step 128 and q 0, giving 640 bytes and class 5. Using n - 1
    // keeps an exact power of two at the top of its doubling: 1024 gives q = 3, 1024 bytes and
    // class 8.
    const unsigned e = static_cast<unsigned>(std::bit_width(n - 1)) - 1;  // 2^e < n <= 2^(e+1)
    const std::size_t base = std::size_t{1} << e, step = base / 4;
    const std::size_t q = (n - 1 - base) / step;  // 0..3
    bytes = base + (q + 1) * step;
    return 1 + static_cast<int>((e - kSmallestBits) * 4 + q);
}

// With 64 KiB as the largest kept size this is 1 + 4 * (17 - 1 - 8) = 33, and ClassOf(65536) gives
// 32, the last index.
constexpr int kClasses = 1 + 4 * (std::bit_width(BundleBuffer::kLargestKept) - 1 - kSmallestBits);

// Inverse of ClassOf, and the two must agree or Kept::bytes drifts: class 5 gives e = 9 and 512 +
// 1 * 128 = 640.
std::size_t BytesOf(int cls) {
    if (cls == 0) return kSmallest;
    const unsigned e = kSmallestBits + static_cast<unsigned>(cls - 1) / 4;
    const std::size_t base = std::size_t{1} << e;
    return base + static_cast<std::size_t>((cls - 1) % 4 + 1) * (base / 4);
}

}  // namespace

struct BundleBuffer::KeptBlocks {
    std::size_t size = 0;
    std::vector<void*> blocks;
    KeptBlocks* next = nullptr;  // the next type's list
};

namespace {

// Shared by the loading threads. Never destroyed: a bundle may be released during exit, after
// every destructor of statics has run.
struct Kept {
    std::mutex mutex;
    std::vector<void*> free[kClasses];
    BundleBuffer::KeptBlocks* blockLists = nullptr;
    // Sum of the full block sizes waiting in both `free` and `blockLists`, not of the sizes
    // requested.
    std::size_t bytes = 0;
};

Kept& TheKept() {
    static Kept* k = new Kept;
    return *k;
}

// A kept block of `bytes` from the list, or null when it has none.
void* TakeKept(std::vector<void*>& list, std::size_t bytes) {
    Kept& k = TheKept();
    std::lock_guard lock(k.mutex);
    if (list.empty()) return nullptr;
    void* p = list.back();
    list.pop_back();
    k.bytes -= bytes;
    return p;
}

// Keeps the block in the list while the budget allows, and frees it otherwise.
void KeepOrFree(std::vector<void*>& list, void* p, std::size_t bytes) noexcept {
    {
        // The inner scope ends the lock before the block goes back to the heap.
        Kept& k = TheKept();
        std::lock_guard lock(k.mutex);
        if (k.bytes + bytes <= BundleBuffer::kKeptBytes) {
            try {
                list.push_back(p);
                // Counted only after push_back succeeded, so a failed push leaves the total right.
                k.bytes += bytes;
                return;
            } catch (const std::bad_alloc&) {
                // No room to keep it: freed below.
            }
        }
    }
    ::operator delete(p);
}

}  // namespace

BundleBuffer::BundleBuffer(Bytes bytes) : vector_(std::move(bytes)) {
    data_ = vector_.data();
    size_ = vector_.size();
}

BundleBuffer BundleBuffer::Allocate(std::size_t size) {
    BundleBuffer b;
    b.size_ = size;
    if (size > kLargestKept) {
        b.class_ = kUnkept;
        b.data_ = static_cast<std::uint8_t*>(::operator new(size));
        return b;
    }
    std::size_t bytes = 0;
    b.class_ = ClassOf(size, bytes);
    void* p = TakeKept(TheKept().free[b.class_], bytes);
    b.data_ = static_cast<std::uint8_t*>(p ? p : ::operator new(bytes));
    return b;
}

// Moving the vector keeps its storage in place, so data_ stays valid; the source is left with null
// data and gives nothing back.
BundleBuffer::BundleBuffer(BundleBuffer&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      class_(std::exchange(o.class_, kVector)),
      vector_(std::move(o.vector_)) {}

BundleBuffer& BundleBuffer::operator=(BundleBuffer&& o) noexcept {
    if (this != &o) {
        Release();
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
        class_ = std::exchange(o.class_, kVector);
        vector_ = std::move(o.vector_);
    }
    return *this;
}

void BundleBuffer::ReleaseData() {
    std::uint8_t* p = std::exchange(data_, nullptr);
    // The block's size comes from its class because Truncate may have lowered size_.
    const int cls = class_;
    if (cls == kVector) {
        Bytes().swap(vector_);
        return;
    }
    if (cls >= 0)
        KeepOrFree(TheKept().free[cls], p, BytesOf(cls));
    else
        ::operator delete(p);
}

std::size_t BundleBuffer::ReleaseKept() {
    Kept& k = TheKept();
    std::lock_guard lock(k.mutex);
    for (auto& list : k.free) {
        for (void* p : list) ::operator delete(p);
        std::vector<void*>().swap(list);
    }
    // Only the blocks go; the list nodes stay, since BundleBlockAllocator holds pointers to them.
    for (KeptBlocks* list = k.blockLists; list; list = list->next) {
        for (void* p : list->blocks) ::operator delete(p);
        std::vector<void*>().swap(list->blocks);
    }
    return std::exchange(k.bytes, 0);
}

BundleBuffer::KeptBlocks& BundleBuffer::NewKeptBlocks(std::size_t size) {
    auto* list = new KeptBlocks;
    list->size = size;
    Kept& k = TheKept();
    std::lock_guard lock(k.mutex);
    list->next = std::exchange(k.blockLists, list);
    return *list;
}

void* BundleBuffer::TakeBlock(KeptBlocks& list) {
    void* p = TakeKept(list.blocks, list.size);
    return p ? p : ::operator new(list.size);
}

void BundleBuffer::GiveBlock(KeptBlocks& list, void* p) noexcept { KeepOrFree(list.blocks, p, list.size); }

std::size_t BundleBuffer::KeptBytes() {
    Kept& k = TheKept();
    std::lock_guard lock(k.mutex);
    return k.bytes;
}

}  // namespace keel
