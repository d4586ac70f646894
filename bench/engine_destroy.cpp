// Destroying 80 objects (a root with a component and two children each) in a scene of `scene`
// such objects, at once (DestroyImmediate) or at the end of the frame (Destroy, then the frame).
// `layout` 0: the objects are roots; 1: they are the children of one parent, which has `scene`
// children. The headline, `cold` 1: the 80 are old objects picked across the scene (replaced
// outside the timing), and the caches are emptied before each measurement, so small and big
// scenes start equally cold. The best case beside it, `cold` 0: 80 objects made just before
// (they are in the caches; the scene's own tables are not). Target: the cost at 200,000 within 2x
// of the cost at 1,000.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Cache.h"
#include "Targets.h"
#include "platform/Engine.h"

namespace {

using keel::Engine;
using keel::SceneObject;

class Payload : public keel::Component {
    KEEL_COMPONENT(Payload, keel::Component)
public:
    int destroyed = 0;
    void OnDestroy() override { ++destroyed; }
};

constexpr int kDestroyed = 80;

struct Scene {
    Engine engine;
    keel::Ref<SceneObject> parent;
    std::vector<int> ids;  // instance ids of the scene's objects
    std::size_t next = 0;

    Scene(int n, bool asChildren) {
        if (asChildren) parent = engine.CreateObject("Parent");
        ids.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) ids.push_back(Make());
        engine.Tick(0);
    }

    int Make() {
        auto o = engine.CreateObject("Node", parent ? &parent->transform() : nullptr);
        o->AddComponent<Payload>();
        engine.CreateObject("Face", &o->transform());
        engine.CreateObject("Back", &o->transform());
        return o->GetInstanceID();
    }

    // The slots of the next 80 objects to destroy, spread over the scene.
    std::vector<std::size_t> Pick() {
        std::vector<std::size_t> slots;
        for (int i = 0; i < kDestroyed; ++i) {
            next = (next + 7919) % ids.size();
            slots.push_back(next);
        }
        return slots;
    }
};

void Destroy80(benchmark::State& state, bool endOfFrame) {
    const bool asChildren = state.range(0) != 0;
    const bool cold = state.range(2) != 0;
    Scene s(static_cast<int>(state.range(1)), asChildren);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::size_t> slots;
        if (cold) {
            slots = s.Pick();
            keel::bench::EvictCaches();
        } else {
            for (int i = 0; i < kDestroyed; ++i) {
                slots.push_back(s.ids.size());
                s.ids.push_back(s.Make());
            }
            s.engine.Tick(0);
        }
        state.ResumeTiming();
        for (std::size_t slot : slots) {
            const keel::Ref<SceneObject> o = s.engine.FindById(s.ids[slot]);
            if (endOfFrame)
                s.engine.Destroy(*o);
            else
                s.engine.DestroyImmediate(*o);
        }
        if (endOfFrame) s.engine.Tick(0);
        state.PauseTiming();
        for (std::size_t slot : slots) {
            if (s.engine.FindById(s.ids[slot])) {
                state.SkipWithError("an object was not destroyed");
                return;
            }
            if (cold) s.ids[slot] = s.Make();
        }
        if (!cold) s.ids.resize(s.ids.size() - kDestroyed);
        s.engine.Tick(0);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kDestroyed);
}

void BM_DestroyImmediate80(benchmark::State& state) { Destroy80(state, false); }
void BM_Destroy80AtEndOfFrame(benchmark::State& state) { Destroy80(state, true); }

void Sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"layout", "scene", "cold"})->ArgsProduct({{0, 1}, {1000, 10000, 100000, 200000}, {1, 0}});
    b->Unit(benchmark::kMicrosecond)->Iterations(400);
}
BENCHMARK(BM_DestroyImmediate80)->Apply(Sizes);
BENCHMARK(BM_Destroy80AtEndOfFrame)->Apply(Sizes);

[[maybe_unused]] const bool g_targets = [] {
    for (const char* run : {"BM_DestroyImmediate80", "BM_Destroy80AtEndOfFrame"})
        for (int layout : {0, 1})
            for (int cold : {1, 0}) {
                const std::string head = std::string(run) + "/layout:" + std::to_string(layout) + "/scene:";
                const std::string tail = "/cold:" + std::to_string(cold);
                keel::bench::AddTarget({.run = head + "200000" + tail,
                                        .floor = head + "1000" + tail,
                                        .maxRatio = 2,
                                        .note = std::string(layout ? "children of one parent" : "roots") +
                                                (cold ? ", cold" : ", just made")});
            }
    return true;
}();

}  // namespace
