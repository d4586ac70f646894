/*
 * Keeps a material's shader choice, property maps and keywords, and finds assets again that were
 * given by path. The setters raise version_, so a reader can compare versions to notice a change.
 * Asset references are cached in mutable members: the const getters repeat the path lookup when
 * the cached asset is not alive. The four property maps are independent, so one name can hold a
 * float and a colour at the same time.
 */
#include "platform/assets/Material.h"

#include "platform/assets/AssetRef.h"

namespace keel {

Material::Material(std::string shaderName, std::string name, std::string resourcePath)
    : Asset(kKind, std::move(name), std::move(resourcePath)), shader_(std::move(shaderName)) {}

Ref<Material> Material::Create(std::string shaderName, std::string name) {
    return std::make_shared<Material>(std::move(shaderName), std::move(name));
}

// A live shader asset wins over shader_, so a shader bound by path answers with its path until the
// asset is found and with the asset's own name from then on.
const std::string& Material::shaderName() const {
    if (Ref<Shader> s = shader()) return s->shaderName();
    return shader_;
}

void Material::SetShaderName(std::string s) {
    ++version_;
    shader_ = std::move(s);
    shaderAsset_.reset();
    shaderPath_.clear();
}

// A const call may write shaderAsset_ here. A dead asset is not handed out: with no path, or when
// the lookup finds nothing, the result is null.
Ref<Shader> Material::shader() const {
    // A shader whose bundle was unloaded with its objects is looked up again by path.
    if (!Alive(shaderAsset_) && !shaderPath_.empty())
        if (auto s = AssetCast<Shader>(FindLoadedAsset(shaderPath_, AssetKind::Shader))) shaderAsset_ = s;
    return Alive(shaderAsset_) ? shaderAsset_ : nullptr;
}

// Clearing the path means that this asset is not looked up again once it dies; shaderName() then
// falls back to the name saved here. A null s leaves an empty shader name.
void Material::SetShader(Ref<Shader> s) {
    ++version_;
    // Must run before s is moved from on the next line.
    shader_ = s ? s->shaderName() : std::string();
    shaderAsset_ = std::move(s);
    shaderPath_.clear();
}

void Material::SetShaderPath(std::string path) {
    ++version_;
    shader_ = path;
    // The lookup needs path intact, so the move into shaderPath_ comes last.
    shaderAsset_ = AssetCast<Shader>(FindLoadedAsset(path, AssetKind::Shader));
    shaderPath_ = std::move(path);
}

// At least one character must precede the suffix: ".shader" alone has 7 characters and fails,
// "a.shader" has 8 and passes.
bool Material::IsShaderPath(std::string_view v) {
    return v.size() > 7 && AsciiLower(v.substr(v.size() - 7)) == ".shader";
}

// The copy shares the shader and texture assets but owns its maps. Paths come along, so it can
// resolve them by itself. Its version_ starts again at 1, so the versions of source and copy
// cannot be compared.
Ref<Material> Material::Copy(const Material& src) {
    auto m = std::make_shared<Material>(src.shader_, src.name());
    m->shaderAsset_ = src.shaderAsset_;
    m->shaderPath_ = src.shaderPath_;
    m->renderQueue_ = src.renderQueue_;
    m->floats_ = src.floats_;
    m->colors_ = src.colors_;
    m->vectors_ = src.vectors_;
    m->textures_ = src.textures_;
    m->keywords_ = src.keywords_;
    return m;
}

bool Material::HasProperty(std::string_view n) const {
    return floats_.count(n) || colors_.count(n) || vectors_.count(n) || textures_.count(n);
}

float Material::GetFloat(std::string_view n) const {
    auto it = floats_.find(n);
    return it == floats_.end() ? 0.0f : it->second;
}

void Material::SetFloat(std::string_view n, float v) {
    // Lookups take a string_view through std::less<>, but a stored key has to own its text.
    floats_.insert_or_assign(std::string(n), v);
    ++version_;
}

Color Material::GetColor(std::string_view n) const {
    auto it = colors_.find(n);
    return it == colors_.end() ? Color{0, 0, 0, 0} : it->second;
}

void Material::SetColor(std::string_view n, Color c) {
    colors_.insert_or_assign(std::string(n), c);
    ++version_;
}

Vector4 Material::GetVector(std::string_view n) const {
    auto it = vectors_.find(n);
    return it == vectors_.end() ? Vector4{} : it->second;
}

void Material::SetVector(std::string_view n, Vector4 v) {
    vectors_.insert_or_assign(std::string(n), v);
    ++version_;
}

bool Material::TryGetFloat(std::string_view n, float& out) const {
    auto it = floats_.find(n);
    if (it == floats_.end()) return false;
    out = it->second;
    return true;
}

bool Material::TryGetVector(std::string_view n, Vector4& out) const {
    auto it = vectors_.find(n);
    if (it == vectors_.end()) return false;
    out = it->second;
    return true;
}

bool Material::TryGetColor(std::string_view n, Color& out) const {
    auto it = colors_.find(n);
    if (it == colors_.end()) return false;
    out = it->second;
    return true;
}

// True means that the slot exists; out can still be null, when the texture is not loaded yet or
// was set to null.
bool Material::TryGetTexture(std::string_view n, Ref<Texture2D>& out) const {
    if (!textures_.count(n)) return false;
    out = GetTexture(n);
    return true;
}

Ref<Texture2D> Material::GetTexture(std::string_view n) const {
    auto it = textures_.find(n);
    if (it == textures_.end()) return nullptr;
    const TextureSlot& slot = it->second;
    // A texture whose bundle was unloaded with its objects is looked up again by path.
    if (!Alive(slot.texture) && !slot.pendingPath.empty())
        if (auto t = AssetCast<Texture2D>(FindLoadedAsset(slot.pendingPath, AssetKind::Texture2D))) slot.texture = t;
    return slot.texture;
}

// The empty path replaces one set earlier, so a later read cannot bring the old texture back.
void Material::SetTexture(std::string_view n, Ref<Texture2D> t) {
    ++version_;
    textures_.insert_or_assign(std::string(n), TextureSlot{std::move(t), {}});
}

void Material::SetTexturePath(std::string_view n, std::string path) {
    ++version_;
    TextureSlot slot;
    // A miss leaves the texture null, and GetTexture tries the path again on later reads.
    slot.texture = AssetCast<Texture2D>(FindLoadedAsset(path, AssetKind::Texture2D));
    slot.pendingPath = std::move(path);
    textures_.insert_or_assign(std::string(n), std::move(slot));
}

// Sorted by name, as the map is; slots without a loaded texture are included.
std::vector<std::string> Material::texturePropertyNames() const {
    std::vector<std::string> out;
    for (auto& [k, v] : textures_) out.push_back(k);
    return out;
}

void Material::EnableKeyword(std::string_view k) {
    keywords_.emplace(k);
    ++version_;
}

// The version rises even when the keyword was not enabled.
void Material::DisableKeyword(std::string_view k) {
    ++version_;
    if (auto it = keywords_.find(k); it != keywords_.end()) keywords_.erase(it);
}

bool Material::IsKeywordEnabled(std::string_view k) const { return keywords_.count(k) > 0; }

void Material::ReleaseData() {
    ++version_;
    floats_.clear();
    colors_.clear();
    vectors_.clear();
    textures_.clear();
    keywords_.clear();
}

}  // namespace keel
