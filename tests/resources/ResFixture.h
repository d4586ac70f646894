#pragma once
// A real engine with the bundles of a small resource tree built by the same code as
// `keel bundle` (BundleBuilder named by ResMgr::GetBundleName, filled by Util::BundleOffset) into
// <app>/Bundles/, the platform bundle named after the engine's platform, and the manifest loaded.
//
// The tree (resource paths, relative to "Assets/BundleResources/"):
//   Model/UI/Item/Cell.obj, Slot.obj   templates; Cell has a child and uses Atlas/Common:icon_a
//   Model/Hero/Hero.obj                template using Materials/Glow.mat, whose texture is
//                                      Textures/Logo.png: hero -> materials -> textures
//   Atlas/Common.spriteatlas           sprites icon_a, icon_b (art kept outside the bundled tree)
//   DynamicRes/Atlas/dy_hero.spriteatlas
//   Textures/Logo.png, Textures/Bg.png
//   Data/items.txt, LDt/Init.txt, LDt/Game/Main.txt, Fonts/Main.ttf, Sound/Click.wav,
//   Curves/Ease.asset, UI/Bag_uidef.bytes, UI/Bag_atlas0.png
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Bytes.h"
#include "resources/BundleRef.h"
#include "resources/ResMgr.h"
#include "support/TestSupport.h"

namespace keel::test {

// The bundle names of the fixture, as the runtime names them.
struct FixtureBundles {
    std::string item, hero, materials, textures, atlas, dyAtlas, data, ldt, ldtGame, fonts, sound, curves;
};

Bytes TestPng(int w, int h, std::uint8_t seed = 7);
Bytes TestWav();
// A zip archive (stored entries) with local headers that record sizes, written by hand so that
// names with back-slashes and damaged layouts can be made.
Bytes StoredZip(const std::vector<std::pair<std::string, std::string>>& entries);

class ResTest : public EngineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Rebuilds the engine for a platform, builds the bundles into <app>/Bundles/ and runs Init.
    void Restart(PlatformKind platform);
    // Writes the fixture tree below root (the folder that holds Assets/BundleResources/).
    static void WriteTree(const std::filesystem::path& root);
    // Builds root's tree into out exactly as `keel bundle` does; fails the test on errors.
    static void Build(const std::filesystem::path& root, const std::filesystem::path& out, const std::string& platform);

    std::string bundlesDir() const { return appDir() + "/Bundles"; }
    std::string docDir() const { return dataDir() + "/"; }
    // Copies a built bundle file into a document tree ("cur/bundle/" or "dynamic/").
    void CopyToDoc(const std::string& bundle, const std::string& tree) const;

    static int RefCount(std::string_view bundle);
    static bool Waiting(std::string_view bundle);
    static bool Counted(std::string_view bundle) { return BundleRef::BundleRefInfos().count(bundle) > 0; }
    static bool Loaded(std::string_view bundle) { return ResMgr::LoadedBundles().count(bundle) > 0; }
    static std::vector<std::string> Referrers(std::string_view bundle);
    // Engine-wide loaded bundles by name.
    bool EngineHas(std::string_view bundle) const;

    std::filesystem::path srcRoot() const { return tmp.path() / "src"; }

    // Starts a frame-spread task and ticks zero-length frames (the clock stands still) until it
    // is done; bundle reads finish on worker threads, so this also waits for them.
    template <class T>
    TaskHandle Run(Task<T> task) {
        TaskHandle h = engine->StartTask(std::move(task));
        Await(h);
        return h;
    }
    void Await(const TaskHandle& h);

    FixtureBundles b;
};

}  // namespace keel::test
