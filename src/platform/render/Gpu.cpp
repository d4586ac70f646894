/*
 * Draws lists of items into an offscreen framebuffer through OpenGL ES and keeps GL copies of the
 * engine's textures, meshes and shader programs. Those copies are found by instance id, refreshed
 * when the object's version changes, and freed by Prune once the weak reference to the object
 * expires. For a picture, EnsureTarget comes first, then BeginPicture, Clear and DrawItems, after
 * which ReadPixels or BlitToWindow takes the result. Materials go through Resolve, which finds or
 * compiles the program that the draw calls then use. The bound program, render state and scissor
 * are shadowed in members to skip repeated GL calls, so code that changes them directly must also
 * reset the shadow.
 */
#include "platform/render/Gpu.h"

#include <algorithm>
#include <cstring>

#include "platform/Log.h"
#include "platform/render/Graphics.h"

namespace keel::render_detail {

namespace {

// Meshes up to this many vertices are merged into shared draw calls.
constexpr int kBatchVertexLimit = 300;
// A merged draw call holds at most this many vertices.
constexpr std::size_t kStreamVertexLimit = 65536;

// The index here is the attribute's location: Compile binds each name to it, and SetupLayout and
// WriteVertices lay out their floats in the same order. Reordering one means reordering all three.
constexpr const char* kAttributeNames[kAttributeCount] = {"a_position", "a_uv0", "a_uv1", "a_uv2",
                                                          "a_uv3",      "a_uv4", "a_color"};

// Describes the interleaved vertex to the bound vertex array. GL records the buffer bound to
// GL_ARRAY_BUFFER with each pointer, so both the vertex array and its vertex buffer must be bound
// before the call.
void SetupLayout(const gl::Api& gl) {
    const GLsizei stride = kFloatsPerVertex * sizeof(float);
    std::size_t offset = 0;
    for (GLuint a = 0; a < kAttributeCount; ++a) {
        const GLint size = a == kPosition ? 3 : 4;
        gl.EnableVertexAttribArray(a);
        // The last argument is a byte offset into the buffer, passed as a pointer as GL demands.
        // Position takes 3 floats and each other attribute 4, so a_uv0 starts at byte 12 and a_uv1
        // at byte 28.
        gl.VertexAttribPointer(a, size, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offset));
        offset += static_cast<std::size_t>(size) * sizeof(float);
    }
}

// Rows from the top down to rows from the bottom up, and back (w x h RGBA8).
void FlipRows(const std::uint8_t* src, int w, int h, std::uint8_t* dst) {
    // The two buffers must not overlap, since a row written early is read later. With h = 3,
    // output row 0 comes from source row 2, row 1 from row 1 and row 2 from row 0.
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    for (int r = 0; r < h; ++r)
        std::memcpy(dst + static_cast<std::size_t>(r) * row, src + static_cast<std::size_t>(h - 1 - r) * row, row);
}

// A shader's or program's info log, without its trailing line ends.
template <class GetIv, class GetLog>
std::string InfoLog(GLuint id, GetIv getiv, GetLog getlog) {
    GLint len = 0;
    getiv(id, GL_INFO_LOG_LENGTH, &len);
    // GL's length counts the closing null. At least one byte is allocated, so a reported length of
    // 0 still gives a valid buffer, and the loop below strips it to an empty string.
    std::string log(static_cast<std::size_t>(std::max(len, 1)), '\0');
    getlog(id, len, nullptr, log.data());
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
    return log;
}

// An item needs either quadVertices or a mesh. Whatever is refused here goes to DrawSingle, which
// dereferences the mesh.
bool Batchable(const DrawItem& it) {
    return it.quadVertices || (it.mesh && it.mesh->vertexCount() <= kBatchVertexLimit);
}

// A merged draw sets state, scissor and uniforms once, from its first item, so whatever those
// depend on must match. The matrix is not compared, because merged vertices are already in world
// space.
bool SameBatch(const DrawItem& a, const DrawItem& b) {
    return a.mat->program == b.mat->program && a.material == b.material && a.properties == b.properties &&
           a.mainTexture == b.mainTexture && a.clip == b.clip;
}

// Property lookups: the item's own texture, then the property block, the material, the globals.
bool FindVector(const DrawItem& it, const PropertyValues& globals, std::string_view name, Vector4& out) {
    auto fromColor = [](Color c) { return Vector4{c.r, c.g, c.b, c.a}; };
    Color c;
    // Within one source a vector wins over a colour of the same name, but a colour in the property
    // block still wins over a vector in the material.
    if (it.properties) {
        if (auto v = it.properties->vectors.find(name); v != it.properties->vectors.end()) return out = v->second, true;
        if (auto v = it.properties->colors.find(name); v != it.properties->colors.end())
            return out = fromColor(v->second), true;
    }
    if (it.material) {
        if (it.material->TryGetVector(name, out)) return true;
        if (it.material->TryGetColor(name, c)) return out = fromColor(c), true;
    }
    if (auto v = globals.vectors.find(name); v != globals.vectors.end()) return out = v->second, true;
    if (auto v = globals.colors.find(name); v != globals.colors.end()) return out = fromColor(v->second), true;
    return false;
}

// A name found nowhere gives 0. ApplyUniforms uses this for int and bool uniforms as well as
// floats.
float FindFloat(const DrawItem& it, const PropertyValues& globals, std::string_view name) {
    float f = 0;
    if (it.properties)
        if (auto v = it.properties->floats.find(name); v != it.properties->floats.end()) return v->second;
    if (it.material && it.material->TryGetFloat(name, f)) return f;
    if (auto v = globals.floats.find(name); v != globals.floats.end()) return v->second;
    return 0;
}

// The pointer returned does not keep the texture alive, so use it at once. An entry in the block
// ends the search even if it holds null, which TextureFor then turns into white.
const Texture2D* FindTexture(const DrawItem& it, const PropertyValues& globals, std::string_view name) {
    if (it.mainTexture && name == "_MainTex") return it.mainTexture;
    if (it.properties)
        if (auto v = it.properties->textures.find(name); v != it.properties->textures.end()) return v->second.get();
    Ref<Texture2D> t;
    if (it.material && it.material->TryGetTexture(name, t)) return t.get();
    if (auto v = globals.textures.find(name); v != globals.textures.end()) return v->second.get();
    return nullptr;
}

}  // namespace

