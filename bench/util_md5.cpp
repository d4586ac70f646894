// md5str of a short text against one raw OpenSSL MD5 of the same bytes; target: within 1.3x,
// held against the two timed in alternating batches (BM_Md5StrPaired).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <benchmark/benchmark.h>

#include <string>

#include "Paired.h"
#include "Targets.h"
#include "util/Util.h"

namespace {

const std::string kText = "model/ui/item/cell01";  // 20 characters

void BM_Md5Str(benchmark::State& state) {
    for (auto _ : state) {
        std::string hex = keel::Util::md5str(kText);
        benchmark::DoNotOptimize(hex);
    }
}
BENCHMARK(BM_Md5Str);

void BM_RawOpenSslMd5(benchmark::State& state) {
    unsigned char digest[MD5_DIGEST_LENGTH];
    for (auto _ : state) {
        MD5(reinterpret_cast<const unsigned char*>(kText.data()), kText.size(), digest);
        benchmark::DoNotOptimize(digest);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RawOpenSslMd5);

// md5str and raw digests in alternating batches, each batch timed on its own: "paired_ratio" is
// the md5str batches' time over the digests'. At a hundred nanoseconds a call, a shared machine's
// drift between the two separate runs above is as large as the target allows. The time shown is
// a batch of md5str calls'.
void BM_Md5StrPaired(benchmark::State& state) {
    constexpr int kBatch = 512;
    const auto texts = [] {
        return keel::bench::Seconds(kBatch, [] {
            std::string hex = keel::Util::md5str(kText);
            benchmark::DoNotOptimize(hex);
        });
    };
    const auto digests = [] {
        unsigned char digest[MD5_DIGEST_LENGTH];
        return keel::bench::Seconds(kBatch, [&] {
            MD5(reinterpret_cast<const unsigned char*>(kText.data()), kText.size(), digest);
            benchmark::DoNotOptimize(digest);
            benchmark::ClobberMemory();
        });
    };
    keel::bench::Paired paired;
    for (auto _ : state) state.SetIterationTime(paired.Step(texts, digests));
    paired.Report(state);
}
BENCHMARK(BM_Md5StrPaired)->UseManualTime();

KEEL_BENCH_TARGET({.run = "BM_Md5StrPaired/manual_time",
                   .maxValue = 1.3,
                   .counter = "paired_ratio",
                   .note = "over raw digests in the same moments"});
KEEL_BENCH_TARGET({.run = "BM_Md5Str", .floor = "BM_RawOpenSslMd5"});

}  // namespace
