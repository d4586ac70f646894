#include "resources/AllocProbe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<int> g_probes{0};
std::atomic<std::size_t> g_largest{0};
}  // namespace

void* operator new(std::size_t n) {
    if (g_probes.load(std::memory_order_relaxed) > 0) {
        std::size_t seen = g_largest.load(std::memory_order_relaxed);
        while (n > seen && !g_largest.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
        }
    }
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace keel::test {

AllocProbe::AllocProbe() {
    g_largest = 0;
    ++g_probes;
}
AllocProbe::~AllocProbe() { --g_probes; }
std::size_t AllocProbe::largest() const { return g_largest.load(); }

}  // namespace keel::test