// The GL context that made these objects must still be current when this runs. Variants whose
// compile failed hold no program and are passed over.
Gpu::~Gpu() {
    for (auto& [id, t] : textures_) gl.DeleteTextures(1, &t.id);
    for (auto& [id, m] : meshes_) {
        gl.DeleteVertexArrays(1, &m.vao);
        gl.DeleteBuffers(1, &m.vbo);
        gl.DeleteBuffers(1, &m.ibo);
    }
    for (auto& [k, v] : variants_)
        if (v.program) gl.DeleteProgram(v.program->id);
    if (white_) gl.DeleteTextures(1, &white_);
    if (streamVao_) gl.DeleteVertexArrays(1, &streamVao_);
    if (streamVbo_) gl.DeleteBuffers(1, &streamVbo_);
    if (streamIbo_) gl.DeleteBuffers(1, &streamIbo_);
    if (fbo_) gl.DeleteFramebuffers(1, &fbo_);
    if (colorRb_) gl.DeleteRenderbuffers(1, &colorRb_);
    if (depthRb_) gl.DeleteRenderbuffers(1, &depthRb_);
}

// The key decides what counts as a repeat, not the message, so a failure that recurs in each
// picture is logged once.
void Gpu::LogOnce(const std::string& key, const std::string& message) {
    if (logged_.insert(key).second) Log::Error(message);
}

bool Gpu::EnsureTarget(int w, int h, std::string& why) {
    // A change of size keeps the same three GL objects and only gives them new storage. The old
    // picture is lost then, so clear before drawing.
    if (fbo_ && w == width && h == height) return true;
    if (!fbo_) {
        gl.GenFramebuffers(1, &fbo_);
        gl.GenRenderbuffers(1, &colorRb_);
        gl.GenRenderbuffers(1, &depthRb_);
    }
    gl.BindRenderbuffer(GL_RENDERBUFFER, colorRb_);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    gl.BindRenderbuffer(GL_RENDERBUFFER, depthRb_);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    gl.BindFramebuffer(GL_FRAMEBUFFER, fbo_);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorRb_);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthRb_);
    const GLenum status = gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        why = "the " + std::to_string(w) + " x " + std::to_string(h) + " framebuffer is incomplete (status " +
              std::to_string(status) + ")";
        // Zeroing the size stops the early return above from accepting the incomplete framebuffer:
        // the next call with a real size tries again.
        width = height = 0;
        return false;
    }
    width = w;
    height = h;
    return true;
}

void Gpu::BeginPicture() {
    gl.BindFramebuffer(GL_FRAMEBUFFER, fbo_);
    gl.Viewport(0, 0, width, height);
    drawCalls = batchedItems = triangles = vertices = 0;
    // Other code (the benchmarks' plain loop, a window's blit) may have changed GL state.
    boundProgram_ = 0;
    // Program 0 is bound so that GL agrees with the shadow value. Dropping state_ and scissorSet_
    // below makes the next ApplyState and Scissor issue their calls instead of trusting old
    // values.
    gl.UseProgram(0);
    state_.reset();
    scissorSet_ = false;
    gl.Disable(GL_SCISSOR_TEST);
}

