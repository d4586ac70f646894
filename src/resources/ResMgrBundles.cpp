// Bundle loading with dependencies, and the reference counter's unloads.
#include <algorithm>

#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/assets/Bundle.h"
#include "platform/assets/BundleManifest.h"
#include "resources/BundleRef.h"
#include "resources/ResMgr.h"
#include "resources/ResMgrState.h"

namespace keel {

Ref<Bundle> ResMgr::PlatformBundle() { return ResState().platformBundle; }
Ref<BundleManifest> ResMgr::Manifest() { return ResState().manifest; }

namespace {
Ref<Bundle> LoadBundleFile(std::string_view bundleName, int offset) {
    std::string path = ResMgr::GetResPath(bundleName);
    if (path.empty()) {
        Log::Warning("bundle not exist!!! " + std::string(bundleName));
        return nullptr;
    }
    return Bundle::LoadFromFile(std::move(path), 0, static_cast<std::uint64_t>(offset));
}
}  // namespace

Ref<Bundle> ResMgr::LoadSingleBundleSync(std::string_view bundleName) {
    return LoadBundleFile(bundleName, BundleOffset(bundleName));
}

Ref<BundleLoadRequest> ResMgr::LoadSingleBundleAsync(std::string_view bundleName) {
    const std::string path = GetResPath(bundleName);
    if (path.empty()) {
        Log::Warning("bundle not exist!!! " + std::string(bundleName));
        return nullptr;
    }
    return Bundle::LoadFromFileAsync(path, 0, static_cast<std::uint64_t>(BundleOffset(bundleName)));
}

void ResMgr::preloadManifest() {
    auto& st = ResState();
    if (st.platformBundle) return;
    const std::string name = GetBuildPlatformName();
    st.platformBundle = LoadSingleBundleSync(name);
    if (!st.platformBundle) throw NullReferenceError("The platform bundle " + name + " could not be loaded.");
    st.manifest = st.platformBundle->LoadAsset<BundleManifest>(BundleManifest::kAssetName);
    if (!st.manifest) st.manifestMissing = true;
}

namespace {
// The manifest's dependency list of a bundle, the manifest's own handle: a load copies it only
// when there is something to walk, since the loads of the list may reach a script (a log line)
// that releases the manifest.
const std::shared_ptr<const std::vector<std::string>>& DepsOf(std::string_view bundleName) {
    const BundleManifest* m = ResState().manifest.get();
    if (!m) throw NullReferenceError("The bundle manifest is not loaded.");
    return m->AllDependencies(bundleName);
}
}  // namespace

std::vector<std::string> ResMgr::GetDepBundles(std::string_view bundleName) { return *DepsOf(bundleName); }

namespace {
std::string ErrorText(const std::exception& e) {
    if (auto* ke = dynamic_cast<const keel::Error*>(&e)) return std::string(ke->kind()) + ": " + ke->what();
    return e.what();
}

// True when bundleName is already being loaded further up the chain: the manifest (a damaged
// download; the builder writes none) leads from it back to itself. Logged once per manifest,
// with the bundle names of the first cycle met.
template <class Chain>
bool InCycle(const Chain& chain, std::string_view bundleName) {
    const auto at = std::find(chain.begin(), chain.end(), bundleName);
    if (at == chain.end()) return false;
    auto& st = ResState();
    if (st.cycleReportedFor != st.manifest.get()) {
        st.cycleReportedFor = st.manifest.get();
        std::string cycle;
        for (auto it = at; it != chain.end(); ++it) cycle.append(*it).append(" -> ");
        Log::Warning("bundle dependency cycle in the manifest, not followed: " + cycle + std::string(bundleName));
    }
    return true;
}

// Records a loaded bundle under a name not in the table, in a spare entry when there is one.
void RecordLoaded(ResMgr::Table<Bundle>& loaded, std::string_view name, Ref<Bundle> b) {
    auto& spare = ResState().spareBundleSlots;
    if (spare.empty()) {
        loaded.emplace(std::string(name), std::move(b));
        return;
    }
    ResMgr::Table<Bundle>::node_type node = std::move(spare.back());
    spare.pop_back();
    node.key().assign(name);
    node.mapped() = std::move(b);
    auto r = loaded.insert(std::move(node));
    if (!r.inserted) {
        r.node.mapped() = nullptr;
        spare.push_back(std::move(r.node));
    }
}

// Keeps a bundle on the loading chain while its dependencies load.
// The names are the callers' own, alive until the load returns.
struct ChainLink {
    std::vector<std::string_view>& chain;
    ChainLink(std::vector<std::string_view>& c, std::string_view name) : chain(c) { chain.push_back(name); }
    ~ChainLink() { chain.pop_back(); }
    ChainLink(const ChainLink&) = delete;
    ChainLink& operator=(const ChainLink&) = delete;
};
}  // namespace

Ref<Bundle> ResMgr::LoadBundleSync(std::string_view bundleName, std::string_view refBy, bool refByBundle) {
    const DocTreeLook look;
    try {
        BundleRefInfo& rec = BundleRef::Reference(bundleName, refBy, refByBundle);
        // Read now: the record is the reference table's, and a log line below may reach a script.
        if (rec.bundleOffset < 0) rec.bundleOffset = BundleOffset(bundleName);
        const int offset = rec.bundleOffset;
        const std::uint64_t forgotten = BundleRef::Forgotten();
        const BundleManifest* manifest = ResState().manifest.get();
        // A bundle the same manifest listed without dependencies before needs no look at it.
        const std::uint64_t noDepsIn = manifest && rec.noDepsIn == manifest->Serial() ? rec.noDepsIn : 0;
        auto& loaded = LoadedBundles();
        if (auto it = loaded.find(bundleName); it != loaded.end()) {
            // A bundle unloaded behind the table's back (a UI package that unloads its own
            // bundles) is as good as not loaded; an empty handle stays what it is.
            if (!it->second || it->second->IsAlive()) return it->second;
            loaded.erase(it);
        }
        // Reached again through its own dependencies: its file was tried further up.
        auto& chain = ResState().loadingChain;
        if (InCycle(chain, bundleName)) return nullptr;
        Ref<Bundle> b = LoadBundleFile(bundleName, offset);
        if (b) RecordLoaded(loaded, bundleName, b);
        // The load may have reached a script that replaced the manifest.
        manifest = ResState().manifest.get();
        if (noDepsIn && manifest && manifest->Serial() == noDepsIn) return b;
        ChainLink link(chain, bundleName);
        const std::uint64_t none = loadDepsSync(bundleName);
        // Unless a script forgot the record meanwhile.
        if (none && BundleRef::Forgotten() == forgotten) rec.noDepsIn = none;
        return b;
    } catch (const std::exception& e) {
        Log::Warning("load bundle fail: " + std::string(bundleName));
        Log::Warning(ErrorText(e));
        return nullptr;
    }
}

std::uint64_t ResMgr::loadDepsSync(std::string_view bundleName) {
    try {
        const BundleManifest* m = ResState().manifest.get();
        const auto& listed = DepsOf(bundleName);
        if (listed->empty()) return m->Serial();
        const auto deps = listed;
        for (const std::string& dep : *deps) LoadBundleSync(dep, bundleName, true);
    } catch (const std::exception& e) {
        Log::Warning("load Deps fail: " + std::string(bundleName));
        Log::Warning(ErrorText(e));
    }
    return 0;
}

Task<void> ResMgr::LoadBundleAsync(std::string bundleName, std::string refBy, bool refByBundle) {
    return LoadBundleAsync(std::move(bundleName), std::move(refBy), refByBundle, {});
}

Task<void> ResMgr::LoadBundleAsync(std::string bundleName, std::string refBy, bool refByBundle,
                                   std::vector<std::string> chain) {
    const std::uint64_t disposals = ResState().disposals;
    if (refByBundle)
        BundleRef::RefByBundle(bundleName, refBy);
    else
        BundleRef::RefByAsset(bundleName, refBy);
    if (auto it = LoadedBundles().find(bundleName); it != LoadedBundles().end()) {
        if (!it->second || it->second->IsAlive()) co_return;
        LoadedBundles().erase(it);
    }
    if (InCycle(chain, bundleName)) co_return;
    // Overlapping loads of one name wait for the same request. Each starting its own would read
    // the file twice; the engine refuses the second bundle of a name, and when the refused
    // request's load resumed first it would record the empty handle over the loaded bundle.
    Ref<BundleLoadRequest> req;
    if (auto it = ResState().bundleRequests.find(bundleName); it != ResState().bundleRequests.end() && !it->second->isDone())
        req = it->second;
    if (!req) {
        req = LoadSingleBundleAsync(bundleName);
        if (req) ResState().bundleRequests[bundleName] = req;
    }
    if (req) {
        co_await WaitFor(req);
        // Torn down meanwhile (DisposeAll unloads what the request loaded): nothing to record.
        if (ResState().disposals != disposals) co_return;
        auto& inFlight = ResState().bundleRequests;
        if (auto it = inFlight.find(bundleName); it != inFlight.end() && it->second == req) inFlight.erase(it);
        // The first load to record a name wins; a failed request is remembered as an empty handle.
        auto& loaded = LoadedBundles();
        if (!loaded.count(bundleName)) loaded.emplace(bundleName, req->bundle());
    }
    chain.push_back(bundleName);
    co_await loadDeps(bundleName, std::move(chain));
}

Task<void> ResMgr::loadDeps(std::string bundleName, std::vector<std::string> chain) {
    const std::uint64_t disposals = ResState().disposals;
    // Shared with the manifest's kept lists; held here, it outlives a manifest released meanwhile.
    const auto deps = DepsOf(bundleName);
    for (const std::string& dep : *deps) {
        co_await LoadBundleAsync(dep, bundleName, true, chain);
        if (ResState().disposals != disposals) co_return;
    }
}

void ResMgr::UnloadBundle(std::string_view bundleName, bool unloadObj) {
    const std::string name(bundleName);
    try {
        Log::Info("1111. 测试资源包 卸载：" + name);
        auto& loaded = LoadedBundles();
        auto it = loaded.find(name);
        if (it == loaded.end()) return;
        Log::Info("2222. 测试资源包 卸载：" + name);
        auto node = loaded.extract(it);
        Ref<Bundle> handle = std::move(node.mapped());
        ResState().spareBundleSlots.push_back(std::move(node));
        if (handle) {
            Log::Info("3333. 测试资源包 卸载：" + name);
            handle->Unload(unloadObj);
        }
        const auto deps = DepsOf(name);
        for (const std::string& dep : *deps) BundleRef::DelRefByBundle(dep, name);
    } catch (const std::exception&) {
        Log::Error("UnloadBundle bundle fail: " + name);
    }
}

void ResMgr::UnloadAsset(std::string_view path) { BundleRef::DelRefByAsset(GetBundleName(path), pathToAbName(path)); }

void ResMgr::CheckExpiredBundle(bool immediately) { BundleRef::CheckExpiredBundle(immediately); }

void ResMgr::PrintBundleRef() { BundleRef::PrintInfo(); }

}  // namespace keel
