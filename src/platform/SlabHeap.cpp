#include "platform/SlabHeap.h"

#include <cstdlib>
#include <mutex>

#include <sys/mman.h>

namespace keel::detail {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSlabs = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSlabs = false;
#else
constexpr bool kSlabs = true;
#endif
#else
constexpr bool kSlabs = true;
#endif

constexpr std::size_t kGranule = 16;
constexpr std::size_t kHuge = 2 * 1024 * 1024;  // the processor's large page
constexpr std::size_t kLargest = 1024;         // larger blocks come from the general allocator
constexpr std::size_t kChunk = 256 * 1024;  // a large page holds eight

// The region fresh blocks of a tree are cut from, per thread; chunks are never given back, so
// the region needs no owner.
struct TreeRegion {
    int scopes = 0;
    char* next = nullptr;
    char* end = nullptr;
    char* chunkStart = nullptr;
    std::uint64_t chunks = 0;  // chunks the region has had
};
thread_local TreeRegion t_tree;

// Large pages, where the system gives them: a walk over objects spread across a big scene
// otherwise pays a page-table walk on top of each cache miss.
void* NewHugeBlock(std::size_t bytes) {
    void* p = std::aligned_alloc(kHuge, bytes);
    if (!p) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    ::madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return p;
}

class Heap {
public:
    void* Allocate(std::size_t bytes) {
        Size& s = sizes_[Index(bytes)];
        const std::size_t block = (Index(bytes) + 1) * kGranule;
        std::lock_guard lock(s.mutex);
        if (s.free) {
            void* p = s.free;
            s.free = *static_cast<void**>(p);
            return p;
        }
        if (t_tree.scopes == 0) return Cut(s.next, s.end, block);
        if (static_cast<std::size_t>(t_tree.end - t_tree.next) < block) {
            t_tree.chunkStart = NewChunk(t_tree.next, t_tree.end);
            ++t_tree.chunks;
        }
        return Cut(t_tree.next, t_tree.end, block);
    }
    void Free(void* p, std::size_t bytes) noexcept {
        Size& s = sizes_[Index(bytes)];
        std::lock_guard lock(s.mutex);
        *static_cast<void**>(p) = s.free;
        s.free = p;
    }

private:
    static std::size_t Index(std::size_t bytes) { return (bytes + kGranule - 1) / kGranule - 1; }
    // Chunks are cut from large-page blocks, one after another; never given back.
    char* NewChunk(char*& next, char*& end) {
        std::lock_guard lock(chunkMutex_);
        if (hugeNext_ == hugeEnd_) {
            hugeNext_ = static_cast<char*>(NewHugeBlock(kHuge));
            hugeEnd_ = hugeNext_ + kHuge;
        }
        next = hugeNext_;
        end = next + kChunk;
        hugeNext_ = end;
        return next;
    }
    // The next block of a region, which gets a new chunk when the block does not fit.
    void* Cut(char*& next, char*& end, std::size_t block) {
        if (static_cast<std::size_t>(end - next) < block) NewChunk(next, end);
        void* p = next;
        next += block;
        return p;
    }
    struct Size {
        std::mutex mutex;
        void* free = nullptr;  // freed blocks, linked through their first word
        char* next = nullptr;  // the rest of the current chunk
        char* end = nullptr;
    };
    Size sizes_[kLargest / kGranule];
    std::mutex chunkMutex_;
    char* hugeNext_ = nullptr;
    char* hugeEnd_ = nullptr;
};

// Never destroyed: blocks may be freed during the program's exit, after any static would be.
Heap& TheHeap() {
    static Heap* heap = new Heap;
    return *heap;
}

}  // namespace

SlabTreeScope::SlabTreeScope() : start_(t_tree.next), chunk_(t_tree.chunks) { ++t_tree.scopes; }
SlabTreeScope::~SlabTreeScope() { --t_tree.scopes; }

MemorySpan SlabTreeScope::Span() const {
    const char* from = t_tree.chunks == chunk_ ? start_ : t_tree.chunkStart;
    if (!from || t_tree.next <= from) return {};
    return {from, static_cast<std::uint32_t>(t_tree.next - from)};
}

void* SlabAllocate(std::size_t bytes) {
    if (!kSlabs || bytes == 0 || bytes > kLargest) return ::operator new(bytes);
    return TheHeap().Allocate(bytes);
}

void* LargeAllocate(std::size_t bytes) {
    if (bytes < kHuge) return ::operator new(bytes);
    return NewHugeBlock((bytes + kHuge - 1) / kHuge * kHuge);
}

void LargeFree(void* p, std::size_t bytes) noexcept {
    if (bytes < kHuge)
        ::operator delete(p);
    else
        std::free(p);
}

void SlabFree(void* p, std::size_t bytes) noexcept {
    if (!kSlabs || bytes == 0 || bytes > kLargest) {
        ::operator delete(p);
        return;
    }
    TheHeap().Free(p, bytes);
}

}  // namespace keel::detail
