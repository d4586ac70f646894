#include "platform/SlabHeap.h"

#include <mutex>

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
constexpr std::size_t kLargest = 1024;         // larger blocks come from the general allocator
constexpr std::size_t kChunk = 256 * 1024;

// The region fresh blocks of a tree are cut from, per thread; chunks are never given back, so
// the region needs no owner.
struct TreeRegion {
    int scopes = 0;
    char* next = nullptr;
    char* end = nullptr;
};
thread_local TreeRegion t_tree;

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
        return t_tree.scopes > 0 ? Cut(t_tree.next, t_tree.end, block) : Cut(s.next, s.end, block);
    }
    void Free(void* p, std::size_t bytes) noexcept {
        Size& s = sizes_[Index(bytes)];
        std::lock_guard lock(s.mutex);
        *static_cast<void**>(p) = s.free;
        s.free = p;
    }

private:
    static std::size_t Index(std::size_t bytes) { return (bytes + kGranule - 1) / kGranule - 1; }
    // The next block of a region, which gets a new chunk when the block does not fit.
    static void* Cut(char*& next, char*& end, std::size_t block) {
        if (static_cast<std::size_t>(end - next) < block) {
            next = static_cast<char*>(::operator new(kChunk));
            end = next + kChunk;
        }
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
};

// Never destroyed: blocks may be freed during the program's exit, after any static would be.
Heap& TheHeap() {
    static Heap* heap = new Heap;
    return *heap;
}

}  // namespace

SlabTreeScope::SlabTreeScope() { ++t_tree.scopes; }
SlabTreeScope::~SlabTreeScope() { --t_tree.scopes; }

void* SlabAllocate(std::size_t bytes) {
    if (!kSlabs || bytes == 0 || bytes > kLargest) return ::operator new(bytes);
    return TheHeap().Allocate(bytes);
}

void SlabFree(void* p, std::size_t bytes) noexcept {
    if (!kSlabs || bytes == 0 || bytes > kLargest) {
        ::operator delete(p);
        return;
    }
    TheHeap().Free(p, bytes);
}

}  // namespace keel::detail
