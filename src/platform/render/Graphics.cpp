/*
 * Turns the scene and the overlay into one picture per engine frame and hands it out as pixels, a
 * PNG or a window image. Requests funnel through RenderFrame to RenderNow, which opens the device,
 * sizes the target and then lets DrawPicture build sorted lists of draw items that Gpu turns into
 * GL calls. Readers therefore never touch gpu_ before a successful render. Renderers, overlay
 * sources, shaders and global values are kept here between frames, and a generation number built
 * from bundle loads and shader registrations tells Gpu when a material's shader lookup may have
 * changed.
 */
#include "platform/render/Graphics.h"

#include <algorithm>
#include <fstream>

#include "platform/Error.h"
#include "platform/Input.h"
#include "platform/Log.h"
#include "platform/Screen.h"
#include "platform/assets/Bundle.h"
#include "platform/assets/ImageCodec.h"
#include "platform/physics/Camera.h"
#include "platform/physics/PhysicsScene.h"
#include "platform/render/BuiltinShaders.h"
#include "platform/render/GlDevice.h"
#include "platform/render/Gpu.h"
#include "platform/render/Renderer.h"

namespace keel {

using render_detail::DrawItem;
using render_detail::kFloatsPerVertex;

namespace {

const char* BackendName(GraphicsBackend b) {
    switch (b) {
        case GraphicsBackend::Headless: return "headless";
        case GraphicsBackend::Window: return "window";
        case GraphicsBackend::None: return "off";
    }
    return "?";
}

// Recurses to the root and multiplies on the way back, so for a child C of P the result is P * C:
// the local transform applies first, then the parent's. Multiplying full matrices keeps the shear
// that a rotated child gets under a non-uniformly scaled parent, which a single position, rotation
// and scale could not express.
Matrix4x4 WorldMatrix(const Transform& t) {
    const Matrix4x4 local = Matrix4x4::TRS(t.localPosition(), t.localRotation(), t.localScale());
    return t.parent() ? WorldMatrix(*t.parent()) * local : local;
}

// Combines projection and view so that one matrix takes world positions to clip space; the view is
// applied first, hence proj * view.
Matrix4x4 ViewProjection(const Camera& cam) {
    const Transform& t = cam.transform();
    // The camera's pose is rebuilt with a scale of one, so scaling the camera's object does not
    // stretch the picture.
    const Matrix4x4 view = Matrix4x4::TRS(t.position(), t.rotation(), Vector3::One()).InverseAffine();
    const float aspect = cam.aspect();
    Matrix4x4 proj;
    if (cam.orthographic()) {
        // The orthographic size is half the visible height: size 5 with aspect 1.6 gives h = 5 and
        // w = 8, a view of 16 by 10 units.
        const float h = cam.orthographicSize(), w = h * aspect;
        proj = Matrix4x4::Ortho(-w, w, -h, h, cam.nearClipPlane(), cam.farClipPlane());
    } else {
        proj = Matrix4x4::Perspective(cam.fieldOfView(), aspect, cam.nearClipPlane(), cam.farClipPlane());
    }
    return proj * view;
}

// The four vertices of an overlay quad, in the renderer's vertex layout.
void QuadVertices(const OverlayQuad& q, float* out) {
    const float x0 = q.rect.x, y0 = q.rect.y, x1 = q.rect.x + q.rect.width, y1 = q.rect.y + q.rect.height;
    const float u0 = q.uv.x, v0 = q.uv.y, u1 = q.uv.x + q.uv.width, v1 = q.uv.y + q.uv.height;
    // Top-left, top-right, bottom-right, bottom-left; the top of the rectangle shows v1.
    const float corners[4][4] = {{x0, y0, u0, v1}, {x1, y0, u1, v1}, {x1, y1, u1, v0}, {x0, y1, u0, v0}};
    for (const auto& c : corners) {
        float* v = out;
        // Zeroing the whole vertex first leaves z and the unused UV channels at 0, so only the
        // position, the first UV pair and the colour need writing. The indices below must match
        // the interleaved layout: position at 0 to 2, the first UV channel from 3, colour in the
        // last four floats.
        std::fill(v, v + kFloatsPerVertex, 0.0f);
        v[0] = c[0];
        v[1] = c[1];
        v[3] = c[2];
        v[4] = c[3];
        float* col = v + kFloatsPerVertex - 4;
        col[0] = q.color.r;
        col[1] = q.color.g;
        col[2] = q.color.b;
        col[3] = q.color.a;
        out += kFloatsPerVertex;
    }
}

// SDL's key names as the engine names its keys ("1" is "Alpha1", "Up" is "UpArrow", ...).
std::string KeyName(const std::string& sdl) {
    // Only a name of exactly one digit counts as the number row; a longer name such as "Keypad 1"
    // falls through and merely loses its space.
    if (sdl.size() == 1 && sdl[0] >= '0' && sdl[0] <= '9') return "Alpha" + sdl;
    // Whole names are compared, so "Left" becomes "LeftArrow" while "Left Shift" goes on to become
    // "LeftShift".
    if (sdl == "Up" || sdl == "Down" || sdl == "Left" || sdl == "Right") return sdl + "Arrow";
    std::string out;
    for (char c : sdl)
        if (c != ' ') out += c;
    // Runs after the spaces are gone: "Left Ctrl" is "LeftCtrl" by now and ends as "LeftControl".
    if (out.ends_with("Ctrl")) out.replace(out.size() - 4, 4, "Control");
    return out;
}

}  // namespace

Graphics::Graphics(Engine& engine) : engine_(engine) {
    RegisterBuiltins();
    // Both callbacks capture this, so they must not outlive the object; the destructor replaces
    // them with empty ones.
    engine.service<ScreenPixels>().SetReader(
        [this](int x, int y, int w, int h, Bytes& rgba, std::string& why) { return ReadPixels(x, y, w, h, rgba, why); },
        [this] { return Vector2{static_cast<float>(width()), static_cast<float>(height())}; });
}

Graphics::~Graphics() {
    if (auto* sp = engine_.findService<ScreenPixels>()) sp->SetReader({}, {});
    // Renderers may outlive this object, and clearing their back pointer keeps them from holding
    // the address of a destroyed one.
    for (Renderer* r : renderers_) r->registeredWith_ = nullptr;
    // Gpu keeps a reference to this object, so it is destroyed here while the other members still
    // exist, not during member destruction, when those declared after gpu_ would already be gone.
    gpu_.reset();
}

void Graphics::RegisterBuiltins() {
    for (auto& s : render_detail::BuiltinShaders()) registered_[s->shaderName()] = s;
}

void Graphics::SetBackend(GraphicsBackend b) {
    if (b == backend_) return;
    if (gpu_) throw ArgumentError(std::string("The renderer is already open ") + BackendName(backend_) + ".");
    backend_ = b;
    // Forgets a failed attempt, so choosing another back end after a failure lets Open try again.
    // Setting the same back end returns earlier and leaves the failure remembered.
    openTried_ = false;
}

bool Graphics::Open() {
    if (gpu_) return true;
    if (openTried_) return false;
    // Set before the attempt, so a failure is final for this back end: later calls return false at
    // once and the reason is not logged again.
    openTried_ = true;
    gl::Device& dev = gl::Device::Get();
    std::string why;
    bool ok = false;
    switch (backend_) {
        case GraphicsBackend::None: why = "the renderer's back end is off"; break;
        case GraphicsBackend::Headless: ok = dev.OpenHeadless(why); break;
        case GraphicsBackend::Window: ok = dev.OpenWindow(width(), height(), "Keel", why); break;
    }
    // The device is shared by the whole process and may already be a window, in which case a
    // headless request is refused even though opening reported success.
    if (ok && backend_ == GraphicsBackend::Headless && dev.kind() != gl::DeviceKind::Headless) {
        ok = false;
        why = "the process's GL device is a window";
    }
    if (!ok) {
        unavailable_ = why;
        LogUnavailable();
        return false;
    }
    gpu_ = std::make_unique<render_detail::Gpu>(*this, dev.api());
    Log::Info("Renderer: " + dev.description() + ", " + BackendName(backend_) + ", " + std::to_string(width()) + " x " +
              std::to_string(height()));
    return true;
}

void Graphics::LogUnavailable() {
    Log::Warning("Renderer: no pictures (" + unavailable_ + "); the run goes on without them");
}

std::string Graphics::deviceDescription() const { return gpu_ ? gl::Device::Get().description() : std::string(); }

int Graphics::width() const { return const_cast<Engine&>(engine_).service<Screen>().width(); }
int Graphics::height() const { return const_cast<Engine&>(engine_).service<Screen>().height(); }

float Graphics::shaderTime() const { return static_cast<float>(engine_.time()); }

Vector4 Graphics::GetGlobalVector(std::string_view name) const {
    // Tested before the stored values, so a vector set under this name is not what comes back. At
    // t = 2 the result is (0.1, 2, 4, 6).
    if (name == "_Time") {
        const float t = shaderTime();
        return {t / 20, t, 2 * t, 3 * t};
    }
    if (auto it = globals_.vectors.find(name); it != globals_.vectors.end()) return it->second;
    // Colours and vectors stand in for each other: a name set only as a colour is answered as r,
    // g, b, a. If both exist, the vector wins here and the colour wins in GetGlobalColor.
    if (auto it = globals_.colors.find(name); it != globals_.colors.end())
        return {it->second.r, it->second.g, it->second.b, it->second.a};
    return {};
}

float Graphics::GetGlobalFloat(std::string_view name) const {
    auto it = globals_.floats.find(name);
    return it == globals_.floats.end() ? 0.0f : it->second;
}

Color Graphics::GetGlobalColor(std::string_view name) const {
    if (auto it = globals_.colors.find(name); it != globals_.colors.end()) return it->second;
    if (auto it = globals_.vectors.find(name); it != globals_.vectors.end())
        return {it->second.x, it->second.y, it->second.z, it->second.w};
    return {0, 0, 0, 0};
}

Ref<Texture2D> Graphics::GetGlobalTexture(std::string_view name) const {
    auto it = globals_.textures.find(name);
    return it == globals_.textures.end() ? nullptr : it->second;
}

// ------------------------------------------------------------------ shaders

void Graphics::RegisterShader(Ref<Shader> s) {
    if (!s) throw ArgumentError("RegisterShader: the shader is null.");
    registered_[s->shaderName()] = std::move(s);
    // Changes the generation DrawPicture passes to Gpu::Resolve, so materials resolved earlier can
    // pick up the new shader.
    ++registeredGeneration_;
}

// Searches registered shaders first, then the last bundle hit, then the loaded bundles. A
// registered shader therefore hides one of the same name in a bundle.
Ref<Shader> Graphics::FindShader(std::string_view name) {
    const std::string key(name);
    if (auto it = registered_.find(key); it != registered_.end()) return it->second;
    Found& f = found_[key];
    // Hits are held weakly, so this cache does not keep a bundle's shader alive.
    if (auto s = f.shader.lock(); s && s->IsAlive()) return s;
    Bundles* bundles = engine_.findService<Bundles>();
    // The added one keeps gen from being 0, the value a fresh entry starts with; otherwise a first
    // search at bundle generation 0 would be taken for one already made.
    const std::uint64_t gen = bundles ? bundles->generation() + 1 : 1;
    if (f.generation == gen) return nullptr;  // looked for since the last load or unload
    f.generation = gen;
    if (!bundles) return nullptr;
    for (const Ref<Bundle>& b : bundles->loaded())
        for (const auto& e : b->entries()) {
            if (e.kind != AssetKind::Shader) continue;
            // An entry's short name need not be the shader's own name, so each shader entry is
            // loaded to compare the name it declares. The first match in bundle order wins.
            if (auto s = b->LoadAsset<Shader>(e.shortName); s && s->shaderName() == name) {
                f.shader = s;
                return s;
            }
        }
    return nullptr;
}

Ref<Shader> Graphics::ShaderOf(const Material& m) {
    if (Ref<Shader> s = m.shader()) return s;
    return FindShader(m.shaderName());
}

// ------------------------------------------------------------------ renderers and overlay

void Graphics::Register(Renderer* r) {
    if (r->registeredWith_ == this) return;
    r->registeredWith_ = this;
    // The slot remembers the position in renderers_, which lets Unregister remove without a
    // search.
    r->slot_ = renderers_.size();
    renderers_.push_back(r);
}

void Graphics::Unregister(Renderer* r) {
    if (r->registeredWith_ != this) return;
    const std::size_t i = r->slot_;
    // The last renderer fills the gap and takes over its slot: removing A from [A, B, C] leaves
    // [C, B] with C at slot 0. When r is itself the last one this is a harmless self-assignment.
    // The order of renderers_ thus changes over time, so drawing must not depend on it.
    renderers_[i] = renderers_.back();
    renderers_[i]->slot_ = i;
    renderers_.pop_back();
    r->registeredWith_ = nullptr;
}

std::uint64_t Graphics::AddOverlaySource(OverlaySource source, int order) {
    // Ids start at 1 and are not reused after a removal, so removing with an old id cannot hit a
    // newer source.
    const std::uint64_t id = nextSourceId_++;
    overlay_.push_back({id, order, std::move(source)});
    std::stable_sort(overlay_.begin(), overlay_.end(), [](const Source& a, const Source& b) { return a.order < b.order; });
    return id;
}

void Graphics::RemoveOverlaySource(std::uint64_t id) {
    std::erase_if(overlay_, [id](const Source& s) { return s.id == id; });
}

// ------------------------------------------------------------------ frames

bool Graphics::RenderFrame() {
    // Changes made after the picture was drawn do not show until the next engine frame, unless
    // RenderNow is called.
    if (renderedFrame_ == static_cast<std::int64_t>(engine_.frameCount()) && gpu_) return true;
    return RenderNow();
}

bool Graphics::RenderNow() {
    if (!Open()) return false;
    std::string why;
    if (!gpu_->EnsureTarget(width(), height(), why)) {
        // A failing target is tried again on every request, so the reason is logged only when it
        // differs from the last one. renderedFrame_ stays as it was, which keeps the failed frame
        // from counting as drawn.
        if (why != unavailable_) {
            unavailable_ = why;
            LogUnavailable();
        }
        return false;
    }
    DrawPicture();
    renderedFrame_ = static_cast<std::int64_t>(engine_.frameCount());
    return true;
}

// Draws cameras first and the overlay on top, then copies Gpu's counters into stats_. Needs an
// open device and a target of the current size, which RenderNow sees to.
void Graphics::DrawPicture() {
    render_detail::Gpu& gpu = *gpu_;
    gpu.Prune();
    gpu.BeginPicture();
    stats_ = {};
    stats_.frame = engine_.frameCount();
    Bundles* bundles = engine_.findService<Bundles>();
    // Both counters only grow, so their sum changes whenever either does.
    const std::uint64_t generation = (bundles ? bundles->generation() : 0) + registeredGeneration_;

    std::vector<Camera*> cameras;
    if (auto* scene = engine_.findService<PhysicsScene>())
        for (Camera* c : scene->cameras())
            if (c->IsActiveAndEnabled()) cameras.push_back(c);
    // Cameras with a higher depth come later and so draw over the earlier ones; the instance id
    // fixes the order of equal depths.
    std::stable_sort(cameras.begin(), cameras.end(), [](const Camera* a, const Camera* b) {
        if (a->depth() != b->depth()) return a->depth() < b->depth();
        return a->GetInstanceID() < b->GetInstanceID();
    });
    if (cameras.empty()) gpu.Clear(true, true, {0, 0, 0, 1});

    std::vector<DrawItem> items;
    for (Camera* cam : cameras) {
        ++stats_.cameras;
        switch (cam->clearFlags()) {
            // No sky is drawn here: the skybox flag clears to the background colour just like a
            // solid colour.
            case CameraClearFlags::Skybox:
            case CameraClearFlags::SolidColor: gpu.Clear(true, true, cam->backgroundColor()); break;
            // Colour is kept, so this camera's objects appear over what earlier cameras drew
            // without being hidden by their depth.
            case CameraClearFlags::Depth: gpu.Clear(false, true, {}); break;
            case CameraClearFlags::Nothing: break;
        }
        const Matrix4x4 vp = ViewProjection(*cam);
        const Transform& ct = cam->transform();
        const Quaternion toView = ct.rotation().Inverse();
        const Vector3 camPos = ct.position();
        items.clear();
        for (Renderer* r : renderers_) {
            if (!r->IsActiveAndEnabled()) continue;
            const SceneObject& o = r->sceneObject();
            // Layers 0 to 31 each have a bit in the mask, for example layer 5 needs bit value 32.
            // A layer outside that range has no bit and passes for every camera.
            if (o.layer() >= 0 && o.layer() < 32 && !(cam->cullingMask() & (1 << o.layer()))) continue;
            const Mesh* mesh = r->drawMesh();
            if (!mesh || !mesh->IsAlive() || mesh->triangles().empty()) continue;
            const Matrix4x4 world = WorldMatrix(r->transform());
            // Distance along the camera's viewing axis, not the straight-line distance. It is
            // measured to the object's own position, so all materials of a renderer share it.
            const float z = (toView * (r->transform().position() - camPos)).z;
            std::uint64_t k = 0;
            for (const Ref<Material>& m : r->sharedMaterials()) {
                // Counted before the checks below, so a skipped material does not change the order
                // numbers of those after it.
                ++k;
                if (!Alive(m)) continue;
                const auto& st = gpu.Resolve(*m, generation);
                if (!st.program) continue;
                DrawItem it;
                it.mesh = mesh;
                it.matrix = world;
                it.mat = &st;
                it.material = m.get();
                it.properties = r->propertyValues().get();
                it.queue = st.queue;
                it.sortingOrder = r->sortingOrder();
                // Negated so that an ascending sort puts the farthest first: z = 10 gives -10 and
                // comes before z = 5 with -5. Lower queues get 0 for all items, which makes them
                // tie and lets the grouping by program and material decide.
                it.depth = st.queue > 2500 ? -z : 0;
                // Gives each renderer its own range of 64: instance 3 has 193 for its first
                // material and 194 for its second. Up to 64 materials per renderer stay clear of
                // the next one's numbers.
                it.order = static_cast<std::uint64_t>(r->GetInstanceID()) * 64 + k;
                items.push_back(it);
            }
        }
        std::sort(items.begin(), items.end(), [](const DrawItem& a, const DrawItem& b) {
            if (a.queue != b.queue) return a.queue < b.queue;
            if (a.sortingOrder != b.sortingOrder) return a.sortingOrder < b.sortingOrder;
            if (a.depth != b.depth) return a.depth < b.depth;
            // Equal places: group what can share a draw call.
            if (a.mat->program != b.mat->program) return a.mat->program < b.mat->program;
            if (a.material != b.material) return a.material < b.material;
            if (a.properties != b.properties) return a.properties < b.properties;
            return a.order < b.order;
        });
        // Adds up over cameras, so a renderer with two materials seen by two cameras counts four
        // times.
        stats_.renderers += static_cast<int>(items.size());
        gpu.DrawItems(items, vp, false);
    }

    // The overlay, in pixels from the top-left.
    if (!overlay_.empty()) {
        DrawList list;
        // Works on a copy, because a source may add or remove sources while it runs and that would
        // invalidate the loop. Such changes take effect with the next picture.
        const auto sources = overlay_;
        for (const Source& s : sources) {
            try {
                s.fn(list);
            } catch (...) {
                // One failing source does not stop the others or the picture; whatever it had
                // already added to the list is still drawn.
                engine_.ReportException("overlay source", std::current_exception());
            }
        }
        // Sized once for the case that every entry is a quad. Items keep raw pointers into this
        // buffer, so it must not grow afterwards and has to live until DrawItems returns.
        std::vector<float> quadData(list.size() * 4 * kFloatsPerVertex);
        items.clear();
        const float h = static_cast<float>(height());
        std::size_t q = 0;
        for (auto& entry : list.items()) {
            const bool isMesh = entry.isMesh;
            const Ref<Material>& given = isMesh ? entry.mesh.material : entry.quad.material;
            Ref<Material> m = given;
            if (!Alive(m)) {
                if (!uiDefault_) {
                    // Made on first need and then kept, so all overlay entries without a live
                    // material share one instance.
                    uiDefault_ = Material::Create("UI/Default", "UI/Default");
                    uiDefault_->SetShader(FindShader("UI/Default"));
                }
                m = uiDefault_;
            }
            const auto& st = gpu.Resolve(*m, generation);
            if (!st.program) continue;
            DrawItem it;
            it.mat = &st;
            it.material = m.get();
            const std::optional<Rect>& clip = isMesh ? entry.mesh.clip : entry.quad.clip;
            // Overlay rectangles count y from the top, the scissor from the bottom. With h = 720,
            // a clip at y = 10 of height 100 starts at 720 - 110 = 610.
            if (clip) it.clip = Rect{clip->x, h - (clip->y + clip->height), clip->width, clip->height};
            const int queue = isMesh ? entry.mesh.renderQueue : entry.quad.renderQueue;
            // A negative queue on the entry means that the material's own queue applies.
            it.queue = queue >= 0 ? queue : st.queue;
            it.sortingOrder = isMesh ? entry.mesh.sortingOrder : entry.quad.sortingOrder;
            it.order = entry.seq;
            if (isMesh) {
                if (!entry.mesh.mesh || !entry.mesh.mesh->IsAlive() || entry.mesh.mesh->triangles().empty()) continue;
                it.mesh = entry.mesh.mesh.get();
                it.matrix = entry.mesh.matrix;
                it.properties = entry.mesh.properties.get();
                it.mainTexture = entry.mesh.texture.get();
            } else {
                float* v = quadData.data() + q * 4 * kFloatsPerVertex;
                QuadVertices(entry.quad, v);
                it.quadVertices = v;
                // Quads without a texture draw their colour (over the white texture).
                it.mainTexture = entry.quad.texture.get();
                // Advances only for quads that are really emitted, so the vertex data stays packed
                // even when entries are skipped.
                ++q;
            }
            items.push_back(it);
        }
        std::stable_sort(items.begin(), items.end(), [](const DrawItem& a, const DrawItem& b) {
            if (a.queue != b.queue) return a.queue < b.queue;
            if (a.sortingOrder != b.sortingOrder) return a.sortingOrder < b.sortingOrder;
            return a.order < b.order;
        });
        stats_.overlayItems = static_cast<int>(items.size());
        // Bottom is h and top is 0, which flips the y axis so that overlay coordinates grow
        // downwards; one unit is one pixel.
        const Matrix4x4 pixels = Matrix4x4::Ortho(0, static_cast<float>(width()), h, 0, -1, 1);
        gpu.DrawItems(items, pixels, true);
    }
    stats_.drawCalls = gpu.drawCalls;
    stats_.batchedItems = gpu.batchedItems;
    stats_.triangles = gpu.triangles;
    stats_.vertices = gpu.vertices;
}

bool Graphics::ReadPixels(int x, int y, int w, int h, Bytes& rgba, std::string& why) {
    // Checked before any drawing, so a bad rectangle throws even when no device can be opened. On
    // a 1280 wide screen x = 1270 with w = 20 reaches 1290 and is refused.
    if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > width() || y + h > height())
        throw ArgumentError("ReadPixels: the rectangle " + std::to_string(x) + ", " + std::to_string(y) + ", " +
                            std::to_string(w) + " x " + std::to_string(h) + " is not inside the " +
                            std::to_string(width()) + " x " + std::to_string(height()) + " screen.");
    if (!RenderFrame()) {
        why = unavailable_;
        return false;
    }
    gpu_->ReadPixels(x, y, w, h, rgba);
    return true;
}

