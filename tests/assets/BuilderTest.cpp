// The bundle builder: output layout, dependencies and the manifest, errors, incremental rebuilds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <tuple>

#include <sys/stat.h>

#include "AssetFixtures.h"
#include "platform/assets/Bundle.h"
#include "platform/assets/BundleManifest.h"
#include "platform/assets/Sprite.h"
#include "platform/assets/TextAsset.h"

namespace keel {
namespace {

namespace fs = std::filesystem;

// Every file below a folder with its modification time.
std::map<std::string, fs::file_time_type> Snapshot(const fs::path& dir) {
    // Keys are paths relative to the folder, with forward slashes. Two equal snapshots therefore
    // mean that no file was added, removed or written in between: a rewrite shows as a new time
    // even when the bytes are the same.
    std::map<std::string, fs::file_time_type> out;
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[e.path().lexically_relative(dir).generic_string()] = e.last_write_time();
    return out;
}

// Moves a file's modification time forward without changing its bytes.
void Touch(const fs::path& p) { fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5)); }

// Gives each test its own source tree, empty output folder and naming. A test changes the tree or
// the naming, builds, and checks the result and the files. Later builds in a test go to the same
// output folder, so what an earlier build left there, its cache included, is what makes them
// incremental.
class BuilderTest : public test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // a -> b (template uses b's material), b -> c (material uses c's texture), a -> c, d alone.
        src.Write("A/Cell.obj", R"({"name": "Cell", "components": [{"kind": "SpriteRenderer",
            "fields": {"sprite": {"$ref": "C/tex.png"}, "material": {"$ref": "B/look.mat"}}}]})");
        // The texture is spelled in another case than the file C/tex.png. The dependency of b on
        // ui/bag_res that the tests expect comes from this reference, so it holds only if
        // references are matched without regard to case.
        src.Write("B/look.mat", R"({"shader": "S", "textures": {"_MainTex": "c/TEX.png"}})");
        src.Write("C/tex.png", test::Png(4, 4));
        src.Write("D/readme.txt", "hello");
        // Neither a dot file nor a file in a dot folder counts as an asset: the expected count of
        // 4 is Cell.obj, look.mat, tex.png and readme.txt.
        src.Write("D/.hidden", "skipped");
        src.Write(".git/config", "skipped");
        // Both names hold a slash, so these bundles land in subfolders of the output. The other
        // two assets take their folder's name: A/Cell.obj goes to "a" and B/look.mat to "b".
        naming.explicitNames = {{"D/readme.txt", "dynamicres/0123456789abcdef0123456789abcdef"},
                                {"C/tex.png", "ui/bag_res"}};
        // Bundles without an entry get their name's length modulo 5: 1 for "a" and "b", 0 for
        // "ui/bag_res" (10 characters) and 3 for the dynamicres one (43 characters).
        naming.offsets = {{"Android", 3}};
        // With these files dated an hour back, whatever a test writes later has a clearly newer
        // stamp than the first build saw.
        src.Age();
    }

    // Builds with the current tree and naming. A failed build is recorded as a test failure but
    // doesn't stop the test, and the result still comes back. The builder object is new each time,
    // so no build can lean on the members of an earlier one.
    BuildResult Build() {
        auto r = BundleBuilder().Build(test::Options(src, out.path(), naming));
        if (!r.ok) ADD_FAILURE() << ::testing::PrintToString(r.errors);
        return r;
    }
    // The counterpart of Build() for sources that must be refused; the caller checks the errors in
    // the result, which this doesn't print.
    BuildResult BuildFailing() {
        auto r = BundleBuilder().Build(test::Options(src, out.path(), naming));
        EXPECT_FALSE(r.ok);
        return r;
    }
    // Matches a case-sensitive part of a message, so a test can pin the file, position or reason
    // without the full wording. An empty list gives false.
    static bool AnyContains(const std::vector<std::string>& list, const std::string& fragment) {
        for (auto& s : list)
            if (s.find(fragment) != std::string::npos) return true;
        return false;
    }

    // test::Options() keeps a reference to the naming, not a copy, so it must outlive the options,
    // and a change to it takes effect in options made earlier.
    test::SourceTree src;
    test::TempDir out;
    test::SimpleNaming naming;
};

