// A frame with 500 visible UI components and nothing changing: the engine's frame (the stage's
// input, tweens and caret) and the draw list the renderer asks for, which is kept until
// something changes. The floor is the frame of an engine without UI.
#include <benchmark/benchmark.h>

#include "Targets.h"
#include "platform/ui/UIPackage.h"
#include "platform/ui/UIStage.h"
#include "platform/ui/UIText.h"
#include "platform/ui/UIWindow.h"
#include "ui_fixture.h"

namespace {

using namespace keel;

Ref<UIWindow> ShowScreen() {
    auto w = std::make_shared<UIWindow>();
    w->SetContentPane(std::dynamic_pointer_cast<UIComponent>(UIPackage::CreateObject("Bench", "Screen")));
    w->Show();
    return w;
}

double EmptyFrameNs() {
    EngineConfig cfg;
    cfg.persistentDataPath = (std::filesystem::temp_directory_path() / "keel-bench-ui-empty").string();
    cfg.packedFilesPath = cfg.persistentDataPath;
    Engine e(cfg);
    for (int i = 0; i < 10; ++i) e.Tick(1.0f / 30);
    return bench::MedianNs(2001, [&] { e.Tick(1.0f / 30); });
}

void BM_IdleFrame500(benchmark::State& state) {
    const double floor = EmptyFrameNs();
    bench::UIBench b;
    auto w = ShowScreen();
    UIStage& stage = b.engine->service<UIStage>();
    for (int i = 0; i < 10; ++i) {
        b.engine->Tick(1.0f / 30);
        stage.DrawList();
    }
    double ours = 0;
    std::size_t quads = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        b.engine->Tick(1.0f / 30);
        quads = stage.DrawList().quads.size();
        ours += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["components"] = static_cast<double>(w->contentPane()->numChildren());
    state.counters["quads"] = static_cast<double>(quads);
    state.counters["floor_us"] = floor / 1000;
    state.counters["x_floor"] = ours / static_cast<double>(state.iterations()) / floor;
}
BENCHMARK(BM_IdleFrame500)->Unit(benchmark::kMicrosecond);
KEEL_BENCH_TARGET({.run = "BM_IdleFrame500", .maxValue = 1e5, .note = "an idle frame of 500 components"});

// Best case: the kept draw list alone.
void BM_IdleDrawList500(benchmark::State& state) {
    bench::UIBench b;
    auto w = ShowScreen();
    UIStage& stage = b.engine->service<UIStage>();
    stage.DrawList();
    for (auto _ : state) benchmark::DoNotOptimize(stage.DrawList().quads.size());
}
BENCHMARK(BM_IdleDrawList500);

// For comparison: a frame in which one label changes, so the list is built again.
void BM_FrameOneLabelChanges500(benchmark::State& state) {
    bench::UIBench b;
    auto w = ShowScreen();
    UIStage& stage = b.engine->service<UIStage>();
    auto label = std::dynamic_pointer_cast<UITextField>(w->contentPane()->GetChild("t3"));
    int n = 0;
    for (auto _ : state) {
        label->SetText(n++ % 2 ? "Row 3 of the list" : "Row 3 of the lust");
        b.engine->Tick(1.0f / 30);
        benchmark::DoNotOptimize(stage.DrawList().quads.size());
    }
}
BENCHMARK(BM_FrameOneLabelChanges500)->Unit(benchmark::kMicrosecond);

}  // namespace
