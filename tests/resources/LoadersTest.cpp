// The typed loaders, their caches, the frame-spread loads and the picture downloads.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/Error.h"
#include "platform/assets/AudioClip.h"
#include "platform/assets/Bundle.h"
#include "platform/assets/DataAsset.h"
#include "platform/assets/Material.h"
#include "platform/assets/ObjectTemplate.h"
#include "platform/assets/Sprite.h"
#include "platform/assets/SpriteAtlasManager.h"
#include "platform/assets/SpriteRenderer.h"
#include "platform/assets/TextAsset.h"
#include "resources/PictureServer.h"
#include "resources/ResFixture.h"
#include "platform/ui/UITexture.h"

namespace keel {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Adds no state of its own. The tests take the engine, the captured log and the bundle names in b
// from ResTest, along with helpers such as Referrers, Waiting and Run.
class Loaders : public test::ResTest {};

// Each counted loader: a good path; a path whose bundle does not exist (warned on every call,
// never cached); a path whose bundle exists without the asset (null, no warning, cached by the
// caching loaders so the bundle is not asked again).
TEST_F(Loaders, SuccessAndFailureOfEveryCountedLoader) {
    // One row for each loader, so a single loop can hold them all to the same contract. The
    // lambdas widen each typed result to Ref<Asset>; the kind column then checks that the right
    // type came back.
    const struct {
        const char* name;
        std::function<Ref<Asset>(std::string_view)> load;
        AssetKind kind;
        const char* good;
        const char* noBundle;
        // Must map to a bundle that exists, because the loop expects no warning for it. A path
        // that led to a missing bundle would test the noBundle case a second time.
        const char* noAsset;
        const char* warning;
        // Whether a null result is kept in the loader's cache. It is false for fonts and texts,
        // which go back to the bundle on each call.
        bool cached;
    } loaders[] = {
        {"template", [](std::string_view p) { return ResMgr::Instance().LoadTemplateSync(p); }, AssetKind::ObjectTemplate,
         "Model/UI/Item/Cell.obj", "Model/Nope/X.obj", "Model/UI/Item/Missing.obj", "load template fail: ", true},
        {"atlas", [](std::string_view p) { return ResMgr::LoadSpriteAtlasSync(p); }, AssetKind::SpriteAtlas,
         "Atlas/Common.spriteatlas", "Atlas/Nope.spriteatlas", "Atlas/Common.x/Other.spriteatlas", "load atlas fail: ", true},
        {"clip", [](std::string_view p) { return ResMgr::LoadClipSync(p); }, AssetKind::AudioClip, "Sound/Click.wav",
         "Sound/Nope/x.wav", "Sound/Other.wav", "load clip fail: ", true},
        {"data", [](std::string_view p) { return ResMgr::LoadScriptObj(p); }, AssetKind::DataAsset, "Curves/Ease.asset",
         "Curves/Nope/x.asset", "Curves/Other.asset", "load script object fail: ", true},
        {"font", [](std::string_view p) { return ResMgr::LoadFontSync(p); }, AssetKind::Font, "Fonts/Main.ttf",
         "Fonts/Nope/x.ttf", "Fonts/Other.ttf", "load font fail: ", false},
        {"text", [](std::string_view p) { return ResMgr::LoadTextAsset(p); }, AssetKind::TextAsset, "Data/items.txt",
         "Data/Nope/x.txt", "Data/other.txt", "load Text fail: ", false},
    };
    for (const auto& l : loaders) {
        SCOPED_TRACE(l.name);
        Ref<Asset> good = l.load(l.good);
        ASSERT_NE(good, nullptr);
        EXPECT_EQ(good->kind(), l.kind);
        EXPECT_EQ(good->resourcePath(), l.good);
        // The second load gives the same object, whether it comes from a cache or from the bundle
        // again. The referrer check that follows runs after both calls, so it also shows that
        // repeating a load does not add a second reference.
        EXPECT_EQ(l.load(l.good), good);
        EXPECT_EQ(Referrers(ResMgr::GetBundleName(l.good)), (Strings{"asset:" + pathToAbName(l.good)}));

        log.Clear();
        EXPECT_EQ(l.load(l.noBundle), nullptr);
        EXPECT_EQ(l.load(l.noBundle), nullptr);
        // Two calls must give two warnings. A count of 1 would mean that the null of the first
        // call had been cached and had silenced the second.
        EXPECT_EQ(log.Count(LogType::Warning, l.warning + std::string(l.noBundle)), 2);
        // Two failed calls still leave a count of 1: both register the same referrer name, and the
        // failure does not take it back.
        EXPECT_EQ(RefCount(ResMgr::GetBundleName(l.noBundle)), 1);  // the reference stays

        log.Clear();
        const std::string bundle = ResMgr::GetBundleName(l.noAsset);
        EXPECT_EQ(l.load(l.noAsset), nullptr);
        EXPECT_TRUE(log.messages(LogType::Warning).empty());
        // Unloading the bundle makes the cache visible. If the null was cached, the next load
        // returns without touching the bundle and it stays unloaded; if not, as with fonts and
        // texts, the load brings the bundle back.
        ResMgr::UnloadBundle(bundle);
        EXPECT_EQ(l.load(l.noAsset), nullptr);
        EXPECT_EQ(Loaded(bundle), !l.cached) << "asked the bundle again";
    }
    // The argument error of the naming is a load failure like any other.
    EXPECT_EQ(ResMgr::Instance().LoadTemplateSync("UI/Bag_uidef"), nullptr);
    EXPECT_EQ(log.Count(LogType::Warning, "load template fail: UI/Bag_uidef"), 1);
}

TEST_F(Loaders, CachesByPathAsPassedTexturesByLowerCasedPath) {
    auto tpl = ResMgr::Instance().LoadTemplateSync("Model/UI/Item/Cell.obj");
    auto tpl2 = ResMgr::Instance().LoadTemplateSync("model/ui/item/cell.obj");
    EXPECT_EQ(tpl, tpl2);
    // Both spellings reach the same template object, but each is a cache key of its own, hence two
    // entries. Code that removes or looks up an entry has to use the spelling it was loaded with.
    EXPECT_EQ(ResMgr::LoadedTemplates().size(), 2u);
    EXPECT_EQ(ResMgr::Instance().GetTemplate("Model/UI/Item/Cell.obj"), tpl);
    // GetTemplate reads the cache and does not load. Slot.obj lives in the same, already loaded
    // bundle as Cell.obj, yet it throws because nobody has loaded it by path.
    EXPECT_THROW(ResMgr::Instance().GetTemplate("Model/UI/Item/Slot.obj"), KeyError);

    auto tex = ResMgr::LoadTextureSync("Textures/Logo.png");
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(tex->width(), 4);
    // Textures are lower-cased before the lookup, so the upper-case spelling hits the entry made
    // by the first load and the cache keeps one entry where templates would have two.
    EXPECT_EQ(ResMgr::LoadTextureSync("TEXTURES/LOGO.PNG"), tex);
    EXPECT_EQ(ResMgr::LoadedTextures().size(), 1u);
    EXPECT_EQ(ResMgr::LoadedTextures().count("textures/logo.png"), 1u);

    // Textures are never cached as null; the missing-bundle case is the engine log's error.
    EXPECT_EQ(ResMgr::LoadTextureSync("Textures/None.png"), nullptr);
    EXPECT_EQ(ResMgr::LoadedTextures().count("textures/none.png"), 0u);
    log.Clear();
    EXPECT_EQ(ResMgr::LoadTextureSync("Nope/A/b.png"), nullptr);
    // The message carries the lower-cased path, and the bundle name is derived from that same
    // form, so a search of the log for the spelling the caller used would miss it.
    EXPECT_EQ(log.Count(LogType::Error, "GetAssetSync bundle is null. \n bundleName: " + ResMgr::GetBundleName("nope/a/b.png") +
                                            " \n name: nope/a/b.png"),
              1);
    EXPECT_EQ(ResMgr::LoadedTextures().count("nope/a/b.png"), 0u);
    // An error on the way is the loader's own failure, with the lower-cased path.
    EXPECT_EQ(ResMgr::LoadTextureSync("UI/Tex_UIDEF"), nullptr);
    EXPECT_EQ(log.Count(LogType::Warning, "load texture fail: ui/tex_uidef"), 1);
}

TEST_F(Loaders, SingleSpritesCacheNullEvenForAMissingBundle) {
    Ref<Sprite> s = ResMgr::LoadSpriteSync("Textures/Bg.png");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->rect().width, 3);
    EXPECT_EQ(ResMgr::LoadSpriteSync("Textures/Bg.png"), s);
    log.Clear();
    EXPECT_EQ(ResMgr::LoadSpriteSync("Nope/A/b.png"), nullptr);
    EXPECT_EQ(ResMgr::LoadSpriteSync("Nope/A/b.png"), nullptr);
    // Both errors belong to the first call. The second finds the cached null and logs nothing;
    // without that entry there would be four.
    EXPECT_EQ(log.messages(LogType::Error).size(), 2u);  // engine refusal and GetAssetSync, once
    ASSERT_EQ(ResMgr::LoadedSingleSprites().count("Nope/A/b.png"), 1u);
    EXPECT_EQ(ResMgr::LoadSpriteSync("UI/Spr_uidef"), nullptr);
    EXPECT_EQ(log.Count(LogType::Warning, "load Sprite fail: UI/Spr_uidef"), 1);
    // A missing bundle leaves a null entry, but a path the naming rejects leaves none, so the
    // second kind of failure is tried and warned about again on the next call.
    EXPECT_EQ(ResMgr::LoadedSingleSprites().count("UI/Spr_uidef"), 0u);
    // GLoadSprite gives null even for a path that LoadSpriteSync has just loaded and cached, so
    // the two are not interchangeable.
    EXPECT_EQ(ResMgr::GLoadSprite("Textures/Bg.png"), nullptr);
}