void Gpu::Clear(bool color, bool depth, Color c) {
    if (!color && !depth) return;
    // glClear obeys the scissor box, so a clip left by the last item would limit the clear to its
    // rectangle.
    Scissor(std::nullopt);
    GLbitfield bits = 0;
    if (color) {
        gl.ClearColor(c.r, c.g, c.b, c.a);
        bits |= GL_COLOR_BUFFER_BIT;
    }
    if (depth) {
        // glClear also obeys the depth mask, which an overlay or a material without zwrite leaves
        // off. As this changes the mask behind ApplyState's back, the shadow state is dropped.
        gl.DepthMask(GL_TRUE);
        state_.reset();
        gl.ClearDepthf(1.0f);
        bits |= GL_DEPTH_BUFFER_BIT;
    }
    gl.Clear(bits);
}

void Gpu::Finish() { gl.Finish(); }

// The rectangle is placed from the bottom-left, as GL does, but the rows handed back run from the
// top down. The size of rgba is set here.
void Gpu::ReadPixels(int x, int y, int w, int h, Bytes& rgba) {
    gl.BindFramebuffer(GL_FRAMEBUFFER, fbo_);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    Bytes bottomUp(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    gl.ReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    rgba.resize(bottomUp.size());
    FlipRows(bottomUp.data(), w, h, rgba.data());
}

void Gpu::BlitToWindow(int dw, int dh) {
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // The scissor applies to blits too, so it is turned off and its shadow forgotten; otherwise a
    // leftover clip would cut the window's picture.
    gl.Disable(GL_SCISSOR_TEST);
    scissorSet_ = false;
    gl.BlitFramebuffer(0, 0, width, height, 0, 0, dw, dh, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    // Binds both the read and the draw target again, so later drawing goes to the offscreen
    // picture and not to the window.
    gl.BindFramebuffer(GL_FRAMEBUFFER, fbo_);
}

// ------------------------------------------------------------------ materials and programs

const MaterialState& Gpu::Resolve(const Material& m, std::uint64_t generation) {
    // Returns a reference into materials_, creating the entry on first sight. The entry is reused
    // until the material's version or the lookup generation changes, or the material or its
    // program's shader is gone.
    MaterialState& st = materials_[m.GetInstanceID()];
    // A shader can also go when its bundle drops unused assets; its programs go with it.
    if (st.version == m.version() && st.lookupGeneration == generation && !st.material.expired() &&
        (!st.program || !st.shader.expired()))
        return st;
    // shared_from_this on a const object gives a pointer to const, hence the cast. The entry's
    // reference must not own the material, or Prune could never see it expire.
    st.material = std::static_pointer_cast<Material>(const_cast<Material&>(m).shared_from_this());
    st.version = m.version();
    st.lookupGeneration = generation;
    st.program = nullptr;
    Ref<Shader> shader = graphics.ShaderOf(m);
    if (!shader) {
        LogOnce("noshader " + std::to_string(m.GetInstanceID()) + " " + m.shaderName(),
                "Material " + m.name() + ": no shader named " + m.shaderName() +
                    " is built in or loaded; what uses the material is not drawn");
        // The null program marks the material as undrawable. DrawSingle and FlushBatch dereference
        // the program, so items with such a material must be left out before DrawItems.
        return st;
    }
    st.shader = shader;
    st.state = shader->state();
    // A negative queue on the material means it has no override and the shader's own queue holds.
    st.queue = m.renderQueue() >= 0 ? m.renderQueue() : shader->state().queue;
    st.program = ProgramFor(shader, m);
    return st;
}

// Returns a pointer into the variant's slot, or null if the variant does not compile. It lasts
// only as long as the slot, which is why Resolve checks the shader before trusting a stored
// pointer.
const Program* Gpu::ProgramFor(const Ref<Shader>& shader, const Material& m) {
    // The variant: the shader's declared keywords that the material enables, in declared order.
    std::string defines;
    for (const std::string& k : shader->keywords())
        if (m.IsKeywordEnabled(k)) defines += "#define " + k + " 1\n";
    // Following the declared order makes the key independent of the order of enabling. If a shader
    // declares A, B and C, a material with C and A on gives the lines for A and then C; keywords
    // the shader does not declare are ignored.
    VariantKey key{shader->GetInstanceID(), defines};
    auto it = variants_.find(key);
    // A failed variant is stored too, without a program, so it answers null here and is not
    // compiled again while its shader lives.
    if (it != variants_.end() && !it->second.shader.expired())
        return it->second.program ? &*it->second.program : nullptr;
    std::string error;
    Variant v;
    v.shader = shader;
    v.program = Compile(*shader, defines, error);
    if (!v.program) LogOnce("compile " + std::to_string(key.shaderId) + defines, "Shader " + shader->shaderName() + error);
    auto& slot = variants_[key];
    // The slot may still hold a program from an expired shader under the same key. Its GL object
    // must be deleted before the slot is overwritten, as moving the new value in does not free it.
    if (slot.program) gl.DeleteProgram(slot.program->id);
    slot = std::move(v);
    return slot.program ? &*slot.program : nullptr;
}

// Both stages are built from the same body, which tells them apart by the VERTEX or FRAGMENT
// define. On failure the result is empty, error says why, and the GL objects made so far are
// deleted.
std::optional<Program> Gpu::Compile(const Shader& s, const std::string& defines, std::string& error) {
    auto stage = [&](GLenum type, const char* name) -> GLuint {
        const std::string src = std::string("#version 300 es\n#define ") + name +
                                " 1\nprecision highp float;\nprecision highp int;\n" + defines + "#line 1\n" + s.body();
        const GLuint sh = gl.CreateShader(type);
        const char* text = src.c_str();
        gl.ShaderSource(sh, 1, &text, nullptr);
        gl.CompileShader(sh);
        GLint ok = 0;
        gl.GetShaderiv(sh, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            error = std::string(": the ") + (type == GL_VERTEX_SHADER ? "vertex" : "fragment") +
                    " stage does not compile: " + InfoLog(sh, gl.GetShaderiv, gl.GetShaderInfoLog);
            gl.DeleteShader(sh);
            return 0;
        }
        return sh;
    };
    const GLuint vs = stage(GL_VERTEX_SHADER, "VERTEX");
    if (!vs) return std::nullopt;
    const GLuint fs = stage(GL_FRAGMENT_SHADER, "FRAGMENT");
    if (!fs) {
        gl.DeleteShader(vs);
        return std::nullopt;
    }
    Program p;
    p.id = gl.CreateProgram();
    gl.AttachShader(p.id, vs);
    gl.AttachShader(p.id, fs);
    // Locations take effect only at link time, so this must precede LinkProgram. Fixed locations
    // let one vertex array serve any program; binding a name that the shader lacks does no harm.
    for (GLuint a = 0; a < kAttributeCount; ++a) gl.BindAttribLocation(p.id, a, kAttributeNames[a]);
    gl.LinkProgram(p.id);
    // Deleting an attached shader only marks it: GL frees it when the program goes.
    gl.DeleteShader(vs);
    gl.DeleteShader(fs);
    GLint ok = 0;
    gl.GetProgramiv(p.id, GL_LINK_STATUS, &ok);
    if (!ok) {
        error = ": the stages do not link: " + InfoLog(p.id, gl.GetProgramiv, gl.GetProgramInfoLog);
        gl.DeleteProgram(p.id);
        return std::nullopt;
    }
    GLint count = 0;
    gl.GetProgramiv(p.id, GL_ACTIVE_UNIFORMS, &count);
    // glUniform1i below writes to the program in use, so this one must be bound first, and
    // boundProgram_ is kept in step.
    gl.UseProgram(p.id);
    boundProgram_ = p.id;
    int units = 0;
    for (GLint i = 0; i < count; ++i) {
        char name[256];
        GLsizei len = 0;
        GLint size = 0;
        GLenum type = 0;
        gl.GetActiveUniform(p.id, static_cast<GLuint>(i), sizeof name, &len, &size, &type, name);
        std::string n(name, static_cast<std::size_t>(len));
        // GL reports an array as "name[0]". The bare name is what property lookups use, and
        // GetUniformLocation accepts it for the first element.
        if (auto br = n.find('['); br != std::string::npos) n.erase(br);
        Program::Uniform u;
        u.location = gl.GetUniformLocation(p.id, n.c_str());
        if (u.location < 0) continue;  // a member of a uniform block
        u.type = type;
        u.name = n;
        using K = Program::Uniform::Kind;
        if (n == "_ObjectToWorld") {
            u.kind = K::ObjectToWorld;
            p.objectToWorld = u.location;
        } else if (n == "_MatrixVP") {
            u.kind = K::MatrixVP;
        } else if (n == "_Time") {
            u.kind = K::Time;
        } else if (n == "_ScreenParams") {
            u.kind = K::ScreenParams;
        } else if (n.size() > 10 && n.ends_with("_TexelSize") && type == GL_FLOAT_VEC4) {
            u.kind = K::TexelSize;
            // The name is cut to that of the texture: "_MainTex_TexelSize" becomes "_MainTex",
            // whose size ApplyUniforms then looks up. The length test above ensures that something
            // is left.
            u.name = n.substr(0, n.size() - 10);
        } else if (type == GL_SAMPLER_2D) {
            u.unit = units++;
            // A sampler's unit is stored in the program, so it is set once here. ApplyUniforms
            // then only binds a texture to that unit.
            gl.Uniform1i(u.location, u.unit);
        }
        p.uniforms.push_back(std::move(u));
    }
    return p;
}

// ------------------------------------------------------------------ textures and meshes

GLuint Gpu::WhiteTexture() {
    if (white_) return white_;
    const std::uint8_t px[4] = {255, 255, 255, 255};
    gl.GenTextures(1, &white_);
    gl.BindTexture(GL_TEXTURE_2D, white_);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
    // GL's default minifying filter expects mipmaps. Without this the single-level texture would
    // be incomplete and not sample as white.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return white_;
}

// A null, destroyed or pixel-less texture gives the shared white one. Otherwise the GL texture is
// uploaded on first use or after a version change, which leaves it bound on the active unit.
GLuint Gpu::TextureFor(const Texture2D* t) {
    if (!t || !t->IsAlive() || t->pixels().empty()) return WhiteTexture();
    TextureEntry& e = textures_[t->GetInstanceID()];
    if (e.id && e.version == t->version()) return e.id;
    if (!e.id) gl.GenTextures(1, &e.id);
    e.texture = std::static_pointer_cast<Texture2D>(const_cast<Texture2D*>(t)->shared_from_this());
    e.version = t->version();
    gl.BindTexture(GL_TEXTURE_2D, e.id);
    // Pixels are kept from the top row down; GL's first row is the bottom (v = 0).
    const int w = t->width(), h = t->height();
    // FlipRows reads w x h x 4 bytes, so pixels() must hold at least that many.
    Bytes flipped(t->pixels().size());
    FlipRows(t->pixels().data(), w, h, flipped.data());
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, flipped.data());
    const bool mips = t->mipChain();
    GLint minF = GL_LINEAR, magF = GL_LINEAR;
    switch (t->filterMode()) {
        case FilterMode::Point:
            // The mipmap filters are used only where a chain is generated below; with a lone level
            // they would make the texture incomplete. Magnifying has no mipmap variants, so magF
            // depends on Point alone.
            minF = mips ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST;
            magF = GL_NEAREST;
            break;
        case FilterMode::Bilinear: minF = mips ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR; break;
        case FilterMode::Trilinear: minF = mips ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR; break;
    }
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minF);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magF);
    const GLint wrap = t->wrapMode() == TextureWrapMode::Repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    // The smaller levels are computed from level 0, so this has to follow the upload.
    if (mips) gl.GenerateMipmap(GL_TEXTURE_2D);
    return e.id;
}

