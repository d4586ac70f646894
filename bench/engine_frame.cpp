// An idle frame with 1,000 active objects of three components each.
#include <benchmark/benchmark.h>

#include "platform/Engine.h"

namespace {

class Idle : public keel::Component {
    KEEL_COMPONENT(Idle, keel::Component)
public:
    int n = 0;
    void Update() override { ++n; }
    void LateUpdate() override { ++n; }
};

void BM_IdleFrame1000x3(benchmark::State& state) {
    keel::Engine engine;
    for (int i = 0; i < 1000; ++i) {
        std::string name = "o";
        name += std::to_string(i);
        auto o = engine.CreateObject(name);
        o->AddComponent<Idle>();
        o->AddComponent<Idle>();
    }
    engine.Tick(1.0f / 30);
    for (auto _ : state) engine.Tick(1.0f / 30);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IdleFrame1000x3)->Unit(benchmark::kMicrosecond);

}  // namespace