// Unlike the loaders that turn a failure into a warning and a null, LoadMaterialSync lets the
// exception reach its caller. Callers have to handle both a throw and a null result.
TEST_F(Loaders, MaterialsRaiseTheirErrors) {
    Ref<Material> m = ResMgr::Instance().LoadMaterialSync("Materials/Glow.mat");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->shaderName(), "Sprites/Glow");
    EXPECT_EQ(m->GetFloat("_Intensity"), 1.5f);
    ASSERT_NE(m->GetTexture("_MainTex"), nullptr);  // its dependency was loaded with it
    EXPECT_EQ(m->GetTexture("_MainTex")->width(), 4);

    EXPECT_THROW(ResMgr::Instance().LoadMaterialSync("Materials/Nope/x.mat"), Error);
    EXPECT_EQ(ResMgr::LoadedMaterials().count("Materials/Nope/x.mat"), 0u);
    // The reference is registered before the load fails and is not rolled back by the exception,
    // so the missing bundle keeps a count of 1 although nothing was cached.
    EXPECT_EQ(RefCount(ResMgr::GetBundleName("Materials/Nope/x.mat")), 1);
    EXPECT_THROW(ResMgr::Instance().LoadMaterialSync("UI/A_uidef"), ArgumentError);
    // A bundle that exists but lacks the material is no error: the result is null, and that null
    // is cached, as the next check shows.
    EXPECT_EQ(ResMgr::Instance().LoadMaterialSync("Materials/Other.mat"), nullptr);
    EXPECT_EQ(ResMgr::LoadedMaterials().count("Materials/Other.mat"), 1u);
}

