// Drawing 1,000 animated sprites of one collection at 1334 x 750, headless, each picture read
// back (one pixel) so the GPU's work is in the time.
//
// Headline: the sprites on both pages of the collection, every one moved each frame and the
// shader time advancing. Beside it, the best case: all on one page, nothing moving. The floor: a
// plain GL ES loop in the same run that draws the same 1,000 quads (the same vertex data, shader
// and textures, alpha blended into a framebuffer of the same size) with one draw call each.
// Target: the headline within 2x of the floor. The counter drawCalls is the renderer's per frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

#include "animation_fixture.h"
#include "platform/render/GlDevice.h"
#include "ratio_main.h"

namespace {

using keel::bench::SpriteScene;
using namespace keel;
namespace gl = keel::gl;

constexpr int kSprites = 1000;
// Floats per vertex: 3 of position, five uv sets of 4, and 4 of colour, so 3 + 20 + 4 = 27, a
// stride of 108 bytes. The packing of the vertices and the attribute offsets both rest on this
// layout.
constexpr int kFloats = 27;

// Reading a pixel back makes the CPU wait until the frame is drawn, since GL may otherwise only
// queue the work and return. A failed read throws, so a run without pictures yields no figure.
void ReadOnePixel(Graphics& g) {
    Bytes px;
    std::string why;
    if (!g.ReadPixels(0, 0, 1, 1, px, why)) throw std::runtime_error("no pictures: " + why);
}

void Draw(benchmark::State& state, int pages, bool moving) {
    SpriteScene s;
    s.AddPlayers(kSprites, pages);
    // Without a usable graphics device the run is marked as skipped, with the reason, and returns
    // before the timed loop.
    if (!s.graphics->Open()) {
        state.SkipWithError(("no pictures: " + s.graphics->unavailableReason()).c_str());
        return;
    }
    float t = 0;
    for (auto _ : state) {
        if (moving) {
            t += 1.0f / 60;
            for (std::size_t i = 0; i < s.players.size(); ++i) {
                Transform& tr = s.players[i]->transform();
                Vector3 p = tr.position();
                // The sine is added to the current position, so it acts as a speed of at most 0.5
                // units a frame. At 0.05 radians a frame the sum swings back, keeping a sprite
                // within about 20 units of its start. The index shifts the phase so that the
                // sprites do not move in step.
                p.y += std::sin(t * 3 + static_cast<float>(i)) * 0.5f;
                tr.SetPosition(p);
            }
        }
        s.engine->Tick(1.0f / 60);
        s.graphics->RenderFrame();
        ReadOnePixel(*s.graphics);
    }
    // Both counters describe the last frame drawn, not a sum over the iterations.
    state.counters["drawCalls"] = s.graphics->lastFrameStats().drawCalls;
    state.counters["sprites"] = s.graphics->lastFrameStats().renderers;
}

void BM_Draw1000SpritesTwoPagesMoving(benchmark::State& state) { Draw(state, 2, true); }
// UseRealTime measures wall time, which includes waiting for the GPU, and appends "/real_time" to
// the run's name; the table at the end looks runs up by that full name.
BENCHMARK(BM_Draw1000SpritesTwoPagesMoving)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Draw1000SpritesOnePageStill(benchmark::State& state) { Draw(state, 1, false); }
BENCHMARK(BM_Draw1000SpritesOnePageStill)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same quads, one static vertex buffer and one draw call each.
void BM_PlainGlesLoop1000Quads(benchmark::State& state) {
    SpriteScene s;
    s.AddPlayers(kSprites, 2);
    // The meshes and positions are copied once, after this single tick. The timed loop never ticks
    // the engine, so the quads stay where they are and only the shader time advances.
    s.engine->Tick(1.0f / 60);
    if (!s.graphics->Open()) {
        state.SkipWithError(("no pictures: " + s.graphics->unavailableReason()).c_str());
        return;
    }
    const gl::Api& g = gl::Device::Get().api();
    const int w = 1334, h = 750;
    GLuint fbo, color, depth;
    g.GenFramebuffers(1, &fbo);
    g.GenRenderbuffers(1, &color);
    g.GenRenderbuffers(1, &depth);
    g.BindRenderbuffer(GL_RENDERBUFFER, color);
    g.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    g.BindRenderbuffer(GL_RENDERBUFFER, depth);
    g.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    g.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    g.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
    g.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);

