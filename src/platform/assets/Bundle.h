#pragma once
// Loaded bundles. A bundle is read from its file in one read (the file's first `offset` bytes are
// filler), its header and asset table are checked, and its assets are decoded when first asked
// for. A bundle that is corrupt, truncated or not a bundle at all is refused with an engine log
// error naming the file and the reason. Loaded bundles belong to the engine's Bundles service
// until they are unloaded; while loaded, their assets can be found by resource path, which is
// how references between assets are resolved.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Engine.h"
#include "platform/Task.h"
#include "platform/assets/Asset.h"
#include "platform/assets/BundleBuffer.h"
#include "platform/assets/BundleFormat.h"
#include "platform/FlatIndex.h"

namespace keel {

class Bundle;
class Sprite;

class BundleLoadRequest final : public AsyncRequest {
public:
    // Null when the load failed (the reason is in the engine log).
    const Ref<Bundle>& bundle() const { return bundle_; }

private:
    friend class Bundle;
    Ref<Bundle> bundle_;
};

class AssetLoadRequest final : public AsyncRequest {
public:
    const Ref<Asset>& asset() const { return asset_; }

private:
    friend class Bundle;
    Ref<Asset> asset_;
};

class Bundle final : public Object {
    struct PassKey {};

public:
    // Reads the bundle whose data starts `offset` bytes into the file. A non-zero crc must equal
    // the CRC-32 of the bundle data. `path` is a file path or an application-archive URL
    // (AppArchive.h). Null with a logged reason on failure, also when a bundle of the same name
    // is already loaded.
    static Ref<Bundle> LoadFromFile(std::string path, std::uint32_t crc = 0, std::uint64_t offset = 0);
    // The same with the file read off the main thread; the request completes on a later frame,
    // on the main thread.
    static Ref<BundleLoadRequest> LoadFromFileAsync(const std::string& path, std::uint32_t crc = 0,
                                                    std::uint64_t offset = 0);
    // Bundle data held in memory (no filler).
    static Ref<Bundle> LoadFromMemory(Bytes data, std::uint32_t crc = 0);

    std::string_view KindName() const override { return "Bundle"; }
    // A renamed bundle stays registered under the name it was loaded with.
    void SetName(std::string name) override;
    // The file (or URL) the bundle was read from.
    const std::string& source() const { return source_; }

    // The asset with this short name (ASCII case ignored) and kind; null when the bundle has none,
    // when it was unloaded, or when the asset's data is damaged (logged). A texture entry also
    // answers a Sprite request with one sprite over the whole texture. Asking twice gives the
    // same object.
    Ref<Asset> LoadAsset(std::string_view shortName, AssetKind kind);
    template <class T>
    Ref<T> LoadAsset(std::string_view shortName) {
        return AssetCast<T>(LoadAsset(shortName, T::kKind));
    }
    // Completes on a later frame with the asset (or null).
    Ref<AssetLoadRequest> LoadAssetAsync(std::string_view shortName, AssetKind kind);

    // Unloads the bundle. With true, every asset loaded from it is destroyed; with false they stay
    // alive and usable, detached from the bundle.
    void Unload(bool unloadAllLoadedObjects);

    // Resource paths of the bundle's assets (the short name where an asset has no path).
    std::vector<std::string> AllAssetNames() const;
    bool Contains(std::string_view shortName) const;
    const bundle_format::EntryList& entries() const { return contents_.entries; }

    Bundle(PassKey, std::string source, BundleBuffer data, bundle_format::Contents contents);
    ~Bundle() override;

private:
    friend class Bundles;
    struct Slot {
        Ref<Asset> asset;
        Ref<Sprite> sprite;  // sprite over a texture entry
    };

    static bool ReadFile(const std::string& filePath, std::uint32_t crc, std::uint64_t offset, BundleBuffer& data,
                         bundle_format::Contents& contents, std::string& reason);
    static bool Check(ByteSpan data, std::uint32_t crc, bundle_format::Contents& contents, std::string& reason);
    static Ref<Bundle> Register(Engine& e, std::string source, BundleBuffer data, bundle_format::Contents contents);

    Ref<Asset> LoadEntry(std::size_t index, AssetKind requested);
    // Drops cached assets that nothing outside the bundle holds; true when any was dropped.
    bool DropUnused();

    std::string source_;
    BundleBuffer data_;
    bundle_format::Contents contents_;
    std::vector<Slot> slots_;
    // The name the Bundles service knows it by: its own, or the one it had before a script
    // renamed it (kept only then, so a load copies no name).
    const std::string& loadedName() const { return renamed_ ? nameBeforeRename_ : name(); }

    // Where the Bundles service holds it: its index in the load order and when it was
    // registered.
    std::size_t loadedSlot_ = static_cast<std::size_t>(-1);
    std::uint64_t loadSeq_ = 0;
    bool renamed_ = false;
    std::string nameBeforeRename_;
};

// The engine's loaded bundles.
class Bundles final : public EngineService {
public:
    explicit Bundles(Engine& engine);
    ~Bundles() override;

    // In load order.
    std::vector<Ref<Bundle>> AllLoaded() const;
    std::vector<Ref<Bundle>> loaded() const { return AllLoaded(); }
    // Counts loads and unloads, so lookups over the loaded bundles can cache their answers.
    std::uint64_t generation() const { return generation_; }
    Ref<Bundle> Find(std::string_view bundleName) const;
    void UnloadAll(bool unloadAllObjects);
    // Drops, on the next frame, the assets of loaded bundles that nothing references any more;
    // the request completes then.
    Ref<AsyncRequest> UnloadUnusedAssets();

    // The asset at this resource path (relative to "Assets/BundleResources/", ASCII case ignored)
    // in a loaded bundle, loaded from it on first use; null when no loaded bundle has it.
    Ref<Asset> FindAsset(std::string_view resourcePath, AssetKind kind);

    // Runs a job on one of the bundle reader threads.
    void RunOffThread(std::function<void()> job);

private:
    friend class Bundle;
    // The bundle registered under the name whose HashName is nameHash; null when none is.
    Bundle* FindHashed(std::uint64_t nameHash, std::string_view bundleName) const;
    // Registers a bundle under its loadedName(), whose HashName is nameHash.
    void Add(const Ref<Bundle>& b, std::uint64_t nameHash);
    void Remove(Bundle& b);

    Engine& engine_;
    // In load order; an unloaded bundle leaves a null, closed up once the nulls are half of it,
    // so loading and unloading cost the same however many bundles are loaded.
    std::vector<Ref<Bundle>> loaded_;
    std::size_t unloadedSlots_ = 0;
    // Loaded bundles by the hash of their loadedName(). Each is in loaded_ until Remove takes it
    // out of both tables, so the pointers stay good.
    FlatIndex<Bundle*> byName_;
    std::uint64_t generation_ = 0;
    std::uint64_t loads_ = 0;  // registrations so far: the load order of FindAsset's candidates
    // The loaded bundles' assets that have a resource path, by the hash of the path's key
    // (below the root, lower-cased).
    struct PathEntry {
        Bundle* bundle = nullptr;
        std::size_t entry = 0;
    };
    FlatIndex<PathEntry> byPath_;

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> workers_;
    bool stopping_ = false;
};

}  // namespace keel