TEST_F(Loaders, SpritesOfAtlasesAreCachedPerAtlasAndName) {
    Ref<Sprite> a = ResMgr::Instance().GetSprite("Atlas/Common.spriteatlas", "icon_a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->rect().width, 8);
    EXPECT_EQ(ResMgr::Instance().GetSprite("Atlas/Common.spriteatlas", "icon_a"), a);
    // The key is the atlas path, an underscore and the sprite name: "Atlas/Common.spriteatlas" and
    // "icon_a" give "Atlas/Common.spriteatlas_icon_a".
    EXPECT_EQ(ResMgr::LoadedSpriteFromAtlasCache().count("Atlas/Common.spriteatlas_icon_a"), 1u);
    EXPECT_EQ(ResMgr::Instance().GetSprite("Atlas/Common.spriteatlas", "ICON_A"), nullptr);  // names are case-sensitive
    EXPECT_EQ(ResMgr::LoadedSpriteFromAtlasCache().count("Atlas/Common.spriteatlas_ICON_A"), 1u);

    log.Clear();
    EXPECT_EQ(ResMgr::Instance().GetSprite("Atlas/Nope.spriteatlas", "icon_a"), nullptr);
    EXPECT_EQ(log.Count(LogType::Warning, "load sprite fail: icon_a"), 1);
    // A sprite missing from a loaded atlas is cached as null, but a missing atlas leaves no entry,
    // so the sprite can still be found if the atlas loads later.
    EXPECT_EQ(ResMgr::LoadedSpriteFromAtlasCache().count("Atlas/Nope.spriteatlas_icon_a"), 0u);
}

TEST_F(Loaders, AtlasRequestsLoadByName) {
    auto& atlases = engine->service<SpriteAtlasManager>();
    // A requested name becomes a path by its prefix: "dy_hero" goes under DynamicRes/Atlas/,
    // anything without the lower-case "dy_" goes under Atlas/. The name is kept as given, so
    // "common" and "Common" end up as two cache entries. A null sprite marks the case that must
    // fail.
    const struct {
        const char* name;
        const char* path;
        const char* sprite;
    } cases[] = {
        {"dy_hero", "DynamicRes/Atlas/dy_hero", "icon_b"},
        {"common", "Atlas/common", "icon_a"},
        {"Common", "Atlas/Common", "icon_a"},
        {"Dy_hero", "Atlas/Dy_hero", nullptr},  // the prefix is case-sensitive; no such bundle
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        Ref<SpriteAtlas> got;
        // The callback captures locals of this iteration by reference. That works because the
        // answer arrives inside RequestAtlas, which is also why the checks below need no Tick.
        atlases.RequestAtlas(c.name, [&](Ref<SpriteAtlas> a) {
            ++calls;
            got = a;
        });
        EXPECT_EQ(ResMgr::LoadedSpriteAtlas().count(c.path), c.sprite ? 1u : 0u);
        if (c.sprite) {
            EXPECT_EQ(calls, 1);  // one handler, however often Init ran
            ASSERT_NE(got, nullptr);
            EXPECT_NE(got->GetSprite(c.sprite), nullptr);
        } else {
            EXPECT_EQ(calls, 0);  // no atlas, no callback
            EXPECT_EQ(log.Count(LogType::Warning, "load atlas fail: " + std::string(c.path)), 1);
        }
    }
    log.Clear();
    // An exception thrown by the requester's callback stops at the atlas handler, which logs it
    // under the requested name. If it escaped, it would come out of RequestAtlas and fail this
    // test.
    atlases.RequestAtlas("common", [](Ref<SpriteAtlas>) { throw InvalidOperationError("binding failed"); });
    EXPECT_EQ(log.Count(LogType::Warning, "atlas request fail: common"), 1);
}

TEST_F(Loaders, InitTwiceKeepsOneAtlasHandler) {
    ResMgr::Instance().Init();
    int calls = 0;
    // A second subscription made by the repeated Init would answer the same request twice, and
    // calls would be 2.
    engine->service<SpriteAtlasManager>().RequestAtlas("common", [&](Ref<SpriteAtlas>) { ++calls; });
    EXPECT_EQ(calls, 1);
}

// A template whose atlas bundle is no longer loaded gets its sprite through the atlas request.
TEST_F(Loaders, InstantiatedSpritesBindThroughTheAtlasRequest) {
    Ref<ObjectTemplate> cell = ResMgr::Instance().LoadTemplateSync("Model/UI/Item/Cell.obj");
    ASSERT_NE(cell, nullptr);
    // The atlas bundle came in as a dependency of the cell's bundle. Removing it here, before
    // Instantiate, leaves the sprite nothing to bind to except what the atlas request loads.
    ResMgr::UnloadBundle(b.atlas);
    ASSERT_FALSE(EngineHas(b.atlas));
    Ref<SceneObject> o = cell->Instantiate();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->transform().childCount(), 1);
    auto r = o->GetComponent<SpriteRenderer>();
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->sprite(), nullptr);
    EXPECT_EQ(r->sprite()->rect().width, 8);
    // The key has no extension, which is the form the request handler builds from the atlas name.
    // This entry therefore shows that the sprite came by way of the request and not from a direct
    // load of "Atlas/Common.spriteatlas".
    EXPECT_EQ(ResMgr::LoadedSpriteAtlas().count("Atlas/Common"), 1u);
    EXPECT_TRUE(EngineHas(b.atlas));
}