// Writes one interleaved vertex after another: position, UV channels, colour. The caller provides
// vertexCount x kFloatsPerVertex floats at out. A null toWorld keeps positions local, for draws
// that pass the matrix as a uniform.
void Gpu::WriteVertices(const Mesh& m, const Matrix4x4* toWorld, float* out) {
    const auto& vs = m.vertices();
    const auto& cs = m.colors();
    const std::vector<Vector4>* uv[Mesh::kUvChannels];
    for (int c = 0; c < Mesh::kUvChannels; ++c) uv[c] = &m.uvs(c);
    for (std::size_t i = 0; i < vs.size(); ++i) {
        const Vector3 p = toWorld ? toWorld->MultiplyPoint3x4(vs[i]) : vs[i];
        *out++ = p.x;
        *out++ = p.y;
        *out++ = p.z;
        for (int c = 0; c < Mesh::kUvChannels; ++c) {
            // An empty channel is filled with a default, white in the case of colour. A channel
            // that is not empty is indexed by vertex, so it must be as long as the positions.
            const Vector4 u = uv[c]->empty() ? Vector4{} : (*uv[c])[i];
            *out++ = u.x;
            *out++ = u.y;
            *out++ = u.z;
            *out++ = u.w;
        }
        const Color col = cs.empty() ? Color::White() : cs[i];
        *out++ = col.r;
        *out++ = col.g;
        *out++ = col.b;
        *out++ = col.a;
    }
}