TEST_F(BuilderTest, WritesEveryBundleWithItsFillerAndTheManifest) {
    std::vector<std::string> phases;
    auto opt = test::Options(src, out.path(), naming);
    opt.progress = [&](const BuildProgress& p) {
        // Only a change of phase is recorded, so repeated reports of one phase collapse into one
        // entry. A phase that came back later would be listed again and fail the comparison below,
        // which thus checks the order as well.
        if (phases.empty() || phases.back() != p.phase) phases.emplace_back(p.phase);
        EXPECT_LE(p.done, p.total);
    };
    auto r = BundleBuilder().Build(opt);
    ASSERT_TRUE(r.ok) << ::testing::PrintToString(r.errors);
    EXPECT_EQ(phases, (std::vector<std::string>{"scan", "compile", "write"}));
    EXPECT_EQ(r.assetCount, 4u);
    // Four asset bundles and the platform bundle. The cache file is also written to the output
    // folder but isn't counted.
    EXPECT_EQ(r.filesRewritten, 5u);
    ASSERT_EQ(r.bundles.size(), 5u);
    EXPECT_TRUE(fs::is_regular_file(out.path() / "dynamicres/0123456789abcdef0123456789abcdef"));
    EXPECT_TRUE(fs::is_regular_file(out.path() / "ui/bag_res"));

    // Each file loads at its offset, with its CRC.
    for (const auto& b : r.bundles) {
        SCOPED_TRACE(b.name);
        auto loaded = Bundle::LoadFromFile((out.path() / b.name).string(), b.crc,
                                           static_cast<std::uint64_t>(naming.OffsetOf(b.name)));
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->name(), b.name);
        // The reported size is that of the whole file on disk, not just of what follows the
        // offset.
        EXPECT_EQ(fs::file_size(out.path() / b.name), b.fileSize);
    }
    // Finds the bundle that the loop above loaded; this and the manifest lookup below depend on
    // that loop having run.
    auto texts = engine->service<Bundles>().Find("dynamicres/0123456789abcdef0123456789abcdef");
    EXPECT_EQ(texts->LoadAsset<TextAsset>("readme")->text(), "hello");
    EXPECT_EQ(texts->AllAssetNames(), std::vector<std::string>{"D/readme.txt"});  // dot files skipped

    auto manifest = engine->service<Bundles>().Find("Android")->LoadAsset<BundleManifest>(BundleManifest::kAssetName);
    ASSERT_TRUE(manifest);
    // The manifest lists the asset bundles in name order and leaves out the platform bundle that
    // holds it, hence four names here against five in the build result.
    EXPECT_EQ(manifest->GetAllBundles(),
              (std::vector<std::string>{"a", "b", "dynamicres/0123456789abcdef0123456789abcdef", "ui/bag_res"}));
    EXPECT_EQ(manifest->GetDirectDependencies("a"), (std::vector<std::string>{"b", "ui/bag_res"}));
    // Here a dependency comes before the bundle that needs it: b itself uses ui/bag_res, so
    // ui/bag_res is listed first, unlike in the direct list above. It appears once although both a
    // and b refer to it.
    EXPECT_EQ(manifest->GetAllDependencies("a"), (std::vector<std::string>{"ui/bag_res", "b"}));
    EXPECT_EQ(manifest->GetAllDependencies("b"), std::vector<std::string>{"ui/bag_res"});
    EXPECT_TRUE(manifest->GetAllDependencies("ui/bag_res").empty());
}

// The folders are read by several threads: every file of a wide and deep tree is found once.
TEST_F(BuilderTest, AWideAndDeepTreeIsScannedWhole) {
    // Counts the files as they are written. Every four values of f give 1 + 2 + 3 + 4 = 10 files
    // per G folder, so 40 values and 3 G folders make 300; the deep chain below adds 16. All of
    // them go to bundle "e", where many share a short name, which is a warning and doesn't fail
    // the build.
    std::size_t added = 0;
    for (int f = 0; f < 40; ++f)
        for (int g = 0; g < 3; ++g)
            for (int i = 0; i <= f % 4; ++i, ++added)
                src.Write("E/F" + std::to_string(f) + "/G" + std::to_string(g) + "/t" + std::to_string(i) + ".txt", "x");
    std::string deep = "E";
    // Each level holds both a file and the next folder, so a scan that stopped early at some depth
    // would miss a leaf and lower the count.
    for (int d = 0; d < 16; ++d, ++added) {
        deep += "/d" + std::to_string(d);
        src.Write(deep + "/leaf.txt", "y");
    }
    src.Age();
    const BuildResult first = Build();
    EXPECT_EQ(first.assetCount, 4 + added);
    // The second build must still count every asset while compiling none, so assetCount covers the
    // tree and not the work done.
    const BuildResult again = Build();
    EXPECT_EQ(again.assetCount, 4 + added);
    EXPECT_EQ(again.assetsCompiled, 0u);
    EXPECT_EQ(again.filesRewritten, 0u);
}

