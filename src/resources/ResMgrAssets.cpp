// Typed asset loaders and their caches.
#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/WebRequest.h"
#include "platform/assets/TextAsset.h"
#include "resources/BundleRef.h"
#include "resources/ResMgr.h"
#include "resources/ResMgrState.h"
#include "resources/ResourcePaths.h"

namespace keel {

ResMgr& ResMgr::Instance() { return ResState().instance; }

ResMgr::Table<Bundle>& ResMgr::LoadedBundles() { return ResState().bundles; }
ResMgr::Table<ObjectTemplate>& ResMgr::LoadedTemplates() { return ResState().templates; }
ResMgr::Table<Material>& ResMgr::LoadedMaterials() { return ResState().materials; }
ResMgr::Table<Texture2D>& ResMgr::LoadedTextures() { return ResState().textures; }
ResMgr::Table<SpriteAtlas>& ResMgr::LoadedSpriteAtlas() { return ResState().atlases; }
ResMgr::Table<Sprite>& ResMgr::LoadedSingleSprites() { return ResState().singleSprites; }
ResMgr::Table<AudioClip>& ResMgr::LoadedClip() { return ResState().clips; }
ResMgr::Table<DataAsset>& ResMgr::LoadedScriptObj() { return ResState().scriptObjs; }
ResMgr::Table<Sprite>& ResMgr::LoadedSpriteFromAtlasCache() { return ResState().atlasSprites; }

namespace {

template <class T>
Ref<T> Typed(const Ref<Asset>& a) {
    return AssetCast<T>(a);
}

// The common load of an uncached loader: null with its own failure warning.
template <class T>
Ref<T> LoadOrWarn(std::string_view path, const char* warningPrefix) {
    try {
        return Typed<T>(ResMgr::LoadCommon(path, static_cast<int>(T::kKind)));
    } catch (const std::exception&) {
        Log::Warning(warningPrefix + std::string(path));
        return nullptr;
    }
}

// A miss of a cached loader: the common load, whose result is added unless the load failed.
template <class T>
[[gnu::noinline]] Ref<T> CachedLoadMiss(ResMgr::Table<T>& table, std::string_view path, const char* warningPrefix) {
    Ref<T> r;
    try {
        r = Typed<T>(ResMgr::LoadCommon(path, static_cast<int>(T::kKind)));
    } catch (const std::exception&) {
        Log::Warning(warningPrefix + std::string(path));
        return nullptr;
    }
    table.emplace(std::string(path), r);
    return r;
}

// The cache entry for key: a cached null counts, an asset destroyed since (its bundle was
// unloaded with its objects) does not and is dropped, so it is loaded again, never handed out.
template <class T>
typename ResMgr::Table<T>::iterator FindLive(ResMgr::Table<T>& table, std::string_view key) {
    auto it = table.find(key);
    if (it == table.end() || !it->second || it->second->IsAlive()) return it;
    table.erase(it);
    return table.end();
}

// Cached synchronous loaders: the table has the path -> its entry (null included). A hit is one
// lookup, kept inline; the rest is out of the way.
template <class T>
[[gnu::flatten]] Ref<T> CachedLoad(ResMgr::Table<T>& table, std::string_view path, const char* warningPrefix) {
    if (auto it = FindLive(table, path); it != table.end()) return it->second;
    return CachedLoadMiss(table, path, warningPrefix);
}

}  // namespace

Ref<Asset> ResMgr::LoadCommon(std::string_view path, int kind) {
    const std::string bundleName = GetBundleName(path);
    const std::string shortName = pathToAbName(path);
    Ref<Bundle> bundle = LoadBundleSync(bundleName, shortName, false);
    if (!bundle) throw NullReferenceError("The bundle " + bundleName + " of " + std::string(path) + " is not loaded.");
    return bundle->LoadAsset(shortName, static_cast<AssetKind>(kind));
}

Ref<Asset> ResMgr::GetAssetSync(std::string_view path, int kind, std::string_view) {
    const std::string bundleName = GetBundleName(path);
    const std::string shortName = pathToAbName(path);
    Ref<Bundle> bundle = LoadBundleSync(bundleName, shortName, false);
    if (bundle) return bundle->LoadAsset(shortName, static_cast<AssetKind>(kind));
    LogFacade::Error("GetAssetSync bundle is null. \n bundleName: {0} \n name: {1}", bundleName, path);
    return nullptr;
}

// The object manager and the scripts ask for templates all the time: a hit is kept to one lookup.
[[gnu::flatten]] Ref<ObjectTemplate> ResMgr::LoadTemplateSync(std::string_view path) {
    return CachedLoad(LoadedTemplates(), path, "load template fail: ");
}

Ref<ObjectTemplate> ResMgr::GetTemplate(std::string_view path) {
    auto& t = LoadedTemplates();
    auto it = FindLive(t, path);
    if (it == t.end()) throw KeyError("The given key '" + std::string(path) + "' was not present in the dictionary.");
    return it->second;
}

Ref<SpriteAtlas> ResMgr::LoadSpriteAtlasSync(std::string_view path) {
    return CachedLoad(LoadedSpriteAtlas(), path, "load atlas fail: ");
}

Ref<AudioClip> ResMgr::LoadClipSync(std::string_view path) { return CachedLoad(LoadedClip(), path, "load clip fail: "); }

Ref<DataAsset> ResMgr::LoadScriptObj(std::string_view path) {
    return CachedLoad(LoadedScriptObj(), path, "load script object fail: ");
}

Ref<Material> ResMgr::LoadMaterialSync(std::string_view path) {
    auto& t = LoadedMaterials();
    if (auto it = FindLive(t, path); it != t.end()) return it->second;
    // No error handling of its own: errors reach the caller.
    Ref<Material> m = Typed<Material>(LoadCommon(path, static_cast<int>(AssetKind::Material)));
    t.emplace(std::string(path), m);
    return m;
}

Ref<Texture2D> ResMgr::LoadTextureSync(std::string_view path) {
    const std::string key = ToLowerInvariant(path);
    auto& t = LoadedTextures();
    if (auto it = FindLive(t, key); it != t.end()) return it->second;
    try {
        Ref<Texture2D> tex = Typed<Texture2D>(GetAssetSync(key, static_cast<int>(AssetKind::Texture2D), ".png"));
        if (tex) t.emplace(key, tex);
        return tex;
    } catch (const std::exception&) {
        Log::Warning("load texture fail: " + key);
        return nullptr;
    }
}

Ref<Sprite> ResMgr::LoadSpriteSync(std::string_view path) {
    auto& t = LoadedSingleSprites();
    if (auto it = FindLive(t, path); it != t.end()) return it->second;
    try {
        Ref<Sprite> s = Typed<Sprite>(GetAssetSync(path, static_cast<int>(AssetKind::Sprite), ".png"));
        t.emplace(std::string(path), s);
        return s;
    } catch (const std::exception&) {
        Log::Warning("load Sprite fail: " + std::string(path));
        return nullptr;
    }
}

// The common load, so a missing bundle is the loader's own failure.
Ref<Font> ResMgr::LoadFontSync(std::string_view path) { return LoadOrWarn<Font>(path, "load font fail: "); }

Ref<TextAsset> ResMgr::LoadTextAsset(std::string_view path) { return LoadOrWarn<TextAsset>(path, "load Text fail: "); }

Ref<Sprite> ResMgr::GetSprite(std::string_view atlasPath, std::string_view spriteName) {
    const std::string key = std::string(atlasPath) + "_" + std::string(spriteName);
    auto& t = LoadedSpriteFromAtlasCache();
    if (auto it = FindLive(t, key); it != t.end()) return it->second;
    try {
        Ref<SpriteAtlas> atlas = LoadSpriteAtlasSync(atlasPath);
        if (!atlas) throw NullReferenceError("atlas " + std::string(atlasPath) + " is null");
        Ref<Sprite> s = atlas->GetSprite(spriteName);
        t.emplace(key, s);
        return s;
    } catch (const std::exception&) {
        Log::Warning("load sprite fail: " + std::string(spriteName));
        return nullptr;
    }
}

void ResMgr::OnAtlasRequested(const std::string& name, const std::function<void(Ref<SpriteAtlas>)>& callback) {
    try {
        const std::string path = (name.rfind("dy_", 0) == 0 ? "DynamicRes/Atlas/" : "Atlas/") + name;
        Ref<SpriteAtlas> atlas = LoadSpriteAtlasSync(path);
        if (atlas) callback(atlas);
    } catch (const std::exception&) {
        Log::Warning("atlas request fail: " + name);
    }
}

namespace {
// After a frame-spread bundle load: the asset read from the loaded bundle within this resume,
// added to the table unless an overlapping load got there first. A bundle that did not get
// loaded ends the task with an error.
template <class T>
Ref<T> TakeFromLoadedBundle(ResMgr::Table<T>& table, const std::string& path, const std::string& bundleName,
                            const std::string& shortName) {
    auto& loaded = ResMgr::LoadedBundles();
    auto b = loaded.find(bundleName);
    if (b == loaded.end() || !b->second)
        throw NullReferenceError("The bundle " + bundleName + " of " + path + " did not load.");
    Ref<T> result = Typed<T>(b->second->LoadAsset(shortName, T::kKind));
    if (FindLive(table, path) == table.end()) table.emplace(path, result);
    return result;
}
}  // namespace

Task<Ref<ObjectTemplate>> ResMgr::LoadTemplate(std::string path) {
    auto& templates = LoadedTemplates();
    if (auto it = FindLive(templates, path); it != templates.end()) {
        Ref<ObjectTemplate> cached = it->second;
        co_yield cached;
        co_return cached;
    }
    const std::uint64_t disposals = ResState().disposals;
    const std::string bundleName = GetBundleName(path);
    const std::string shortName = pathToAbName(path);
    if (!LoadedBundles().count(bundleName)) co_await LoadBundleAsync(bundleName, shortName, false);
    // Torn down meanwhile: the caller belongs to what was disposed and is told nothing.
    if (ResState().disposals != disposals) co_return nullptr;
    Ref<ObjectTemplate> result = TakeFromLoadedBundle(LoadedTemplates(), path, bundleName, shortName);
    co_yield result;
    co_return result;
}

Task<Ref<Material>> ResMgr::LoadMaterial(std::string path) {
    if (auto it = FindLive(LoadedMaterials(), path); it != LoadedMaterials().end()) {
        Ref<Material> cached = it->second;
        co_yield cached;
        co_return cached;
    }
    const std::uint64_t disposals = ResState().disposals;
    const std::string bundleName = GetBundleName(path);
    const std::string shortName = pathToAbName(path);
    // Always registers the reference, even when the bundle is loaded.
    co_await LoadBundleAsync(bundleName, shortName, false);
    if (ResState().disposals != disposals) co_return nullptr;
    Ref<Material> result = TakeFromLoadedBundle(LoadedMaterials(), path, bundleName, shortName);
    co_yield result;
    co_return result;
}

Task<Ref<SpriteAtlas>> ResMgr::LoadSpriteAtlas(std::string path) {
    if (auto it = FindLive(LoadedSpriteAtlas(), path); it != LoadedSpriteAtlas().end()) co_return it->second;
    const std::uint64_t disposals = ResState().disposals;
    const std::string bundleName = GetBundleName(path);
    const std::string shortName = pathToAbName(path);
    co_await LoadBundleAsync(bundleName, shortName, false);
    if (ResState().disposals != disposals) co_return nullptr;
    Ref<SpriteAtlas> result = TakeFromLoadedBundle(LoadedSpriteAtlas(), path, bundleName, shortName);
    co_yield result;
    co_return result;
}

Ref<Texture2D> ResMgr::GetTextureFromBytes(ByteSpan bytes) {
    Ref<Texture2D> t = Texture2D::Create(150, 150);
    if (t->LoadImage(bytes)) return t;
    Log::Warning("GetTextureFromBytes failed!!");
    return nullptr;
}

Task<void> ResMgr::DownloadImage(std::string userId, std::string url) {
    auto& st = ResState();
    if (!st.urlTextureList) st.urlTextureList = std::make_unique<Table<UITexture>>();
    if (st.urlTextureList->count(userId)) co_return;
    Ref<WebRequest> req = WebRequest::Get(url);
    req->Send();
    co_await WaitFor(req);
    Ref<Texture2D> tex = Texture2D::Create(1200, 1200);
    tex->LoadImage(req->downloadedData());  // the outcome is not consulted
    auto& list = *ResState().urlTextureList;
    if (list.count(userId))
        throw ArgumentError("An item with the same key has already been added. Key: " + userId);
    list.emplace(userId, std::make_shared<UITexture>(tex));
}

Ref<UITexture> ResMgr::GetImage(std::string_view userId) {
    auto& st = ResState();
    if (!st.urlTextureList) throw NullReferenceError("No picture has been downloaded.");
    auto it = st.urlTextureList->find(userId);
    if (it == st.urlTextureList->end()) throw KeyError("The given key '" + std::string(userId) + "' was not present in the dictionary.");
    return it->second;
}

void ResMgr::RemoveTemplateCache(std::string_view path) {
    try {
        LoadedTemplates().erase(std::string(path));
        UnloadAsset(path);
    } catch (const std::exception&) {
        Log::Warning("remove template fail: " + std::string(path));
    }
}

void ResMgr::RemoveTextureCache(std::string_view path) {
    const std::string key = ToLowerInvariant(path);
    try {
        LoadedTextures().erase(key);
        UnloadAsset(key);
    } catch (const std::exception&) {
        Log::Warning("remove texture fail: " + key);
    }
}

void ResMgr::DisposeAll() {
    auto& st = ResState();
    st.bundles = {};
    st.spareBundleSlots = decltype(st.spareBundleSlots)();
    st.templates = {};
    st.materials = {};
    st.textures = {};
    st.atlases = {};
    st.singleSprites = {};
    st.clips = {};
    st.atlasSprites = {};
    st.scriptObjs = {};
    BundleRef::Clear();
    st.platformBundle = nullptr;
    // Assets handed out before stay alive; the tables no longer hold them.
    Engine::Get().service<Bundles>().UnloadAll(false);
    // Frame-spread loads still reading belong to what was just torn down: what they load is
    // unloaded as it arrives, and their tasks record nothing (they compare the count).
    ++st.disposals;
    for (auto& [name, req] : st.bundleRequests)
        if (!req->isDone())
            req->OnComplete([r = req.get()] {
                if (Ref<Bundle> b = r->bundle()) b->Unload(false);
            });
    st.bundleRequests.clear();
}

}  // namespace keel