// Uploads the mesh on first use or after a version change and returns its entry. The vertex array
// is bound only when an upload happens, so callers bind it themselves before drawing.
const Gpu::MeshEntry* Gpu::MeshFor(const Mesh& m) {
    MeshEntry& e = meshes_[m.GetInstanceID()];
    if (e.vao && e.version == m.version()) return &e;
    if (!e.vao) {
        gl.GenVertexArrays(1, &e.vao);
        gl.GenBuffers(1, &e.vbo);
        gl.GenBuffers(1, &e.ibo);
        gl.BindVertexArray(e.vao);
        gl.BindBuffer(GL_ARRAY_BUFFER, e.vbo);
        // The index buffer's binding belongs to the vertex array, so the array must be bound
        // first; binding it again later brings this buffer back.
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, e.ibo);
        SetupLayout(gl);
    } else {
        gl.BindVertexArray(e.vao);
        // The GL_ARRAY_BUFFER binding is not part of the vertex array, so it must be restored by
        // hand before BufferData.
        gl.BindBuffer(GL_ARRAY_BUFFER, e.vbo);
    }
    e.mesh = std::static_pointer_cast<Mesh>(const_cast<Mesh&>(m).shared_from_this());
    e.version = m.version();
    std::vector<float> data(static_cast<std::size_t>(m.vertexCount()) * kFloatsPerVertex);
    WriteVertices(m, nullptr, data.data());
    gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);
    gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(m.triangles().size() * sizeof(std::uint32_t)),
                  m.triangles().data(), GL_STATIC_DRAW);
    e.indexCount = static_cast<GLsizei>(m.triangles().size());
    return &e;
}