// The scan names the assets on its threads: each name stays with the path it was given for.
TEST_F(BuilderTest, EveryAssetGoesToTheBundleNamedForItsOwnPath) {
    std::map<std::string, std::vector<std::string>> expected;  // bundle -> its assets' paths
    // Turns a path into a flat bundle name made from its whole folder: "E/F1/G2/t0.txt" becomes
    // "e_f1_g2". Each of the 120 G folders gets its own bundle, so an asset given another path's
    // name shows up in the wrong one.
    auto folderBundle = [](const std::string& path) {
        std::string name = AsciiLower(path.substr(0, path.rfind('/')));
        std::replace(name.begin(), name.end(), '/', '_');
        return name;
    };
    for (int f = 0; f < 30; ++f)
        for (int g = 0; g < 4; ++g)
            for (int i = 0; i <= (f + g) % 5; ++i) {
                const std::string path =
                    "E/F" + std::to_string(f) + "/G" + std::to_string(g) + "/t" + std::to_string(i) + ".txt";
                // The folders hold from one to five files, (f + g) % 5 + 1, so neighbouring
                // bundles differ in size.
                src.Write(path, "x" + std::to_string(i));
                expected[folderBundle(path)].push_back(path);
            }
    src.Age();
    auto opt = test::Options(src, out.path(), naming);
    // Atomic because the naming function is called from the scan's threads. For the same reason
    // the function only reads the path and the naming, and leaves the expected map alone.
    std::atomic<int> calls{0};
    opt.bundleNameOf = [&](const std::string& p) {
        ++calls;
        return p.starts_with("E/") ? folderBundle(p) : naming.NameOf(p);
    };
    const BuildResult r = BundleBuilder().Build(opt);
    ASSERT_TRUE(r.ok) << ::testing::PrintToString(r.errors);
    // Exactly one call per asset: none is skipped and none is named twice.
    EXPECT_EQ(calls.load(), static_cast<int>(r.assetCount));
    std::size_t seen = 0;
    for (const BuiltBundle& b : r.bundles) {
        auto it = expected.find(b.name);
        // The fixture's own bundles and the platform bundle aren't in the map and are passed over.
        if (it == expected.end()) continue;
        ++seen;
        auto loaded = Bundle::LoadFromFile((out.path() / b.name).string(), b.crc,
                                           static_cast<std::uint64_t>(naming.OffsetOf(b.name)));
        ASSERT_TRUE(loaded) << b.name;
        auto names = loaded->AllAssetNames();
        // Both lists are sorted, so the test doesn't depend on the order of assets inside a
        // bundle.
        std::sort(names.begin(), names.end());
        std::sort(it->second.begin(), it->second.end());
        EXPECT_EQ(names, it->second) << b.name;
        loaded->Unload(true);
    }
    // Without this count, an expected bundle that was missing from the result would go unnoticed,
    // as the loop only looks at bundles that were built.
    EXPECT_EQ(seen, expected.size());
}