TEST_F(Loaders, FrameSpreadTemplateLoads) {
    auto& rm = ResMgr::Instance();
    TaskHandle first = engine->StartTask(rm.LoadTemplate("Model/UI/Item/Cell.obj"));
    EXPECT_TRUE(first.IsRunning());
    Await(first);
    ASSERT_FALSE(first.Failed()) << first.ErrorMessage();
    Ref<ObjectTemplate> tpl = rm.GetTemplate("Model/UI/Item/Cell.obj");
    ASSERT_NE(tpl, nullptr);
    // The task hands its caller the same object that it put in the cache, so waiting for the
    // result and asking GetTemplate afterwards are equivalent.
    EXPECT_EQ(*first.Result<Ref<ObjectTemplate>>(), tpl);
    EXPECT_EQ(Referrers(b.item), (Strings{"asset:cell"}));
    EXPECT_TRUE(Loaded(b.atlas));

    // Cached: yields the template and finishes on the next resume.
    TaskHandle cached = engine->StartTask(rm.LoadTemplate("Model/UI/Item/Cell.obj"));
    EXPECT_TRUE(cached.IsRunning());
    Tick(1, 0.0f);
    ASSERT_TRUE(cached.IsDone());
    EXPECT_EQ(*cached.Result<Ref<ObjectTemplate>>(), tpl);

    // The bundle is loaded: no reference for this request, read at once, done a frame later.
    TaskHandle slot = engine->StartTask(rm.LoadTemplate("Model/UI/Item/Slot.obj"));
    // Checked before any Tick: the entry exists as soon as StartTask returns, even though the task
    // itself finishes a frame later.
    EXPECT_EQ(rm.LoadedTemplates().count("Model/UI/Item/Slot.obj"), 1u);
    Tick(1, 0.0f);
    EXPECT_TRUE(slot.IsDone());
    // No "asset:slot" appears. A frame-spread template load from a loaded bundle is not counted,
    // so Slot.obj does not keep the bundle in use; that still depends on the cell's reference.
    EXPECT_EQ(Referrers(b.item), (Strings{"asset:cell"}));

    // An absent asset is cached as null; a missing bundle ends the task with an error.
    TaskHandle none = Run(rm.LoadTemplate("Model/UI/Item/Missing.obj"));
    EXPECT_FALSE(none.Failed());
    EXPECT_EQ(rm.LoadedTemplates().at("Model/UI/Item/Missing.obj"), nullptr);
    // The frame-spread form reports a missing bundle as a failed task, where LoadTemplateSync
    // warns and returns null. Whoever waits on it has to check Failed before reading the result.
    TaskHandle missing = Run(rm.LoadTemplate("Model/Nope/X.obj"));
    EXPECT_TRUE(missing.Failed());
    EXPECT_EQ(rm.LoadedTemplates().count("Model/Nope/X.obj"), 0u);
}

