// Damaged bundle files through the counted loads and damaged packages through the package read:
// nothing crashes or reads outside its input (run under ASan), every reference stays counted
// exactly once, and a failed read leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>

#include "platform/assets/Bundle.h"
#include "platform/assets/BundleFormat.h"
#include "platform/assets/ObjectTemplate.h"
#include "resources/PackageWriter.h"
#include "resources/ResFixture.h"
#include "resources/ResMgrState.h"

namespace keel {
namespace {

namespace fs = std::filesystem;

class Fuzz : public test::ResTest {
protected:
    std::mt19937 rng{20240611};

    std::size_t Pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }

    void Flip(Bytes& b, std::size_t from, std::size_t to, int times) {
        if (to <= from) return;
        for (int i = 0; i < times; ++i) b[from + Pick(to - from)] ^= static_cast<std::uint8_t>(1 + Pick(255));
    }

    static void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
    }

    // A damaged copy of a bundle file (filler of `offset` bytes, then the data).
    Bytes Damage(const Bytes& file, std::size_t offset) {
        Bytes out = file;
        const std::size_t dataSize = file.size() - offset;
        switch (Pick(4)) {
            case 0:  // truncated anywhere, the filler included
                out.resize(Pick(file.size()));
                break;
            case 1:  // random bytes changed
                Flip(out, offset, out.size(), 1 + static_cast<int>(Pick(8)));
                break;
            case 2: {  // header or table changed, checksums made to match so the reader parses it
                std::uint64_t table = 0;
                for (int k = 0; k < 8; ++k) table |= std::uint64_t{out[offset + 16 + static_cast<std::size_t>(k)]} << (8 * k);
                const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(40 + table, dataSize));
                Flip(out, offset + (Pick(3) == 0 ? 8 : 40), offset + end, 1 + static_cast<int>(Pick(4)));
                if (end > 40) Put32(out, offset + 32, bundle_format::Crc32(ByteSpan(out).subspan(offset + 40, end - 40)));
                Put32(out, offset + 36, bundle_format::Crc32(ByteSpan(out).subspan(offset, 36)));
                break;
            }
            default: {  // one payload damaged, the bundle written again with valid checksums
                bundle_format::Contents c;
                std::string reason;
                const ByteSpan data = ByteSpan(file).subspan(offset);
                if (!bundle_format::ReadTable(data, c, reason) || c.entries.empty()) break;
                const std::size_t victim = Pick(c.entries.size());
                BundleWriter w(c.bundleName);
                for (std::size_t i = 0; i < c.entries.size(); ++i) {
                    const auto& e = c.entries[i];
                    ByteSpan p;
                    bundle_format::Payload(data, c, e, p, reason);
                    Bytes payload(p.begin(), p.end());
                    if (i == victim) {
                        if (Pick(2) == 0 && !payload.empty())
                            payload.resize(Pick(payload.size()));
                        else if (!payload.empty())
                            Flip(payload, 0, payload.size(), 1 + static_cast<int>(Pick(6)));
                    }
                    w.Add(e.shortName, e.kind, e.resourcePath, std::move(payload), e.refs);
                }
                out.assign(offset, 0);
                const Bytes d = w.Finish();
                out.insert(out.end(), d.begin(), d.end());
            }
        }
        return out;
    }

    // Every record counts its referrers exactly; a name is counted or waiting, never both.
    void CheckBookkeeping() {
        for (const auto& [name, rec] : BundleRef::BundleRefInfos()) {
            const std::size_t n = (rec->AssetRef ? rec->AssetRef->size() : 0) + (rec->BundleRef ? rec->BundleRef->size() : 0);
            ASSERT_EQ(static_cast<std::size_t>(rec->refCount), n) << name;
            ASSERT_GT(rec->refCount, 0) << name;
            ASSERT_EQ(rec->bundleName, name);
            ASSERT_FALSE(Waiting(name)) << name;
        }
        std::set<std::string> seen;
        for (const auto& rec : BundleRef::WaitingDisposeBundle()) {
            ASSERT_EQ(rec->refCount, 0) << rec->bundleName;
            ASSERT_TRUE(seen.insert(rec->bundleName).second) << rec->bundleName << " waits twice";
        }
        // Every bundle the engine holds is one the manager can unload.
        for (const auto& bundle : engine->service<Bundles>().AllLoaded()) {
            if (bundle == ResMgr::PlatformBundle()) continue;
            bool held = false;
            for (const auto& [n, h] : ResMgr::LoadedBundles()) held = held || h == bundle;
            ASSERT_TRUE(held) << "a bundle leaked from " << bundle->source();
        }
    }
};

