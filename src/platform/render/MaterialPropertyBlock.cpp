/*
 * Keeps named shader values behind a shared pointer to a const set, so handing out a snapshot
 * costs only a pointer copy. The setters go through Mutable(), which first swaps a shared set for
 * a private copy; the getters read the current set directly and return a default for an absent
 * name. The constructor, Clear and Assign use the one Empty() set where there are no values, so
 * the readers need no null check.
 */
#include "platform/render/MaterialPropertyBlock.h"

namespace keel {

namespace {
const std::shared_ptr<const PropertyValues>& Empty() {
    static const auto e = std::make_shared<const PropertyValues>();
    return e;
}

template <class M, class V>
V Find(const M& map, std::string_view name, V dflt) {
    // The maps compare with std::less<>, so a string_view is looked up without building a
    // std::string.
    auto it = map.find(name);
    return it == map.end() ? dflt : it->second;
}
}  // namespace

MaterialPropertyBlock::MaterialPropertyBlock() : values_(Empty()) {}

PropertyValues& MaterialPropertyBlock::Mutable() {
    // Copy on write: snapshots held by renderers keep the old values.
    if (values_.use_count() > 1 || values_ == Empty()) values_ = std::make_shared<PropertyValues>(*values_);
    // The copy made above is a non-const PropertyValues, so const may be cast away for it.
    return const_cast<PropertyValues&>(*values_);
}

void MaterialPropertyBlock::SetFloat(std::string_view n, float v) { Mutable().floats.insert_or_assign(std::string(n), v); }
void MaterialPropertyBlock::SetVector(std::string_view n, Vector4 v) { Mutable().vectors.insert_or_assign(std::string(n), v); }
void MaterialPropertyBlock::SetColor(std::string_view n, Color c) { Mutable().colors.insert_or_assign(std::string(n), c); }
void MaterialPropertyBlock::SetTexture(std::string_view n, Ref<Texture2D> t) {
    Mutable().textures.insert_or_assign(std::string(n), std::move(t));
}

float MaterialPropertyBlock::GetFloat(std::string_view n) const { return Find(values_->floats, n, 0.0f); }
Vector4 MaterialPropertyBlock::GetVector(std::string_view n) const { return Find(values_->vectors, n, Vector4{}); }
Color MaterialPropertyBlock::GetColor(std::string_view n) const { return Find(values_->colors, n, Color{0, 0, 0, 0}); }
Ref<Texture2D> MaterialPropertyBlock::GetTexture(std::string_view n) const {
    return Find(values_->textures, n, Ref<Texture2D>());
}

// The four maps are independent: one name can hold a float and a colour at once, and either makes
// this true.
bool MaterialPropertyBlock::HasProperty(std::string_view n) const {
    const PropertyValues& v = *values_;
    return v.floats.count(n) || v.vectors.count(n) || v.colors.count(n) || v.textures.count(n);
}

void MaterialPropertyBlock::Clear() { values_ = Empty(); }

void MaterialPropertyBlock::Assign(std::shared_ptr<const PropertyValues> v) { values_ = v ? std::move(v) : Empty(); }

}  // namespace keel