TEST_F(Loaders, OverlappingFrameSpreadLoadsKeepTheFirstResult) {
    auto& rm = ResMgr::Instance();
    TaskHandle a = engine->StartTask(rm.LoadTemplate("Model/Hero/Hero.obj"));
    // Started before the first load has finished, so it finds no cache entry and has to join the
    // reading already under way.
    TaskHandle b2 = engine->StartTask(rm.LoadTemplate("Model/Hero/Hero.obj"));
    // An entry that arrives while they wait stays; the loads only yield what they read.
    Ref<ObjectTemplate> sentinel = ObjectTemplate::Parse("sentinel", AsSpan(std::string_view(R"({"name": "S"})")));
    // Has to be placed after both tasks have started and before either is awaited. Any earlier and
    // the loads would find it as a cached template and read nothing; any later and there would be
    // no conflict to test.
    rm.LoadedTemplates()["Model/Hero/Hero.obj"] = sentinel;
    Await(a);
    Await(b2);
    ASSERT_FALSE(a.Failed()) << a.ErrorMessage();
    ASSERT_FALSE(b2.Failed()) << b2.ErrorMessage();
    EXPECT_EQ(rm.LoadedTemplates().at("Model/Hero/Hero.obj"), sentinel);
    const Ref<ObjectTemplate> got = *a.Result<Ref<ObjectTemplate>>();
    ASSERT_NE(got, nullptr);
    // Each caller gets the template read from the bundle, not the entry that won the cache. For
    // these two loads the result and the cache differ.
    EXPECT_NE(got, sentinel);
    EXPECT_EQ(*b2.Result<Ref<ObjectTemplate>>(), got);
    // Both loads share one read of each file: the engine refused nothing, every bundle is live.
    EXPECT_FALSE(log.Contains("Failed to load bundle"));
    for (auto& n : {b.hero, b.materials, b.textures}) {
        ASSERT_TRUE(Loaded(n)) << n;
        EXPECT_TRUE(Alive(ResMgr::LoadedBundles().at(n))) << n;
    }
    // Two loads, one count: both register under the same name, derived from the path, and equal
    // referrers are held once.
    EXPECT_EQ(RefCount(b.hero), 1);
    // The textures bundle is held by the two bundles that depend on it, once each, although two
    // loads walked the same dependencies at the same time.
    EXPECT_EQ(Referrers(b.textures), (Strings{"bundle:" + b.hero, "bundle:" + b.materials}));
}

TEST_F(Loaders, FrameSpreadMaterialAndAtlasLoads) {
    auto& rm = ResMgr::Instance();
    // Loads the bundle beforehand under another referrer, so that LoadMaterial meets a bundle that
    // is already there. The template loader adds no reference in that situation, while this one
    // does.
    ResMgr::LoadBundleSync(b.materials, "someone", false);
    TaskHandle m = Run(rm.LoadMaterial("Materials/Glow.mat"));
    ASSERT_FALSE(m.Failed()) << m.ErrorMessage();
    EXPECT_EQ(*m.Result<Ref<Material>>(), rm.LoadMaterialSync("Materials/Glow.mat"));
    // The reference is registered even though the bundle was loaded.
    EXPECT_EQ(Referrers(b.materials), (Strings{"asset:glow", "asset:someone"}));

    TaskHandle a = Run(rm.LoadSpriteAtlas("Atlas/Common.spriteatlas"));
    ASSERT_FALSE(a.Failed()) << a.ErrorMessage();
    ASSERT_EQ(rm.LoadedSpriteAtlas().count("Atlas/Common.spriteatlas"), 1u);
    EXPECT_NE(rm.LoadedSpriteAtlas().at("Atlas/Common.spriteatlas"), nullptr);
    // Cached: finishes at once.
    TaskHandle again = engine->StartTask(rm.LoadSpriteAtlas("Atlas/Common.spriteatlas"));
    // A cached atlas ends the task inside StartTask, whereas a cached template keeps its task
    // running until the next resume. Code that waits on either should not count on a particular
    // number of frames.
    EXPECT_TRUE(again.IsDone());
    TaskHandle missing = Run(rm.LoadSpriteAtlas("Atlas/Nope.spriteatlas"));
    EXPECT_TRUE(missing.Failed());
}

