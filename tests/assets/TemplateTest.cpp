// Object templates built by the builder and instantiated from loaded bundles: the tree, its
// components and fields, asset references across bundles, late-bound atlases, and typed data
// records.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "AssetFixtures.h"
#include "platform/assets/AssetRef.h"
#include "platform/assets/Bundle.h"
#include "platform/assets/DataAsset.h"
#include "platform/assets/ObjectTemplate.h"
#include "platform/assets/SpriteAtlasManager.h"
#include "platform/assets/SpriteRenderer.h"

namespace keel {
namespace {

namespace fs = std::filesystem;

// Records, when it wakes, what the tree around it looked like.
class Probe : public Component {
    KEEL_COMPONENT(Probe, Component)
public:
    std::string label;
    // Minus one cannot be a real child count, so a probe that never woke stays distinct from one
    // that woke on an object without children.
    int childCountAtAwake = -1;
    bool rendererReadyAtAwake = false;
    bool awoken = false;
    unsigned callbacks() const override { return 0; }
    // A missing label becomes an empty string instead of an error, so a probe without one still
    // loads. A label that is not a string makes value() throw.
    void LoadFields(const nlohmann::json& f) override { label = f.value("label", std::string()); }
    void SaveFields(nlohmann::json& f) const override { f["label"] = label; }
    // Awake takes a snapshot instead of asserting, because it runs inside Instantiate. The test
    // reads the members afterwards and so learns the state at wake time, not the final state.
    void Awake() override {
        awoken = true;
        childCountAtAwake = transform().childCount();
        auto r = sceneObject().GetComponent<SpriteRenderer>();
        rendererReadyAtAwake = r && r->sprite();
    }
};
// Registration ties the "kind" string in the template JSON to this class. A kind without it is
// logged and skipped, as NoSuchKind is below.
KEEL_REGISTER_COMPONENT(Probe)

// A typed record with an asset reference.
struct CurveSet {
    std::vector<float> keys;
    Ref<Texture2D> preview;
    // Throws on malformed input instead of returning a partial record. For Data/bad.asset, "keys"
    // is a string; iterating a JSON scalar visits the value itself once, so get<float>() meets
    // "not a list" and throws a type error. LoadAsset turns that into a null asset and a log line.
    static CurveSet FromJson(const nlohmann::json& j) {
        CurveSet c;
        for (auto& k : j.at("keys")) c.keys.push_back(k.get<float>());
        // The reference is looked up while the record is being parsed, so the bundle holding the
        // texture has to be loaded before the data asset is.
        c.preview = ResolveAssetRef<Texture2D>(j.at("preview"));
        return c;
    }
};
// The string must equal the "type" value in the .asset files; it selects FromJson for the record.
KEEL_REGISTER_DATA_RECORD(CurveSet, "CurveSet")

class TemplateTest : public test::EngineTest {
protected:
    // Runs before each test, so each one gets freshly built bundles in its own directory. The
    // tests open them by the lower-cased top folder: UI/bg.png is in "ui", Model/Hero.obj in
    // "model".
    void SetUp() override {
        EngineTest::SetUp();
        src.Write("UI/bg.png", test::Png(8, 4));
        src.Write("UI/ui.mat", R"({"shader": "UI/Default", "textures": {"_MainTex": "UI/bg.png"}})");
        src.Write("Atlas/Common/icon.png", test::Png(3, 3, 1));
        src.Write("Atlas/Common/star.png", test::Png(2, 5, 2));
        src.Write("Atlas/Common.spriteatlas", R"({"sprites": ["Atlas/Common/"]})");
        // The root mixes two known component kinds with an unknown one. Icon refers to a sprite
        // inside an atlas by "path:sprite", Hidden is an inactive object with a child below it,
        // and Off is an active object whose component is disabled and has no "fields" at all.
        src.Write("Model/Hero.obj", R"({
          "name": "Hero", "layer": 5, "tag": "Player",
          "transform": {"position": [1, 2, 3], "scale": [2, 2, 2]},
          "components": [
            {"kind": "SpriteRenderer", "fields": {"sprite": {"$ref": "UI/bg.png"}, "material": {"$ref": "UI/ui.mat"},
                                                   "color": [1, 0, 0, 1], "sortingOrder": 7, "flipX": true}},
            {"kind": "Probe", "fields": {"label": "root"}},
            {"kind": "NoSuchKind", "fields": {}}
          ],
          "children": [
            {"name": "Icon", "components": [
              {"kind": "SpriteRenderer", "fields": {"sprite": {"$ref": "Atlas/Common.spriteatlas:icon"}}}]},
            {"name": "Hidden", "active": false, "components": [{"kind": "Probe", "fields": {"label": "hidden"}}],
             "children": [{"name": "Deep"}]},
            {"name": "Off", "components": [{"kind": "Probe", "enabled": false}]}
          ]})");
        src.Write("Data/curves.asset", R"({"type": "CurveSet", "record": {"keys": [0, 0.5, 1], "preview": {"$ref": "UI/bg.png"}}})");
        src.Write("Data/bad.asset", R"({"type": "CurveSet", "record": {"keys": "not a list"}})");
        src.Write("Data/free.asset", R"({"type": "NobodyKnows", "record": {"x": 1}})");
        // The atlas's source images go to a bundle of their own, which no test here opens by name.
        // The tests reach the icon through the atlas in "atlas".
        naming.explicitNames = {{"Atlas/Common/icon.png", "atlasart"}, {"Atlas/Common/star.png", "atlasart"}};
        auto r = BundleBuilder().Build(test::Options(src, out.path(), naming));
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against bundles
        // that failed to build.
        ASSERT_TRUE(r.ok) << ::testing::PrintToString(r.errors);
    }