// Whatever changed since the last build, the incremental build ends with exactly the files and
// the report of a full build of the same tree.
TEST_F(BuilderTest, AnIncrementalBuildEndsAsAFullBuildDoes) {
    // One change made between two builds. It may alter the tree, the naming or the options; the
    // options also give it the output folder, for damage to built files.
    struct Case {
        std::string what;
        std::function<void(test::SourceTree&, test::SimpleNaming&, BuildOptions&)> change;
    } cases[] = {
        {"nothing", [](auto&, auto&, auto&) {}},
        {"an asset added before all others", [](auto& t, auto&, auto&) { t.Write("0first.txt", "new"); }},
        {"an asset added among others", [](auto& t, auto&, auto&) { t.Write("E/F1/t0a.txt", "new"); }},
        {"an asset added after all others", [](auto& t, auto&, auto&) { t.Write("zz/last.txt", "new"); }},
        {"an asset removed", [](auto& t, auto&, auto&) { t.Remove("E/F1/t1.txt"); }},
        {"a bundle's last asset removed", [](auto& t, auto&, auto&) { t.Remove("D/readme.txt"); }},
        {"an asset renamed, its stamp kept",
         [](auto& t, auto&, auto&) {
             // A rename keeps the modification time and the bytes, so only the path tells that the
             // asset is another one.
             const fs::path res = t.root() / AssetCompiler::kResourceRoot;
             fs::rename(res / "E/F2/t1.txt", res / "E/F2/u1.txt");
         }},
        {"a folder renamed, its files' stamps kept",
         [](auto& t, auto&, auto&) {
             const fs::path res = t.root() / AssetCompiler::kResourceRoot;
             fs::rename(res / "E/F0", res / "E/A0");
         }},
        {"an asset changed", [](auto& t, auto&, auto&) { t.Write("E/F2/t0.txt", "changed"); }},
        {"an asset moved to another bundle",
         [](auto&, auto& n, auto&) { n.explicitNames["E/F1/t1.txt"] = "moved"; }},
        {"two assets swap bundles of the same size",
         [](auto&, auto& n, auto&) {
             // Both bundles keep their number of assets, 2 in "d" and 12 in "e", so a comparison
             // of counts alone would miss the swap.
             n.explicitNames["D/readme.txt"] = "e";
             n.explicitNames["E/F1/t1.txt"] = "d";
         }},
        {"two assets with references swap bundles",
         [](auto&, auto& n, auto&) {
             // This turns a dependency around: at first a needs b for the material, afterwards b
             // needs a. Both still need c, and there is no cycle.
             n.explicitNames["A/Cell.obj"] = "b";
             n.explicitNames["B/look.mat"] = "a";
         }},
        {"a bundle's file removed", [](auto&, auto&, auto& o) { fs::remove(o.outputDir / "e"); }},
        {"the platform bundle's file removed", [](auto&, auto&, auto& o) { fs::remove(o.outputDir / "Android"); }},
        {"a bundle's offset", [](auto&, auto& n, auto&) { n.offsets["e"] = 7; }},
        {"the platform bundle's name", [](auto&, auto&, auto& o) { o.platformBundleName = "iOS"; }},
        {"the platform bundle's offset", [](auto&, auto& n, auto&) { n.offsets["Android"] = 9; }},
        {"a damaged cache",
         [](auto&, auto&, auto& o) {
             const fs::path cache = o.outputDir / BundleBuilder::kCacheFileName;
             std::string bytes = test::ReadFile(cache);
             // Flips a single bit and keeps the length, so the file's size doesn't give the damage
             // away.
             bytes[bytes.size() / 3] ^= 0x40;
             std::ofstream(cache, std::ios::binary | std::ios::trunc) << bytes;
         }},
    };
    // Every file of a build's output but the cache, with its bytes.
    auto contents = [](const fs::path& dir) {
        std::map<std::string, std::string> files;
        for (auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file() && e.path().filename() != BundleBuilder::kCacheFileName)
                files[e.path().lexically_relative(dir).generic_string()] = test::ReadFile(e.path());
        return files;
    };
    // The parts of a result that must agree between the two builds. How much was compiled or
    // rewritten is left out, since that is where an incremental build may differ from a full one.
    auto report = [](const BuildResult& r) {
        std::vector<std::tuple<std::string, std::size_t, std::uint64_t, std::uint32_t, std::vector<std::string>>> out;
        for (auto& b : r.bundles) out.emplace_back(b.name, b.assets, b.fileSize, b.crc, b.dependencies);
        return std::make_tuple(r.ok, r.assetCount, out, r.warnings);
    };
    // Each case starts from its own tree, naming and pair of output folders, so no change carries
    // over into the next.
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::SourceTree tree;
        tree.Write("A/Cell.obj", R"({"name": "Cell", "components": [{"kind": "SpriteRenderer",
            "fields": {"sprite": {"$ref": "C/tex.png"}, "material": {"$ref": "B/look.mat"}}}]})");
        tree.Write("B/look.mat", R"({"shader": "S", "textures": {"_MainTex": "C/tex.png"}})");
        tree.Write("C/tex.png", test::Png(4, 4));
        tree.Write("D/readme.txt", "hello");
        tree.Write("D/readme.json", "{}");  // shares D/readme.txt's short name: a warning
        // Twelve assets for bundle "e", each with its own text (F2/t1.txt holds "21"), so contents
        // mixed up between two assets would change the bundle's bytes.
        for (int f = 0; f < 4; ++f)
            for (int i = 0; i < 3; ++i)
                tree.Write("E/F" + std::to_string(f) + "/t" + std::to_string(i) + ".txt", std::to_string(f * 10 + i));
        tree.Age();
        test::SimpleNaming names;
        names.explicitNames = {{"D/readme.json", "d"}};
        test::TempDir incremental, full;
        {
            // The build before the change; it leaves the bundles and the cache that the
            // incremental build starts from.
            auto first = BundleBuilder().Build(test::Options(tree, incremental.path(), names));
            ASSERT_TRUE(first.ok) << ::testing::PrintToString(first.errors);
        }
        // Made before the change so that the case can edit it. Names changed afterwards still
        // count, because the options refer to the naming.
        auto opt = test::Options(tree, incremental.path(), names);
        c.change(tree, names, opt);
        const BuildResult again = BundleBuilder().Build(opt);
        // The same options into an empty folder, with no cache to reuse, give the full build to
        // compare with; the check on assetsCompiled below confirms that it reused nothing.
        opt.outputDir = full.path();
        const BuildResult whole = BundleBuilder().Build(opt);
        ASSERT_TRUE(again.ok) << ::testing::PrintToString(again.errors);
        ASSERT_TRUE(whole.ok) << ::testing::PrintToString(whole.errors);
        EXPECT_EQ(whole.assetsCompiled, whole.assetCount);
        EXPECT_EQ(contents(incremental.path()), contents(full.path()));
        EXPECT_EQ(report(again), report(whole));
        // And the next build of the unchanged tree finds nothing to write.
        opt.outputDir = incremental.path();
        EXPECT_EQ(BundleBuilder().Build(opt).filesRewritten, 0u);
    }
}