// The expiry check unloads a bundle with its assets: a cache entry of one of them is a miss, the
// asset is loaded again with its reference, the destroyed one is never handed out.
TEST_F(Loaders, AnAssetDestroyedWithItsBundleIsLoadedAgain) {
    auto& rm = ResMgr::Instance();
    Tick(1, 1.0f);
    const Ref<ObjectTemplate> cell = rm.LoadTemplateSync("Model/UI/Item/Cell.obj");
    const Ref<Texture2D> logo = ResMgr::LoadTextureSync("Textures/Logo.png");
    const Ref<SpriteAtlas> atlas = ResMgr::LoadSpriteAtlasSync("Atlas/Common.spriteatlas");
    const Ref<Sprite> icon = rm.GetSprite("Atlas/Common.spriteatlas", "icon_b");
    ASSERT_TRUE(cell && logo && atlas && icon);
    ResMgr::UnloadAsset("Model/UI/Item/Cell.obj");
    ResMgr::UnloadAsset("textures/logo.png");
    ResMgr::UnloadAsset("Atlas/Common.spriteatlas");
    // The atlas bundle waits once the cell's bundle, which depends on it, has gone.
    for (int i = 0; i < 2; ++i) {
        Tick(1, 1.0f);
        ResMgr::CheckExpiredBundle(true);
    }
    // The local handles keep the objects reachable, so they are still non-null after their bundles
    // have gone. IsAlive is what tells a destroyed asset from a usable one, and the caches need
    // the same test.
    ASSERT_FALSE(cell->IsAlive());
    ASSERT_FALSE(logo->IsAlive());
    ASSERT_FALSE(atlas->IsAlive());
    ASSERT_FALSE(Loaded(b.item));

    // A destroyed template counts as absent: GetTemplate throws just as it does for a path that
    // was not loaded, and does not return the dead object.
    EXPECT_THROW(rm.GetTemplate("Model/UI/Item/Cell.obj"), KeyError);
    const Ref<ObjectTemplate> cell2 = rm.LoadTemplateSync("Model/UI/Item/Cell.obj");
    ASSERT_TRUE(Alive(cell2));
    EXPECT_NE(cell2, cell);
    EXPECT_EQ(rm.GetTemplate("Model/UI/Item/Cell.obj"), cell2);
    // Loading again registers the reference anew. Without it the reloaded bundle would have no
    // referrer although its template is in the cache.
    EXPECT_EQ(Referrers(b.item), (Strings{"asset:cell"}));
    EXPECT_TRUE(Alive(cell2->Instantiate()));

    const Ref<Texture2D> logo2 = ResMgr::LoadTextureSync("Textures/Logo.png");
    ASSERT_TRUE(Alive(logo2));
    EXPECT_EQ(Referrers(b.textures), (Strings{"asset:logo"}));
    // Asked before LoadSpriteAtlasSync, so GetSprite cannot lean on that call to replace the
    // destroyed atlas; it has to arrive at a live one by itself.
    const Ref<Sprite> icon2 = rm.GetSprite("Atlas/Common.spriteatlas", "icon_b");
    EXPECT_TRUE(Alive(icon2));
    EXPECT_TRUE(Alive(ResMgr::LoadSpriteAtlasSync("Atlas/Common.spriteatlas")));

    // The frame-spread load finds the same: a destroyed entry is loaded again.
    ResMgr::UnloadAsset("Model/UI/Item/Cell.obj");
    Tick(1, 1.0f);
    ResMgr::CheckExpiredBundle(true);
    ASSERT_FALSE(cell2->IsAlive());
    TaskHandle h = Run(rm.LoadTemplate("Model/UI/Item/Cell.obj"));
    ASSERT_FALSE(h.Failed()) << h.ErrorMessage();
    EXPECT_TRUE(Alive(*h.Result<Ref<ObjectTemplate>>()));
    EXPECT_EQ(rm.GetTemplate("Model/UI/Item/Cell.obj"), *h.Result<Ref<ObjectTemplate>>());
}

