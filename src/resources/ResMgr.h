#pragma once
// The resource manager. Scripts and the rest of the system reach resources through it by a
// resource path relative to "Assets/BundleResources/": the path maps to a bundle name, the
// bundle is found in the document trees or the application, loaded with its dependencies and
// counted per referrer, and the asset is read by its short name and cached by path.
#include <functional>
#include <unordered_map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Object.h"
#include "platform/Task.h"
#include "platform/assets/NameHash.h"

namespace keel {

class Bundle;
class BundleLoadRequest;
class BundleManifest;
class Asset;
class ObjectTemplate;
class Material;
class Texture2D;
class SpriteAtlas;
class Sprite;
class AudioClip;
class Font;
class TextAsset;
class DataAsset;
class UITexture;

class ResMgr {
public:
    // The singleton; the static set-up creates it with the tables below.
    static ResMgr& Instance();

    // Hash of the exact (ordinal) text; takes std::string_view keys without a copy.
    using OrdinalHash = NameHash;
    // The loaded-bundle and cache tables: ordinal keys, no order (nothing enumerates them).
    template <class T>
    using Table = std::unordered_map<std::string, Ref<T>, OrdinalHash, std::equal_to<>>;

    static Table<Bundle>& LoadedBundles();
    static Table<ObjectTemplate>& LoadedTemplates();
    static Table<Material>& LoadedMaterials();
    static Table<Texture2D>& LoadedTextures();
    static Table<SpriteAtlas>& LoadedSpriteAtlas();
    static Table<Sprite>& LoadedSingleSprites();
    static Table<AudioClip>& LoadedClip();
    static Table<DataAsset>& LoadedScriptObj();
    static Table<Sprite>& LoadedSpriteFromAtlasCache();
    static const std::string BundlePath;  // "Assets/BundleResources/"
    static Ref<Bundle> PlatformBundle();
    static Ref<BundleManifest> Manifest();

    // ---- paths and bundle naming
    void Init();
    static std::string GetBundleName(std::string_view path);
    static std::string GetResPath(std::string_view bundleName);
    static int BundleOffset(std::string_view bundleName);
    static OptBytes LoadBundleBytes(std::string_view path);
    static OptBytes ReadFile(std::string_view path) { return LoadBundleBytes(path); }
    static bool ExistsBundle(std::string_view path);
    static bool ExistDynaBundle(std::string_view path);
    static bool DynaResInApp() { return false; }
    static OptBytes ReadDocFile(std::string_view path);
    static OptBytes LoadInAppFileBytes(std::string_view path);
    static void WriteDocFile(std::string_view path, ByteSpan bytes);
    static void DeleteDocDir(std::string_view path);
    static void MoveDocFile(std::string_view relPath, std::string_view toPath);
    static void CopyDocFile(std::string_view relPath, std::string_view toPath);
    static void CopyFileToDoc(std::string_view relPath, std::string_view toPath);
    static void CopyFile(std::string_view relPath);
    static std::string GetDocPath();
    static std::string GetBuildPlatformName();
    static bool IsReadDirect();
    static bool IsFormal();
    static std::string GetBuildStage();
    static int TySdkType() { return 2; }
    static bool IsCn() { return false; }
    static bool HasGMLogin() { return false; }
    static bool testFormal() { return false; }

    // ---- bundle loading and reference counting
    void preloadManifest();
    static Ref<Bundle> LoadBundleSync(std::string_view bundleName, std::string_view refBy, bool refByBundle);
    static Ref<Bundle> LoadBundleSync(std::string_view bundleName) { return LoadBundleSync(bundleName, "fixed", false); }
    static Task<void> LoadBundleAsync(std::string bundleName, std::string refBy, bool refByBundle);
    static Ref<Bundle> LoadSingleBundleSync(std::string_view bundleName);
    static Ref<BundleLoadRequest> LoadSingleBundleAsync(std::string_view bundleName);
    static std::vector<std::string> GetDepBundles(std::string_view bundleName);
    static void UnloadBundle(std::string_view bundleName) { UnloadBundle(bundleName, false); }
    static void UnloadBundle(std::string_view bundleName, bool unloadObj);
    static void UnloadAsset(std::string_view path);
    static void CheckExpiredBundle(bool immediately);
    static void PrintBundleRef();

