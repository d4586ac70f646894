#pragma once
// Pushes the benchmark's data out of the CPU caches, so that a measurement of a small scene
// starts as cold as one of a big scene (whose objects do not fit in the caches anyway): reads a
// buffer larger than the last-level cache, one load per cache line.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

namespace keel::bench {

inline void EvictCaches() {
    static std::vector<std::uint64_t> buffer((96u << 20) / sizeof(std::uint64_t), 1);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < buffer.size(); i += 64 / sizeof(std::uint64_t)) sum += buffer[i];
    benchmark::DoNotOptimize(sum);
}

}  // namespace keel::bench