// A frame-spread load still reading when the restart drops everything: what it loads is unloaded
// as it arrives, it records and references nothing, and its caller gets nothing.
TEST_F(Loaders, AFrameSpreadLoadInFlightAcrossDisposeAllRecordsNothing) {
    auto& rm = ResMgr::Instance();
    TaskHandle tpl = engine->StartTask(rm.LoadTemplate("Model/Hero/Hero.obj"));
    TaskHandle raw = engine->StartTask(ResMgr::LoadBundleAsync(b.data, "items", false));
    // A raw bundle load runs next to the template load, since both entry points can be caught
    // halfway by the teardown. The two IsRunning checks make sure that DisposeAll really falls in
    // the middle of them.
    ASSERT_TRUE(tpl.IsRunning());
    ASSERT_TRUE(raw.IsRunning());
    ResMgr::DisposeAll();
    Await(tpl);
    Await(raw);
    ASSERT_FALSE(tpl.Failed()) << tpl.ErrorMessage();
    EXPECT_FALSE(raw.Failed()) << raw.ErrorMessage();
    // Being overtaken by the teardown is not a failure: the task ends normally with a null result.
    // Callers have to test the result as well as Failed.
    EXPECT_EQ(*tpl.Result<Ref<ObjectTemplate>>(), nullptr);
    EXPECT_TRUE(rm.LoadedTemplates().empty());
    // The list includes the materials and textures that the hero template pulls in. Each name is
    // checked in three places, the manager's table, the engine and the reference records, since a
    // bundle left in any one of them would be a leak or a stale count.
    for (const std::string& n : {b.hero, b.materials, b.textures, b.data}) {
        EXPECT_FALSE(Loaded(n)) << n;
        EXPECT_FALSE(EngineHas(n)) << n;
        EXPECT_FALSE(Counted(n)) << n;
    }
    // Loads after the teardown work as before.
    TaskHandle again = Run(rm.LoadTemplate("Model/Hero/Hero.obj"));
    ASSERT_FALSE(again.Failed()) << again.ErrorMessage();
    EXPECT_TRUE(Alive(*again.Result<Ref<ObjectTemplate>>()));
    EXPECT_TRUE(Alive(ResMgr::LoadedBundles().at(b.hero)));
    EXPECT_EQ(RefCount(b.hero), 1);
    EXPECT_FALSE(log.Contains("Failed to load bundle"));
}

TEST_F(Loaders, TexturesFromBytes) {
    Ref<Texture2D> t = ResMgr::GetTextureFromBytes(test::TestPng(7, 5));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width(), 7);
    EXPECT_EQ(t->height(), 5);
    // Undecodable and empty input are treated alike, with a null and a warning but no exception,
    // which gives the count of 2 below.
    EXPECT_EQ(ResMgr::GetTextureFromBytes(ToBytes("not an image")), nullptr);
    EXPECT_EQ(ResMgr::GetTextureFromBytes({}), nullptr);
    EXPECT_EQ(log.Count(LogType::Warning, "GetTextureFromBytes failed!!"), 2);
}

TEST_F(Loaders, PicturesAreDownloadedOncePerUser) {
    test::PictureServer server(test::TestPng(5, 3));
    auto& rm = ResMgr::Instance();
    // With nothing downloaded yet the lookup throws instead of returning null. The same holds
    // further down for "u3", a user without a picture while others have one.
    EXPECT_THROW(rm.GetImage("u1"), Error);
    TaskHandle h = Run(rm.DownloadImage("u1", server.Url("/pic")));
    ASSERT_FALSE(h.Failed()) << h.ErrorMessage();
    Ref<UITexture> img = rm.GetImage("u1");
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width(), 5);
    EXPECT_EQ(img->height(), 3);
    EXPECT_EQ(server.requests(), 1);

    // The user name alone decides: the address differs from the first one, yet the task ends at
    // once and the server sees no new request.
    TaskHandle again = engine->StartTask(rm.DownloadImage("u1", server.Url("/other")));
    EXPECT_TRUE(again.IsDone());
    EXPECT_EQ(server.requests(), 1);
    EXPECT_EQ(rm.GetImage("u1"), img);

    // A failed request leaves the undecoded placeholder.
    Run(rm.DownloadImage("u2", server.Url("/missing")));
    EXPECT_EQ(rm.GetImage("u2")->width(), 1200);
    EXPECT_THROW(rm.GetImage("u3"), KeyError);

    // Overlapping downloads both ask; the later one fails and the first picture stays.
    TaskHandle x = engine->StartTask(rm.DownloadImage("u4", server.Url("/pic")));
    TaskHandle y = engine->StartTask(rm.DownloadImage("u4", server.Url("/missing")));
    Await(x);
    Await(y);
    // The total is one request for u1, none for its repeat, one for the missing picture of u2 and
    // two for u4, where neither download had finished when the other began.
    EXPECT_EQ(server.requests(), 4);
    // Which of the two answers arrives first is not fixed, so the test asks only that exactly one
    // task failed.
    EXPECT_NE(x.Failed(), y.Failed());
    // The width has to match the winner. If x failed, the "/missing" download finished first and
    // its 1200-wide placeholder stays; otherwise the 5-pixel picture from "/pic" does.
    EXPECT_EQ(rm.GetImage("u4")->width(), x.Failed() ? 1200 : 5);

    // The pictures survive DisposeAll.
    ResMgr::DisposeAll();
    EXPECT_EQ(rm.GetImage("u1"), img);
}

