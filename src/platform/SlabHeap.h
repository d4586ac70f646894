#pragma once
// Where components live: blocks of one size are cut one after another from large chunks, so the
// components a game makes in a row lie next to each other in memory and a frame pass over them
// reads memory in order, as it reads an array, instead of wherever the general allocator put
// each one among everything else. Freed blocks are reused by the next block of their size (blocks
// of tree scopes, below, by chunk); the chunks stay with the process. Any thread may free a block.
//
// Builds with a sanitizer use the general allocator, so it still sees every block.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace keel::detail {

void* SlabAllocate(std::size_t bytes);
void SlabFree(void* p, std::size_t bytes) noexcept;
// False in sanitizer builds, where every block comes from the general allocator.
bool SlabsInUse() noexcept;

// Blocks of 2 MiB and more on large pages where the system gives them (tables indexed all over,
// whose every lookup would otherwise pay a page-table walk too); smaller ones from the general
// allocator. Free with the size that was asked for.
void* LargeAllocate(std::size_t bytes);
void LargeFree(void* p, std::size_t bytes) noexcept;

template <class T>
struct LargePageAllocator {
    using value_type = T;
    LargePageAllocator() = default;
    template <class U>
    LargePageAllocator(const LargePageAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(LargeAllocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { LargeFree(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const LargePageAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using LargeVector = std::vector<T, LargePageAllocator<T>>;

// A piece of memory a walk is about to read.
struct MemorySpan {
    const void* at = nullptr;
    std::uint32_t bytes = 0;
};

// Asks for the cache lines of a span (at most the first 4 KiB) without waiting for them, so the
// misses of a walk over them overlap instead of coming one after another.
inline void Prefetch(MemorySpan s) {
    constexpr std::uint32_t kLine = 64, kMost = 4096;
    const auto* p = static_cast<const char*>(s.at);
    const std::uint32_t n = s.bytes < kMost ? s.bytes : kMost;
    for (std::uint32_t off = 0; off < n; off += kLine) __builtin_prefetch(p + off);
}

// While one is alive on a thread, fresh blocks of every size are cut from one region in turn, so
// the pieces of an object tree built meanwhile (objects, transforms, components, their lists)
// lie together and a walk over the tree reads few, neighbouring cache lines, also after a game
// has made and destroyed many trees. Freed blocks are not reused one by one for this: the
// region's chunks are cut again once every block in them is freed. Scopes may nest.
class SlabTreeScope {
public:
    SlabTreeScope();
    ~SlabTreeScope();
    SlabTreeScope(const SlabTreeScope&) = delete;
    SlabTreeScope& operator=(const SlabTreeScope&) = delete;

    // The fresh blocks cut so far in this scope, or the part of them in the region's current
    // chunk when the region moved to a new one meanwhile. Empty where slabs are off.
    MemorySpan Span() const;

private:
    const char* start_;
    std::uint64_t chunk_;
};

template <class T>
struct SlabAllocator {
    using value_type = T;
    SlabAllocator() = default;
    template <class U>
    SlabAllocator(const SlabAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if constexpr (alignof(T) > 16) {
            return std::allocator<T>().allocate(n);
        } else {
            return static_cast<T*>(SlabAllocate(n * sizeof(T)));
        }
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if constexpr (alignof(T) > 16) {
            std::allocator<T>().deallocate(p, n);
        } else {
            SlabFree(p, n * sizeof(T));
        }
    }
    template <class U>
    bool operator==(const SlabAllocator<U>&) const noexcept {
        return true;
    }
};

// A component (or any engine object) in one slab block with its reference count.
template <class T, class... A>
std::shared_ptr<T> MakeInSlab(A&&... args) {
    return std::allocate_shared<T>(SlabAllocator<T>{}, std::forward<A>(args)...);
}

}  // namespace keel::detail
