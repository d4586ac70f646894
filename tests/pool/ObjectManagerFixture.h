#pragma once
// A real engine with a tiny template bundle in the application's "Bundles/" (built by the same
// code and naming as `keel bundle`), the resource manager initialised on it, and a component
// that drives the object manager every frame as the scripts do.
#include <gtest/gtest.h>

#include <string>

#include "platform/Engine.h"
#include "platform/assets/BundleBuilder.h"
#include "pool/ObjectManager.h"
#include "resources/ResMgr.h"
#include "resources/ResourcePaths.h"
#include "support/TestSupport.h"
#include "util/Util.h"

namespace keel::test {

// Calls ObjectManager::OnUpdate from Update with the frame's delta.
class ManagerDriver final : public Component {
    KEEL_COMPONENT(ManagerDriver, Component)
public:
    void Update() override { ObjectManager::Instance().OnUpdate(engine().deltaTime()); }
};

class ObjectManagerTest : public EngineTest {
protected:
    static constexpr const char* kCoin = "Model/Pool/Coin.obj";
    static constexpr const char* kGem = "Model/Pool/Gem.obj";
    // Exact in binary, so 12 frames make exactly 3 s and the destroy checks fall on whole seconds.
    static constexpr float kDt = 0.25f;

    void SetUp() override {
        EngineTest::SetUp();
        tmp.Write("src/Assets/BundleResources/Model/Pool/Coin.obj", R"({
            "name": "Coin",
            "components": [{"kind": "BoxCollider", "fields": {"size": [1, 1, 1]}}],
            "children": [{"name": "Face"}, {"name": "Back", "active": false}]
        })");
        tmp.Write("src/Assets/BundleResources/Model/Pool/Gem.obj", R"({"name": "Gem"})");
        BuildOptions o;
        o.sourceRoot = tmp.path() / "src";
        o.outputDir = appDir() + "/Bundles";
        o.platformBundleName = ResourcePaths::Instance().PlatformName();
        o.bundleNameOf = [](const std::string& p) { return ResMgr::GetBundleName(p); };
        o.bundleOffsetOf = [](const std::string& n) { return Util::BundleOffset(n); };
        const BuildResult r = BundleBuilder().Build(o);
        ASSERT_TRUE(r.ok) << (r.errors.empty() ? "" : r.errors.front());
        ResMgr::Instance().Init();
        mgr().Init();
        driver = engine->CreateObject("driver");
        driver->AddComponent<ManagerDriver>();
    }

    Ref<SceneObject> driver;

    static ObjectManager& mgr() { return ObjectManager::Instance(); }
    Ref<SceneObject> Obj(int id) { return engine->FindById(id); }
    // Ticks until game time reaches t (frames of kDt).
    void RunTo(double t) {
        while (engine->time() + 1e-9 < t) engine->Tick(kDt);
    }
};

}  // namespace keel::test
