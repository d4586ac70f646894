#pragma once
// Images (a sprite of a package, optionally nine-sliced) and graphs (filled rectangles).
#include "platform/assets/Sprite.h"
#include "platform/assets/UIPackageDesc.h"
#include "platform/ui/UIObject.h"

namespace keel {

class UIImage : public UIObject {
public:
    std::string_view KindName() const override { return "UIImage"; }

    const Ref<Sprite>& sprite() const { return sprite_; }
    // The sprite and its nine-slice settings; the size is not changed.
    void SetSprite(Ref<Sprite> sprite, const UIImageSettings& settings = {});
    Color color() const { return color_; }
    void SetColor(Color c);
    bool scale9() const { return settings_.hasScale9; }

    void Setup(const UINodeDesc& node) override;
    void Draw(UIDrawContext& dc) const override;

    // Draws a sprite over a rectangle of the object's units, nine-sliced when the settings say so.
    static void DrawSprite(UIDrawContext& dc, const Sprite& sprite, const UIImageSettings& settings, Rect dst, Color color);

private:
    Ref<Sprite> sprite_;
    UIImageSettings settings_;
    Color color_{1, 1, 1, 1};
};

class UIGraph : public UIObject {
public:
    std::string_view KindName() const override { return "UIGraph"; }
    Color color() const { return color_; }
    void SetColor(Color c);
    void Setup(const UINodeDesc& node) override;
    void Draw(UIDrawContext& dc) const override;

private:
    Color color_{1, 1, 1, 1};
};

}  // namespace keel