TEST_F(BuilderTest, ADependencyCycleIsAnErrorAndNothingIsWritten) {
    // No asset refers back to itself here; the cycle comes only from the grouping. look.mat in b
    // uses tex.png in ui/bag_res, and back.mat, placed in ui/bag_res, uses img.png in b.
    src.Write("C/back.mat", R"({"shader": "S", "textures": {"_MainTex": "B/img.png"}})");
    src.Write("B/img.png", test::Png(1, 1));
    naming.explicitNames["C/back.mat"] = "ui/bag_res";
    auto r = BuildFailing();
    EXPECT_TRUE(AnyContains(r.errors, "bundle dependency cycle: b -> ui/bag_res -> b")) << ::testing::PrintToString(r.errors);
    // The output folder has not even a cache in it, so a failed first build leaves no trace.
    EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST_F(BuilderTest, BadSourcesAreReportedByFileAndPosition) {
    struct Case {
        std::string path;
        std::string content;
        std::string error;
    } cases[] = {
        {"E/broken.obj", "{\"name\": \"x\",\n  \"children\": [ }", "E/broken.obj: parse error at line 2, column 17"},
        {"E/layer.obj", R"({"name": "x", "children": [{"layer": "five"}]})",
         "E/layer.obj: /children/0/layer: \"layer\" must be an integer from 0 to 31"},
        {"E/ref.obj", R"({"components": [{"kind": "K", "fields": {"s": {"$ref": 5}}}]})",
         "E/ref.obj: /components/0/fields/s/$ref: an asset reference must be a resource path string"},
        {"E/dangling.obj", R"({"components": [{"kind": "K", "fields": {"s": {"$ref": "E/none.png"}}}]})",
         "E/dangling.obj: refers to E/none.png, which is not in the resource tree"},
        {"E/m.mat", R"({"shader": "S", "colors": {"_Color": [1, 1]}})",
         "E/m.mat: /colors/_Color: expected an array of 4 numbers"},
        {"E/d.asset", R"({"record": 1})", "E/d.asset: /type: a data asset needs a \"type\" string"},
        {"E/x.png", "not really a png", "E/x.png: not a PNG or JPEG image"},
        {"E/x.wav", "RIFF....WAVEjunk", "E/x.wav: no fmt chunk"},
        {"E/f.ttf", "text", "E/f.ttf: not a TrueType or OpenType font"},
        {"E/a.spriteatlas", R"({"sprites": ["E/missing.png"]})", "E/a.spriteatlas: cannot read sprite image"},
        {"E/b.spriteatlas", R"({"sprites": [{"path": "C/tex.png", "pivot": 1}]})", "E/b.spriteatlas: /sprites/0/pivot"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string file = src.Write(c.path, c.content);
        auto r = BuildFailing();
        EXPECT_TRUE(AnyContains(r.errors, c.error)) << ::testing::PrintToString(r.errors);
        EXPECT_TRUE(fs::is_empty(out.path()));
        // The bad file goes before the next case, which must fail for its own reason and not for
        // this one.
        fs::remove(file);
    }
    // All errors of a build are reported, not just the first.
    src.Write("E/one.obj", "[");
    // One file doesn't parse and the other parses but has a value of the wrong type. Both must be
    // reported by the same build, and exactly two errors means that the good sources add none.
    src.Write("E/two.mat", "{\"shader\": 1}");
    EXPECT_EQ(BuildFailing().errors.size(), 2u);
}

TEST_F(BuilderTest, BadNamesAndOffsetsFromTheCallerAreErrors) {
    // Each row replaces one of the caller's settings. A bundle's name is also its path below the
    // output folder, which is why names that are absolute, empty or contain ".." are refused.
    struct Case {
        std::function<void(BuildOptions&)> change;
        std::string error;
    } cases[] = {
        {[](BuildOptions& o) { o.bundleNameOf = [](const std::string&) { return std::string("../escape"); }; },
         "bundle name ../escape has an empty, \".\" or \"..\" part"},
        {[](BuildOptions& o) { o.bundleNameOf = [](const std::string&) { return std::string("/abs"); }; },
         "bundle name /abs is not a relative path"},
        {[](BuildOptions& o) {
             o.bundleNameOf = [](const std::string& p) -> std::string {
                 // An exception from the naming function must end up as an error of the build that
                 // names the asset, not escape from Build().
                 if (p == "D/readme.txt") throw ArgumentError("no extension");
                 return "x";
             };
         },
         "D/readme.txt: cannot name its bundle: no extension"},
        {[](BuildOptions& o) { o.bundleNameOf = [](const std::string&) { return std::string("Android"); }; },
         "is the platform bundle's"},
        {[](BuildOptions& o) {
             // "ui" would have to be a file and, for "ui/x", also a folder, which the file system
             // can't hold.
             o.bundleNameOf = [](const std::string& p) { return p == "D/readme.txt" ? std::string("ui") : std::string("ui/x"); };
         },
         "bundle ui would need to be a folder for bundle ui/x"},
        {[](BuildOptions& o) { o.bundleOffsetOf = [](const std::string&) { return -1; }; }, "negative offset -1"},
        {[](BuildOptions& o) { o.platformBundleName = ""; }, "platform bundle: empty bundle name"},
    };
    for (auto& c : cases) {
        // Fresh options for each case, so the setting broken by the previous one is back to
        // normal.
        auto opt = test::Options(src, out.path(), naming);
        c.change(opt);
        auto r = BundleBuilder().Build(opt);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(AnyContains(r.errors, c.error)) << ::testing::PrintToString(r.errors);
        EXPECT_TRUE(fs::is_empty(out.path()));
    }
}

TEST_F(BuilderTest, SharedShortNamesAreWarnedAbout) {
    src.Write("D/readme.json", "{}");
    src.Write("D/readme.png", test::Png(1, 1));  // another kind: no clash
    // Puts both added files into the text file's bundle. By default they would go to "d", where
    // they would share no bundle with readme.txt, and no warning would be due.
    naming.explicitNames["D/readme.json"] = naming.NameOf("D/readme.txt");
    naming.explicitNames["D/readme.png"] = naming.NameOf("D/readme.txt");
    auto r = Build();
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_NE(r.warnings[0].find("D/readme.json and D/readme.txt share the short name readme"), std::string::npos);
}

TEST_F(BuilderTest, RebuildsRewriteOnlyWhatChanged) {
    Build();
    const auto first = Snapshot(out.path());

    // Nothing changed: nothing compiled, no file written, the cache included.
    auto r = Build();
    EXPECT_EQ(r.filesRewritten, 0u);
    EXPECT_EQ(r.assetsCompiled, 0u);
    EXPECT_EQ(r.bundles.size(), 5u);
    // Equal times as well as equal names show that no file was written again, even with the same
    // bytes.
    EXPECT_EQ(Snapshot(out.path()), first);

    // A touched file is compiled again, but its bundle's bytes are the same.
    Touch(src.root() / AssetCompiler::kResourceRoot / "B/look.mat");
    r = Build();
    EXPECT_EQ(r.assetsCompiled, 1u);
    EXPECT_EQ(r.filesRewritten, 0u);
    auto afterTouch = Snapshot(out.path());
    // The cache is left out of this comparison because the new stamp may cause it to be written;
    // the bundles must keep their old times.
    afterTouch.erase(BundleBuilder::kCacheFileName);
    auto firstNoCache = first;
    firstNoCache.erase(BundleBuilder::kCacheFileName);
    EXPECT_EQ(afterTouch, firstNoCache);

    // A changed asset rewrites its own bundle only; the manifest is unchanged.
    src.Write("B/look.mat", R"({"shader": "Other", "textures": {"_MainTex": "C/tex.png"}})");
    r = Build();
    EXPECT_EQ(r.filesRewritten, 1u);
    for (auto& b : r.bundles) EXPECT_EQ(b.rewritten, b.name == "b") << b.name;

    // A new dependency changes the manifest too.
    src.Write("D/readme.txt", "changed");
    // The new reference makes b depend on the text bundle, and that dependency has to be entered
    // in the manifest.
    src.Write("B/extra.obj", R"({"components": [{"kind": "K", "fields": {"t": {"$ref": "D/readme.txt"}}}]})");
    r = Build();
    EXPECT_EQ(r.filesRewritten, 3u);  // b, the text bundle, the platform bundle

    // A removed bundle's file goes, with the folder it leaves empty.
    src.Remove("D/readme.txt");
    // extra.obj must go together with the text it refers to, or the build would fail on a dangling
    // reference.
    src.Remove("B/extra.obj");
    r = Build();
    // Only the bundle's file is counted; the emptied dynamicres folder, checked next, isn't.
    EXPECT_EQ(r.filesDeleted, 1u);
    EXPECT_FALSE(fs::exists(out.path() / "dynamicres"));
    EXPECT_EQ(r.bundles.size(), 4u);

    // A changed offset rewrites the bundle; so does a file changed or removed behind the builder's back.
    naming.offsets["a"] = 11;
    fs::remove(out.path() / "ui/bag_res");
    {
        // The block closes the stream, so the extra byte is in the file before the next build
        // looks at it.
        std::ofstream(out.path() / "b", std::ios::binary | std::ios::app) << "x";
    }
    r = Build();
    // These are a, ui/bag_res and b. The platform bundle isn't among them, so a new offset alone
    // doesn't change the manifest.
    EXPECT_EQ(r.filesRewritten, 3u);
    EXPECT_TRUE(Bundle::LoadFromFile((out.path() / "a").string(), 0, 11));
    EXPECT_TRUE(Bundle::LoadFromFile((out.path() / "b").string(), 0, static_cast<std::uint64_t>(naming.OffsetOf("b"))));
    EXPECT_EQ(Build().filesRewritten, 0u);
}

// A cache that does not read back whole (cut, changed, written by another version) is no cache:
// everything is compiled again and the same files come out.
TEST_F(BuilderTest, ADamagedCacheMeansAFullBuild) {
    auto first = Build();
    ASSERT_TRUE(first.ok);
    // The bundle files with their times, without the cache, which is written again in each round
    // below.
    auto bundles = [&] {
        auto files = Snapshot(out.path());
        files.erase(BundleBuilder::kCacheFileName);
        return files;
    };
    const auto files = bundles();
    const fs::path cache = out.path() / BundleBuilder::kCacheFileName;
    const std::string whole = test::ReadFile(cache.string());
    std::string flipped = whole;
    flipped[flipped.size() / 2] ^= 0x10;
    // Four kinds of damage: cut in half, one bit flipped, readable text that isn't a whole cache,
    // and an empty file.
    for (const std::string& damaged : {whole.substr(0, whole.size() / 2), flipped, std::string("{\"version\": 1}"),
                                       std::string()}) {
        // The temporary stream is closed at the end of this statement, so the build below reads
        // the damaged bytes in full.
        std::ofstream(cache, std::ios::binary | std::ios::trunc) << damaged;
        auto r = Build();
        ASSERT_TRUE(r.ok);
        // Everything is compiled as in the first build, yet nothing is rewritten: the result is
        // compared with the files already there, and equal ones are left alone.
        EXPECT_EQ(r.assetsCompiled, first.assetsCompiled);
        EXPECT_EQ(r.filesRewritten, 0u) << "the bundles' bytes did not change";
        EXPECT_EQ(bundles(), files);
        EXPECT_EQ(Build().assetsCompiled, 0u) << "the cache written again is good";
    }
    // Nor is what is not a file: a named pipe in its place is not waited on, and is replaced.
    fs::remove(cache);
    // mkfifo fails if the path exists, hence the removal above. Opening a pipe for plain reading
    // blocks until a writer comes, and there is none here, so a builder that simply opened it
    // would hang.
    ASSERT_EQ(::mkfifo(cache.c_str(), 0600), 0);
    auto r = Build();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.assetsCompiled, first.assetsCompiled);
    EXPECT_TRUE(fs::is_regular_file(cache));
    EXPECT_EQ(Build().assetsCompiled, 0u);
}

TEST_F(BuilderTest, AtlasesFollowTheirImages) {
    src.Write("Art/Icons/a.png", test::Png(4, 4, 1));
    src.Write("Art/Icons/b.png", test::Png(4, 4, 2));
    // The atlas lists a folder, not single images, so its content depends on which files the
    // folder holds as well as on their bytes.
    src.Write("Art/icons.spriteatlas", R"({"sprites": ["Art/Icons/"], "maxPageSize": 16, "padding": 1})");
    Build();

    // An image of the atlas changes: the atlas bundle is written again.
    src.Write("Art/Icons/a.png", test::Png(4, 4, 9));
    auto r = Build();
    EXPECT_EQ(r.filesRewritten, 1u);
    // A new image in the listed folder: the atlas grows onto a second page.
    for (const char* n : {"c.png", "d.png", "e.png", "f.png", "g.png"})
        src.Write(std::string("Art/Icons/") + n, test::Png(6, 6, 3));
    r = Build();
    EXPECT_GE(r.filesRewritten, 1u);
    auto b = Bundle::LoadFromFile((out.path() / "art").string(), 0, static_cast<std::uint64_t>(naming.OffsetOf("art")));
    auto atlas = b->LoadAsset<SpriteAtlas>("icons");
    ASSERT_TRUE(atlas);
    EXPECT_EQ(atlas->spriteCount(), 7);
    EXPECT_GT(atlas->pages().size(), 1u);
    for (auto& p : atlas->pages()) EXPECT_LE(p->width(), 16);
    auto a = atlas->GetSprite("a");
    // The first pixel of a pattern image is (0, 0, seed, 255), so reading 9 at the sprite's corner
    // shows both that the rect points at a.png and that the new version was packed.
    EXPECT_EQ(a->texture()->GetPixel(static_cast<int>(a->rect().x), static_cast<int>(a->rect().y)), (Rgba32{0, 0, 9, 255}));
    // Sprites never overlap on a page.
    auto sprites = atlas->GetSprites();
    // Takes each pair of sprites once. Sprites on different pages may have the same coordinates,
    // so only pairs on one texture are compared.
    for (std::size_t i = 0; i < sprites.size(); ++i)
        for (std::size_t j = i + 1; j < sprites.size(); ++j) {
            if (sprites[i]->texture() != sprites[j]->texture()) continue;
            const Rect p = sprites[i]->rect();
            const Rect q = sprites[j]->rect();
            // Two rects are apart if one ends before the other begins along x or y. Touching edges
            // pass: x 0 with width 6 ends at 6, where the next may start.
            EXPECT_TRUE(p.x + p.width <= q.x || q.x + q.width <= p.x || p.y + p.height <= q.y || q.y + q.height <= p.y)
                << sprites[i]->name() << " " << sprites[j]->name();
        }
    b->Unload(true);
    EXPECT_EQ(Build().filesRewritten, 0u);
}

}  // namespace
}  // namespace keel
