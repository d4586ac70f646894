#pragma once
// Loaders show what a URL names: an item of a UI package ("ui://pkg/item": an image or a
// component) or an external image, which LoadExternal resolves. A game overrides LoadExternal
// by installing a loader extension (UIObjectFactory), so every loader the toolkit makes is of
// its class.
#include "platform/assets/Sprite.h"
#include "platform/assets/UIPackageDesc.h"
#include "platform/ui/UIComponent.h"
#include "platform/ui/UITexture.h"

namespace keel {

// A loaded component is the loader's only child.
class UILoader : public UIComponent {
public:
    enum class State { Empty, Loaded, Failed };

    std::string_view KindName() const override { return "UILoader"; }

    const std::string& url() const { return url_; }
    // Loads what the URL names in place of what was shown.
    void SetURL(std::string url);
    State state() const { return state_; }
    UIFillMode fill() const { return fill_; }
    void SetFill(UIFillMode f);
    UIAlign align() const { return align_; }
    UIVertAlign verticalAlign() const { return valign_; }
    void SetAlign(UIAlign a, UIVertAlign v);
    // The loader takes the size of its content.
    bool autoSize() const { return autoSize_; }
    void SetAutoSize(bool a);
    Color color() const { return color_; }
    void SetColor(Color c);

    // What is shown: an external texture, a package image, or a component.
    const Ref<UITexture>& texture() const { return texture_; }
    const Ref<Sprite>& sprite() const { return sprite_; }
    const Ref<UIComponent>& component() const { return component_; }

    // Loads an image that is not an item of a package; reports with OnExternalLoadSuccess or
    // OnExternalLoadFailed (at once or later), or not at all. The toolkit's own looks the URL up
    // as a resource path in the loaded bundles.
    virtual void LoadExternal();
    // Lets go of an external texture the loader no longer shows.
    virtual void FreeExternal(const Ref<UITexture>& texture);
    void OnExternalLoadSuccess(Ref<UITexture> texture);
    void OnExternalLoadFailed();

    void Setup(const UINodeDesc& node) override;
    void Dispose() override;
    void Draw(UIDrawContext& dc) const override;

protected:
    void OnSizeChanged() override { UpdateLayout(); }

private:
    void ClearContent();
    void LoadFromPackage(const std::string& package, const std::string& item);
    Vector2 ContentSize() const;
    void UpdateLayout();

    std::string url_;
    State state_ = State::Empty;
    UIFillMode fill_ = UIFillMode::None;
    UIAlign align_ = UIAlign::Left;
    UIVertAlign valign_ = UIVertAlign::Top;
    bool autoSize_ = false;
    Color color_{1, 1, 1, 1};
    Ref<UITexture> texture_;
    Ref<Sprite> sprite_;
    UIImageSettings spriteSettings_;
    Ref<UIComponent> component_;
    Rect contentRect_{};  // where the content is drawn, in the loader's units
    bool updating_ = false;
};

}  // namespace keel