// Frees the GL side of engine objects that no longer exist. It can erase entries that Resolve
// handed out, so do not run it between Resolve and the drawing that uses the result.
void Gpu::Prune() {
    std::erase_if(textures_, [&](auto& kv) {
        if (!kv.second.texture.expired()) return false;
        gl.DeleteTextures(1, &kv.second.id);
        return true;
    });
    std::erase_if(meshes_, [&](auto& kv) {
        if (!kv.second.mesh.expired()) return false;
        gl.DeleteVertexArrays(1, &kv.second.vao);
        gl.DeleteBuffers(1, &kv.second.vbo);
        gl.DeleteBuffers(1, &kv.second.ibo);
        return true;
    });
    std::erase_if(materials_, [](auto& kv) { return kv.second.material.expired(); });
    // Materials may still point at a program erased here. Resolve notices that their shader has
    // expired and looks the program up again.
    std::erase_if(variants_, [&](auto& kv) {
        if (!kv.second.shader.expired()) return false;
        if (kv.second.program) gl.DeleteProgram(kv.second.program->id);
        return true;
    });
}

// ------------------------------------------------------------------ drawing

void Gpu::ApplyState(const ShaderState& s, bool overlay) {
    // Only the fields that reach GL are compared; a different queue alone issues no calls.
    if (state_ && stateOverlay_ == overlay && state_->blend == s.blend && state_->zwrite == s.zwrite &&
        state_->ztest == s.ztest && state_->cull == s.cull)
        return;
    state_ = s;
    stateOverlay_ = overlay;
    switch (s.blend) {
        case BlendMode::Off: gl.Disable(GL_BLEND); break;
        case BlendMode::Alpha:
            gl.Enable(GL_BLEND);
            // Alpha has its own factors so that the picture's coverage adds up. Source alpha 0.5
            // over an opaque pixel gives 0.5 + 1 x 0.5 = 1, where the colour factors would give
            // 0.25 + 0.5 = 0.75.
            gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            break;
        case BlendMode::Premultiplied:
            gl.Enable(GL_BLEND);
            // The source colour already carries its alpha, so it is added at full weight.
            gl.BlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            break;
        case BlendMode::Additive:
            gl.Enable(GL_BLEND);
            // Adds light but leaves the target's alpha as it was, as Multiply does below.
            gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE);
            break;
        case BlendMode::Multiply:
            gl.Enable(GL_BLEND);
            gl.BlendFuncSeparate(GL_DST_COLOR, GL_ZERO, GL_ZERO, GL_ONE);
            break;
    }
    gl.BlendEquation(GL_FUNC_ADD);
    if (overlay) {
        // Overlay items ignore the shader's depth and cull settings, so their order in the list
        // alone decides what covers what.
        gl.Disable(GL_DEPTH_TEST);
        gl.DepthMask(GL_FALSE);
        gl.Disable(GL_CULL_FACE);
        return;
    }
    static constexpr GLenum tests[] = {GL_LESS,    GL_LEQUAL,   GL_EQUAL,  GL_GEQUAL,
                                       GL_GREATER, GL_NOTEQUAL, GL_ALWAYS, GL_NEVER};
    gl.Enable(GL_DEPTH_TEST);
    // The enum's numeric value indexes the table, so the table must follow the order of the enum's
    // declaration.
    gl.DepthFunc(tests[static_cast<int>(s.ztest)]);
    gl.DepthMask(s.zwrite ? GL_TRUE : GL_FALSE);
    // The engine's world is left-handed: front faces wind clockwise on screen.
    gl.FrontFace(GL_CW);
    if (s.cull == CullMode::Off) {
        gl.Disable(GL_CULL_FACE);
    } else {
        gl.Enable(GL_CULL_FACE);
        gl.CullFace(s.cull == CullMode::Back ? GL_BACK : GL_FRONT);
    }
}