TEST_F(Loaders, RemovingCacheEntriesReleasesTheirReferences) {
    ResMgr::Instance().LoadTemplateSync("Model/UI/Item/Cell.obj");
    ResMgr::RemoveTemplateCache("Model/UI/Item/Cell.obj");
    EXPECT_EQ(ResMgr::LoadedTemplates().count("Model/UI/Item/Cell.obj"), 0u);
    // Removing the entry also drops its reference. It was the bundle's last one, so the bundle
    // goes from counted to waiting for disposal.
    EXPECT_TRUE(Waiting(b.item));

    ResMgr::LoadTextureSync("Textures/Logo.png");
    ResMgr::LoadTextureSync("Textures/Bg.png");
    ResMgr::RemoveTextureCache("TEXTURES/Logo.PNG");
    EXPECT_EQ(ResMgr::LoadedTextures().count("textures/logo.png"), 0u);
    // The bundle serves two textures, and removing one takes away its own reference alone. With
    // "asset:bg" left, the bundle stays counted and does not start waiting.
    EXPECT_EQ(Referrers(b.textures), (Strings{"asset:bg"}));

    log.Clear();
    ResMgr::RemoveTemplateCache("UI/Bag_uidef");
    ResMgr::RemoveTextureCache("UI/Bag_UIDEF");
    // A rejected path gives a warning here too, not an exception. The template message repeats the
    // path as passed, the texture message its lower-cased form, matching the keys of their caches.
    EXPECT_EQ(log.messages(LogType::Warning), (Strings{"remove template fail: UI/Bag_uidef", "remove texture fail: ui/bag_uidef"}));
}

TEST_F(Loaders, DisposeAllDropsEverythingButHandedOutObjects) {
    auto& rm = ResMgr::Instance();
    Ref<ObjectTemplate> cell = rm.LoadTemplateSync("Model/UI/Item/Cell.obj");
    Ref<Texture2D> logo = ResMgr::LoadTextureSync("Textures/Logo.png");
    // Holding the old handle keeps it comparable, so the check near the end can tell a bundle that
    // was read again from one that survived the teardown.
    const Ref<Bundle> before = ResMgr::LoadedBundles().at(b.item);
    ResMgr::DisposeAll();
    EXPECT_TRUE(ResMgr::LoadedBundles().empty());
    EXPECT_TRUE(ResMgr::LoadedTemplates().empty());
    EXPECT_TRUE(ResMgr::LoadedTextures().empty());
    EXPECT_TRUE(BundleRef::BundleRefInfos().empty());
    EXPECT_EQ(ResMgr::PlatformBundle(), nullptr);
    // The manifest outlives the platform bundle. The template load below depends on that, because
    // it has to find the atlas dependency before Init has run again.
    EXPECT_NE(ResMgr::Manifest(), nullptr);
    EXPECT_TRUE(engine->service<Bundles>().AllLoaded().empty());
    // Objects already handed out stay usable after DisposeAll, in contrast to the expiry check,
    // which destroys the assets together with their bundle.
    EXPECT_TRUE(cell->IsAlive());
    EXPECT_TRUE(logo->IsAlive());
    EXPECT_EQ(logo->width(), 4);

    // A later load reads the bundle again, dependencies included, with the kept manifest.
    Ref<ObjectTemplate> again = rm.LoadTemplateSync("Model/UI/Item/Cell.obj");
    ASSERT_NE(again, nullptr);
    // The old cell is still alive, but it is no longer in the cache, so the load makes a second
    // object. Holders of the old one are not switched over.
    EXPECT_NE(again, cell);
    EXPECT_NE(ResMgr::LoadedBundles().at(b.item), before);
    EXPECT_TRUE(Loaded(b.atlas));
    // Init loads the platform bundle again.
    rm.Init();
    EXPECT_NE(ResMgr::PlatformBundle(), nullptr);
}

}  // namespace
}  // namespace keel
