// Opening a window of 50 components from a loaded package: the Lua window class's instance,
// the components built from the package description, "OnInit" with its "_" children, and the
// first show. The floor is building 50 bare objects into a component by hand.
#include <benchmark/benchmark.h>

#include "Targets.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIStage.h"
#include "ui/UIController.h"
#include "ui_fixture.h"

namespace {

using namespace keel;

Ref<UIController> Open() {
    auto w = UIController::New("Bench", "Window", false);
    const lua::LuaValues none;
    w->SetArgs(&none);
    w->Show();
    return w;
}

double FloorNs() {
    return bench::MedianNs(201, [] {
        auto c = std::make_shared<UIComponent>();
        for (int i = 0; i < 50; ++i) c->AddChild(std::make_shared<UIGraph>());
        benchmark::DoNotOptimize(c);
    });
}

// A new window each time, with the glyphs of its labels already cached (as after the game's
// first screens): what opening a screen costs in play.
void BM_OpenWindow50(benchmark::State& state) {
    bench::UIBench b;
    Open()->Dispose();
    const double floor = FloorNs();
    double ours = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto w = Open();
        ours += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(w);
        state.PauseTiming();
        w->Dispose();
        w.reset();
        state.ResumeTiming();
    }
    state.counters["components"] = 50;
    state.counters["floor_us"] = floor / 1000;
    state.counters["x_floor"] = ours / static_cast<double>(state.iterations()) / floor;
}
BENCHMARK(BM_OpenWindow50)->Unit(benchmark::kMicrosecond);
KEEL_BENCH_TARGET({.run = "BM_OpenWindow50", .maxValue = 1e6, .note = "a 50-component window opened"});

// The first window of a fresh engine: the font file read, every glyph rasterised, the window
// module compiled.
void BM_OpenWindow50FirstOfTheProcess(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        {
            auto b = std::make_unique<bench::UIBench>();
            state.ResumeTiming();
            auto w = Open();
            benchmark::DoNotOptimize(w);
            state.PauseTiming();
            w->Dispose();
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenWindow50FirstOfTheProcess)->Unit(benchmark::kMicrosecond)->Iterations(10);

// Best case: showing an initialised window again (the hooks run, nothing is built).
void BM_ReshowWindow50(benchmark::State& state) {
    bench::UIBench b;
    auto w = Open();
    for (auto _ : state) {
        w->HideImmediately();
        w->Show();
    }
    w->Dispose();
}
BENCHMARK(BM_ReshowWindow50)->Unit(benchmark::kMicrosecond);

}  // namespace