TEST_F(Fuzz, DamagedBundlesThroughTheCountedLoads) {
    const std::vector<std::string> names = {b.item, b.hero, b.materials, b.textures, b.atlas, b.sound, b.curves, b.fonts};
    std::map<std::string, Bytes> files;
    for (auto& n : names) files[n] = ToBytes(test::ReadFile(bundlesDir() + "/" + n));
    int loaded = 0;
    for (int i = 0; i < 500; ++i) {
        const std::string& name = names[Pick(names.size())];
        const Bytes damaged = Damage(files[name], static_cast<std::size_t>(ResMgr::BundleOffset(name)));
        tmp.Write("data/cur/bundle/" + name, damaged);
        SCOPED_TRACE("iteration " + std::to_string(i) + ", " + name);

        Ref<Bundle> bundle;
        if (i % 4 == 3) {
            TaskHandle h = Run(ResMgr::LoadBundleAsync(name, "fuzz", false));
            ASSERT_FALSE(h.Failed()) << h.ErrorMessage();
            auto it = ResMgr::LoadedBundles().find(name);
            if (it != ResMgr::LoadedBundles().end()) bundle = it->second;
        } else {
            bundle = ResMgr::LoadBundleSync(name, "fuzz", false);
        }
        // This load's reference, whatever the file held (parents and atlas requests add theirs).
        const auto refs = Referrers(name);
        ASSERT_EQ(std::count(refs.begin(), refs.end(), "asset:fuzz"), 1);
        ASSERT_EQ(RefCount(name), static_cast<int>(refs.size()));
        if (bundle) {
            ++loaded;
            for (const auto& e : bundle->entries()) {
                Ref<Asset> a = bundle->LoadAsset(e.shortName, e.kind);
                // Destroy, not DestroyImmediate: an object destroyed at once before its first frame
                // leaves its transform in the engine's start list.
                if (auto t = AssetCast<ObjectTemplate>(a))
                    if (Ref<SceneObject> o = t->Instantiate()) engine->Destroy(*o);
            }
        }
        ASSERT_NO_FATAL_FAILURE(CheckBookkeeping());

        ResMgr::UnloadBundle(name, true);
        BundleRef::DelRefByAsset(name, "fuzz");
        ASSERT_FALSE(Loaded(name));
        const auto left = Referrers(name);
        ASSERT_EQ(std::count(left.begin(), left.end(), "asset:fuzz"), 0);
        ASSERT_EQ(Counted(name), !left.empty());
        ASSERT_EQ(Waiting(name), left.empty());
        ASSERT_NO_FATAL_FAILURE(CheckBookkeeping());
    }
    // Some damage leaves a loadable bundle (a changed payload byte), most does not.
    EXPECT_GT(loaded, 0);
    EXPECT_LT(loaded, 500);
    // The undamaged files load again once the names are unloaded (a frame-spread load of a
    // damaged dependency is remembered with an empty handle until then).
    fs::remove_all(docDir() + "cur");
    for (auto& n : names) ResMgr::UnloadBundle(n, true);
    for (auto& n : names) EXPECT_NE(ResMgr::LoadBundleSync(n, "after", false), nullptr) << n;
}

TEST_F(Fuzz, DamagedPackagesThroughThePackageRead) {
    const std::vector<PackageEntry> entries = {
        {"a/readme.txt", ToBytes("the first entry")},
        {"gen/net/protocol.pb", ToBytes(std::string(300, 'd') + "descriptor")},
        {"gen\\net\\other.pb", ToBytes(std::string(2000, 'o'))},
    };
    std::set<std::string> contents;
    for (auto& e : entries) contents.insert(ToString(e.content));
    const std::vector<Bytes> packages = {PackageWriter::Zip(entries), PackageWriter::Pack(entries),
                                         test::StoredZip({{"gen/net/protocol.pb", "stored descriptor"}, {"b", "bbb"}})};
    contents.insert("stored descriptor");
    contents.insert("bbb");
    for (int i = 0; i < 500; ++i) {
        const Bytes& good = packages[Pick(packages.size())];
        Bytes pkg = good;
        switch (Pick(3)) {
            case 0: pkg.resize(Pick(pkg.size())); break;
            case 1: Flip(pkg, 0, pkg.size(), 1 + static_cast<int>(Pick(8))); break;
            default: {
                const std::size_t at = Pick(pkg.size());
                Bytes junk(1 + Pick(64));
                for (auto& c : junk) c = static_cast<std::uint8_t>(Pick(256));
                pkg.insert(pkg.begin() + static_cast<std::ptrdiff_t>(at), junk.begin(), junk.end());
            }
        }
        ResState().pbFile.reset();
        tmp.Write("data/Lua/fuzz.zip", pkg);
        ResMgr::doPreloadLua("Lua/", "fuzz.zip");
        if (const OptBytes pb = ResMgr::GetPbFile()) {
            ASSERT_TRUE(contents.count(ToString(*pb))) << "iteration " << i;
        }
    }
    // The undamaged packages still read.
    for (const Bytes& p : packages) {
        ResState().pbFile.reset();
        tmp.Write("data/Lua/fuzz.zip", p);
        ResMgr::doPreloadLua("Lua/", "fuzz.zip");
        EXPECT_NE(ResMgr::GetPbFile(), std::nullopt);
    }
}

}  // namespace
}  // namespace keel
