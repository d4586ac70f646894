#include "platform/SlabHeap.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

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
// Chunks are aligned to their size, so a block finds its chunk's head by masking its address.
// Small, because a tree chunk comes back only once every block in it is freed.
constexpr std::size_t kChunk = 64 * 1024;  // a large page holds 32

// The first cache line of every chunk.
struct ChunkHead {
    // Tree chunks: the blocks not yet freed, plus one while a region still cuts from it.
    std::atomic<std::uint32_t> live{0};
    bool tree = false;
    ChunkHead* nextFree = nullptr;  // in the list of empty chunks
};
constexpr std::size_t kHead = 64;
static_assert(sizeof(ChunkHead) <= kHead);

ChunkHead* HeadOf(const void* p) {
    return reinterpret_cast<ChunkHead*>(reinterpret_cast<std::uintptr_t>(p) & ~(kChunk - 1));
}

void ReleaseTreeChunk(ChunkHead* h) noexcept;

// The region fresh blocks of a tree are cut from, per thread.
struct TreeRegion {
    int scopes = 0;
    char* next = nullptr;
    char* end = nullptr;
    char* chunkStart = nullptr;
    std::uint64_t chunks = 0;  // chunks the region has had
    ~TreeRegion() {
        if (chunkStart) ReleaseTreeChunk(HeadOf(chunkStart));
    }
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

// Blocks cut outside a tree scope are freed to a list of their size and reused by the next
// block of that size. Blocks cut inside one come from tree chunks and are never reused one by
// one: reusing them would scatter the next tree over the holes of old ones, and a cold tree is
// only cheap to read when it lies in one piece. A tree chunk is counted instead, and once its
// last block is freed the whole chunk is cut again, for a tree or anything else.
class Heap {
public:
    void* Allocate(std::size_t bytes) {
        const std::size_t block = (Index(bytes) + 1) * kGranule;
        if (t_tree.scopes > 0) return CutTree(block);
        Size& s = sizes_[Index(bytes)];
        std::lock_guard lock(s.mutex);
        if (s.free) {
            void* p = s.free;
            s.free = *static_cast<void**>(p);
            return p;
        }
        if (static_cast<std::size_t>(s.end - s.next) < block) {
            s.next = NewChunk(false);
            s.end = s.next + (kChunk - kHead);
        }
        void* p = s.next;
        s.next += block;
        return p;
    }
    void Free(void* p, std::size_t bytes) noexcept {
        ChunkHead* h = HeadOf(p);
        if (h->tree) {
            if (h->live.fetch_sub(1, std::memory_order_acq_rel) == 1) Recycle(h);
            return;
        }
        Size& s = sizes_[Index(bytes)];
        std::lock_guard lock(s.mutex);
        *static_cast<void**>(p) = s.free;
        s.free = p;
    }
    // An empty chunk goes back to be cut again.
    void Recycle(ChunkHead* h) noexcept {
        std::lock_guard lock(chunkMutex_);
        h->nextFree = emptyChunks_;
        emptyChunks_ = h;
    }

private:
    static std::size_t Index(std::size_t bytes) { return (bytes + kGranule - 1) / kGranule - 1; }
    // The first block of a chunk, an empty one where there is one, else cut from a large-page
    // block; large-page blocks are never given back.
    char* NewChunk(bool tree) {
        std::lock_guard lock(chunkMutex_);
        char* c;
        if (emptyChunks_) {
            c = reinterpret_cast<char*>(emptyChunks_);
            emptyChunks_ = emptyChunks_->nextFree;
        } else {
            if (hugeNext_ == hugeEnd_) {
                hugeNext_ = static_cast<char*>(NewHugeBlock(kHuge));
                hugeEnd_ = hugeNext_ + kHuge;
            }
            c = hugeNext_;
            hugeNext_ += kChunk;
        }
        auto* h = ::new (c) ChunkHead;
        h->tree = tree;
        h->live.store(tree ? 1 : 0, std::memory_order_relaxed);  // the region's own count
        return c + kHead;
    }
    void* CutTree(std::size_t block) {
        TreeRegion& r = t_tree;
        if (static_cast<std::size_t>(r.end - r.next) < block) {
            char* fresh = NewChunk(true);
            if (r.chunkStart) ReleaseTreeChunk(HeadOf(r.chunkStart));
            r.chunkStart = r.next = fresh;
            r.end = fresh + (kChunk - kHead);
            ++r.chunks;
        }
        HeadOf(r.next)->live.fetch_add(1, std::memory_order_relaxed);
        void* p = r.next;
        r.next += block;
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
    ChunkHead* emptyChunks_ = nullptr;
};

// Never destroyed: blocks may be freed during the program's exit, after any static would be.
Heap& TheHeap() {
    static Heap* heap = new Heap;
    return *heap;
}

// A region stops cutting from its chunk (it moves on, or its thread ends).
void ReleaseTreeChunk(ChunkHead* h) noexcept {
    if (h->live.fetch_sub(1, std::memory_order_acq_rel) == 1) TheHeap().Recycle(h);
}

}  // namespace

SlabTreeScope::SlabTreeScope() : start_(t_tree.next), chunk_(t_tree.chunks) { ++t_tree.scopes; }
SlabTreeScope::~SlabTreeScope() { --t_tree.scopes; }

MemorySpan SlabTreeScope::Span() const {
    const char* from = t_tree.chunks == chunk_ ? start_ : t_tree.chunkStart;
    if (!from || t_tree.next <= from) return {};
    return {from, static_cast<std::uint32_t>(t_tree.next - from)};
}

bool SlabsInUse() noexcept { return kSlabs; }

void* SlabAllocate(std::size_t bytes) {
    if (!kSlabs || bytes == 0) return ::operator new(bytes);
    // A big list (the children of a parent of 200,000) goes on large pages, as the engine's own.
    if (bytes > kLargest) return LargeAllocate(bytes);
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
    if (!kSlabs || bytes == 0) {
        ::operator delete(p);
        return;
    }
    if (bytes > kLargest) {
        LargeFree(p, bytes);
        return;
    }
    TheHeap().Free(p, bytes);
}

}  // namespace keel::detail
