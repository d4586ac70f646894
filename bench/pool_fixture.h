#pragma once
// Shared set-up of the object-manager benchmarks: a temporary application whose "Bundles/" holds
// two small templates, built by the same code and naming as `keel bundle`; an engine on it; the
// resource manager and the object manager ready.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Engine.h"
#include "platform/assets/BundleBuilder.h"
#include "platform/physics/Collider.h"
#include "pool/ObjectManager.h"
#include "resources/ResMgr.h"
#include "resources/ResourcePaths.h"
#include "util/Util.h"

namespace keel::bench {

// A root with a box collider and two children, and a bare root.
inline constexpr const char* kTemplate = "Model/Bench/Coin.obj";
inline constexpr const char* kBareTemplate = "Model/Bench/Dot.obj";

class PoolBench {
public:
    PoolBench() {
        // The template's collider kind registers where its code is linked in (the game links it
        // through the physics module's Lua face); without this a template would skip it.
        BoxCollider::StaticKind();
        std::string pattern = (std::filesystem::temp_directory_path() / "keel-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        const auto src = dir_ / "src/Assets/BundleResources/Model/Bench";
        std::filesystem::create_directories(src);
        std::ofstream(src / "Coin.obj") << R"({"name": "Coin",
            "components": [{"kind": "BoxCollider"}],
            "children": [{"name": "Face"}, {"name": "Back"}]})";
        std::ofstream(src / "Dot.obj") << R"({"name": "Dot"})";
        EngineConfig cfg;
        cfg.persistentDataPath = (dir_ / "data").string();
        cfg.packedFilesPath = (dir_ / "app").string();
        engine = std::make_unique<Engine>(cfg);
        BuildOptions o;
        o.sourceRoot = dir_ / "src";
        o.outputDir = dir_ / "app/Bundles";
        o.platformBundleName = ResourcePaths::Instance().PlatformName();
        o.bundleNameOf = [](const std::string& p) { return ResMgr::GetBundleName(p); };
        o.bundleOffsetOf = [](const std::string& n) { return Util::BundleOffset(n); };
        if (!BundleBuilder().Build(o).ok) throw std::runtime_error("bundle build failed");
        ResMgr::Instance().Init();
        ObjectManager::Instance().Init();
    }
    ~PoolBench() {
        engine.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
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

    std::unique_ptr<Engine> engine;

private:
    std::filesystem::path dir_;
};

}  // namespace keel::bench