void Gpu::Scissor(const std::optional<Rect>& clip) {
    // scissorSet_ tells whether scissor_ describes GL's real state. Without it, an empty scissor_
    // could be taken for a scissor that is already off.
    if (scissorSet_ && scissor_ == clip) return;
    scissorSet_ = true;
    scissor_ = clip;
    if (!clip) {
        gl.Disable(GL_SCISSOR_TEST);
        return;
    }
    gl.Enable(GL_SCISSOR_TEST);
    // The clip is in framebuffer pixels from the bottom-left, and the casts drop fractions: x 10.7
    // becomes 10. GL rejects a negative size and would keep the previous box, so such sizes become
    // 0, which draws nothing.
    gl.Scissor(static_cast<GLint>(clip->x), static_cast<GLint>(clip->y), static_cast<GLsizei>(std::max(0.0f, clip->width)),
               static_cast<GLsizei>(std::max(0.0f, clip->height)));
}

// Sends the program's uniforms again for each draw, because GL keeps their values per program and
// another material may have left its own there.
void Gpu::ApplyUniforms(const Program& p, const DrawItem& item, const Matrix4x4& viewProj, bool batched) {
    if (boundProgram_ != p.id) {
        gl.UseProgram(p.id);
        boundProgram_ = p.id;
    }
    const PropertyValues& globals = graphics.globals_;
    using K = Program::Uniform::Kind;
    for (const auto& u : p.uniforms) {
        switch (u.kind) {
            case K::ObjectToWorld: {
                // Merged vertices were moved to world space by the CPU, so the item's matrix must
                // not be applied a second time.
                const Matrix4x4 m = batched ? Matrix4x4::Identity() : item.matrix;
                gl.UniformMatrix4fv(u.location, 1, GL_FALSE, m.m.data());
                break;
            }
            case K::MatrixVP: gl.UniformMatrix4fv(u.location, 1, GL_FALSE, viewProj.m.data()); break;
            case K::Time: {
                const Vector4 t = graphics.GetGlobalVector("_Time");
                gl.Uniform4f(u.location, t.x, t.y, t.z, t.w);
                break;
            }
            case K::ScreenParams: {
                const float w = static_cast<float>(width), h = static_cast<float>(height);
                // For an 800 x 600 picture this sends 800, 600, 1.00125 and about 1.00167. Both
                // sizes must be above zero, as EnsureTarget leaves them on success.
                gl.Uniform4f(u.location, w, h, 1 + 1 / w, 1 + 1 / h);
                break;
            }
            case K::TexelSize: {
                const Texture2D* t = FindTexture(item, globals, u.name);
                const bool real = t && t->IsAlive() && t->width() > 0;
                const float w = real ? static_cast<float>(t->width()) : 1, h = real ? static_cast<float>(t->height()) : 1;
                // A 256 x 128 texture gives 1/256, 1/128, 256, 128. A missing one gives four ones,
                // matching the 1 x 1 white texture bound in its place.
                gl.Uniform4f(u.location, 1 / w, 1 / h, w, h);
                break;
            }
            case K::Property: {
                if (u.unit >= 0) {
                    // The unit is selected before TextureFor runs, since an upload binds its
                    // texture to the active unit. That way it disturbs only the unit about to be
                    // set.
                    gl.ActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(u.unit));
                    gl.BindTexture(GL_TEXTURE_2D, TextureFor(FindTexture(item, globals, u.name)));
                    break;
                }
                switch (u.type) {
                    case GL_FLOAT: gl.Uniform1f(u.location, FindFloat(item, globals, u.name)); break;
                    case GL_INT:
                    // The cast drops the fraction: 2.9 arrives as 2, and 0.5 as 0, which a bool
                    // uniform reads as false.
                    case GL_BOOL: gl.Uniform1i(u.location, static_cast<GLint>(FindFloat(item, globals, u.name))); break;
                    case GL_FLOAT_VEC2:
                    case GL_FLOAT_VEC3:
                    case GL_FLOAT_VEC4: {
                        Vector4 v;
                        // The result is ignored on purpose: the uniform is sent even when no
                        // source has the name, so a value from an earlier draw does not linger.
                        FindVector(item, globals, u.name, v);
                        if (u.type == GL_FLOAT_VEC2) gl.Uniform2f(u.location, v.x, v.y);
                        else if (u.type == GL_FLOAT_VEC3) gl.Uniform3f(u.location, v.x, v.y, v.z);
                        else gl.Uniform4f(u.location, v.x, v.y, v.z, v.w);
                        break;
                    }
                    default: break;  // matrices and other types have no properties
                }
                break;
            }
        }
    }
}

