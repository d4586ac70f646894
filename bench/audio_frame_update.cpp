// EventAudioExtend.FrameUpdate with 64 pooled holders, 16 of them playing, 8 of those following
// targets that move every frame (target: under 10 us a frame). Beside it: the same pool with
// nothing playing, and the floor, a walk over 64 holders reading the fields a holder's update
// reads; the headline reports its ratio to the floor as x_floor.
#include <benchmark/benchmark.h>

#include <chrono>

#include "audio_fixture.h"

namespace {

using namespace keel;
using Clock = std::chrono::steady_clock;

double g_floorNs = 0;

struct FloorHolder {
    float delay = 0, waited = 0;
    bool delayDone = false, paused = false, follow = false, active = false;
    std::uint64_t handle = 0;
};

[[gnu::noinline]] void Visit(FloorHolder& h, float dt) {
    if (h.delay > 0 && !h.delayDone && !h.paused) h.waited += dt;
    if (h.follow) benchmark::DoNotOptimize(h.handle);
    if (h.active) benchmark::DoNotOptimize(h.handle);
}

void BM_Floor_WalkOf64Holders(benchmark::State& state) {
    std::vector<std::shared_ptr<FloorHolder>> pool;
    for (int i = 0; i < 64; ++i) pool.push_back(std::make_shared<FloorHolder>());
    for (int i = 0; i < 16; ++i) pool[static_cast<std::size_t>(i)]->active = true;
    const auto t0 = Clock::now();
    for (auto _ : state)
        for (std::size_t i = pool.size(); i-- > 0;) Visit(*pool[i], 1.0f / 30);
    g_floorNs = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Floor_WalkOf64Holders);

// 64 holders: 64 looping sounds, then 48 of them stopped.
std::vector<Ref<SceneObject>> Populate(bench::AudioWorld& w, int playing, int following) {
    std::vector<Ref<SceneObject>> targets;
    std::vector<int> stop;
    for (int i = 0; i < 64; ++i) {
        if (i < following) {
            targets.push_back(w.engine->CreateObject("Target"));
            w.ext().PlaySound3D(&targets.back()->transform(), "event:/Loop/Mono22", false, false);
        } else {
            const int id = w.ext().PlaySound(i % 2 ? "event:/Loop/Mono48" : "event:/Loop/Stereo44", false, false);
            if (i >= playing) stop.push_back(id);
        }
    }
    for (int id : stop) w.ext().StopSound(id);
    return targets;
}

void BM_FrameUpdate_64Holders16Playing8Following(benchmark::State& state) {
    bench::AudioWorld w;
    auto targets = Populate(w, 16, 8);
    float x = 0;
    const auto t0 = Clock::now();
    for (auto _ : state) {
        x += 0.01f;
        for (std::size_t i = 0; i < targets.size(); ++i)
            targets[i]->transform().SetPosition({x + static_cast<float>(i), 0, 5});
        w.ext().FrameUpdate(1.0f / 30, 0);
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(state.iterations());
    state.counters["holders"] = static_cast<double>(EventAudioBehaviourCache::Count());
    if (g_floorNs > 0) state.counters["x_floor"] = ns / g_floorNs;
}
BENCHMARK(BM_FrameUpdate_64Holders16Playing8Following)->Unit(benchmark::kMicrosecond);

void BM_FrameUpdate_64HoldersIdle(benchmark::State& state) {
    bench::AudioWorld w;
    Populate(w, 0, 0);
    for (auto _ : state) w.ext().FrameUpdate(1.0f / 30, 0);
    state.counters["holders"] = static_cast<double>(EventAudioBehaviourCache::Count());
}
BENCHMARK(BM_FrameUpdate_64HoldersIdle)->Unit(benchmark::kMicrosecond);

}  // namespace
