// Building UI packages and curve sets with the bundle builder (what `keel bundle` runs): bad
// descriptions name the file and the field, and nothing is written.
#include <gtest/gtest.h>

#include <filesystem>

#include "UIFixture.h"
#include "platform/assets/BundleBuilder.h"
#include "resources/ResMgr.h"
#include "util/Util.h"

namespace keel {
namespace {

namespace fs = std::filesystem;

// Runs the real bundle builder on source trees written below the fixture's temporary directory.
// Every call to Build gets a numbered source and output folder of its own, so a test can build
// many variants in a loop without one seeing the files of another. The member out names the output
// folder of the latest build, and FirstError gives the text that the cases compare.
class PackageBuild : public test::EngineTest {
protected:
    // Builds a tree of the test package with one file replaced or added.
    BuildResult Build(const std::map<std::string, std::string>& changes) {
        auto files = test::PackageAssets();
        // A key already in the package's assets replaces that file; a new key adds one. Keys are
        // paths below Assets/BundleResources.
        for (const auto& [k, v] : changes) files[k] = v;
        const fs::path src = tmp.path() / ("src" + std::to_string(n_));
        // The counter moves on only here, after src has used it, so both folders share a number:
        // src0 and out0, then src1 and out1.
        out = tmp.path() / ("out" + std::to_string(n_++));
        // Write wants a path relative to the temporary directory, hence only the last component of
        // src, such as "src0".
        for (const auto& [k, v] : files) tmp.Write(src.filename().string() + "/Assets/BundleResources/" + k, v);
        BuildOptions o;
        o.sourceRoot = src;
        o.outputDir = out;
        o.platformBundleName = "Linux";
        // The builder gets its bundle names and offsets through callbacks, here from ResMgr and
        // Util, so the tests build with the same rules as those classes.
        o.bundleNameOf = [](const std::string& p) { return ResMgr::GetBundleName(p); };
        o.bundleOffsetOf = [](const std::string& b) { return Util::BundleOffset(b); };
        return BundleBuilder().Build(o);
    }
    // The placeholder keeps a failure message printable when a build reports no error; front() on
    // an empty vector is undefined.
    static std::string FirstError(const BuildResult& r) { return r.errors.empty() ? "(none)" : r.errors.front(); }
    fs::path out;
    int n_ = 0;
};

// Changes the first occurrence only. A missing search text fails the test, because the description
// would otherwise stay intact and the case would no longer exercise its error.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

TEST_F(PackageBuild, ThePackageBuildsIntoItsDescriptionAndResourceBundles) {
    const BuildResult r = Build({});
    ASSERT_TRUE(r.ok) << FirstError(r);
    EXPECT_TRUE(fs::exists(out / "ui/test_uidef"));
    EXPECT_TRUE(fs::exists(out / "ui/test_res"));
}

TEST_F(PackageBuild, BadDescriptionsNameTheFileAndTheField) {
    const std::string d = test::kTestPackage;
    struct Case {
        std::string description;
        std::string error;
    };
    // Each case makes one edit to a working description. The expected text is the file, then the
    // path of the field within the JSON, then the reason; indexes count from 0, so
    // /children/3/xy/1 is the second coordinate of the fourth child. The last case breaks the JSON
    // syntax itself, so it is located by line and column instead of by field.
    const Case cases[] = {
        {Replace(d, R"("xy": [400, 200])", R"("xy": [400, "200"])"),
         "UI/Test_uidef.json: /components/Main/children/3/xy/1: must be a number"},
        {Replace(d, R"("src": "red")", R"("src": "blue")"),
         "UI/Test_uidef.json: /components/Main/children/3/src: the image blue is not a sprite of the package's atlases"},
        {Replace(d, R"("src": "Button")", R"("src": "Buton")"),
         "UI/Test_uidef.json: /components/Main/children/2/src: the package has no component Buton"},
        {Replace(d, R"("type": "graph", "size": [1334, 750])", R"("type": "grahp", "size": [1334, 750])"),
         "UI/Test_uidef.json: /components/Main/children/0/type: must be one of \"image\", \"graph\", \"text\", \"richtext\", "
         "\"input\", \"loader\", \"component\", \"list\""},
        {Replace(d, R"("color": "#203040")", R"("color": "#2030")"),
         "UI/Test_uidef.json: /components/Main/children/0/color: must be a colour \"#rrggbb\" or \"#rrggbbaa\""},
        {Replace(d, R"("fontSize": 32,)", R"("fontsize": 32,)"),
         "UI/Test_uidef.json: /components/Main/children/1/fontsize: unknown key \"fontsize\""},
        {Replace(d, R"("images": {"frame")", R"("images": {"frames")"),
         "UI/Test_uidef.json: /images/frames: no atlas of the package has the sprite frames"},
        {Replace(d, R"({"name": "dot", "type": "image", "src": "white", "size": [20, 20]})",
                 R"({"name": "me", "type": "component", "src": "Star"})"),
         "UI/Test_uidef.json: /components/Star: the component contains itself: Star -> Star"},
        {Replace(d, R"("name": "Test",)", R"("name": "Te st",)"),
         "UI/Test_uidef.json: /name: a package needs a \"name\" of letters, digits, \"_\" and \"-\""},
        {Replace(d, R"("atlases": ["UI/Test_atlas0.spriteatlas"])", R"("atlases": ["UI/Test_atlas9.spriteatlas"])"),
         "UI/Test_uidef.json: /atlases/0: cannot read the atlas UI/Test_atlas9.spriteatlas"},
        {Replace(d, "\"components\": {", "\"components\": {,"), "UI/Test_uidef.json: parse error at line 5, column 18: syntax error"},
    };
    for (const Case& c : cases) {
        const BuildResult r = Build({{"UI/Test_uidef.json", c.description}});
        EXPECT_FALSE(r.ok) << c.error;
        // Only the start is compared, so the builder may add further detail after the expected
        // text.
        EXPECT_TRUE(FirstError(r).starts_with(c.error)) << FirstError(r) << "\n  expected: " << c.error;
        // No half bundle: nothing at all is written.
        EXPECT_FALSE(fs::exists(out) && !fs::is_empty(out)) << c.error;
    }
}

TEST_F(PackageBuild, CurveSetsAreCheckedWhenBuilt) {
    struct Case {
        std::string asset;
        std::string error;
    };
    // The first case repeats time 0 in its second key, which shows that times must strictly
    // increase; /keys/1/0 points at that key's time. The others leave out the name, give a key
    // three numbers instead of four, misspell curveIndex and use an unknown wrap mode.
    const Case cases[] = {
        {R"({"type": "UIAniCurveModel", "record": {"curves": [{"curveName": "A", "curve": {"keys": [[0, 0, 0, 0], [0, 1, 0, 0]]}}]}})",
         "UIAniCurve/UIAniCurveModel.asset: /record/curves/0/curve/keys/1/0: key times must increase"},
        {R"({"type": "UIAniCurveModel", "record": {"curves": [{"curve": {"keys": []}}]}})",
         "UIAniCurve/UIAniCurveModel.asset: /record/curves/0: a curve needs a \"curveName\""},
        {R"({"type": "UIAniCurveModel", "record": {"curves": [{"curveName": "A", "curve": {"keys": [[0, 0, 0]]}}]}})",
         "UIAniCurve/UIAniCurveModel.asset: /record/curves/0/curve/keys/0: a key is [time, value, inTangent, outTangent]"},
        {R"({"type": "UIAniCurveModel", "record": {"curves": [], "curveIdx": 1}})",
         "UIAniCurve/UIAniCurveModel.asset: /record/curveIdx: unknown key \"curveIdx\""},
        {R"({"type": "UIAniCurveModel", "record": {"curves": [{"curveName": "A", "curve": {"keys": [], "postWrapMode": "bounce"}}]}})",
         "UIAniCurve/UIAniCurveModel.asset: /record/curves/0/curve/postWrapMode: must be \"clamp\", \"loop\" or \"pingPong\""},
    };
    for (const Case& c : cases) {
        const BuildResult r = Build({{"UIAniCurve/UIAniCurveModel.asset", c.asset}});
        EXPECT_FALSE(r.ok) << c.error;
        // Unlike the package descriptions, these messages are compared whole.
        EXPECT_EQ(FirstError(r), c.error);
    }
    // Keys may also be objects with named fields, and tangents may be left out: the first key has
    // neither and the second only inTangent. curveIndex and postWrapMode are optional too.
    const BuildResult good = Build({{"UIAniCurve/UIAniCurveModel.asset",
                                     R"({"type": "UIAniCurveModel", "record": {"curves": [{"curveName": "A",
                                        "curve": {"keys": [{"time": 0, "value": 0}, {"time": 1, "value": 1, "inTangent": 2}],
                                                  "preWrapMode": "loop"}}]}})"}});
    EXPECT_TRUE(good.ok) << FirstError(good);
}

}  // namespace
}  // namespace keel
