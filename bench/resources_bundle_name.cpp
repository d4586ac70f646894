// ResMgr::GetBundleName on the worked examples of the naming rules, against one MD5 of the text
// each example hashes (target: within 1.3x of Util::md5str), both as the bare digest and as the
// 32-digit text that the naming rules call "md5" (Util::md5str); the target is held to the
// ratio of the two timed in alternating batches (BM_GetBundleNamePaired). The "allocs" counter
// is the number of heap allocations per call (lowered path, group and digest at most).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "Paired.h"
#include "Targets.h"
#include "resources/ResMgr.h"
#include "util/Util.h"

namespace {
std::atomic<long> g_allocs{0};
void* Allocate(std::size_t n) noexcept {
    // Single-threaded: a plain load and store, so the count costs next to nothing.
    g_allocs.store(g_allocs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
}  // namespace

// Replacements of every unaligned form, so each allocation is released by its own counterpart.
[[gnu::noinline]] void* operator new(std::size_t n) {
    if (void* p = Allocate(n)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t n) {
    if (void* p = Allocate(n)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
[[gnu::noinline]] void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

struct Example {
    const char* path;
    const char* hashed;  // the text that is hashed; null for the UI package rules
};

const Example kExamples[] = {
    {"UI/Bag_uidef.bytes", nullptr},
    {"UI/Bag_atlas0.png", nullptr},
    {"UI/Common/Btn_ok.png", nullptr},
    {"UI/Logo.png", nullptr},
    {"LDt/Init.txt", "ldt"},
    {"LDt/ui/bag/BagView.txt", "ldt/ui/bag"},
    {"LDt/a/b/c/d/e/f/g.txt", "ldt/a/b/c/d/e"},
    {"Atlas/Common.spriteatlas", "atlas/common"},
    {"DynamicRes/Atlas/Hero_01.png", "atlas/hero_01"},
    {"DynamicRes/SI/Item/Sword.png", "si/item/sword"},
    {"DynamicRes/Model/Hero/a.obj", "dynamicres/model/hero"},
    {"DynamicRes/Bg.png", "dynamicres/bg.png"},
    {"Model/UI/Item/Cell.obj", "model/ui/item"},
    {"Model/a.obj", "model"},
    {"Effect/Fx/Hit/Blood/a.obj", "effect/fx/hit"},
};
constexpr int kCount = static_cast<int>(sizeof kExamples / sizeof kExamples[0]);

void BM_GetBundleName(benchmark::State& state) {
    const Example& e = kExamples[state.range(0)];
    const std::string path = e.path;
    state.SetLabel(path);
    const long before = g_allocs.load();
    for (auto _ : state) {
        std::string name = keel::ResMgr::GetBundleName(path);
        benchmark::DoNotOptimize(name);
    }
    state.counters["allocs"] = static_cast<double>(g_allocs.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GetBundleName)->DenseRange(0, kCount - 1);

// One MD5 of the hashed text: the digest alone, no hex.
void BM_Md5OfHashedText(benchmark::State& state) {
    const Example& e = kExamples[state.range(0)];
    if (!e.hashed) {
        state.SkipWithError("not hashed");
        return;
    }
    const std::string text = e.hashed;
    state.SetLabel(e.path);
    unsigned char digest[MD5_DIGEST_LENGTH];
    for (auto _ : state) {
        MD5_CTX ctx;
        MD5_Init(&ctx);
        MD5_Update(&ctx, text.data(), text.size());
        MD5_Final(digest, &ctx);
        benchmark::DoNotOptimize(digest);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Md5OfHashedText)->DenseRange(4, kCount - 1);

// The same MD5 as the naming rules define it: 32 lower-case hexadecimal digits.
void BM_Md5TextOfHashedText(benchmark::State& state) {
    const Example& e = kExamples[state.range(0)];
    const std::string text = e.hashed;
    state.SetLabel(e.path);
    for (auto _ : state) {
        std::string hex = keel::Util::md5str(text);
        benchmark::DoNotOptimize(hex);
    }
}
BENCHMARK(BM_Md5TextOfHashedText)->DenseRange(4, kCount - 1);

// GetBundleName and Util::md5str of the same example in alternating batches, each batch timed on
// its own: "paired_ratio" is the names' time over the digests'. The separate runs above come a
// few seconds apart, and on a shared machine the speed of both can change that much in between;
// the batches see the same moments. The time shown is a batch of names'; "per_call" is one.
void BM_GetBundleNamePaired(benchmark::State& state) {
    constexpr int kBatch = 512;
    const Example& e = kExamples[state.range(0)];
    const std::string path = e.path, text = e.hashed;
    state.SetLabel(path);
    // Seconds for a batch of calls of make(), whose string results are kept from the optimiser.
    const auto batch = [](auto make) {
        return keel::bench::Seconds(kBatch, [&] {
            std::string made = make();
            benchmark::DoNotOptimize(made);
        });
    };
    const auto names = [&] { return batch([&] { return keel::ResMgr::GetBundleName(path); }); };
    const auto digests = [&] { return batch([&] { return keel::Util::md5str(text); }); };
    keel::bench::Paired paired;
    for (auto _ : state) state.SetIterationTime(paired.Step(names, digests));
    state.counters["per_call"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBatch,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    paired.Report(state);
}
BENCHMARK(BM_GetBundleNamePaired)->DenseRange(4, kCount - 1)->UseManualTime();

// The targets are held against the paired batches; the ratios of the separate runs are shown
// beside them.
[[maybe_unused]] const bool g_targets = [] {
    for (int i = 4; i < kCount; ++i) {
        keel::bench::AddTarget({.run = "BM_GetBundleNamePaired/" + std::to_string(i) + "/manual_time",
                                .maxValue = 1.3,
                                .counter = "paired_ratio",
                                .note = std::string(kExamples[i].path) + ", over md5str in the same moments"});
        keel::bench::AddTarget({.run = "BM_GetBundleName/" + std::to_string(i),
                                .floor = "BM_Md5TextOfHashedText/" + std::to_string(i),
                                .note = kExamples[i].path});
    }
    return true;
}();

}  // namespace
