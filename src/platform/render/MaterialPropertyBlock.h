#pragma once
// Per-renderer shader values that override the material's: floats (also ints), vectors, colours
// and textures by name. A renderer keeps a snapshot of the block it is given, as the engine's
// renderers do, so changing a block afterwards does not reach renderers until it is set again.
// Snapshots are shared until the block changes, which lets renderers given the same block batch.
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Math.h"
#include "platform/assets/Texture2D.h"

namespace keel {

struct PropertyValues {
    std::map<std::string, float, std::less<>> floats;
    std::map<std::string, Vector4, std::less<>> vectors;
    std::map<std::string, Color, std::less<>> colors;
    std::map<std::string, Ref<Texture2D>, std::less<>> textures;

    bool empty() const { return floats.empty() && vectors.empty() && colors.empty() && textures.empty(); }
};

class MaterialPropertyBlock {
public:
    MaterialPropertyBlock();

    void SetFloat(std::string_view name, float v);
    void SetInt(std::string_view name, int v) { SetFloat(name, static_cast<float>(v)); }
    void SetVector(std::string_view name, Vector4 v);
    void SetColor(std::string_view name, Color c);
    void SetTexture(std::string_view name, Ref<Texture2D> t);

    // Values never set read as zero (null for textures).
    float GetFloat(std::string_view name) const;
    int GetInt(std::string_view name) const { return static_cast<int>(GetFloat(name)); }
    Vector4 GetVector(std::string_view name) const;
    Color GetColor(std::string_view name) const;
    Ref<Texture2D> GetTexture(std::string_view name) const;
    bool HasProperty(std::string_view name) const;

    void Clear();
    bool isEmpty() const { return values_->empty(); }

    // The values as they are now; the same object until the block next changes.
    std::shared_ptr<const PropertyValues> Snapshot() const { return values_; }
    // Replaces the values with a snapshot (a renderer's GetPropertyBlock).
    void Assign(std::shared_ptr<const PropertyValues> v);

private:
    PropertyValues& Mutable();
    std::shared_ptr<const PropertyValues> values_;
};

}  // namespace keel