bool Graphics::SavePng(const std::string& path, std::string& why) {
    Bytes rgba;
    if (!ReadPixels(0, 0, width(), height(), rgba, why)) return false;
    const Bytes png = image::EncodePngWithoutAlpha(width(), height(), rgba.data());
    // The file is opened only once the pixels are encoded, so a failed render leaves an existing
    // file untouched.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f || !f.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()))) {
        why = "cannot write " + path;
        return false;
    }
    return true;
}

void Graphics::Present() {
    if (backend_ != GraphicsBackend::Window || !RenderFrame()) return;
    gl::Device& dev = gl::Device::Get();
    int dw = 0, dh = 0;
    dev.DrawableSize(dw, dh);
    // The drawable can differ in size from the picture; a dimension reported as 0 falls back to
    // the screen's.
    gpu_->BlitToWindow(dw > 0 ? dw : width(), dh > 0 ? dh : height());
    dev.Swap();
    Input& input = engine_.service<Input>();
    dev.PollEvents([&](const gl::WindowEvent& e) {
        using K = gl::WindowEvent::Kind;
        // Clamped for every event, whether or not it uses a button: a number beyond the last one
        // Input knows counts as that last one.
        const int button = std::clamp(e.button, 0, Input::kButtonCount - 1);
        switch (e.kind) {
            case K::Quit: engine_.Quit(); break;
            case K::PointerDown: input.InjectPointerDown(button, {e.x, e.y}); break;
            case K::PointerUp: input.InjectPointerUp(button, {e.x, e.y}); break;
            case K::PointerMove: input.InjectPointerMove({e.x, e.y}); break;
            case K::KeyDown:
            case K::KeyUp:
                // Keys whose translated name the engine does not know are dropped.
                if (auto k = KeyCodeFromName(KeyName(e.key))) {
                    if (e.kind == K::KeyDown) input.InjectKeyDown(*k);
                    else input.InjectKeyUp(*k);
                }
                break;
            // Nothing to do, since the picture's size comes from Screen and the drawable's size is
            // asked for anew on each Present.
            case K::Resized: break;
        }
    });
}

}  // namespace keel
