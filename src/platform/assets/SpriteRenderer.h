#pragma once
// The stand-in sprite renderer: what a real renderer would draw with, stored and not drawn.
// Template fields (all optional):
//   "sprite": asset reference (AssetRef.h), "material": asset reference,
//   "color": [r, g, b, a], "sortingOrder": int, "sortingLayer": string, "flipX"/"flipY": bool
#include "platform/Component.h"
#include "platform/Math.h"
#include "platform/assets/Material.h"
#include "platform/assets/Sprite.h"

namespace keel {

class SpriteRenderer final : public Component {
    KEEL_COMPONENT(SpriteRenderer, Component)
public:
    SpriteRenderer() = default;
    unsigned callbacks() const override { return 0; }

    const Ref<Sprite>& sprite() const { return sprite_; }
    void SetSprite(Ref<Sprite> s) { sprite_ = std::move(s); }
    const Ref<Material>& sharedMaterial() const { return material_; }
    void SetSharedMaterial(Ref<Material> m) { material_ = std::move(m); }
    Color color() const { return color_; }
    void SetColor(Color c) { color_ = c; }
    int sortingOrder() const { return sortingOrder_; }
    void SetSortingOrder(int o) { sortingOrder_ = o; }
    const std::string& sortingLayerName() const { return sortingLayer_; }
    void SetSortingLayerName(std::string n) { sortingLayer_ = std::move(n); }
    bool flipX() const { return flipX_; }
    void SetFlipX(bool f) { flipX_ = f; }
    bool flipY() const { return flipY_; }
    void SetFlipY(bool f) { flipY_ = f; }

    void LoadFields(const nlohmann::json& fields) override;
    void SaveFields(nlohmann::json& fields) const override;

private:
    Ref<Sprite> sprite_;
    Ref<Material> material_;
    Color color_ = Color::White();
    int sortingOrder_ = 0;
    std::string sortingLayer_ = "Default";
    bool flipX_ = false;
    bool flipY_ = false;
};

}  // namespace keel