    // ---- asset loaders and caches
    Ref<ObjectTemplate> LoadTemplateSync(std::string_view path);
    Ref<ObjectTemplate> GetTemplate(std::string_view path);
    Task<Ref<ObjectTemplate>> LoadTemplate(std::string path);
    static Ref<SpriteAtlas> LoadSpriteAtlasSync(std::string_view path);
    Task<Ref<SpriteAtlas>> LoadSpriteAtlas(std::string path);
    Ref<Sprite> GetSprite(std::string_view atlasPath, std::string_view spriteName);
    static Ref<Sprite> LoadSpriteSync(std::string_view path);
    static Ref<Texture2D> LoadTextureSync(std::string_view path);
    static Ref<Texture2D> GLoadSprite(std::string_view path) { (void)path; return nullptr; }
    static Ref<Font> LoadFontSync(std::string_view path);
    static Ref<AudioClip> LoadClipSync(std::string_view path);
    Ref<Material> LoadMaterialSync(std::string_view path);
    Task<Ref<Material>> LoadMaterial(std::string path);
    static Ref<TextAsset> LoadTextAsset(std::string_view path);
    static Ref<DataAsset> LoadScriptObj(std::string_view path);
    static Ref<Asset> GetAssetSync(std::string_view path, int kind, std::string_view extensionHint);
    static Ref<Texture2D> GetTextureFromBytes(ByteSpan bytes);
    Task<void> DownloadImage(std::string userId, std::string url);
    Ref<UITexture> GetImage(std::string_view userId);
    static void RemoveTemplateCache(std::string_view path);
    static void RemoveTextureCache(std::string_view path);
    static void DisposeAll();

    // ---- script and data packages
    static Bytes LoadTextBytes(std::string_view path);
    static Bytes LoadGameData(std::string_view path);
    void UpdateNet(std::string_view base64);
    static void doPreloadLua(std::string_view prefix, std::string_view relPath);
    static OptBytes GetPbFile();
    // Chunk lookup of the Lua host: "LDt/" + module name + ".txt".
    static Bytes GetLuaFile(std::string_view luaPath);
    // The Lua binding's own utility module, which the chunk lookup answers empty.
    static constexpr const char* kBindingUtilityModule = "keel.util";

private:
    // The serial of the manifest when it lists no dependencies of the bundle, else 0.
    static std::uint64_t loadDepsSync(std::string_view bundleName);
    // chain: the bundles whose frame-spread loads led here, outermost first.
    static Task<void> LoadBundleAsync(std::string bundleName, std::string refBy, bool refByBundle,
                                      std::vector<std::string> chain);
    static Task<void> loadDeps(std::string bundleName, std::vector<std::string> chain);
    static void loadLuaZip(std::string_view prefix, const std::string& path);
    void OnAtlasRequested(const std::string& name, const std::function<void(Ref<SpriteAtlas>)>& callback);

public:
    // Common synchronous load: counted bundle load by short name, then the asset of that kind
    // (an error when the bundle did not load).
    static Ref<Asset> LoadCommon(std::string_view path, int kind);
};

// Short name of a resource path: the lower-cased file name without directory and extension.
std::string pathToAbName(std::string_view path);

// Static file and gzip helpers of the resource manager.
class CoreUtil {
public:
    static std::string DocumentPath();
    static void DeleteDir(const std::string& path);
    static void WriteDocFile(std::string_view path, ByteSpan bytes);
    static void WriteFile(const std::string& path, ByteSpan bytes);
    static void EnsureHaveDir(const std::string& path);
    static Bytes UnzipBytes(ByteSpan bytes);
    static std::string Unzip(ByteSpan bytes);
};

}  // namespace keel
