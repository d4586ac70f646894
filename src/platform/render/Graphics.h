#pragma once
// The renderer: OpenGL ES 3 through EGL, headless by default (an EGL surfaceless display, which
// Mesa's software rasteriser serves on any Linux machine and a GPU serves where there is one;
// the picture is drawn into a framebuffer of the screen's size), or into an SDL2 window.
//
// Frames are drawn on demand: RenderFrame draws the picture of the current engine frame the
// first time something asks for it in that frame (a screen read, a capture, the window), so a
// headless run that never asks pays nothing. The device is opened on first use; when it cannot
// be (a machine without EGL, or the back end forced off) the renderer logs why once and every
// request for a picture fails with that reason.
//
// A frame: every enabled camera (platform/physics) in order of depth, clearing as its flags say
// and drawing the enabled renderers of its culling mask, sorted by render queue, then sorting
// order, then (queues above 2500) back to front; then the overlay sources (DrawList.h). With no
// camera the picture is cleared to black before the overlay. Small meshes that share a shader
// variant, material, property block and state are merged into one draw call (their vertices
// are moved to world space on the CPU, so shaders see world positions and _ObjectToWorld is
// the identity for them).
//
// Shaders are shader assets (platform/assets/Shader.h): a material's bound shader asset, or the
// shader named by the material, looked up among the built-in shaders ("Sprites/Default",
// "UI/Default", "Unlit/Color"), those registered here and those of the loaded bundles. Each
// variant (shader and enabled keywords) is compiled on first use; compile errors are logged
// once, by shader name, and what uses the shader is not drawn. Textures upload on first use
// and again after they change.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Engine.h"
#include "platform/assets/Shader.h"
#include "platform/assets/Texture2D.h"
#include "platform/render/DrawList.h"
#include "platform/render/MaterialPropertyBlock.h"

namespace keel {

class Renderer;
class Camera;

enum class GraphicsBackend {
    Headless,  // EGL surfaceless (the default)
    Window,    // an SDL2 window of the screen's size
    None,      // no device: no pictures
};

struct FrameStats {
    std::uint64_t frame = 0;  // engine frame the picture shows
    int cameras = 0;
    int renderers = 0;        // renderers drawn (each material counts)
    int overlayItems = 0;
    int drawCalls = 0;
    int batchedItems = 0;     // items that went into a merged draw call
    int triangles = 0;
    int vertices = 0;
};

namespace render_detail {
struct Gpu;
}

class Graphics final : public EngineService {
public:
    explicit Graphics(Engine& engine);
    ~Graphics() override;

    // --- back end ---
    // Chooses the back end; takes effect when the device opens (before the first picture).
    // ArgumentError once it is open with another one.
    void SetBackend(GraphicsBackend b);
    GraphicsBackend backend() const { return backend_; }
    // Opens the device now; false without pictures (the reason is logged once).
    bool Open();
    bool isOpen() const { return gpu_ != nullptr; }
    const std::string& unavailableReason() const { return unavailable_; }
    // "OpenGL ES 3.2 Mesa 22.3.6 (llvmpipe ...)", or "" while no device is open.
    std::string deviceDescription() const;

    // --- frames ---
    int width() const;
    int height() const;
    // Draws the picture of the current engine frame unless it is drawn already; false without
    // pictures.
    bool RenderFrame();
    // Draws the picture again now.
    bool RenderNow();
    // The engine frame the picture shows, or -1 before the first picture.
    std::int64_t renderedFrame() const { return renderedFrame_; }
    const FrameStats& lastFrameStats() const { return stats_; }
    // Reads w x h pixels at (x, y) (from the bottom-left) of the current frame's picture, drawing
    // it first, as RGBA8 rows from the top down. ArgumentError for a rectangle outside the screen;
    // false with the reason without pictures.
    bool ReadPixels(int x, int y, int w, int h, Bytes& rgba, std::string& why);
    // The current frame's picture as a PNG file (RGB); false with the reason.
    bool SavePng(const std::string& path, std::string& why);
    // Window back end: draws the picture, shows it and reads the window's events (pointer and
    // keys go to Input, closing the window quits the engine). Does nothing headless.
    void Present();

    // --- shader time and global properties ---
    // The shader time in seconds: the engine's game time.
    float shaderTime() const;
    // "_Time" answers (t / 20, t, 2t, 3t) for the shader time t; other names the global value.
    Vector4 GetGlobalVector(std::string_view name) const;
    float GetGlobalFloat(std::string_view name) const;
    Color GetGlobalColor(std::string_view name) const;
    Ref<Texture2D> GetGlobalTexture(std::string_view name) const;
    void SetGlobalFloat(std::string_view name, float v) { globals_.floats.insert_or_assign(std::string(name), v); }
    void SetGlobalVector(std::string_view name, Vector4 v) { globals_.vectors.insert_or_assign(std::string(name), v); }
    void SetGlobalColor(std::string_view name, Color c) { globals_.colors.insert_or_assign(std::string(name), c); }
    void SetGlobalTexture(std::string_view name, Ref<Texture2D> t) {
        globals_.textures.insert_or_assign(std::string(name), std::move(t));
    }

    // --- shaders ---
    // The shader of that name: built-in, registered, or in a loaded bundle; null when none.
    Ref<Shader> FindShader(std::string_view name);
    // Makes a shader made at run time findable by its name (replacing one of the same name).
    void RegisterShader(Ref<Shader> s);
    // The shader a material draws with: its bound asset, else the one its name finds.
    Ref<Shader> ShaderOf(const Material& m);

    // --- overlay ---
    using OverlaySource = std::function<void(DrawList&)>;
    // Sources are called in order of `order`, then of registration, when a frame is drawn.
    std::uint64_t AddOverlaySource(OverlaySource source, int order = 0);
    void RemoveOverlaySource(std::uint64_t id);

    // Renderers register themselves while enabled.
    void Register(Renderer* r);
    void Unregister(Renderer* r);
    std::size_t rendererCount() const { return renderers_.size(); }

private:
    friend struct render_detail::Gpu;
    void LogUnavailable();
    void DrawPicture();
    void RegisterBuiltins();

    Engine& engine_;
    GraphicsBackend backend_ = GraphicsBackend::Headless;
    bool openTried_ = false;
    std::string unavailable_;
    std::unique_ptr<render_detail::Gpu> gpu_;
    std::int64_t renderedFrame_ = -1;
    FrameStats stats_;
    PropertyValues globals_;

    std::vector<Renderer*> renderers_;
    struct Source {
        std::uint64_t id;
        int order;
        OverlaySource fn;
    };
    std::vector<Source> overlay_;
    std::uint64_t nextSourceId_ = 1;

    Ref<Material> uiDefault_;  // overlay items without a material
    std::unordered_map<std::string, Ref<Shader>> registered_;
    struct Found {
        WeakRef<Shader> shader;
        std::uint64_t generation = 0;  // of the loaded bundles, for a name that was not found
    };
    std::unordered_map<std::string, Found> found_;
    std::uint64_t registeredGeneration_ = 0;
};

}  // namespace keel
