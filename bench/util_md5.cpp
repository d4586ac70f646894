// md5str of a short text against one raw OpenSSL MD5 of the same bytes; target: within 1.3x.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <benchmark/benchmark.h>

#include <string>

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

KEEL_BENCH_TARGET({.run = "BM_Md5Str", .floor = "BM_RawOpenSslMd5", .maxRatio = 1.3});

}  // namespace