// Draws the item's mesh from its own buffers, with the item's matrix passed as a uniform. The item
// must have a mesh and a resolved program.
void Gpu::DrawSingle(const DrawItem& item, const Matrix4x4& viewProj, bool overlay) {
    const MeshEntry* e = MeshFor(*item.mesh);
    ApplyState(item.mat->state, overlay);
    Scissor(item.clip);
    ApplyUniforms(*item.mat->program, item, viewProj, false);
    gl.BindVertexArray(e->vao);
    gl.DrawElements(GL_TRIANGLES, e->indexCount, GL_UNSIGNED_INT, nullptr);
    ++drawCalls;
    triangles += e->indexCount / 3;
    vertices += item.mesh->vertexCount();
}

// Uploads the merged vertices and indices and draws them in one call. The first item of the run
// stands for all the others, which SameBatch makes valid.
void Gpu::FlushBatch(const DrawItem& first, const Matrix4x4& viewProj, bool overlay) {
    if (streamIndices_.empty()) return;
    if (!streamVao_) {
        gl.GenVertexArrays(1, &streamVao_);
        gl.GenBuffers(1, &streamVbo_);
        gl.GenBuffers(1, &streamIbo_);
        gl.BindVertexArray(streamVao_);
        gl.BindBuffer(GL_ARRAY_BUFFER, streamVbo_);
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, streamIbo_);
        SetupLayout(gl);
    }
    ApplyState(first.mat->state, overlay);
    Scissor(first.clip);
    ApplyUniforms(*first.mat->program, first, viewProj, true);
    gl.BindVertexArray(streamVao_);
    gl.BindBuffer(GL_ARRAY_BUFFER, streamVbo_);
    // Replacing the whole store lets the driver hand out new memory instead of waiting for an
    // earlier draw that still reads the old one.
    gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(streamVerts_.size() * sizeof(float)), streamVerts_.data(),
                  GL_STREAM_DRAW);
    gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(streamIndices_.size() * sizeof(std::uint32_t)),
                  streamIndices_.data(), GL_STREAM_DRAW);
    gl.DrawElements(GL_TRIANGLES, static_cast<GLsizei>(streamIndices_.size()), GL_UNSIGNED_INT, nullptr);
    ++drawCalls;
    triangles += static_cast<int>(streamIndices_.size() / 3);
    vertices += static_cast<int>(streamVerts_.size() / kFloatsPerVertex);
    // clear keeps the vectors' capacity, so later batches can fill them without allocating again.
    streamVerts_.clear();
    streamIndices_.clear();
}

// Draws the items in list order, merging only neighbours, so blending order is kept. Small items
// of kinds A A B A take three draws, not two. Sorting is up to the caller.
void Gpu::DrawItems(std::vector<DrawItem>& items, const Matrix4x4& viewProj, bool overlay) {
    std::size_t i = 0;
    while (i < items.size()) {
        const DrawItem& first = items[i];
        if (!Batchable(first)) {
            DrawSingle(first, viewProj, overlay);
            ++i;
            continue;
        }
        std::size_t j = i;
        std::size_t verts = 0;
        for (; j < items.size(); ++j) {
            const DrawItem& it = items[j];
            // The j > i tests let the first item in unconditionally. The run then holds at least
            // one item and the outer loop moves forward.
            if (j > i && (!Batchable(it) || !SameBatch(first, it))) break;
            const std::size_t n = it.quadVertices ? 4 : static_cast<std::size_t>(it.mesh->vertexCount());
            // Quads use 4 vertices each, so 65536 / 4 = 16384 fit in one draw and the next one
            // starts a new run.
            if (j > i && verts + n > kStreamVertexLimit) break;
            const auto base = static_cast<std::uint32_t>(verts);
            const std::size_t at = streamVerts_.size();
            streamVerts_.resize(at + n * kFloatsPerVertex);
            if (it.quadVertices) {
                // Quad vertices are copied as they are, without the item's matrix, so they must
                // already be in world space and in WriteVertices' layout.
                std::memcpy(streamVerts_.data() + at, it.quadVertices, n * kFloatsPerVertex * sizeof(float));
                // The corners must go round the quad's edge, as both triangles share the diagonal
                // from 0 to 2. For a second quad base is 4, which gives 4 5 6 and 4 6 7.
                for (std::uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) streamIndices_.push_back(base + k);
            } else {
                WriteVertices(*it.mesh, it.matrix.IsIdentity() ? nullptr : &it.matrix, streamVerts_.data() + at);
                for (std::uint32_t k : it.mesh->triangles()) streamIndices_.push_back(base + k);
            }
            verts += n;
        }
        // Counts only items that shared a draw call; a run of one adds nothing.
        if (j - i > 1) batchedItems += static_cast<int>(j - i);
        FlushBatch(first, viewProj, overlay);
        i = j;
    }
}

}  // namespace keel::render_detail
