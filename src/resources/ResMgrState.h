#pragma once
// The resource manager's static state: the singleton, the loaded bundles and the caches.
#include <cstdint>
#include <string>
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
    Ref<Bundle> platformBundle;
    Ref<BundleManifest> manifest;
    bool manifestMissing = false;
    std::unique_ptr<ResMgr::Table<UITexture>> urlTextureList;  // created on first download
    OptBytes pbFile;
    std::uint64_t atlasHandler = 0;
    // Frame-spread raw loads in flight, by bundle name, shared by overlapping loads of a name.
    std::map<std::string, Ref<BundleLoadRequest>, std::less<>> bundleRequests;
    // Counts DisposeAll calls: a frame-spread load that started before one records nothing.
    std::uint64_t disposals = 0;
    // The bundles whose synchronous loads are running, outermost first (a damaged manifest may
    // make a bundle depend on itself).
    std::vector<std::string> loadingChain;
    // The manifest whose dependency cycle has been reported (once is enough).
    const BundleManifest* cycleReportedFor = nullptr;
};

inline ResMgrStatics& ResState() { return Statics::Get<ResMgrStatics>(); }

}  // namespace keel
