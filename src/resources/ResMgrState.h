#pragma once
// The resource manager's static state: the singleton, the loaded bundles and the caches.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Statics.h"
#include "platform/assets/AudioClip.h"
#include "platform/assets/Bundle.h"
#include "platform/assets/BundleManifest.h"
#include "platform/assets/DataAsset.h"
#include "platform/assets/Material.h"
#include "platform/assets/ObjectTemplate.h"
#include "platform/assets/Sprite.h"
#include "platform/assets/Texture2D.h"
#include "resources/ResMgr.h"
#include "platform/ui/UITexture.h"

namespace keel {

struct ResMgrStatics {
    ResMgr instance;
    ResMgr::Table<Bundle> bundles;
    ResMgr::Table<ObjectTemplate> templates;
    ResMgr::Table<Material> materials;
    ResMgr::Table<Texture2D> textures;
    ResMgr::Table<SpriteAtlas> atlases;
    ResMgr::Table<Sprite> singleSprites;
    ResMgr::Table<AudioClip> clips;
    ResMgr::Table<DataAsset> scriptObjs;
    ResMgr::Table<Sprite> atlasSprites;
    // Entries taken out of bundles by unloads (empty handles, the names' room kept) for the next
    // loads to record in, instead of a node and a name allocated for each.
    std::vector<ResMgr::Table<Bundle>::node_type> spareBundleSlots;
    Ref<Bundle> platformBundle;
    Ref<BundleManifest> manifest;
    bool manifestMissing = false;
    std::unique_ptr<ResMgr::Table<UITexture>> urlTextureList;  // created on first download
    OptBytes pbFile;
    std::uint64_t atlasHandler = 0;
    // Bundle offsets already worked out: each takes the native transform, a copy and a hash,
    // and every load of a bundle asks for its offset.
    std::unordered_map<std::string, int, ResMgr::OrdinalHash, std::equal_to<>> offsets;
    // Frame-spread raw loads in flight, by bundle name, shared by overlapping loads of a name.
    std::map<std::string, Ref<BundleLoadRequest>, std::less<>> bundleRequests;
    // Counts DisposeAll calls: a frame-spread load that started before one records nothing.
    std::uint64_t disposals = 0;
    // The bundles whose synchronous loads are running, outermost first (a damaged manifest may
    // make a bundle depend on itself). Views of the names the loads were called with.
    std::vector<std::string_view> loadingChain;
    // The manifest whose dependency cycle has been reported (once is enough).
    const BundleManifest* cycleReportedFor = nullptr;
    // Full looks at the document trees by counted loads (GetResPath), for kLooksBeforeTreeWatch.
    int treeLooks = 0;
};

// The counted loads' looks at the document trees an engine makes before it watches the trees
// (ResMgrPaths.cpp). A watch saves two path walks a load, but the kernel takes several
// milliseconds to remove it when the process exits, so a short run is better off without one.
inline constexpr int kLooksBeforeTreeWatch = 64;

inline ResMgrStatics& ResState() { return Statics::Get<ResMgrStatics>(); }

// While one is alive (a counted synchronous load, dependencies included), GetResPath looks at
// each document tree once: a tree that does not exist holds none of the bundles, so their files
// are not asked for one by one. A tree made in the middle of a load is seen by the next load; the
// next load keeps the look while inotify reports no change to the trees (ResMgrPaths.cpp), once the
// engine has made kLooksBeforeTreeWatch looks.
class DocTreeLook {
public:
    DocTreeLook();
    ~DocTreeLook();
    DocTreeLook(const DocTreeLook&) = delete;
    DocTreeLook& operator=(const DocTreeLook&) = delete;
};

}  // namespace keel
