#pragma once
// Sprites (a rectangle of a texture with a pivot) and sprite atlases (page textures with a table
// of named sprites). Rectangles are in texture pixels with the origin at the top-left corner, the
// same orientation as Texture2D's pixel rows; pivots are fractions of the rectangle.
#include <map>
#include <vector>

#include "platform/Math.h"
#include "platform/assets/Texture2D.h"

namespace keel {

class Sprite final : public Asset {
public:
    static constexpr AssetKind kKind = AssetKind::Sprite;

    Sprite(Ref<Texture2D> texture, Rect rect, Vector2 pivot, std::string name, std::string atlasName = {},
           std::string resourcePath = {});
    // ArgumentError for a null texture or a rectangle outside it.
    static Ref<Sprite> Create(Ref<Texture2D> texture, Rect rect, Vector2 pivot = {0.5f, 0.5f}, std::string name = {});

    const Ref<Texture2D>& texture() const { return texture_; }
    Rect rect() const { return rect_; }
    Vector2 pivot() const { return pivot_; }
    // The atlas the sprite was packed into; empty for a sprite over a plain texture.
    const std::string& atlasName() const { return atlasName_; }
    bool packed() const { return !atlasName_.empty(); }
    float pixelsPerUnit() const { return 100.0f; }

private:
    void ReleaseData() override { texture_.reset(); }

    Ref<Texture2D> texture_;
    Rect rect_;
    Vector2 pivot_;
    std::string atlasName_;
};

struct AtlasSpriteInfo {
    std::string name;
    int page = 0;
    Rect rect;
    Vector2 pivot{0.5f, 0.5f};
};

class SpriteAtlas final : public Asset {
public:
    static constexpr AssetKind kKind = AssetKind::SpriteAtlas;

    // ArgumentError when a sprite names a missing page or lies outside it, or two share a name.
    SpriteAtlas(std::string name, std::vector<Ref<Texture2D>> pages, std::vector<AtlasSpriteInfo> sprites,
                std::string resourcePath = {});

    int spriteCount() const { return static_cast<int>(infos_.size()); }
    std::vector<std::string> spriteNames() const;
    const std::vector<Ref<Texture2D>>& pages() const { return pages_; }
    // The sprite of that name (case-sensitive), made on first request and the same object after;
    // null when the atlas has no such sprite.
    Ref<Sprite> GetSprite(std::string_view name);
    std::vector<Ref<Sprite>> GetSprites();
    bool CanBindTo(const Sprite& s) const;

    // Drops cached sprites that nothing else holds (UnloadUnusedAssets).
    void DropUnusedSprites();

private:
    void ReleaseData() override;

    std::vector<Ref<Texture2D>> pages_;
    std::vector<AtlasSpriteInfo> infos_;
    std::map<std::string, std::size_t, std::less<>> byName_;
    std::map<std::string, Ref<Sprite>, std::less<>> cache_;
};

}  // namespace keel
