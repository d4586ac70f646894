/*
 * Shows whatever a URL names: a component or image from a UI package, or else a texture found in
 * the bundles. Setting a URL first drops the old content, then loads the new one, which moves the
 * state to loaded or failed. A successful load runs the layout, which works out the content
 * rectangle from the content's natural size, the fill mode and the alignment. Textures and sprites
 * are drawn into that rectangle, while a component is a child that is moved and scaled to it.
 */
#include "platform/ui/UILoader.h"

#include <algorithm>

#include "platform/Log.h"
#include "platform/assets/Bundle.h"
#include "platform/ui/UIDraw.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIPackage.h"

namespace keel {

void UILoader::SetURL(std::string url) {
    // The same URL is loaded again only from the empty state, so one that failed is not retried by
    // setting it again.
    if (url == url_ && state_ != State::Empty) return;
    url_ = std::move(url);
    ClearContent();
    if (url_.empty()) return;
    std::string pkg, item;
    if (UIPackageDesc::SplitUrl(url_, pkg, item))
        LoadFromPackage(pkg, item);
    else
        LoadExternal();
}

void UILoader::LoadFromPackage(const std::string& package, const std::string& item) {
    auto pkg = UIPackage::GetByName(package);
    if (!pkg) {
        Log::Error("UILoader " + name() + ": no UI package " + package + " for " + url_);
        state_ = State::Failed;
        return;
    }
    if (const UIComponentDesc* c = pkg->FindComponent(item)) {
        component_ = UIObjectFactory::Get().NewComponent(*pkg, *c);
        if (!component_) {
            state_ = State::Failed;
            return;
        }
        AddChild(component_);
    } else if (pkg->HasImage(item)) {
        sprite_ = pkg->GetImage(item, &spriteSettings_);
        if (!sprite_) {
            state_ = State::Failed;
            return;
        }
    } else {
        Log::Error("UILoader " + name() + ": the UI package " + package + " has no item " + item);
        state_ = State::Failed;
        return;
    }
    state_ = State::Loaded;
    UpdateLayout();
    MarkChanged();
}

void UILoader::LoadExternal() {
    Engine* e = Engine::TryGet();
    Ref<Texture2D> tex = e ? AssetCast<Texture2D>(e->service<Bundles>().FindAsset(url_, AssetKind::Texture2D)) : nullptr;
    if (tex)
        OnExternalLoadSuccess(std::make_shared<UITexture>(tex));
    else
        OnExternalLoadFailed();
}

void UILoader::FreeExternal(const Ref<UITexture>&) {}

void UILoader::OnExternalLoadSuccess(Ref<UITexture> texture) {
    // A result that arrives after disposal is dropped.
    if (!IsAlive()) return;
    // Handing in the texture already shown must not free it.
    if (texture_ && texture_ != texture) FreeExternal(texture_);
    texture_ = std::move(texture);
    state_ = texture_ ? State::Loaded : State::Failed;
    UpdateLayout();
    MarkChanged();
}

void UILoader::OnExternalLoadFailed() {
    if (!IsAlive()) return;
    state_ = State::Failed;
    MarkChanged();
}

void UILoader::ClearContent() {
    if (texture_) {
        // The member is emptied before FreeExternal runs, so the loader no longer refers to the
        // texture being freed. The component below is detached the same way.
        Ref<UITexture> t = std::move(texture_);
        texture_.reset();
        FreeExternal(t);
    }
    sprite_.reset();
    spriteSettings_ = {};
    if (component_) {
        Ref<UIComponent> c = std::move(component_);
        component_.reset();
        RemoveChild(*c, true);
    }
    state_ = State::Empty;
    contentRect_ = {};
    MarkChanged();
}

void UILoader::SetFill(UIFillMode f) {
    fill_ = f;
    UpdateLayout();
}

void UILoader::SetAlign(UIAlign a, UIVertAlign v) {
    align_ = a;
    valign_ = v;
    UpdateLayout();
}

void UILoader::SetAutoSize(bool a) {
    autoSize_ = a;
    UpdateLayout();
}

void UILoader::SetColor(Color c) {
    color_ = c;
    MarkChanged();
}

Vector2 UILoader::ContentSize() const {
    if (texture_) return {static_cast<float>(texture_->width()), static_cast<float>(texture_->height())};
    if (sprite_) return {sprite_->rect().width, sprite_->rect().height};
    if (component_) return component_->size();
    return {};
}

void UILoader::UpdateLayout() {
    // Resizing or moving things below may lead back here; the flag makes such a nested call return
    // at once.
    if (updating_) return;
    updating_ = true;
    const Vector2 c = ContentSize();
    // Empty content would make the scale factors below divide by zero.
    if (c.x <= 0 || c.y <= 0) {
        contentRect_ = {};
        updating_ = false;
        return;
    }
    if (autoSize_) SetSize(c.x, c.y);
    float w = c.x, h = c.y;
    if (!autoSize_) {
        if (fill_ == UIFillMode::Scale) {
            // The smaller ratio fits the content whole and keeps its shape: 200 x 100 in a 100 x
            // 100 loader gives s = 0.5 and 100 x 50, and middle alignment then puts it at y = 25.
            const float s = std::min(width() / c.x, height() / c.y);
            w = c.x * s;
            h = c.y * s;
        } else if (fill_ == UIFillMode::ScaleFree) {
            w = width();
            h = height();
        }
    }
    const float x = align_ == UIAlign::Left ? 0 : align_ == UIAlign::Center ? (width() - w) / 2 : width() - w;
    const float y = valign_ == UIVertAlign::Top ? 0 : valign_ == UIVertAlign::Middle ? (height() - h) / 2 : height() - h;
    contentRect_ = {x, y, w, h};
    if (component_) {
        component_->SetXY(x, y);
        // The component keeps its own size and is scaled to the rectangle, so the factors are
        // relative to its natural size.
        component_->SetScale(w / c.x, h / c.y);
    }
    updating_ = false;
    MarkChanged();
}

void UILoader::Setup(const UINodeDesc& node) {
    UIObject::Setup(node);
    fill_ = node.fill;
    align_ = node.format.align;
    valign_ = node.format.valign;
    color_ = node.color;
    if (!node.sizeSet) autoSize_ = true;
    // Comes last because loading lays the content out with the fill, alignment and auto size set
    // above.
    SetURL(node.url);
}

void UILoader::Dispose() {
    if (!IsAlive()) return;
    // Keeps the loader alive until the base class has finished, even if clearing the content drops
    // the last outside reference.
    Ref<Object> hold = shared_from_this();
    ClearContent();
    UIComponent::Dispose();
}

void UILoader::Draw(UIDrawContext& dc) const {
    if (texture_ && texture_->nativeTexture())
        dc.AddQuad(texture_->nativeTexture(), contentRect_, {0, 0, 1, 1}, color_);
    else if (sprite_ && sprite_->IsAlive())
        UIImage::DrawSprite(dc, *sprite_, spriteSettings_, contentRect_, color_);
    UIComponent::Draw(dc);
}

}  // namespace keel