    // The same shader source, compiled the way the renderer compiles it.
    auto stage = [&](GLenum type, const char* def) {
        const std::string src = std::string("#version 300 es\n#define ") + def +
                                " 1\nprecision highp float;\nprecision highp int;\n#line 1\n" + s.shader->body();
        GLuint sh = g.CreateShader(type);
        const char* text = src.c_str();
        g.ShaderSource(sh, 1, &text, nullptr);
        g.CompileShader(sh);
        return sh;
    };
    GLuint prog = g.CreateProgram();
    GLuint vs = stage(GL_VERTEX_SHADER, "VERTEX"), fs = stage(GL_FRAGMENT_SHADER, "FRAGMENT");
    g.AttachShader(prog, vs);
    g.AttachShader(prog, fs);
    const char* attrs[] = {"a_position", "a_uv0", "a_uv1", "a_uv2", "a_uv3", "a_uv4", "a_color"};
    // Attribute locations take effect only at the next link, so they are bound before it. The
    // index in this list is also the index used for the vertex pointers below.
    for (GLuint a = 0; a < 7; ++a) g.BindAttribLocation(prog, a, attrs[a]);
    g.LinkProgram(prog);
    g.UseProgram(prog);

    // The two page textures, flipped as the renderer uploads them.
    GLuint tex[2];
    g.GenTextures(2, tex);
    for (int p = 0; p < 2; ++p) {
        const Texture2D& t = *s.pages[static_cast<std::size_t>(p)];
        Bytes flipped(t.pixels().size());
        const std::size_t row = static_cast<std::size_t>(t.width()) * 4;
        // Row r takes source row height - 1 - r: in a texture 4 rows high, row 0 gets row 3 and
        // row 1 gets row 2.
        for (int r = 0; r < t.height(); ++r)
            std::memcpy(flipped.data() + static_cast<std::size_t>(r) * row,
                        t.pixels().data() + static_cast<std::size_t>(t.height() - 1 - r) * row, row);
        g.BindTexture(GL_TEXTURE_2D, tex[p]);
        g.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, t.width(), t.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE, flipped.data());
        // Only level 0 is uploaded, and the default minifying filter needs mipmaps; without a
        // plain filter here the texture would be incomplete.
        g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }

    // One vertex array per quad with the players' own vertex data, in world space.
    struct Quad {
        GLuint vao, vbo, ibo;
        int page;
    };
    std::vector<Quad> quads;
    for (const auto& pl : s.players) {
        const Mesh& m = *pl->mesh();
        const Vector3 at = pl->transform().position();
        float data[4 * kFloats];
        for (int v = 0; v < 4; ++v) {
            float* o = data + v * kFloats;
            // Adding the position puts the vertex in world space, which is why the object matrix
            // can be the identity. Rotation and scale are not applied.
            const Vector3 p = m.vertices()[static_cast<std::size_t>(v)] + at;
            o[0] = p.x, o[1] = p.y, o[2] = p.z;
            // Each uv set is 16 bytes, or 4 floats: set 0 starts at float 3 and set 4 at float 19,
            // so the colour follows at 23.
            for (int c = 0; c < 5; ++c) std::memcpy(o + 3 + c * 4, &m.uvs(c)[static_cast<std::size_t>(v)], 16);
            std::memcpy(o + 23, &m.colors()[static_cast<std::size_t>(v)], 16);
        }
        const std::uint32_t idx[6] = {0, 2, 1, 0, 3, 2};
        Quad q{};
        q.page = pl->atlasId;
        g.GenVertexArrays(1, &q.vao);
        g.GenBuffers(1, &q.vbo);
        g.GenBuffers(1, &q.ibo);
        g.BindVertexArray(q.vao);
        g.BindBuffer(GL_ARRAY_BUFFER, q.vbo);
        g.BufferData(GL_ARRAY_BUFFER, sizeof data, data, GL_STATIC_DRAW);
        // The vertex array records this index buffer, and the pointers below record the vertex
        // buffer bound above. Binding the vertex array is therefore enough to draw a quad.
        g.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, q.ibo);
        g.BufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof idx, idx, GL_STATIC_DRAW);
        std::size_t off = 0;
        for (GLuint a = 0; a < 7; ++a) {
            const GLint n = a == 0 ? 3 : 4;
            g.EnableVertexAttribArray(a);
            g.VertexAttribPointer(a, n, GL_FLOAT, GL_FALSE, kFloats * 4, reinterpret_cast<const void*>(off));
            // The byte offsets run 0, 12, 28, 44, 60, 76, 92 and end at 108, the stride.
            off += static_cast<std::size_t>(n) * 4;
        }
        quads.push_back(q);
    }
    // Grouping by page lets the loop change texture once per page instead of at each switch
    // between players; the stable sort keeps the players' order within a page.
    std::stable_sort(quads.begin(), quads.end(), [](const Quad& a, const Quad& b) { return a.page < b.page; });

    // Half the height of 750 makes one world unit one pixel: x = 667 and y = 375 land on the edges
    // of the picture.
    const float half = 375, aspect = 1334.0f / 750.0f;
    // Orthographic view of the camera at z = -10: x / (half * aspect), y / half, depth 0.3 .. 1000.
    const float near = 0.3f, far = 1000, cz = -10;
    // Column by column, with the translation last. The depth is (2d - (far + near)) / (far - near)
    // for a distance d = z - cz, so d = 0.3 gives -1, d = 1000 gives 1, and a sprite at z = 0 (d =
    // 10) about -0.98.
    const float vp[16] = {1 / (half * aspect), 0, 0, 0, 0, 1 / half, 0, 0, 0, 0, 2 / (far - near), 0,
                          0, 0, -(far + near) / (far - near) - 2 * cz / (far - near), 1};
    const GLint locVP = g.GetUniformLocation(prog, "_MatrixVP"), locM = g.GetUniformLocation(prog, "_ObjectToWorld");
    const GLint locTime = g.GetUniformLocation(prog, "_Time");
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Uniform values belong to the program and last across frames, so the constant ones are set
    // once here, while the program is current.
    g.Uniform1f(g.GetUniformLocation(prog, "_ColNum"), 4);
    g.Uniform1f(g.GetUniformLocation(prog, "_RowNum"), 4);
    g.Uniform1f(g.GetUniformLocation(prog, "_ColBlank"), 0);
    g.Uniform1f(g.GetUniformLocation(prog, "_RowBlank"), 0);
    g.Uniform1f(g.GetUniformLocation(prog, "_EffectTime"), 0);
    g.Uniform1f(g.GetUniformLocation(prog, "_ScaleAmount"), 0);
    g.Uniform4f(g.GetUniformLocation(prog, "_FlashColor"), 0, 0, 0, 0);
    g.Uniform1i(g.GetUniformLocation(prog, "_MainTex"), 0);
    float t = 0;
    std::uint8_t px[4];
    for (auto _ : state) {
        t += 1.0f / 60;
        g.BindFramebuffer(GL_FRAMEBUFFER, fbo);
        g.Viewport(0, 0, w, h);
        g.ClearColor(0.19f, 0.3f, 0.47f, 1);
        g.ClearDepthf(1);
        // Clearing obeys the depth mask, which the previous frame left off; without this line the
        // depth buffer would not be cleared from the second frame on.
        g.DepthMask(GL_TRUE);
        g.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        g.UseProgram(prog);
        g.Enable(GL_BLEND);
        // Alpha has its own source factor of one: 0.5 drawn over an opaque 1 gives 0.5 + 0.5 = 1,
        // where the colour's factors would give 0.75.
        g.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        g.Enable(GL_DEPTH_TEST);
        g.DepthFunc(GL_LEQUAL);
        // With depth writes off no quad can hide another, so overlaps blend in drawing order.
        g.DepthMask(GL_FALSE);
        g.Disable(GL_CULL_FACE);
        g.UniformMatrix4fv(locVP, 1, GL_FALSE, vp);
        g.UniformMatrix4fv(locM, 1, GL_FALSE, identity);
        g.Uniform4f(locTime, t / 20, t, 2 * t, 3 * t);
        g.ActiveTexture(GL_TEXTURE0);
        // No page is -1, so the first quad of a frame binds its texture.
        int bound = -1;
        for (const Quad& q : quads) {
            if (q.page != bound) g.BindTexture(GL_TEXTURE_2D, tex[q.page]), bound = q.page;
            g.BindVertexArray(q.vao);
            g.DrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
        }
        // The same wait for the GPU as in the renderer's runs, so the two times compare.
        g.ReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    }
    state.counters["drawCalls"] = static_cast<double>(quads.size());
    for (const Quad& q : quads) {
        g.DeleteVertexArrays(1, &q.vao);
        g.DeleteBuffers(1, &q.vbo);
        g.DeleteBuffers(1, &q.ibo);
    }
    g.DeleteTextures(2, tex);
    // The program is still current, so GL only marks it for deletion and frees it once it is no
    // longer in use; its attached shaders wait likewise.
    g.DeleteProgram(prog);
    g.DeleteShader(vs);
    g.DeleteShader(fs);
    g.DeleteFramebuffers(1, &fbo);
    g.DeleteRenderbuffers(1, &color);
    g.DeleteRenderbuffers(1, &depth);
}
BENCHMARK(BM_PlainGlesLoop1000Quads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// A pair is printed only if both names match recorded runs exactly, so renaming a benchmark or
// dropping UseRealTime silently removes its line.
KEEL_BENCH_RATIO_MAIN({
    {"BM_Draw1000SpritesTwoPagesMoving/real_time", "BM_PlainGlesLoop1000Quads/real_time", "target: within 2x"},
    {"BM_Draw1000SpritesOnePageStill/real_time", "BM_PlainGlesLoop1000Quads/real_time", "best case"},
})
