// Sprite-sheet players on the main thread.
//
// Frames: an engine frame with 10,000 looping players (the shader advances their frames; nothing
// is drawn, as in a headless run) against the same frame without them (target: under 20 us more
// in total); beside it the same players with 1,000 of them counting down a play-once callback.
// Plays: PlayAnimationLoop by name, on players taken in turn from 10,000 (cold) and on one
// player (hot), against the least a play must do: one name lookup and the 20 channel values and
// four vertices written (target: under 1 us).
#include <benchmark/benchmark.h>

#include "animation_fixture.h"
#include "ratio_main.h"

namespace {

using keel::bench::SpriteScene;
using namespace keel;

void BM_FrameFloorNoPlayers(benchmark::State& state) {
    SpriteScene s;
    s.engine->Tick(1.0f / 60);
    for (auto _ : state) s.engine->Tick(1.0f / 60);
}
BENCHMARK(BM_FrameFloorNoPlayers)->Unit(benchmark::kMicrosecond);

void BM_Frame10000LoopingPlayers(benchmark::State& state) {
    SpriteScene s;
    s.AddPlayers(10000, 2);
    s.engine->Tick(1.0f / 60);
    for (auto _ : state) s.engine->Tick(1.0f / 60);
}
BENCHMARK(BM_Frame10000LoopingPlayers)->Unit(benchmark::kMicrosecond);

void BM_Frame10000Players1000Timing(benchmark::State& state) {
    SpriteScene s;
    s.AddPlayers(10000, 2);
    int calls = 0;
    // Play-once animations whose callbacks start them again, so the timers always run.
    std::vector<std::shared_ptr<std::function<void()>>> replays;
    for (int i = 0; i < 1000; ++i) {
        auto* p = s.players[static_cast<std::size_t>(i) * 10].get();
        auto replay = std::make_shared<std::function<void()>>();
        std::weak_ptr<std::function<void()>> weak = replay;
        *replay = [p, weak, &calls] {
            ++calls;
            p->PlayAnimationOnce("attack", [weak] {
                if (auto r = weak.lock()) (*r)();
            });
        };
        p->PlayAnimationOnce("attack", [weak] {
            if (auto r = weak.lock()) (*r)();
        });
        replays.push_back(replay);
    }
    s.engine->Tick(1.0f / 60);
    for (auto _ : state) s.engine->Tick(1.0f / 60);
    state.counters["callbacks"] = benchmark::Counter(calls);
}
BENCHMARK(BM_Frame10000Players1000Timing)->Unit(benchmark::kMicrosecond);

void BM_PlayByNameCold(benchmark::State& state) {
    SpriteScene s;
    s.AddPlayers(10000, 2);
    std::size_t i = 0;
    const char* names[] = {"attack", "idle"};
    for (auto _ : state) {
        EfficientAnimationPlayer& p = *s.players[i % s.players.size()];
        benchmark::DoNotOptimize(p.PlayAnimationLoop(names[(i / s.players.size()) & 1]));
        ++i;
    }
}
BENCHMARK(BM_PlayByNameCold)->Unit(benchmark::kNanosecond);

void BM_PlayByNameHot(benchmark::State& state) {
    SpriteScene s;
    s.AddPlayers(1, 1);
    EfficientAnimationPlayer& p = *s.players[0];
    int i = 0;
    const char* names[] = {"attack", "idle"};
    for (auto _ : state) benchmark::DoNotOptimize(p.PlayAnimationLoop(names[i++ & 1]));
}
BENCHMARK(BM_PlayByNameHot)->Unit(benchmark::kNanosecond);

void BM_PlayFloorLookupAndWrite(benchmark::State& state) {
    animation_detail::StringMap<AnimationIndex> table{{"idle", {0, 0}}, {"attack", {0, 1}}};
    std::vector<Vector4> channels[5];
    for (auto& c : channels) c.resize(4);
    std::vector<Vector3> vertices(4);
    const Vector3 corners[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    int i = 0;
    const std::string_view names[] = {"attack", "idle"};
    for (auto _ : state) {
        const AnimationIndex& at = table.find(names[i++ & 1])->second;
        const Vector4 v{static_cast<float>(at.page), static_cast<float>(at.animation), 1, 2};
        for (auto& c : channels) std::fill(c.begin(), c.end(), v);
        std::copy(std::begin(corners), std::end(corners), vertices.begin());
        benchmark::DoNotOptimize(channels[4].data());
        benchmark::DoNotOptimize(vertices.data());
    }
}
BENCHMARK(BM_PlayFloorLookupAndWrite)->Unit(benchmark::kNanosecond);

}  // namespace

KEEL_BENCH_RATIO_MAIN({
    {"BM_Frame10000LoopingPlayers", "BM_FrameFloorNoPlayers", "target: under 20 us over the floor"},
    {"BM_Frame10000Players1000Timing", "BM_FrameFloorNoPlayers", "1,000 players counting a callback"},
    {"BM_PlayByNameCold", "BM_PlayFloorLookupAndWrite", "target: a play under 1 us"},
    {"BM_PlayByNameHot", "BM_PlayFloorLookupAndWrite", "the same player every time"},
})
