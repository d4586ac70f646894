#pragma once
// The UI toolkit's texture wrapper: what UI images and loaders show of a texture.
#include "platform/Object.h"
#include "platform/assets/Texture2D.h"

namespace keel {

class UITexture final : public Object {
public:
    explicit UITexture(Ref<Texture2D> t) : Object(t ? t->name() : std::string()), texture_(std::move(t)) {}
    std::string_view KindName() const override { return "UITexture"; }
    const Ref<Texture2D>& nativeTexture() const { return texture_; }
    int width() const { return texture_ ? texture_->width() : 0; }
    int height() const { return texture_ ? texture_->height() : 0; }

private:
    Ref<Texture2D> texture_;
};

}  // namespace keel
