/*
 * Replaces the global unaligned operator new and delete so that tests can measure allocations.
 * While at least one AllocProbe is alive, requests are counted and the largest size is kept in
 * shared atomics, from whichever thread they come; otherwise they go straight to malloc.
 */
#include "resources/AllocProbe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<int> g_probes{0};
std::atomic<std::size_t> g_largest{0};
std::atomic<std::size_t> g_count{0};
}  // namespace

namespace {
void* Allocate(std::size_t n) noexcept {
    if (g_probes.load(std::memory_order_relaxed) > 0) {
        g_count.fetch_add(1, std::memory_order_relaxed);
        std::size_t seen = g_largest.load(std::memory_order_relaxed);
        // A failed exchange reloads seen, so the loop ends once n is stored or another thread has
        // recorded a size at least as large.
        while (n > seen && !g_largest.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
        }
    }
    // malloc(0) may return null, which would look like a failure to the callers.
    return std::malloc(n ? n : 1);
}
void* AllocateOrThrow(std::size_t n) {
    if (void* p = Allocate(n)) return p;
    throw std::bad_alloc();
}
}  // namespace

// Every unaligned form, so that each allocation is paired with its own release.
void* operator new(std::size_t n) { return AllocateOrThrow(n); }
void* operator new[](std::size_t n) { return AllocateOrThrow(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace keel::test {

// The totals are cleared before recording is switched on. They are shared, so a nested probe also
// restarts the outer one's numbers.
AllocProbe::AllocProbe() {
    g_largest = 0;
    g_count = 0;
    ++g_probes;
}
AllocProbe::~AllocProbe() { --g_probes; }
std::size_t AllocProbe::largest() const { return g_largest.load(); }
std::size_t AllocProbe::count() const { return g_count.load(); }

}  // namespace keel::test
