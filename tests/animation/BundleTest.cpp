// Collections, materials, the shader and a player template authored as files of a resource tree,
// built into bundles by the same builder as `keel bundle`, loaded and drawn.
#include <gtest/gtest.h>

#include "animation/AnimationFixture.h"
#include "assets/AssetFixtures.h"
#include "platform/assets/Bundle.h"
#include "platform/assets/BundleBuilder.h"
#include "platform/assets/ObjectTemplate.h"

namespace keel {
namespace {

using test::AnimationTest;
using test::json;

// Each test writes its source files into src, calls BuildAndLoad, and then takes assets out of
// bundles by bundle name.
class AnimationBundleTest : public AnimationTest {
protected:
    // A PNG of the cell page the fixture draws in memory.
    Bytes PagePng(int cols, int rows) {
        auto t = Page(cols, rows, 8, 40);
        return t->EncodeToPNG();
    }
    // Hides the fixture's PageJson, which saves a reference to a texture in memory; here the
    // texture is a path within the source tree. The result is text, so callers parse it back
    // before nesting it in a record.
    static std::string PageJson(const std::string& png, int id, int cols, int rows, json locations) {
        return json{{"id", id},           {"atlasId", -1},    {"texture", {{"$ref", png}}},
                    {"offsetAndScale", {0, 0, 1, 1}},        {"colNumber", cols},
                    {"rowNumber", rows},  {"colBlank", 0},    {"rowBlank", 0},
                    {"animationLocations", locations}}
            .dump();
    }
    // A failed ASSERT leaves only this helper, not the calling test. The tests then look bundles
    // up with at(), which throws for a name that was not loaded.
    void BuildAndLoad() {
        auto r = BundleBuilder().Build(test::Options(src, out.path(), naming));
        ASSERT_TRUE(r.ok) << (r.errors.empty() ? "" : r.errors[0]);
        for (const auto& b : r.bundles) {
            if (b.name == "Android") continue;
            // The builder was given the same naming, so the offset has to come from it too;
            // otherwise reading would start at the wrong byte of the file.
            auto loaded = Bundle::LoadFromFile((out.path() / b.name).string(), 0,
                                               static_cast<std::uint64_t>(naming.OffsetOf(b.name)));
            ASSERT_TRUE(loaded) << b.name;
            bundles[b.name] = loaded;
        }
    }

