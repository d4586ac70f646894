/*
 * Reads and writes the asset references held in JSON fields. SaveAssetRef enters an asset in a
 * shared table of weak references and writes its instance id, plus its path when it has one.
 * ResolveAssetRef tries that id first and then looks the path up in the current engine's loaded
 * bundles. A sprite whose atlas is not loaded goes through SpriteAtlasManager, whose callback
 * supplies it either during the call or later through lateBind. CollectAssetRefs walks a whole
 * tree for the paths alone and resolves nothing.
 */
#include "platform/assets/AssetRef.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/Statics.h"
#include "platform/assets/Bundle.h"
#include "platform/assets/Sprite.h"
#include "platform/assets/SpriteAtlasManager.h"

namespace keel {

namespace {

using nlohmann::json;

// Assets written into fields by instance id (clones), so the clone gets the same object.
struct LiveAssets {
    // Guards both the table and the insert counter.
    std::mutex mutex;
    // Weak, so a saved reference does not keep its asset alive; expired entries stay until the
    // next prune.
    std::unordered_map<int, WeakRef<Asset>> byId;
    std::size_t insertsSincePrune = 0;
};

// Cuts the folder and the last extension only: "Atlas/Common.spriteatlas" gives "Common",
// "a/b.c.png" gives "b.c".
std::string FileStem(std::string_view path) {
    const auto slash = path.find_last_of('/');
    std::string_view f = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = f.rfind('.');
    return std::string(dot == std::string_view::npos ? f : f.substr(0, dot));
}

}  // namespace

// An "$id" alone counts too, because SaveAssetRef writes no "$ref" for an asset without a path.
bool IsAssetRef(const json& v) { return v.is_object() && (v.contains("$ref") || v.contains("$id")); }

void CollectAssetRefs(const json& root, std::vector<std::string>& out) {
    // Iterative: source files may nest deeply.
    std::vector<const json*> stack{&root};
    while (!stack.empty()) {
        const json* v = stack.back();
        stack.pop_back();
        if (v->is_object()) {
            if (auto r = v->find("$ref"); r != v->end() && r->is_string()) {
                out.push_back(SplitSpriteRef(r->get_ref<const std::string&>()).first);
                // The other members of a reference object are not searched; a "$ref" that is not a
                // string is walked like a plain member instead.
                continue;
            }
            std::vector<const json*> kids;
            for (auto& [k, x] : v->items()) kids.push_back(&x);
            // Pushed in reverse, so that the stack hands the first member back first.
            for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
        } else if (v->is_array()) {
            for (auto it = v->rbegin(); it != v->rend(); ++it) stack.push_back(&*it);
        }
    }
}

// Splits at the first colon, so "a:b:c" gives "a" and "b:c".
std::pair<std::string, std::string> SplitSpriteRef(std::string_view ref) {
    const auto colon = ref.find(':');
    if (colon == std::string_view::npos) return {std::string(ref), {}};
    return {std::string(ref.substr(0, colon)), std::string(ref.substr(colon + 1))};
}

Ref<Asset> FindLoadedAsset(std::string_view resourcePath, AssetKind kind) {
    Engine* e = Engine::TryGet();
    if (!e) return nullptr;
    Bundles* b = e->findService<Bundles>();
    return b ? b->FindAsset(resourcePath, kind) : nullptr;
}

Ref<Asset> ResolveAssetRef(const json& v, AssetKind kind, const std::function<void(Ref<Asset>)>& lateBind) {
    if (v.is_null()) return nullptr;
    if (!IsAssetRef(v)) throw ArgumentError("Expected an asset reference {\"$ref\": path}, got " + v.dump());
    if (auto id = v.find("$id"); id != v.end() && id->is_number_integer()) {
        auto& live = Statics::Get<LiveAssets>();
        std::lock_guard lock(live.mutex);
        // An entry that has expired, is no longer alive or has another kind is passed over, and
        // the path below decides.
        if (auto it = live.byId.find(id->get<int>()); it != live.byId.end())
            if (auto a = it->second.lock(); a && a->IsAlive() && a->kind() == kind) return a;
    }
    auto r = v.find("$ref");
    // Only an "$id" was written and its asset is gone: null, without a warning.
    if (r == v.end()) return nullptr;
    if (!r->is_string()) throw ArgumentError("An asset reference path must be a string: " + v.dump());
    const std::string& ref = r->get_ref<const std::string&>();

    auto [path, spriteName] = SplitSpriteRef(ref);
    if (kind == AssetKind::Sprite && !spriteName.empty()) {
        if (auto atlas = AssetCast<SpriteAtlas>(FindLoadedAsset(path, AssetKind::SpriteAtlas))) {
            auto s = atlas->GetSprite(spriteName);
            if (!s) Log::Warning("Sprite atlas " + path + " has no sprite " + spriteName);
            return s;
        }
        Engine* e = Engine::TryGet();
        if (!e) return nullptr;
        // Shared between this call and the callback, which may outlive it.
        struct State {
            bool returned = false;
            Ref<Asset> immediate;
        };
        auto state = std::make_shared<State>();
        const std::string atlasName = FileStem(path);
        SpriteAtlasManager::Callback cb = [state, spriteName, path, lateBind](Ref<SpriteAtlas> atlas) {
            if (!Alive(atlas)) return;
            auto s = atlas->GetSprite(spriteName);
            if (!s) {
                Log::Warning("Sprite atlas " + path + " has no sprite " + spriteName);
                return;
            }
            // A sprite that arrives during the request becomes the return value; a later one can
            // only go to lateBind.
            if (!state->returned)
                state->immediate = s;
            else if (lateBind)
                lateBind(s);
        };
        e->service<SpriteAtlasManager>().RequestAtlas(atlasName, cb);
        // Has to follow the request: set earlier, it would send an immediate sprite to lateBind
        // and leave the return value null.
        state->returned = true;
        return state->immediate;
    }
    if (!spriteName.empty()) {
        Log::Warning("Asset reference " + ref + " names a sprite where a " + AssetKindName(kind) + " is expected");
        return nullptr;
    }
    auto a = FindLoadedAsset(path, kind);
    if (!a) Log::Warning("Asset reference " + ref + " (" + AssetKindName(kind) + ") is not in a loaded bundle");
    return a;
}

json SaveAssetRef(const Ref<Asset>& a) {
    if (!a) return nullptr;
    auto& live = Statics::Get<LiveAssets>();
    {
        std::lock_guard lock(live.mutex);
        live.byId[a->GetInstanceID()] = a;
        // Counts repeated saves of one asset too, and sweeps once in 1024 saves to spread the cost
        // of the full scan.
        if (++live.insertsSincePrune >= 1024) {
            std::erase_if(live.byId, [](const auto& kv) { return kv.second.expired(); });
            live.insertsSincePrune = 0;
        }
    }
    json j = {{"$id", a->GetInstanceID()}};
    if (!a->resourcePath().empty()) j["$ref"] = a->resourcePath();
    return j;
}

}  // namespace keel
