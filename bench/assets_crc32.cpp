// bundle_format::Crc32 against zlib's crc32 of the same bytes (the floor), at the sizes it checks:
// a bundle header (36 bytes), a small bundle's asset table (128), and payloads of 1 KiB, 64 KiB
// and 4 MiB. Beside each, the portable table loop that machines without CRC hardware use.
//
// The headline for 64 KiB and 4 MiB reads cold data: each run takes the next slice of a 128 MiB
// pool, more than the last-level cache, as a payload just mapped or read from a large bundle.
// The warm runs (one buffer read over and over) are the best case; headers and tables are checked
// right after they are read, so for them the warm case is the real one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include <zlib.h>

#include "Targets.h"
#include "platform/assets/BundleFormat.h"
#include "platform/assets/Crc32.h"

namespace {

using keel::Bytes;
using keel::ByteSpan;

constexpr std::size_t kPoolSize = std::size_t{128} << 20;

const Bytes& Pool() {
    static const Bytes pool = [] {
        Bytes b(kPoolSize);
        std::mt19937_64 rng(11);
        for (std::size_t i = 0; i + 8 <= b.size(); i += 8) {
            const std::uint64_t v = rng();
            for (int k = 0; k < 8; ++k) b[i + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
        }
        return b;
    }();
    return pool;
}

std::uint32_t Zlib(ByteSpan s) {
    return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), s.data(), static_cast<uInt>(s.size())));
}

// Warm: the same bytes each time, at an odd offset (buffers are not 16-byte aligned in general).
template <std::uint32_t (*F)(ByteSpan)>
void Warm(benchmark::State& state) {
    const ByteSpan s(Pool().data() + 3, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::uint32_t c = F(s);
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Cold: the next slice of the pool each time.
template <std::uint32_t (*F)(ByteSpan)>
void Cold(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::uint8_t* base = Pool().data();
    std::size_t at = 0;
    for (auto _ : state) {
        if (at + n + 3 > kPoolSize) at = 0;
        std::uint32_t c = F(ByteSpan(base + at + 3, n));
        benchmark::DoNotOptimize(c);
        at += n;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (const std::int64_t n : {36, 128, 1024, 64 << 10, 4 << 20}) b->Arg(n);
}
void LargeSizes(benchmark::internal::Benchmark* b) {
    for (const std::int64_t n : {64 << 10, 4 << 20}) b->Arg(n);
}

void BM_Crc32(benchmark::State& s) { Warm<keel::bundle_format::Crc32>(s); }
void BM_ZlibCrc32(benchmark::State& s) { Warm<Zlib>(s); }
void BM_Crc32Table(benchmark::State& s) { Warm<keel::bundle_format::Crc32ByTable>(s); }
void BM_Crc32Cold(benchmark::State& s) { Cold<keel::bundle_format::Crc32>(s); }
void BM_ZlibCrc32Cold(benchmark::State& s) { Cold<Zlib>(s); }
BENCHMARK(BM_Crc32)->Apply(Sizes);
BENCHMARK(BM_ZlibCrc32)->Apply(Sizes);
BENCHMARK(BM_Crc32Table)->Apply(Sizes);
BENCHMARK(BM_Crc32Cold)->Apply(LargeSizes);
BENCHMARK(BM_ZlibCrc32Cold)->Apply(LargeSizes);

[[maybe_unused]] const bool kMethod = [] {
    std::printf("Crc32 on this machine: %s\n", keel::bundle_format::Crc32Method());
    return true;
}();

KEEL_BENCH_TARGET({.run = "BM_Crc32/36", .floor = "BM_ZlibCrc32/36", .note = "a bundle header"});
KEEL_BENCH_TARGET({.run = "BM_Crc32/128", .floor = "BM_ZlibCrc32/128", .note = "a small asset table"});
KEEL_BENCH_TARGET({.run = "BM_Crc32/1024", .floor = "BM_ZlibCrc32/1024", .note = "1 KiB"});
KEEL_BENCH_TARGET({.run = "BM_Crc32Cold/65536", .floor = "BM_ZlibCrc32Cold/65536", .note = "64 KiB, cold"});
KEEL_BENCH_TARGET({.run = "BM_Crc32Cold/4194304", .floor = "BM_ZlibCrc32Cold/4194304", .note = "4 MiB, cold"});
KEEL_BENCH_TARGET({.run = "BM_Crc32/65536", .floor = "BM_ZlibCrc32/65536", .note = "64 KiB, warm"});
KEEL_BENCH_TARGET({.run = "BM_Crc32/4194304", .floor = "BM_ZlibCrc32/4194304", .note = "4 MiB, warm"});

}  // namespace