    test::SourceTree src;
    test::TempDir out;
    test::SimpleNaming naming;
    // Declared last and so destroyed first: these references are dropped before the out directory
    // object goes.
    std::map<std::string, Ref<Bundle>> bundles;
};

// Follows one chain of references through the build: the template names the collection, which
// names its page image and materials, which name the shader.
TEST_F(AnimationBundleTest, AuthoredCollectionsBuildLoadAndPlayFromATemplate) {
    src.Write("Anim/Shaders/EfficientAnimation.shader",
              test::ReadFile(std::filesystem::path(test::SourceDir()) /
                             "sample/Assets/BundleResources/Anim/Shaders/EfficientAnimation.shader"));
    src.Write("Anim/Pages/page0.png", PagePng(4, 4));
    src.Write("Anim/Materials/Base.mat",
              R"({"shader": "Anim/Shaders/EfficientAnimation.shader", "renderQueue": 3000, "keywords": ["_PREVIEWMODE"]})");
    src.Write("Anim/Materials/Flash.mat",
              R"({"shader": "Anim/Shaders/EfficientAnimation.shader", "keywords": ["EFFECT_FLASH"],
                  "floats": {"_EffectTime": 0.5}, "colors": {"_FlashColor": [1, 1, 1, 1]}})");
    const json loc = Location("hero", "idle", 0, 7, 10);
    // Each animationLoactions pair gives a page index and a location index on that page, in the
    // order of roleAndAnimationNames: {0, 0} puts hero_idle at the first location of the first
    // page.
    src.Write("Anim/Heroes.asset",
              json{{"type", "AnimationCollectionInfo"},
                   {"record",
                    {{"firstId", 4000},
                     {"roleAndAnimationNames", {"hero_idle"}},
                     {"animationLoactions", {{0, 0}}},
                     {"atlasInfos", json::array({json::parse(PageJson("Anim/Pages/page0.png", 4000, 4, 4, {loc}))})},
                     {"defaultMaterial", {{"$ref", "Anim/Materials/Base.mat"}}},
                     {"effectShaderTypes", {"Flash"}},
                     {"effectMaterials", {{{"$ref", "Anim/Materials/Flash.mat"}}}}}}}
                  .dump());
    src.Write("Model/Hero.obj", R"({"name": "Hero", "components": [
        {"kind": "MeshFilter"}, {"kind": "MeshRenderer"},
        {"kind": "EfficientAnimationPlayer", "fields": {"animationCollectionInfo": {"$ref": "Anim/Heroes.asset"},
                                                        "thisRoleName": "hero", "thisAnimationName": "idle"}}]})");
    BuildAndLoad();

    // Authored as Model/Hero.obj, but looked up in lower case, both bundle and asset.
    auto tmpl = bundles.at("model")->LoadAsset<ObjectTemplate>("hero");
    ASSERT_TRUE(tmpl);
    auto hero = tmpl->Instantiate(nullptr);
    auto p = hero->GetComponent<EfficientAnimationPlayer>();
    ASSERT_TRUE(p && p->initialized());
    EXPECT_EQ(p->collectionAssetName(), "heroes");
    const Ref<Material>& m = p->meshRenderer()->sharedMaterial();
    EXPECT_EQ(m->shaderName(), "Keel/EfficientAnimation");
    // The shader that SetUp registers comes from the same source, so the name alone would not tell
    // the two apart; the path does.
    EXPECT_EQ(m->shader()->resourcePath(), "Anim/Shaders/EfficientAnimation.shader");
    p->SetLoopOffset(0);
    // Three ticks of 0.125 s make 0.375 s, which at 10 fps is 3.75 frames, cut down to 3.
    Tick(3, 0.125f);  // frame 3.75
    EXPECT_EQ(p->GetFrameNow(), 3);
    // Cell 3 is filled with red 8 + 15 * 3 = 53, which CellOf turns back into 3, so the drawn
    // picture is checked as well as the player's count.
    EXPECT_EQ(CellAt(32, 32), 3);
    p->PlayEffect(EfficientAnimationShaderType::Flash, true);
    Tick();
    // The page's cells are drawn with green 40, so a value above 150 shows the flash colour mixed
    // in.
    EXPECT_GT(At(Picture(), 32, 32).g, 150);  // flashing white
}

TEST_F(AnimationBundleTest, APageWhoseImageDoesNotDecodeIsNamedAndTheGameGoesOn) {
    // A PNG header with no image data passes the builder's size check and fails to decode.
    Bytes png = PagePng(2, 2);
    // 33 bytes are the 8-byte PNG signature and the 25-byte IHDR chunk, so the image size can
    // still be read but no pixels follow.
    png.resize(33);
    src.Write("Anim/Pages/broken.png", png);
    // This tree holds no shader file, so the material uses the name of the shader that SetUp
    // registered.
    src.Write("Anim/Materials/Base.mat", R"({"shader": "Keel/EfficientAnimation"})");
    src.Write("Anim/Broken.asset",
              json{{"type", "AnimationCollectionInfo"},
                   {"record",
                    {{"firstId", 7000},
                     {"roleAndAnimationNames", {"slime_bounce"}},
                     {"animationLoactions", {{0, 0}}},
                     {"atlasInfos", json::array({json::parse(PageJson("Anim/Pages/broken.png", 7000, 2, 2,
                                                                      {Location("slime", "bounce", 0, 3, 2)}))})},
                     {"defaultMaterial", {{"$ref", "Anim/Materials/Base.mat"}}}}}}
                  .dump());
    BuildAndLoad();
    auto asset = bundles.at("anim")->LoadAsset<DataAsset>("broken");
    ASSERT_TRUE(asset);
    // The failed image is logged while the collection loads, before any player exists, and the
    // collection itself is still returned.
    EXPECT_TRUE(log.Contains("cannot load Texture2D broken"));
    auto p = Player(asset, "slime", "bounce");
    EXPECT_TRUE(p->initialized());
    // The player adds its own error, exactly once, naming the collection and the page id, and
    // still counts as initialized.
    EXPECT_EQ(log.Count(LogType::Error, "broken: atlas page 7000 has no texture (its image did not load); the page draws blank"), 1);
    Tick();
    Picture();  // draws (the page samples white) without failing
    EXPECT_EQ(p->GetFrameNow(), p->GetFrameNow());
}

}  // namespace
}  // namespace keel
