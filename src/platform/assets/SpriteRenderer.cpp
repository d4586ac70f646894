/*
 * Fills a sprite renderer from a JSON object and writes the same keys back. Loading changes just
 * the fields whose keys are present, so the others keep the values they had.
 */
#include "platform/assets/SpriteRenderer.h"

#include <nlohmann/json.hpp>

#include "platform/Error.h"
#include "platform/assets/AssetRef.h"

namespace keel {

KEEL_REGISTER_COMPONENT(SpriteRenderer)

void SpriteRenderer::LoadFields(const nlohmann::json& f) {
    if (!f.is_object()) throw ArgumentError("SpriteRenderer fields must be an object.");
    if (auto it = f.find("sprite"); it != f.end()) {
        // A sprite from an atlas that arrives later binds to this renderer if it still exists.
        std::weak_ptr<SpriteRenderer> self =
            std::static_pointer_cast<SpriteRenderer>(shared_from_this());
        // The waiting callback holds a weak pointer, so a pending atlas does not keep the renderer
        // in memory. IsAlive is tested as well, because a component that is no longer alive may
        // still be held by someone else.
        sprite_ = ResolveAssetRef<Sprite>(*it, [self](Ref<Sprite> s) {
            if (auto r = self.lock(); r && r->IsAlive()) r->sprite_ = std::move(s);
        });
    }
    if (auto it = f.find("material"); it != f.end()) material_ = ResolveAssetRef<Material>(*it);
    if (auto it = f.find("color"); it != f.end()) {
        // The length is checked first, so the four indexed reads below stay inside the array.
        if (!it->is_array() || it->size() != 4) throw ArgumentError("SpriteRenderer color must be [r, g, b, a].");
        color_ = {(*it)[0].get<float>(), (*it)[1].get<float>(), (*it)[2].get<float>(), (*it)[3].get<float>()};
    }
    if (auto it = f.find("sortingOrder"); it != f.end()) sortingOrder_ = it->get<int>();
    if (auto it = f.find("sortingLayer"); it != f.end()) sortingLayer_ = it->get<std::string>();
    if (auto it = f.find("flipX"); it != f.end()) flipX_ = it->get<bool>();
    if (auto it = f.find("flipY"); it != f.end()) flipY_ = it->get<bool>();
}

void SpriteRenderer::SaveFields(nlohmann::json& f) const {
    f["sprite"] = SaveAssetRef(sprite_);
    f["material"] = SaveAssetRef(material_);
    f["color"] = {color_.r, color_.g, color_.b, color_.a};
    f["sortingOrder"] = sortingOrder_;
    f["sortingLayer"] = sortingLayer_;
    f["flipX"] = flipX_;
    f["flipY"] = flipY_;
}

}  // namespace keel
