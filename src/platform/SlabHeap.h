#pragma once
// Where components live: blocks of one size are cut one after another from large chunks, so the
// components a game makes in a row lie next to each other in memory and a frame pass over them
// reads memory in order, as it reads an array, instead of wherever the general allocator put
// each one among everything else. Freed blocks are reused by the next block of their size; the
// chunks stay with the process. Any thread may free a block.
//
// Builds with a sanitizer use the general allocator, so it still sees every block.
#include <cstddef>
#include <memory>
#include <new>

namespace keel::detail {

void* SlabAllocate(std::size_t bytes);
void SlabFree(void* p, std::size_t bytes) noexcept;

// While one is alive on a thread, fresh blocks of every size are cut from one region in turn, so
// the pieces of an object tree built meanwhile (objects, transforms, components) lie together
// and a walk over the tree reads few, neighbouring cache lines. Freed blocks are reused first,
// as always. Scopes may nest.
class SlabTreeScope {
public:
    SlabTreeScope();
    ~SlabTreeScope();
    SlabTreeScope(const SlabTreeScope&) = delete;
    SlabTreeScope& operator=(const SlabTreeScope&) = delete;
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
