/*
 * Creates sprites as rectangles on textures, singly or from an atlas of named rectangles on shared
 * pages. The atlas constructor validates the entries and indexes them by name; GetSprite then
 * builds each sprite on first request and caches it. Releasing the atlas destroys its cached
 * sprites and its pages.
 */
#include "platform/assets/Sprite.h"

#include "platform/Error.h"

namespace keel {

namespace {
// The far edges may touch the border: on a texture 64 wide, x 32 with width 32 fits and width 33
// does not. NaN fails the comparisons and is refused.
bool Inside(const Rect& r, const Texture2D& t) {
    return r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && r.x + r.width <= static_cast<float>(t.width()) &&
           r.y + r.height <= static_cast<float>(t.height());
}
}  // namespace

// Checks nothing; Create and the SpriteAtlas constructor validate the rectangle beforehand.
Sprite::Sprite(Ref<Texture2D> texture, Rect rect, Vector2 pivot, std::string name, std::string atlasName,
               std::string resourcePath)
    : Asset(kKind, std::move(name), std::move(resourcePath)),
      texture_(std::move(texture)),
      rect_(rect),
      pivot_(pivot),
      atlasName_(std::move(atlasName)) {}

Ref<Sprite> Sprite::Create(Ref<Texture2D> texture, Rect rect, Vector2 pivot, std::string name) {
    if (!texture) throw ArgumentError("A sprite needs a texture.");
    if (!Inside(rect, *texture)) throw ArgumentError("The sprite rectangle " + rect.ToString() + " lies outside its texture.");
    return std::make_shared<Sprite>(std::move(texture), rect, pivot, std::move(name));
}

SpriteAtlas::SpriteAtlas(std::string name, std::vector<Ref<Texture2D>> pages, std::vector<AtlasSpriteInfo> sprites,
                         std::string resourcePath)
    : Asset(kKind, std::move(name), std::move(resourcePath)), pages_(std::move(pages)), infos_(std::move(sprites)) {
    for (std::size_t i = 0; i < infos_.size(); ++i) {
        const auto& s = infos_[i];
        // Has to come before the Inside call, which dereferences the page. The negative test
        // precedes the cast, which would make -1 a huge index.
        if (s.page < 0 || static_cast<std::size_t>(s.page) >= pages_.size() || !pages_[static_cast<std::size_t>(s.page)])
            throw ArgumentError("Atlas sprite " + s.name + " names a missing page.");
        if (!Inside(s.rect, *pages_[static_cast<std::size_t>(s.page)]))
            throw ArgumentError("Atlas sprite " + s.name + " lies outside its page.");
        // byName_ stores positions in infos_, so infos_ must not be reordered afterwards.
        if (!byName_.emplace(s.name, i).second) throw ArgumentError("Atlas sprite " + s.name + " is listed twice.");
    }
}

std::vector<std::string> SpriteAtlas::spriteNames() const {
    std::vector<std::string> out;
    out.reserve(infos_.size());
    for (auto& s : infos_) out.push_back(s.name);
    return out;
}

// Returns null for a destroyed atlas or an unknown name. Repeated calls share one Sprite while it
// stays cached.
Ref<Sprite> SpriteAtlas::GetSprite(std::string_view name) {
    if (!IsAlive()) return nullptr;
    if (auto it = cache_.find(name); it != cache_.end()) return it->second;
    auto it = byName_.find(name);
    if (it == byName_.end()) return nullptr;
    const AtlasSpriteInfo& info = infos_[it->second];
    // An atlas at "ui/icons" gives its sprite "ok" the path "ui/icons:ok"; an atlas without a path
    // gives an empty one.
    const std::string path = resourcePath().empty() ? std::string() : resourcePath() + ":" + info.name;
    auto s = std::make_shared<Sprite>(pages_[static_cast<std::size_t>(info.page)], info.rect, info.pivot, info.name,
                                      this->name(), path);
    cache_.emplace(info.name, s);
    return s;
}

std::vector<Ref<Sprite>> SpriteAtlas::GetSprites() {
    std::vector<Ref<Sprite>> out;
    for (auto& s : infos_)
        if (auto sp = GetSprite(s.name)) out.push_back(std::move(sp));
    return out;
}

// Compares names only, so a sprite from another atlas of the same name can match too.
bool SpriteAtlas::CanBindTo(const Sprite& s) const {
    if (s.atlasName() != name()) return false;
    auto it = byName_.find(s.name());
    return it != byName_.end();
}

void SpriteAtlas::DropUnusedSprites() {
    // A count of 1 means that only the cache holds the sprite. A later GetSprite builds a new
    // object for that name.
    std::erase_if(cache_, [](const auto& kv) { return kv.second.use_count() == 1; });
}

void SpriteAtlas::ReleaseData() {
    // Sprites still held elsewhere are destroyed too, before the pages they draw from.
    for (auto& [n, s] : cache_) s->Destroy();
    cache_.clear();
    for (auto& p : pages_)
        if (p) p->Destroy();
    pages_.clear();
    infos_.clear();
    byName_.clear();
}

}  // namespace keel
