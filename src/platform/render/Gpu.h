#pragma once
// The renderer's GL side: the framebuffer of the picture, shader programs, textures and meshes on
// the GPU, and the draw calls. Internal to platform/render; Graphics owns one while its device is
// open. Main thread only.
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/assets/Material.h"
#include "platform/assets/Shader.h"
#include "platform/render/GlApi.h"
#include "platform/render/Matrix4x4.h"
#include "platform/render/MaterialPropertyBlock.h"
#include "platform/render/Mesh.h"

namespace keel {
class Graphics;
}

namespace keel::render_detail {

// Attribute locations; the vertex layout is interleaved floats in this order.
enum Attribute : GLuint { kPosition = 0, kUv0 = 1, kColor = 6, kAttributeCount = 7 };
constexpr int kFloatsPerVertex = 3 + 4 * Mesh::kUvChannels + 4;

struct Program {
    struct Uniform {
        enum class Kind { Property, TexelSize, ObjectToWorld, MatrixVP, Time, ScreenParams };
        std::string name;  // the property (for TexelSize: the texture's name)
        GLenum type = 0;
        GLint location = -1;
        Kind kind = Kind::Property;
        int unit = -1;  // texture unit of a sampler
    };
    GLuint id = 0;
    std::vector<Uniform> uniforms;
    GLint objectToWorld = -1;
};

// What one draw needs, resolved from a material once per change.
struct MaterialState {
    WeakRef<Material> material;
    WeakRef<Shader> shader;
    std::uint64_t version = 0;
    std::uint64_t lookupGeneration = 0;  // shader lookup inputs when resolved
    const Program* program = nullptr;   // null: not drawable
    ShaderState state;
    int queue = 2000;
};

struct DrawItem {
    const Mesh* mesh = nullptr;
    Matrix4x4 matrix;
    const MaterialState* mat = nullptr;
    const Material* material = nullptr;
    const PropertyValues* properties = nullptr;
    const Texture2D* mainTexture = nullptr;  // an overlay quad's texture, before everything else
    std::optional<Rect> clip;                // scissor, in GL pixels from the bottom-left
    int queue = 0;
    int sortingOrder = 0;
    float depth = 0;           // sort key within equal queue and order
    std::uint64_t order = 0;   // last tie-break: creation order or submission order
    // Overlay quads carry their four vertices here instead of a mesh.
    const float* quadVertices = nullptr;
};

struct Gpu {
    Gpu(Graphics& g, const gl::Api& api) : graphics(g), gl(api) {}
    ~Gpu();

    // The picture's framebuffer; false with the reason when it cannot be made.
    bool EnsureTarget(int w, int h, std::string& why);
    void BeginPicture();
    void Clear(bool color, bool depth, Color c);
    // Draws sorted items with one view-projection, merging what can be merged.
    void DrawItems(std::vector<DrawItem>& items, const Matrix4x4& viewProj, bool overlay);
    void ReadPixels(int x, int y, int w, int h, Bytes& rgba);
    void BlitToWindow(int dw, int dh);
    void Finish();

    const MaterialState& Resolve(const Material& m, std::uint64_t lookupGeneration);
    // Drops GPU objects of textures, meshes and materials that no longer exist.
    void Prune();

    Graphics& graphics;
    const gl::Api& gl;
    int width = 0, height = 0;
    int drawCalls = 0, batchedItems = 0, triangles = 0, vertices = 0;

private:
    struct TextureEntry {
        WeakRef<Texture2D> texture;
        GLuint id = 0;
        std::uint64_t version = 0;
    };
    struct MeshEntry {
        WeakRef<Mesh> mesh;
        GLuint vao = 0, vbo = 0, ibo = 0;
        std::uint64_t version = 0;
        GLsizei indexCount = 0;
    };
    struct VariantKey {
        int shaderId;
        std::string keywords;
        bool operator==(const VariantKey&) const = default;
    };
    struct VariantHash {
        std::size_t operator()(const VariantKey& k) const {
            return std::hash<std::string>()(k.keywords) ^ (static_cast<std::size_t>(k.shaderId) * 0x9e3779b97f4a7c15ull);
        }
    };
    struct Variant {
        WeakRef<Shader> shader;
        std::optional<Program> program;  // empty when it did not compile
    };

    const Program* ProgramFor(const Ref<Shader>& shader, const Material& m);
    std::optional<Program> Compile(const Shader& s, const std::string& defines, std::string& error);
    GLuint TextureFor(const Texture2D* t);
    GLuint WhiteTexture();
    const MeshEntry* MeshFor(const Mesh& m);
    static void WriteVertices(const Mesh& m, const Matrix4x4* toWorld, float* out);
    void ApplyState(const ShaderState& s, bool overlay);
    void ApplyUniforms(const Program& p, const DrawItem& item, const Matrix4x4& viewProj, bool batched);
    void FlushBatch(const DrawItem& first, const Matrix4x4& viewProj, bool overlay);
    void DrawSingle(const DrawItem& item, const Matrix4x4& viewProj, bool overlay);
    void Scissor(const std::optional<Rect>& clip);
    void LogOnce(const std::string& key, const std::string& message);

    GLuint fbo_ = 0, colorRb_ = 0, depthRb_ = 0;
    GLuint streamVao_ = 0, streamVbo_ = 0, streamIbo_ = 0;
    GLuint white_ = 0;
    std::vector<float> streamVerts_;
    std::vector<std::uint32_t> streamIndices_;
    std::unordered_map<int, TextureEntry> textures_;
    std::unordered_map<int, MeshEntry> meshes_;
    std::unordered_map<int, MaterialState> materials_;
    std::unordered_map<VariantKey, Variant, VariantHash> variants_;
    std::set<std::string> logged_;
    // GL state as last set, to skip redundant calls.
    GLuint boundProgram_ = 0;
    std::optional<ShaderState> state_;
    bool stateOverlay_ = false;
    std::optional<Rect> scissor_;
    bool scissorSet_ = false;
};

}  // namespace keel::render_detail
