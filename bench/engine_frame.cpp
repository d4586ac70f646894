// An idle frame: `objects` active objects of three components each (the transform and two with
// Update and LateUpdate that count), instantiated one by one from a prototype as a game's objects
// are. The figure is per_object, the frame's time per object. The floor, BM_VirtualCallsFloor, makes the same virtual calls
// on as many components laid out in one array. Target: under 40 ns per object at 100,000.
#include <benchmark/benchmark.h>

#include <vector>

#include "Targets.h"
#include "platform/Engine.h"

namespace {

class Idle : public keel::Component {
    KEEL_COMPONENT(Idle, keel::Component)
public:
    int n = 0;
    void Update() override { ++n; }
    void LateUpdate() override { ++n; }
};

// The time of one object in the frame, in seconds ("per_object").
void PerObject(benchmark::State& state, std::int64_t objects) {
    state.SetItemsProcessed(state.iterations() * objects);
    state.counters["per_object"] = benchmark::Counter(static_cast<double>(state.iterations() * objects),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_IdleFrame(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    keel::Engine engine;
    auto prototype = engine.CreateObject("Prototype");
    prototype->AddComponent<Idle>();
    prototype->AddComponent<Idle>();
    prototype->SetActive(false);
    std::vector<keel::Ref<keel::SceneObject>> objects;
    objects.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        objects.push_back(engine.Instantiate(*prototype));
        objects.back()->SetActive(true);
    }
    engine.Tick(1.0f / 30);
    for (auto _ : state) engine.Tick(1.0f / 30);
    PerObject(state, n);
}
BENCHMARK(BM_IdleFrame)->ArgName("objects")->Arg(1000)->Arg(10000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMicrosecond);

// The same calls, two components per object, on components in one array.
void BM_VirtualCallsFloor(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<Idle> storage(2 * n);
    std::vector<keel::Component*> list;
    for (auto& c : storage) list.push_back(&c);
    for (auto _ : state) {
        for (keel::Component* c : list) c->Update();
        for (keel::Component* c : list) c->LateUpdate();
        benchmark::ClobberMemory();
    }
    PerObject(state, static_cast<std::int64_t>(n));
}
BENCHMARK(BM_VirtualCallsFloor)->ArgName("objects")->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

KEEL_BENCH_TARGET({.run = "BM_IdleFrame/objects:100000",
                   .floor = "BM_VirtualCallsFloor/objects:100000",
                   .maxValue = 40,
                   .counter = "per_object",
                   .counterSeconds = true,
                   .note = "time per object in the frame"});

}  // namespace
