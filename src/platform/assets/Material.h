#pragma once
// Materials: a shader, named float, colour, vector and texture properties, keywords and a render
// queue; the renderer (platform/render) draws with them. The shader is named (the renderer finds
// it among its built-in shaders and the shader assets of the loaded bundles) or bound to a shader
// asset. A texture or shader given by a resource path that is not loaded yet keeps the path and
// is resolved from the loaded bundles when it is next read.
#include <map>
#include <set>
#include <vector>

#include "platform/Math.h"
#include "platform/assets/Asset.h"
#include "platform/assets/Shader.h"
#include "platform/assets/Texture2D.h"

namespace keel {

class Material final : public Asset {
public:
    static constexpr AssetKind kKind = AssetKind::Material;
    static constexpr int kDefaultRenderQueue = 2000;

    explicit Material(std::string shaderName, std::string name = {}, std::string resourcePath = {});
    static Ref<Material> Create(std::string shaderName, std::string name = {});
    // A new material with the source's shader, properties, keywords, queue and name.
    static Ref<Material> Copy(const Material& source);

    // The shader's name; for a shader bound by path that is not loaded yet, the path.
    const std::string& shaderName() const;
    // Names a shader (the bound shader asset, if any, is dropped).
    void SetShaderName(std::string s);
    // The bound shader asset (null for a shader given by name only).
    Ref<Shader> shader() const;
    void SetShader(Ref<Shader> s);
    // Binds the shader asset at a resource path, now if it is loaded and otherwise on first read.
    void SetShaderPath(std::string resourcePath);
    // A "shader" value of a material file that is a resource path (it ends with ".shader").
    static bool IsShaderPath(std::string_view value);

    // The material's own queue; -1 means the shader's (renderQueueResolved).
    int renderQueue() const { return renderQueue_; }
    void SetRenderQueue(int q) {
        renderQueue_ = q;
        ++version_;
    }

    bool HasProperty(std::string_view name) const;
    // The property's value when the material has one of that kind.
    bool TryGetFloat(std::string_view name, float& out) const;
    bool TryGetVector(std::string_view name, Vector4& out) const;
    bool TryGetColor(std::string_view name, Color& out) const;
    bool TryGetTexture(std::string_view name, Ref<Texture2D>& out) const;
    // Counts every change (shader, queue, keywords, properties).
    std::uint64_t version() const { return version_; }
    // Reading a property that was never set answers the zero value of its type.
    float GetFloat(std::string_view name) const;
    void SetFloat(std::string_view name, float v);
    int GetInt(std::string_view name) const { return static_cast<int>(GetFloat(name)); }
    void SetInt(std::string_view name, int v) { SetFloat(name, static_cast<float>(v)); }
    Color GetColor(std::string_view name) const;
    void SetColor(std::string_view name, Color c);
    Vector4 GetVector(std::string_view name) const;
    void SetVector(std::string_view name, Vector4 v);
    Ref<Texture2D> GetTexture(std::string_view name) const;
    void SetTexture(std::string_view name, Ref<Texture2D> t);
    // A texture given by resource path, resolved now if loaded and otherwise on first read.
    void SetTexturePath(std::string_view name, std::string resourcePath);
    std::vector<std::string> texturePropertyNames() const;

    void EnableKeyword(std::string_view k);
    void DisableKeyword(std::string_view k);
    bool IsKeywordEnabled(std::string_view k) const;
    std::vector<std::string> keywords() const { return {keywords_.begin(), keywords_.end()}; }

private:
    void ReleaseData() override;

    struct TextureSlot {
        mutable Ref<Texture2D> texture;
        std::string pendingPath;
    };

    std::string shader_;
    mutable Ref<Shader> shaderAsset_;
    std::string shaderPath_;
    int renderQueue_ = kDefaultRenderQueue;
    std::map<std::string, float, std::less<>> floats_;
    std::map<std::string, Color, std::less<>> colors_;
    std::map<std::string, Vector4, std::less<>> vectors_;
    std::map<std::string, TextureSlot, std::less<>> textures_;
    std::set<std::string, std::less<>> keywords_;
    std::uint64_t version_ = 1;
};

}  // namespace keel
