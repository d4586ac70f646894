// Counted bundle loads, dependencies, releases and the expiry check, with time driven by ticks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "platform/Error.h"
#include "platform/assets/Bundle.h"
#include "platform/assets/BundleFormat.h"
#include "platform/assets/BundleManifest.h"
#include "platform/assets/ObjectTemplate.h"
#include "platform/assets/TextAsset.h"
#include "resources/AllocProbe.h"
#include "resources/ResFixture.h"
#include "util/Native.h"
#include "util/Util.h"

namespace keel {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class Refs : public test::ResTest {
protected:
    std::string Unload1(const std::string& n) { return "1111. 测试资源包 卸载：" + n; }
    std::string Unload2(const std::string& n) { return "2222. 测试资源包 卸载：" + n; }
    std::string Unload3(const std::string& n) { return "3333. 测试资源包 卸载：" + n; }
    // Replaces the platform bundle by one holding a single asset.
    void WritePlatformBundle(const std::string& shortName, AssetKind kind, const Bytes& content) {
        BundleWriter w(ResMgr::GetBuildPlatformName());
        w.Add(shortName, kind, "", content);
        Bytes file(static_cast<std::size_t>(ResMgr::BundleOffset(ResMgr::GetBuildPlatformName())), 0);
        const Bytes data = w.Finish();
        file.insert(file.end(), data.begin(), data.end());
        tmp.Write("app/Bundles/" + ResMgr::GetBuildPlatformName(), file);
    }
};

TEST_F(Refs, OneCountPerReferrer) {
    ResMgr::LoadBundleSync(b.data, "items", false);
    ResMgr::LoadBundleSync(b.data, "items", false);
    EXPECT_EQ(RefCount(b.data), 1);
    ResMgr::LoadBundleSync(b.data, "other", false);
    EXPECT_EQ(RefCount(b.data), 2);
    // The same name as an asset and as a bundle referrer counts in each set.
    ResMgr::LoadBundleSync(b.data, "items", true);
    EXPECT_EQ(RefCount(b.data), 3);
    EXPECT_EQ(Referrers(b.data), (Strings{"asset:items", "asset:other", "bundle:items"}));

    // Releasing what was never registered changes nothing and moves nothing.
    BundleRef::DelRefByAsset(b.data, "nobody");
    BundleRef::DelRefByBundle(b.data, "other");
    BundleRef::DelRefByAsset("never-referenced", "x");
    EXPECT_EQ(RefCount(b.data), 3);
    EXPECT_FALSE(Waiting(b.data));
    EXPECT_FALSE(Counted("never-referenced"));
    EXPECT_FALSE(Waiting("never-referenced"));

    BundleRef::DelRefByAsset(b.data, "items");
    BundleRef::DelRefByAsset(b.data, "items");
    BundleRef::DelRefByAsset(b.data, "other");
    EXPECT_EQ(RefCount(b.data), 1);
    BundleRef::DelRefByBundle(b.data, "items");
    EXPECT_FALSE(Counted(b.data));
    EXPECT_TRUE(Waiting(b.data));
    EXPECT_TRUE(Loaded(b.data));  // waiting bundles stay loaded
}

TEST_F(Refs, DependenciesAreReferencedByEveryBundleLoadedThroughThem) {
    // hero -> materials -> textures; the manifest lists both for hero, dependencies first.
    EXPECT_EQ(ResMgr::GetDepBundles(b.hero), (Strings{b.textures, b.materials}));
    Ref<Bundle> hero = ResMgr::LoadBundleSync(b.hero, "hero", false);
    ASSERT_NE(hero, nullptr);
    EXPECT_EQ(Referrers(b.hero), (Strings{"asset:hero"}));
    EXPECT_EQ(Referrers(b.materials), (Strings{"bundle:" + b.hero}));
    EXPECT_EQ(Referrers(b.textures), (Strings{"bundle:" + b.hero, "bundle:" + b.materials}));
    for (auto& n : {b.hero, b.materials, b.textures}) EXPECT_TRUE(Loaded(n)) << n;

    // A loaded bundle answers from the table and does not visit its dependencies again.
    BundleRef::DelRefByBundle(b.materials, b.hero);
    EXPECT_EQ(ResMgr::LoadBundleSync(b.hero, "again", false), hero);
    EXPECT_TRUE(Waiting(b.materials));
}

TEST_F(Refs, ExpiryNeedsMoreThanThreeHundredSeconds) {
    Tick(1, 10.0f);
    Ref<TextAsset> items = ResMgr::LoadTextAsset("Data/items.txt");
    ASSERT_NE(items, nullptr);
    ResMgr::UnloadAsset("Data/items.txt");
    ASSERT_TRUE(Waiting(b.data));
    EXPECT_EQ(BundleRef::FindWaiting(b.data)->UnusedAt, 10.0);

    Tick(1, 300.0f);  // exactly 300 s unused
    ResMgr::CheckExpiredBundle(false);
    EXPECT_TRUE(Waiting(b.data));
    EXPECT_TRUE(Loaded(b.data));
    EXPECT_TRUE(items->IsAlive());

    Tick(1, 0.25f);
    log.Clear();
    ResMgr::CheckExpiredBundle(false);
    EXPECT_FALSE(Waiting(b.data));
    EXPECT_FALSE(Loaded(b.data));
    EXPECT_FALSE(EngineHas(b.data));
    EXPECT_FALSE(items->IsAlive());  // expiry unloads with the loaded objects
    EXPECT_EQ(log.messages(LogType::Log), (Strings{Unload1(b.data), Unload2(b.data), Unload3(b.data)}));
}

TEST_F(Refs, ImmediateCheckNeedsOnlySomeTime) {
    Tick(1, 5.0f);
    ResMgr::LoadBundleSync(b.data, "r", false);
    BundleRef::DelRefByAsset(b.data, "r");
    ResMgr::CheckExpiredBundle(true);  // no time has passed
    EXPECT_TRUE(Loaded(b.data));
    Tick(1, 0.125f);
    ResMgr::CheckExpiredBundle(true);
    EXPECT_FALSE(Loaded(b.data));
    EXPECT_FALSE(Waiting(b.data));
}

TEST_F(Refs, AtMostTenUnloadsPerCheckInReleaseOrder) {
    Strings paths, names;
    for (int i = 0; i < 25; ++i) {
        const std::string p = "Many/B" + std::to_string(100 + i) + "/a.txt";
        tmp.Write("src/Assets/BundleResources/" + p, "text " + std::to_string(i));
        paths.push_back(p);
        names.push_back(ResMgr::GetBundleName(p));
    }
    Build(srcRoot(), bundlesDir(), ResMgr::GetBuildPlatformName());
    for (auto& p : paths) ASSERT_NE(ResMgr::LoadTextAsset(p), nullptr) << p;
    // Released in reverse order, so the release order is not the name order.
    for (int i = 24; i >= 0; --i) ResMgr::UnloadAsset(paths[static_cast<std::size_t>(i)]);
    Tick(1, 301.0f);
    auto loaded = [&] {
        std::vector<int> out;
        for (int i = 0; i < 25; ++i)
            if (Loaded(names[static_cast<std::size_t>(i)])) out.push_back(i);
        return out;
    };
    ResMgr::CheckExpiredBundle(false);
    std::vector<int> left = loaded();
    ASSERT_EQ(left.size(), 15u);
    EXPECT_EQ(left.back(), 14);  // 24 .. 15 went first
    ResMgr::CheckExpiredBundle(false);
    EXPECT_EQ(loaded().size(), 5u);
    ResMgr::CheckExpiredBundle(false);
    EXPECT_TRUE(loaded().empty());
    for (auto& n : names) EXPECT_FALSE(Waiting(n));
}

TEST_F(Refs, AWaitingBundleIsRevivedWithoutReloading) {
    Ref<Bundle> first = ResMgr::LoadBundleSync(b.data, "a", false);
    BundleRef::DelRefByAsset(b.data, "a");
    ASSERT_TRUE(Waiting(b.data));
    Tick(1, 100.0f);
    // The file is gone: only the loaded handle can answer.
    fs::remove(bundlesDir() + "/" + b.data);
    EXPECT_EQ(ResMgr::LoadBundleSync(b.data, "b", false), first);
    EXPECT_FALSE(Waiting(b.data));
    EXPECT_EQ(Referrers(b.data), (Strings{"asset:b"}));
    EXPECT_FALSE(log.Contains("Failed to load bundle"));

    BundleRef::DelRefByAsset(b.data, "b");
    BundleRef::RefByBundle(b.data, "parent");  // revives too
    EXPECT_EQ(RefCount(b.data), 1);
    Tick(1, 1000.0f);
    ResMgr::CheckExpiredBundle(true);
    EXPECT_TRUE(Loaded(b.data));
    EXPECT_TRUE(first->IsAlive());
}

TEST_F(Refs, UnloadingAParentReleasesItsDependencies) {
    Ref<ObjectTemplate> hero = ResMgr::Instance().LoadTemplateSync("Model/Hero/Hero.obj");
    ASSERT_NE(hero, nullptr);
    ResMgr::UnloadBundle(b.hero);
    EXPECT_FALSE(Loaded(b.hero));
    EXPECT_TRUE(hero->IsAlive());                           // the one-argument form keeps objects
    EXPECT_EQ(Referrers(b.hero), (Strings{"asset:hero"}));  // its own record is untouched
    EXPECT_TRUE(Waiting(b.materials));                      // only hero used it
    EXPECT_EQ(Referrers(b.textures), (Strings{"bundle:" + b.materials}));  // still used by materials

    Tick(1, 1.0f);
    ResMgr::CheckExpiredBundle(true);
    EXPECT_FALSE(Loaded(b.materials));
    EXPECT_TRUE(Waiting(b.textures));
    Tick(1, 1.0f);
    ResMgr::CheckExpiredBundle(true);
    EXPECT_FALSE(Loaded(b.textures));
    EXPECT_FALSE(EngineHas(b.textures));
}

TEST_F(Refs, FixedLoadsNeverExpire) {
    ASSERT_NE(ResMgr::LoadBundleSync(b.fonts), nullptr);
    EXPECT_EQ(Referrers(b.fonts), (Strings{"asset:fixed"}));
    Tick(1, 10000.0f);
    ResMgr::CheckExpiredBundle(true);
    ResMgr::CheckExpiredBundle(false);
    EXPECT_TRUE(Loaded(b.fonts));
    EXPECT_TRUE(Counted(b.fonts));
}

TEST_F(Refs, UnloadOfAnUnloadedNameReleasesNothing) {
    BundleRef::RefByBundle(b.materials, b.hero);
    log.Clear();
    ResMgr::UnloadBundle(b.hero, true);
    EXPECT_EQ(log.messages(), (Strings{Unload1(b.hero)}));
    EXPECT_EQ(Referrers(b.materials), (Strings{"bundle:" + b.hero}));
}

TEST_F(Refs, MissingBundlesStayCountedAndStillLoadTheirDependencies) {
    fs::remove(bundlesDir() + "/" + b.hero);
    EXPECT_EQ(ResMgr::LoadBundleSync(b.hero, "hero", false), nullptr);
    EXPECT_EQ(RefCount(b.hero), 1);
    EXPECT_FALSE(Loaded(b.hero));
    EXPECT_TRUE(Loaded(b.materials));
    EXPECT_TRUE(Loaded(b.textures));
    // Not loaded, so the next load tries the file again and visits the dependencies again.
    BundleRef::DelRefByBundle(b.materials, b.hero);
    ResMgr::LoadBundleSync(b.hero, "hero", false);
    EXPECT_EQ(Referrers(b.materials), (Strings{"bundle:" + b.hero}));
}

TEST_F(Refs, FrameSpreadLoadsTakeFramesAndVisitDependencies) {
    TaskHandle h = engine->StartTask(ResMgr::LoadBundleAsync(b.hero, "hero", true));
    EXPECT_TRUE(h.IsRunning());  // the file is read off the main thread
    EXPECT_EQ(RefCount(b.hero), 1);
    Await(h);
    EXPECT_FALSE(h.Failed()) << h.ErrorMessage();
    EXPECT_EQ(Referrers(b.hero), (Strings{"bundle:hero"}));
    EXPECT_EQ(Referrers(b.textures), (Strings{"bundle:" + b.hero, "bundle:" + b.materials}));
    ASSERT_TRUE(Loaded(b.hero));
    EXPECT_TRUE(Alive(ResMgr::LoadedBundles().at(b.hero)));

    // Loaded already: it only registers the reference and finishes at once.
    TaskHandle again = engine->StartTask(ResMgr::LoadBundleAsync(b.hero, "other", false));
    EXPECT_TRUE(again.IsDone());
    EXPECT_EQ(RefCount(b.hero), 2);
}

TEST_F(Refs, AFrameSpreadLoadDoesNotRecordOverASynchronousOne) {
    TaskHandle h = engine->StartTask(ResMgr::LoadBundleAsync(b.data, "a", false));
    Ref<Bundle> sync = ResMgr::LoadBundleSync(b.data, "s", false);
    ASSERT_NE(sync, nullptr);
    Await(h);
    EXPECT_EQ(ResMgr::LoadedBundles().at(b.data), sync);
    EXPECT_TRUE(sync->IsAlive());
    EXPECT_EQ(RefCount(b.data), 2);
}

TEST_F(Refs, FrameSpreadLoadOfAMissingBundleStillVisitsDependencies) {
    fs::remove(bundlesDir() + "/" + b.hero);
    TaskHandle h = Run(ResMgr::LoadBundleAsync(b.hero, "hero", false));
    EXPECT_FALSE(h.Failed()) << h.ErrorMessage();
    EXPECT_TRUE(Loaded(b.materials));
    EXPECT_EQ(Referrers(b.materials), (Strings{"bundle:" + b.hero}));
    // The completed request is remembered with an empty handle until it is unloaded.
    ASSERT_TRUE(Loaded(b.hero));
    EXPECT_EQ(ResMgr::LoadedBundles().at(b.hero), nullptr);
    EXPECT_EQ(ResMgr::LoadBundleSync(b.hero, "x", false), nullptr);
    log.Clear();
    ResMgr::UnloadBundle(b.hero);
    EXPECT_EQ(log.messages(LogType::Log), (Strings{Unload1(b.hero), Unload2(b.hero)}));
    EXPECT_FALSE(Loaded(b.hero));
}

TEST_F(Refs, AndroidFrameSpreadLoadOfAMissingBundleRecordsNothing) {
    Restart(PlatformKind::Android);
    fs::remove(bundlesDir() + "/" + b.hero);
    TaskHandle h = Run(ResMgr::LoadBundleAsync(b.hero, "hero", false));
    EXPECT_FALSE(h.Failed()) << h.ErrorMessage();
    EXPECT_EQ(log.Count(LogType::Warning, "bundle not exist!!! " + b.hero), 1);
    EXPECT_FALSE(Loaded(b.hero));
    EXPECT_TRUE(Loaded(b.materials));
    EXPECT_TRUE(Loaded(b.textures));
}

TEST_F(Refs, ResetKeepsWaitingRecords) {
    ResMgr::LoadBundleSync(b.data, "a", false);
    ResMgr::LoadBundleSync(b.fonts, "f", false);
    BundleRef::DelRefByAsset(b.data, "a");
    BundleRef::Clear();
    EXPECT_TRUE(BundleRef::BundleRefInfos().empty());
    EXPECT_TRUE(Waiting(b.data));
    // Releasing after a reset finds nothing; referencing revives the waiting record.
    BundleRef::DelRefByAsset(b.fonts, "f");
    EXPECT_FALSE(Waiting(b.fonts));
    BundleRef::RefByAsset(b.data, "again");
    EXPECT_EQ(Referrers(b.data), (Strings{"asset:again"}));
}

// Records, referrer entries and waiting places are reused from one reference to the next: a
// random run of references, releases, resets and expiry checks must leave exactly what a plain
// model of the counts holds, names of every length included.
TEST_F(Refs, ReusedRecordsMatchAModel) {
    const Strings names = {"a", "bundle-name-long-enough-to-live-on-the-heap-0", b.data, "b",
                           "bundle-name-long-enough-to-live-on-the-heap-1", "c"};
    const Strings referrers = {"r", "referrer-with-a-name-longer-than-the-short-form", "s", "t", b.hero};
    struct Model {
        std::map<std::string, std::pair<std::set<std::string>, std::set<std::string>>> counted;
        Strings waiting;
    } m;
    auto release = [&](const std::string& n, const std::string& r, bool byBundle) {
        auto it = m.counted.find(n);
        if (it == m.counted.end()) return;
        (byBundle ? it->second.second : it->second.first).erase(r);
        if (it->second.first.empty() && it->second.second.empty()) {
            m.counted.erase(it);
            m.waiting.push_back(n);
        }
    };
    std::mt19937 rng(12);
    for (int step = 0; step < 3000; ++step) {
        const std::string& n = names[rng() % names.size()];
        const std::string& r = referrers[rng() % referrers.size()];
        const unsigned op = rng() % 20;
        if (op < 8) {
            const bool byBundle = op % 2;
            (byBundle ? BundleRef::RefByBundle : BundleRef::RefByAsset)(n, r);
            m.waiting.erase(std::remove(m.waiting.begin(), m.waiting.end(), n), m.waiting.end());
            auto& sets = m.counted[n];
            (byBundle ? sets.second : sets.first).insert(r);
        } else if (op < 17) {
            const bool byBundle = op % 2;
            (byBundle ? BundleRef::DelRefByBundle : BundleRef::DelRefByAsset)(n, r);
            release(n, r, byBundle);
        } else if (op < 19) {
            Tick(1, 1.0f);
            ResMgr::CheckExpiredBundle(true);
            m.waiting.erase(m.waiting.begin(), m.waiting.begin() + std::min<std::ptrdiff_t>(std::ssize(m.waiting), BundleRef::kMaxUnloadsPerCheck));
        } else {
            BundleRef::Clear();
            m.counted.clear();
        }
        SCOPED_TRACE("step " + std::to_string(step));
        for (const auto& name : names) {
            auto it = m.counted.find(name);
            Strings want;
            if (it != m.counted.end()) {
                for (auto& x : it->second.first) want.push_back("asset:" + x);
                for (auto& x : it->second.second) want.push_back("bundle:" + x);
            }
            ASSERT_EQ(Referrers(name), want) << name;
            ASSERT_EQ(RefCount(name), static_cast<int>(want.size())) << name;
            ASSERT_EQ(Counted(name), it != m.counted.end()) << name;
        }
        Strings waiting;
        for (const auto& rec : BundleRef::WaitingDisposeBundle()) waiting.push_back(rec->bundleName);
        ASSERT_EQ(waiting, m.waiting);
        for (const auto& name : waiting) ASSERT_TRUE(Waiting(name)) << name;
    }
}

// Entries of unloaded bundles are reused for the next loads: each name keeps its own bundle.
TEST_F(Refs, ReloadsInAnotherOrderRecordEachBundleUnderItsName) {
    const Strings order = {b.data, b.fonts, b.sound, b.curves};
    for (int round = 0; round < 3; ++round) {
        Strings names = order;
        std::rotate(names.begin(), names.begin() + round, names.end());
        for (auto& n : names) ASSERT_NE(ResMgr::LoadBundleSync(n, "r", false), nullptr) << n;
        for (auto& n : names) {
            ASSERT_TRUE(Loaded(n)) << n;
            EXPECT_EQ(fs::path(ResMgr::LoadedBundles().at(n)->source()).filename(), n);
        }
        EXPECT_EQ(ResMgr::LoadedBundles().size(), names.size());
        std::reverse(names.begin(), names.end());
        for (auto& n : names) ResMgr::UnloadBundle(n, true);
        EXPECT_TRUE(ResMgr::LoadedBundles().empty());
        BundleRef::Clear();
    }
}

// A bundle used and let go again and again moves its record without allocating.
TEST_F(Refs, ReferencingAgainAllocatesNothing) {
    BundleRef::RefByBundle(b.data, b.hero);
    BundleRef::RefByAsset(b.data, "asset-with-a-name-longer-than-the-short-form");
    BundleRef::DelRefByBundle(b.data, b.hero);
    BundleRef::DelRefByAsset(b.data, "asset-with-a-name-longer-than-the-short-form");
    ASSERT_TRUE(Waiting(b.data));
    test::AllocProbe probe;
    for (int i = 0; i < 100; ++i) {
        BundleRef::RefByBundle(b.data, b.hero);
        BundleRef::DelRefByBundle(b.data, b.hero);
        BundleRef::RefByAsset(b.data, "asset-with-a-name-longer-than-the-short-form");
        BundleRef::DelRefByAsset(b.data, "asset-with-a-name-longer-than-the-short-form");
    }
    EXPECT_EQ(probe.count(), 0u);
    EXPECT_TRUE(Waiting(b.data));
    EXPECT_EQ(BundleRef::WaitingDisposeBundle().size(), 1u);
}

TEST_F(Refs, PrintsRecords) {
    Tick(1, 2.5f);
    ResMgr::LoadBundleSync(b.data, "a", false);
    ResMgr::LoadBundleSync(b.data, "p", true);
    log.Clear();
    ResMgr::PrintBundleRef();
    EXPECT_EQ(log.messages(LogType::Log), (Strings{b.data, "2", "0"}));
    log.Clear();
    BundleRef::DelRefByAsset(b.data, "a");
    BundleRef::DelRefByBundle(b.data, "p");
    ResMgr::LoadBundleSync(b.data, "z", false);
    ResMgr::LoadBundleSync(b.data, "p", true);
    BundleRef::BundleRefInfos().at(b.data)->PrintInfo();
    EXPECT_EQ(log.messages(LogType::Log), (Strings{"z", "p"}));
    log.Clear();
    BundleRef::DelRefByAsset(b.data, "z");
    BundleRef::DelRefByBundle(b.data, "p");
    ResMgr::LoadBundleSync(b.fonts, "f", false);
    ResMgr::PrintBundleRef();  // waiting records are not printed
    EXPECT_EQ(log.messages(LogType::Log), (Strings{b.fonts, "1", "0"}));
    EXPECT_EQ(BundleRef::FindWaiting(b.data)->UnusedAt, 2.5);
}

// A platform bundle without a manifest: every dependency lookup fails, each path reports it.
TEST_F(Refs, WithoutAManifest) {
    MakeEngine();
    WritePlatformBundle("readme", AssetKind::TextAsset, ToBytes("no manifest here"));
    ResMgr::Instance().Init();
    EXPECT_NE(ResMgr::PlatformBundle(), nullptr);
    EXPECT_EQ(ResMgr::Manifest(), nullptr);

    EXPECT_NE(ResMgr::LoadBundleSync(b.item, "cell", false), nullptr);
    EXPECT_EQ(log.Count(LogType::Warning, "load Deps fail: " + b.item), 1);
    EXPECT_TRUE(Loaded(b.item));
    ResMgr::UnloadBundle(b.item);
    EXPECT_EQ(log.Count(LogType::Error, "UnloadBundle bundle fail: " + b.item), 1);
    EXPECT_FALSE(Loaded(b.item));

    TaskHandle h = Run(ResMgr::LoadBundleAsync(b.item, "cell", false));
    EXPECT_TRUE(h.Failed());
    EXPECT_TRUE(Loaded(b.item));  // recorded before the dependency step failed
}

// A damaged downloaded manifest whose bundles depend on each other in a circle, none of whose
// files exist: the loads stop where the circle closes (they recursed without end), report it
// once, and load what they can.
TEST_F(Refs, ADependencyCycleIsReportedOnceAndNotFollowed) {
    for (bool frameSpread : {false, true}) {
        SCOPED_TRACE(frameSpread ? "frame-spread" : "synchronous");
        // Frame-spread loads of missing files record an empty handle, except on Android.
        MakeEngine(frameSpread ? PlatformKind::Android : PlatformKind::LinuxPlayer);
        log.Clear();
        const BundleManifest manifest({{"cyc_a", {"cyc_b"}}, {"cyc_b", {"cyc_c"}}, {"cyc_c", {"cyc_a", b.data}}, {b.data, {}}});
        WritePlatformBundle(BundleManifest::kAssetName, AssetKind::BundleManifest, manifest.Serialize());
        ResMgr::Instance().Init();
        ASSERT_NE(ResMgr::Manifest(), nullptr);

        for (int round = 0; round < 2; ++round) {
            if (frameSpread) {
                TaskHandle h = Run(ResMgr::LoadBundleAsync("cyc_a", "x", false));
                EXPECT_FALSE(h.Failed()) << h.ErrorMessage();
            } else {
                EXPECT_EQ(ResMgr::LoadBundleSync("cyc_a", "x", false), nullptr);
            }
        }
        const auto cycles = log.messages(LogType::Warning);
        EXPECT_EQ(std::count_if(cycles.begin(), cycles.end(),
                                [](const std::string& m) {
                                    return m.starts_with("bundle dependency cycle in the manifest, not followed: cyc_");
                                }),
                  1);
        EXPECT_TRUE(Loaded(b.data));
        for (const char* n : {"cyc_a", "cyc_b", "cyc_c"}) EXPECT_TRUE(Counted(n)) << n;
        EXPECT_EQ(Referrers("cyc_a"), (Strings{"asset:x", "bundle:cyc_b", "bundle:cyc_c"}));
    }
}

// A record keeps that its bundle has no dependencies only for the manifest that said so: after
// a new manifest gives the bundle one, the next load of it (the record revived) loads that one.
TEST_F(Refs, ANewManifestsDependenciesAreLoaded) {
    for (int round = 0; round < 2; ++round) {
        ASSERT_NE(ResMgr::LoadBundleSync(b.data, "r", false), nullptr);
        BundleRef::DelRefByAsset(b.data, "r");
        ResMgr::UnloadBundle(b.data, true);
        ASSERT_TRUE(Waiting(b.data));
    }
    EXPECT_FALSE(Loaded(b.textures));
    ResMgr::DisposeAll();
    const BundleManifest manifest(std::map<std::string, Strings>{{b.data, {b.textures}}, {b.textures, {}}});
    WritePlatformBundle(BundleManifest::kAssetName, AssetKind::BundleManifest, manifest.Serialize());
    ResMgr::Instance().Init();
    ASSERT_TRUE(Waiting(b.data));
    ASSERT_NE(ResMgr::LoadBundleSync(b.data, "r", false), nullptr);
    EXPECT_TRUE(Loaded(b.textures));
    EXPECT_EQ(Referrers(b.textures), (Strings{"bundle:" + b.data}));
}

// A script reached by a log line of a load may forget the record the load works with; the load
// then leaves the record alone (ASan reports a write to it) and still ends as before: whether it
// knew the bundle to have no dependencies (the second round) or looked them up.
TEST_F(Refs, ALoadOutlivesItsRecordForgottenByALogLine) {
    ASSERT_NE(ResMgr::LoadBundleSync(b.data, "r", false), nullptr);
    BundleRef::DelRefByAsset(b.data, "r");
    ResMgr::UnloadBundle(b.data, true);
    ASSERT_TRUE(Waiting(b.data));
    fs::remove(bundlesDir() + "/" + b.data);
    fs::remove(bundlesDir() + "/" + b.hero);
    int cleared = 0;
    LogSubscription clearing([&cleared](const std::string& m, const std::string&, LogType) {
        if (!m.starts_with("Failed to load bundle")) return;
        BundleRef::Clear();
        ++cleared;
    });
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(ResMgr::LoadBundleSync(b.data, "r", false), nullptr);
        EXPECT_FALSE(Counted(b.data));
        EXPECT_FALSE(Waiting(b.data));
    }
    EXPECT_EQ(ResMgr::LoadBundleSync(b.hero, "h", false), nullptr);
    EXPECT_EQ(cleared, 3);
    EXPECT_TRUE(Loaded(b.materials));
    EXPECT_EQ(Referrers(b.materials), (Strings{"bundle:" + b.hero}));
}

TEST_F(Refs, InitRaisesWithoutThePlatformBundle) {
    MakeEngine();
    fs::remove(bundlesDir() + "/" + ResMgr::GetBuildPlatformName());
    EXPECT_THROW(ResMgr::Instance().Init(), Error);
    EXPECT_EQ(ResMgr::PlatformBundle(), nullptr);
}

TEST_F(Refs, ErrorsDuringACountedLoadAreReported) {
    // The offset needs the native transform library; without it the load fails with an error.
    NativeBinding::UseLibrary("/nonexistent/libnothing.so");
    EXPECT_EQ(ResMgr::LoadBundleSync(b.data, "items", false), nullptr);
    EXPECT_EQ(log.Count(LogType::Warning, "load bundle fail: " + b.data), 1);
    EXPECT_TRUE(log.Contains("IoError: "));
    EXPECT_EQ(RefCount(b.data), 1);  // registered first, kept
    NativeBinding::UseLibrary(kNativeLibraryName);
    EXPECT_NE(ResMgr::LoadBundleSync(b.data, "items", false), nullptr);
}

}  // namespace
}  // namespace keel
