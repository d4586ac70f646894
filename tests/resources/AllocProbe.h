#pragma once
// Watches the number and sizes of the allocations made through operator new while a probe is alive (the
// test binary replaces the global operator new for this).
#include <cstddef>

namespace keel::test {

class AllocProbe {
public:
    AllocProbe();
    ~AllocProbe();
    AllocProbe(const AllocProbe&) = delete;
    AllocProbe& operator=(const AllocProbe&) = delete;
    // The largest single request seen so far.
    std::size_t largest() const;
    // The allocations made so far.
    std::size_t count() const;
};

}  // namespace keel::test