    // Opens a built bundle at the offset the naming gives for it. ASSERT macros need a function
    // returning void, so a failed load is recorded with EXPECT and the empty reference is still
    // returned.
    Ref<Bundle> Load(const std::string& name) {
        auto b = Bundle::LoadFromFile((out.path() / name).string(), 0, static_cast<std::uint64_t>(naming.OffsetOf(name)));
        EXPECT_TRUE(b) << name;
        return b;
    }

    test::SourceTree src;
    test::TempDir out;
    // Shared by the build in SetUp and by Load: both have to use the same naming, or the offset
    // passed when opening would not match the one built with.
    test::SimpleNaming naming;
};

TEST_F(TemplateTest, InstantiateBuildsTheTreeWithComponentsAndResolvedReferences) {
    auto ui = Load("ui");
    auto atlas = Load("atlas");
    auto tpl = Load("model")->LoadAsset<ObjectTemplate>("hero");
    ASSERT_TRUE(tpl);
    auto parent = engine->CreateObject("Parent");
    // Moving the parent separates local from world position: the hero's local x of 1 must come out
    // as 10 + 1 = 11 in world space, while y and z stay 2 and 3.
    parent->transform().SetLocalPosition({10, 0, 0});

    log.Clear();
    auto hero = tpl->Instantiate(&parent->transform());
    ASSERT_TRUE(hero);
    EXPECT_EQ(hero->name(), "Hero(Clone)");
    EXPECT_EQ(hero->transform().parent(), &parent->transform());
    EXPECT_EQ(hero->transform().localPosition(), (Vector3{1, 2, 3}));
    EXPECT_EQ(hero->transform().position(), (Vector3{11, 2, 3}));
    EXPECT_EQ(hero->transform().localScale(), (Vector3{2, 2, 2}));
    EXPECT_EQ(hero->layer(), 5);
    EXPECT_EQ(hero->tag(), "Player");
    ASSERT_EQ(hero->transform().childCount(), 3);
    EXPECT_EQ(hero->transform().GetChild(0)->sceneObject().name(), "Icon");
    // Find takes a slash-separated path and also reaches objects below an inactive one, since
    // Hidden is inactive here.
    EXPECT_EQ(hero->transform().Find("Hidden/Deep")->sceneObject().name(), "Deep");

    // Components wake once the whole tree exists and their fields are set.
    auto probe = hero->GetComponent<Probe>();
    ASSERT_TRUE(probe);
    EXPECT_TRUE(probe->awoken);
    EXPECT_EQ(probe->label, "root");
    EXPECT_EQ(probe->childCountAtAwake, 3);
    EXPECT_TRUE(probe->rendererReadyAtAwake);
    auto hidden = hero->transform().Find("Hidden")->sceneObject().GetComponent<Probe>();
    EXPECT_FALSE(hero->transform().Find("Hidden")->sceneObject().activeSelf());
    EXPECT_FALSE(hidden->awoken);  // inactive objects do not wake
    // Fields are loaded whether or not the object wakes, so the label is set although Awake has
    // not run.
    EXPECT_EQ(hidden->label, "hidden");
    EXPECT_FALSE(hero->transform().Find("Off")->sceneObject().GetComponent<Probe>()->enabled());

    // Unknown kinds are logged and skipped.
    EXPECT_TRUE(log.Contains("Object template hero: unknown component kind NoSuchKind on Hero(Clone) skipped"));
    EXPECT_EQ(hero->components().size(), 3u);  // transform, renderer, probe

    auto r = hero->GetComponent<SpriteRenderer>();
    ASSERT_TRUE(r);
    // The one image UI/bg.png is available as a Sprite and as a Texture2D; the requested type
    // decides which. Comparing with what the bundle returns shows that the renderer holds that
    // asset and not a second copy.
    EXPECT_EQ(r->sprite(), ui->LoadAsset<Sprite>("bg"));
    EXPECT_EQ(r->sprite()->texture(), ui->LoadAsset<Texture2D>("bg"));
    EXPECT_EQ(r->sharedMaterial(), ui->LoadAsset<Material>("ui"));
    EXPECT_EQ(r->color(), (Color{1, 0, 0, 1}));
    EXPECT_EQ(r->sortingOrder(), 7);
    EXPECT_TRUE(r->flipX());
    // The template sets only flipX, so this checks that an absent field keeps its default.
    EXPECT_FALSE(r->flipY());

    auto icon = hero->transform().Find("Icon")->sceneObject().GetComponent<SpriteRenderer>();
    ASSERT_TRUE(icon->sprite());
    EXPECT_EQ(icon->sprite(), atlas->LoadAsset<SpriteAtlas>("common")->GetSprite("icon"));
    EXPECT_EQ(icon->sprite()->atlasName(), "common");

    // A clone of the instance shares the same sprite and material objects.
    auto copy = engine->Instantiate(*hero);
    EXPECT_EQ(copy->GetComponent<SpriteRenderer>()->sprite(), r->sprite());
    EXPECT_EQ(copy->GetComponent<SpriteRenderer>()->sharedMaterial(), r->sharedMaterial());
    EXPECT_EQ(copy->transform().Find("Icon")->sceneObject().GetComponent<SpriteRenderer>()->sprite(), icon->sprite());

    // Without the referenced bundles the references stay empty, with a warning each.
    ui->Unload(false);
    log.Clear();
    auto bare = tpl->Instantiate();
    EXPECT_EQ(bare->GetComponent<SpriteRenderer>()->sprite(), nullptr);
    EXPECT_TRUE(log.Contains("Asset reference UI/bg.png (Sprite) is not in a loaded bundle"));
    EXPECT_TRUE(log.Contains("Asset reference UI/ui.mat (Material) is not in a loaded bundle"));

    // The reference to the template is still held after Destroy, so Instantiate has to detect the
    // destroyed state itself and throw.
    tpl->Destroy();
    EXPECT_THROW(tpl->Instantiate(), InvalidOperationError);
}

// The "atlas" bundle is left unloaded at the start, so Icon's reference cannot be resolved
// directly and goes through SpriteAtlasManager. Three phases follow: no handler, an immediate
// answer, and a delayed one.
TEST_F(TemplateTest, ASpriteOfAnUnloadedAtlasIsRequestedAndBoundWhenItArrives) {
    Load("ui");
    auto tpl = Load("model")->LoadAsset<ObjectTemplate>("hero");
    const std::string atlasFile = (out.path() / "atlas").string();
    const auto atlasOffset = static_cast<std::uint64_t>(naming.OffsetOf("atlas"));
    auto iconOf = [](const Ref<SceneObject>& hero) {
        return hero->transform().Find("Icon")->sceneObject().GetComponent<SpriteRenderer>()->sprite();
    };
    auto& atlases = engine->service<SpriteAtlasManager>();

    // No handler: a warning, no sprite.
    log.Clear();
    EXPECT_EQ(iconOf(tpl->Instantiate()), nullptr);
    EXPECT_TRUE(log.Contains("Sprite atlas Common was requested but nothing handles atlas requests"));

    // A handler that answers at once binds the sprite during instantiation.
    std::vector<std::string> asked;
    Ref<SpriteAtlas> loaded;
    // The handler gets the atlas name with its original capitals, "Common", while the asset inside
    // the bundle is loaded as "common". The id is kept so that this handler can be removed before
    // the next phase.
    const auto id = atlases.AddAtlasRequestedHandler([&](std::string name, SpriteAtlasManager::Callback cb) {
        asked.push_back(name);
        auto b = Bundle::LoadFromFile(atlasFile, 0, atlasOffset);
        loaded = b->LoadAsset<SpriteAtlas>("common");
        cb(loaded);
    });
    auto hero = tpl->Instantiate();
    EXPECT_EQ(asked, std::vector<std::string>{"Common"});
    ASSERT_TRUE(iconOf(hero));
    EXPECT_EQ(iconOf(hero), loaded->GetSprite("icon"));
    atlases.RemoveAtlasRequestedHandler(id);
    // With the atlas still loaded, the next instances would find their sprite without a request.
    // The handler's own bundle reference was local to it, so the bundle is looked up by name.
    engine->service<Bundles>().Find("atlas")->Unload(false);

    // A handler that answers later binds the waiting renderer then; one that never answers
    // leaves it empty; a renderer destroyed meanwhile is left alone.
    std::vector<SpriteAtlasManager::Callback> pending;
    // Callbacks are stored in request order: 0 for later, 1 for gone, 2 for never. Requests for
    // the same atlas are not merged, hence three entries for three instances.
    atlases.AddAtlasRequestedHandler([&](std::string, SpriteAtlasManager::Callback cb) { pending.push_back(cb); });
    auto later = tpl->Instantiate();
    auto gone = tpl->Instantiate();
    auto never = tpl->Instantiate();
    ASSERT_EQ(pending.size(), 3u);
    EXPECT_EQ(iconOf(later), nullptr);
    // This reference is taken before the object is destroyed, so that the renderer's sprite can
    // still be read after its callback has run.
    auto goneRenderer = gone->transform().Find("Icon")->sceneObject().GetComponent<SpriteRenderer>();
    engine->DestroyImmediate(*gone);
    auto b = Bundle::LoadFromFile(atlasFile, 0, atlasOffset);
    auto atlas = b->LoadAsset<SpriteAtlas>("common");
    pending[0](atlas);
    pending[1](atlas);
    EXPECT_EQ(iconOf(later), atlas->GetSprite("icon"));
    EXPECT_EQ(goneRenderer->sprite(), nullptr);
    // Its callback, pending[2], is not called. Neither loading the bundle nor answering the other
    // two requests binds this renderer.
    EXPECT_EQ(iconOf(never), nullptr);
}

TEST_F(TemplateTest, DataAssetsGiveTypedRecordsWithResolvedReferences) {
    auto ui = Load("ui");
    auto data = Load("data");
    auto curves = data->LoadAsset<DataAsset>("curves");
    ASSERT_TRUE(curves);
    const CurveSet* c = curves->As<CurveSet>();
    ASSERT_NE(c, nullptr);
    // Exact comparison works because 0, 0.5 and 1 are all represented exactly as floats.
    EXPECT_EQ(c->keys, (std::vector<float>{0, 0.5f, 1}));
    EXPECT_EQ(c->preview, ui->LoadAsset<Texture2D>("bg"));
    // Asking for a type other than the record's own gives null, not a reinterpreted pointer.
    EXPECT_EQ(curves->As<int>(), nullptr);

    log.Clear();
    // An unregistered type is not a load failure: the asset exists and its raw JSON can be read
    // through record(), but there is no typed view. A registered type whose parsing throws, as
    // with "bad" below, gives no asset.
    auto free = data->LoadAsset<DataAsset>("free");
    ASSERT_TRUE(free);
    EXPECT_FALSE(free->hasTypedRecord());
    EXPECT_EQ(free->As<CurveSet>(), nullptr);
    EXPECT_EQ(free->record()["x"], 1);
    EXPECT_TRUE(log.Contains("has record type NobodyKnows that no code registered"));

    EXPECT_EQ(data->LoadAsset<DataAsset>("bad"), nullptr);
    EXPECT_TRUE(log.Contains("Bundle data: cannot load DataAsset bad: record of type CurveSet rejected"));
}

// Structural errors refuse the whole template at parse time, misspelled keys included, whereas an
// unknown component kind only costs that component at instantiation.
TEST(ObjectTemplateValidation, MalformedTreesAreRefusedWithTheirPosition) {
    nlohmann::json deep = {{"name", "leaf"}};
    // Each pass wraps the tree in one more parent. With kMaxDepth + 1 passes around the leaf, the
    // chain has kMaxDepth + 2 nodes, beyond the limit.
    for (int i = 0; i < ObjectTemplate::kMaxDepth + 1; ++i) deep = {{"name", "n"}, {"children", {deep}}};
    struct Case {
        nlohmann::json tree;
        // Expected part of the message. Most start with the path to the offending value, with
        // children and components counted from 0: /children/1/nmae is the key "nmae" in the second
        // child.
        std::string reason;
    } cases[] = {
        {nlohmann::json::array(), "/: an object node must be a JSON object"},
        {{{"name", 3}}, "/name: \"name\" must be a string"},
        {{{"layer", 32}}, "/layer: \"layer\" must be an integer from 0 to 31"},
        {{{"transform", {{"position", {1, 2}}}}}, "/transform/position: \"position\" must be an array of 3 numbers"},
        {{{"components", {{{"fields", nlohmann::json::object()}}}}}, "/components/0: a component needs a \"kind\" string"},
        {{{"components", {{{"kind", "X"}, {"enabeld", true}}}}}, "/components/0/enabeld: unknown component key \"enabeld\""},
        {{{"children", {{{"name", "a"}}, {{"nmae", "b"}}}}}, "/children/1/nmae: unknown key \"nmae\""},
        {deep, "the tree is nested too deeply"},
    };
    for (auto& c : cases) {
        std::string reason;
        EXPECT_EQ(ObjectTemplate::FromJson("t", c.tree, {}, &reason), nullptr) << c.tree.dump();
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

}  // namespace
}  // namespace keel
