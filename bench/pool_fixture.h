#pragma once
// Shared set-up of the object-manager benchmarks: a temporary application whose "Bundles/" holds
// two small templates, built by the same code and naming as `keel bundle`; an engine on it; the
// resource manager and the object manager ready.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_app.h"
#include "platform/physics/Collider.h"
#include "pool/ObjectManager.h"

namespace keel::bench {

// A root with a box collider and two children, and a bare root.
inline constexpr const char* kTemplate = "Model/Bench/Coin.obj";
inline constexpr const char* kBareTemplate = "Model/Bench/Dot.obj";

class PoolBench {
public:
    PoolBench() : app_("keel-bench") {
        // The template's collider kind registers where its code is linked in (the game links it
        // through the physics module's Lua face); without this a template would skip it.
        BoxCollider::StaticKind();
        const auto src = app_.resources() / "Model/Bench";
        std::filesystem::create_directories(src);
        std::ofstream(src / "Coin.obj") << R"({"name": "Coin",
            "components": [{"kind": "BoxCollider"}],
            "children": [{"name": "Face"}, {"name": "Back"}]})";
        std::ofstream(src / "Dot.obj") << R"({"name": "Dot"})";
        app_.Start();
        engine = app_.engine.get();
        ObjectManager::Instance().Init();
    }

    static ObjectManager& mgr() { return ObjectManager::Instance(); }
    // n new objects in use, through their first frame (as in a game; the engine starts them).
    std::vector<int> Create(int n, const char* templ = kTemplate) {
        std::vector<int> ids;
        ids.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) ids.push_back(mgr().CreateOrGetObj(templ));
        engine->Tick(0);
        return ids;
    }

private:
    BenchApp app_;

public:
    Engine* engine = nullptr;
};

}  // namespace keel::bench
