/*
 * Draws small scenes with the headless renderer and checks single pixels, frame statistics and log
 * messages. A test builds quads and materials, advances the engine with Tick, and calls Picture,
 * which draws the current frame if it has not been drawn yet; changes therefore need another Tick
 * before they show. With the fixture's camera a world point (x, y) lands at pixel (32 + x, 32 -
 * y), which is where the sampled coordinates come from.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/Error.h"
#include "platform/assets/Bundle.h"
#include "platform/assets/BundleFormat.h"
#include "platform/assets/ImageCodec.h"
#include "render/RenderFixture.h"
#include "support/GoldenImage.h"

namespace keel {
namespace {

using test::RenderTest;

// A flat colour from "_Color" that neither writes nor tests depth strictly, so draw order shows.
constexpr const char* kFlatShader = R"(#pragma name "Test/Flat"
#pragma queue 3000
#pragma zwrite off
#pragma cull off
#pragma keywords TINT_BLUE
#ifdef VERTEX
in vec3 a_position;
uniform mat4 _ObjectToWorld;
uniform mat4 _MatrixVP;
void main() { gl_Position = _MatrixVP * (_ObjectToWorld * vec4(a_position, 1.0)); }
#endif
#ifdef FRAGMENT
uniform vec4 _Color;
uniform float _Gain;
out vec4 fragColor;
void main() {
#ifdef TINT_BLUE
    fragColor = vec4(0.0, 0.0, 1.0, 1.0);
#else
    fragColor = vec4(_Color.rgb * (1.0 + _Gain), 1.0);
#endif
}
#endif
)";

// Registers the flat shader for each test, so materials made by Flat can find it by the name
// "Test/Flat".
class GraphicsTest : public RenderTest {
protected:
    // The ASSERT stops the set-up when the shader text does not parse, and gtest then skips the
    // test body.
    void SetUp() override {
        RenderTest::SetUp();
        std::string why;
        flat = Shader::Parse(kFlatShader, "", "", &why);
        ASSERT_TRUE(flat) << why;
        graphics->RegisterShader(flat);
    }
    Ref<Material> Flat(Color c, int queue = -1) {
        auto m = Material::Create("Test/Flat", "flat");
        m->SetColor("_Color", c);
        m->SetRenderQueue(queue);
        return m;
    }
    Ref<Shader> flat;
};

constexpr Color kRed{1, 0, 0, 1}, kGreen{0, 1, 0, 1}, kBlue{0, 0, 1, 1};

// A covers pixel columns 18 to 38 and B columns 26 to 46, so column 32 shows which was drawn last,
// and columns 23 and 41 show that both were drawn at all. The camera looks along +z from z = -10,
// so the smaller z is the nearer.
TEST_F(GraphicsTest, DrawsRenderersByQueueThenSortingOrderThenBackToFront) {
    struct Case {
        const char* name;
        int queueA, orderA;
        float zA;
        int queueB, orderB;
        float zB;
        bool greenOnTop;  // B is drawn over A
    } cases[] = {
        {"higher sorting order on top", 3000, 0, 0, 3000, 1, 0, true},
        {"lower sorting order below", 3000, 5, 0, 3000, -5, 0, false},
        {"queue before sorting order", 3001, -100, 0, 3000, 100, 0, false},
        {"opaque queue below transparent", 2000, 100, 0, 3000, -100, 0, true},
        {"transparent: the nearer on top", 3000, 0, 5, 3000, 0, 1, true},
        {"transparent: the farther below", 3000, 0, 1, 3000, 0, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = Quad({-4, 0, c.zA}, {20, 20}, Flat(kRed, c.queueA), c.orderA, "a");
        auto b = Quad({4, 0, c.zB}, {20, 20}, Flat(kGreen, c.queueB), c.orderB, "b");
        Tick();
        const Bytes px = Picture();
        EXPECT_EQ(Rgb(At(px, 32, 32)), c.greenOnTop ? "0,255,0" : "255,0,0");
        EXPECT_EQ(Rgb(At(px, 23, 32)), "255,0,0");  // only A
        EXPECT_EQ(Rgb(At(px, 41, 32)), "0,255,0");  // only B
        EXPECT_EQ(Rgb(At(px, 2, 2)), "0,0,0");      // the camera's background
        // Both quads must go before the next case, or they would still be drawn under or over its
        // quads.
        engine->DestroyImmediate(a->sceneObject());
        engine->DestroyImmediate(b->sceneObject());
    }
}

// SetPropertyBlock copies the block, so later edits to it do not reach the renderer until it is
// set again. Both quads share one material, and the plain one shows that the block affects only
// its own renderer.
TEST_F(GraphicsTest, PropertyBlocksOverrideTheMaterialWithTheValuesOfWhenTheyWereSet) {
    auto mat = Flat(kRed);
    auto plain = Quad({-16, 0, 0}, {16, 16}, mat, 0, "plain");
    auto blocked = Quad({16, 0, 0}, {16, 16}, mat, 0, "blocked");
    MaterialPropertyBlock block;
    block.SetColor("_Color", {0, 0.5f, 0, 1});
    block.SetFloat("_Gain", 1);  // a float the material does not have
    blocked->SetPropertyBlock(block);
    block.SetColor("_Color", kBlue);  // after the renderer took its copy
    Tick();
    Bytes px = Picture();
    EXPECT_EQ(Rgb(At(px, 16, 32)), "255,0,0");
    EXPECT_EQ(Rgb(At(px, 48, 32)), "0,255,0");  // 0.5 x (1 + 1)

    // Reading the block back gives the half green that was set, not the blue written into the
    // local block afterwards.
    MaterialPropertyBlock back;
    blocked->GetPropertyBlock(back);
    EXPECT_EQ(back.GetColor("_Color"), (Color{0, 0.5f, 0, 1}));
    blocked->SetPropertyBlock(block);
    mat->SetColor("_Color", kGreen);
    Tick();
    px = Picture();
    EXPECT_EQ(Rgb(At(px, 16, 32)), "0,255,0");  // the material changed
    EXPECT_EQ(Rgb(At(px, 48, 32)), "0,0,255");  // the block as it is now: blue x (1 + 1), clamped
    // Setting an empty block is the way to remove one.
    blocked->SetPropertyBlock(MaterialPropertyBlock());
    EXPECT_FALSE(blocked->HasPropertyBlock());
}

// The quad covers pixels 16 to 48 both ways, so each texel fills a 16 x 16 block, and samples at
// 20 and 44 fall inside different texels. Point filtering keeps neighbouring colours from mixing
// into them.
TEST_F(GraphicsTest, TexturesShowUprightAndUploadAgainAfterTheyChange) {
    // Image rows run from the top: red, green on top; blue, white below.
    auto tex = Texture2D::Create(2, 2, "quadrants");
    tex->SetFilterMode(FilterMode::Point);
    tex->SetPixel(0, 0, {255, 0, 0, 255});
    tex->SetPixel(1, 0, {0, 255, 0, 255});
    tex->SetPixel(0, 1, {0, 0, 255, 255});
    tex->SetPixel(1, 1, {255, 255, 255, 255});
    auto mat = Material::Create("Unlit/Texture");
    mat->SetTexture("_MainTex", tex);
    Quad({0, 0, 0}, {32, 32}, mat);
    Tick();
    Bytes px = Picture();
    EXPECT_EQ(Rgb(At(px, 20, 20)), "255,0,0");
    EXPECT_EQ(Rgb(At(px, 44, 20)), "0,255,0");
    EXPECT_EQ(Rgb(At(px, 20, 44)), "0,0,255");
    EXPECT_EQ(Rgb(At(px, 44, 44)), "255,255,255");

    // The texture has already been drawn once, so the new colour appears only if the edit leads to
    // a fresh upload.
    tex->SetPixel(0, 0, {255, 255, 0, 255});
    Tick();
    px = Picture();
    EXPECT_EQ(Rgb(At(px, 20, 20)), "255,255,0");

    // A material without the texture samples white.
    mat->SetTexture("_MainTex", nullptr);
    Tick();
    EXPECT_EQ(Rgb(At(Picture(), 20, 20)), "255,255,255");
}

TEST_F(GraphicsTest, DeclaredKeywordsSelectAVariantAndOthersAreIgnored) {
    auto mat = Flat(kRed);
    Quad({0, 0, 0}, {16, 16}, mat);
    mat->EnableKeyword("NOT_DECLARED");
    Tick();
    EXPECT_EQ(Rgb(At(Picture(), 32, 32)), "255,0,0");
    mat->EnableKeyword("TINT_BLUE");
    Tick();
    EXPECT_EQ(Rgb(At(Picture(), 32, 32)), "0,0,255");
    mat->DisableKeyword("TINT_BLUE");
    Tick();
    EXPECT_EQ(Rgb(At(Picture(), 32, 32)), "255,0,0");
}

TEST_F(GraphicsTest, AShaderThatDoesNotCompileIsLoggedOnceByNameAndNotDrawn) {
    std::string bad = kFlatShader;
    bad.replace(bad.find("Test/Flat"), 9, "Test/Broken");
    // The search text matches the assignment in the #else branch, not the TINT_BLUE one that
    // begins with vec4(0.0, so the error sits in the variant used when no keyword is enabled.
    bad.replace(bad.find("fragColor = vec4(_Color"), 9, "fragColor = undefinedThing + vec4(_Color");
    graphics->RegisterShader(Shader::Parse(bad, ""));
    auto broken = Material::Create("Test/Broken", "broken");
    Quad({-16, 0, 0}, {16, 16}, broken);
    Quad({16, 0, 0}, {16, 16}, Flat(kGreen));
    auto missing = Material::Create("Test/Nowhere", "lost");
    Quad({0, 16, 0}, {8, 8}, missing);
    // Two frames are drawn on purpose: a message logged per frame would be counted twice below.
    Tick();
    Bytes px = Picture();
    Tick();
    px = Picture();
    EXPECT_EQ(Rgb(At(px, 16, 32)), "0,0,0");
    EXPECT_EQ(Rgb(At(px, 48, 32)), "0,255,0");
    int compile = 0;
    // Only the start of the message is compared, since the rest is the compiler's own text and
    // differs between drivers.
    for (auto& m : log.messages(LogType::Error))
        if (m.starts_with("Shader Test/Broken: the fragment stage does not compile: ")) ++compile;
    EXPECT_EQ(compile, 1);
    EXPECT_EQ(log.Count(LogType::Error, "Material lost: no shader named Test/Nowhere is built in or loaded; what uses "
                                        "the material is not drawn"),
              1);
}

TEST_F(GraphicsTest, ShadersAndMaterialsComeFromBundles) {
    BundleWriter w("shaders");
    w.Add("flat", AssetKind::Shader, "Shaders/Flat.shader", ToBytes(std::string(kFlatShader)));
    // This material refers to its shader by resource path, while shaderName() later reports the
    // name declared inside the shader, "Test/Flat".
    w.Add("bypath", AssetKind::Material, "Mats/ByPath.mat",
          ToBytes(R"({"shader": "Shaders/Flat.shader", "colors": {"_Color": [0, 1, 0, 1]}})"));
    auto b = Bundle::LoadFromMemory(w.Finish());
    ASSERT_TRUE(b);
    // A shader asset unnamed in its file is named after its resource path.
    BundleWriter w2("other");
    std::string unnamed = kFlatShader;
    unnamed.erase(0, unnamed.find('\n') + 1);
    w2.Add("plain", AssetKind::Shader, "Shaders/Plain.shader", ToBytes(unnamed));
    auto b2 = Bundle::LoadFromMemory(w2.Finish());
    ASSERT_TRUE(b2);

    auto byPath = b->LoadAsset<Material>("bypath");
    ASSERT_TRUE(byPath);
    ASSERT_TRUE(byPath->shader());
    EXPECT_EQ(byPath->shaderName(), "Test/Flat");
    EXPECT_EQ(graphics->FindShader("Shaders/Plain")->resourcePath(), "Shaders/Plain.shader");

    auto byName = Material::Create("Shaders/Plain");
    byName->SetColor("_Color", kRed);
    Quad({-16, 0, 0}, {16, 16}, byPath);
    Quad({16, 0, 0}, {16, 16}, byName);
    Tick();
    Bytes px = Picture();
    EXPECT_EQ(Rgb(At(px, 16, 32)), "0,255,0");
    EXPECT_EQ(Rgb(At(px, 48, 32)), "255,0,0");

    // Unloaded with its objects, the shader is gone and so is the picture of what used it.
    b2->Unload(true);
    Tick();
    EXPECT_EQ(Rgb(At(Picture(), 48, 32)), "0,0,0");
}

// Quads 0 to 19 have no block; from 20 on, odd ones use block a and even ones block b. That makes
// three groups although a and b alternate, and 40 quads of 2 triangles give 80. The quads are 4
// wide at a spacing of 6, so none overlap.
TEST_F(GraphicsTest, SmallMeshesSharingMaterialAndBlockMergeIntoOneDrawCall) {
    auto mat = Flat(kRed);
    MaterialPropertyBlock a, b;
    a.SetColor("_Color", kGreen);
    b.SetColor("_Color", kBlue);
    for (int i = 0; i < 40; ++i) {
        auto r = Quad({static_cast<float>(i % 8) * 6 - 24, static_cast<float>(i / 8) * 6 - 12, 0}, {4, 4}, mat);
        if (i >= 20) r->SetPropertyBlock(i % 2 ? a : b);
    }
    Tick();
    // The picture is taken before the statistics are read, because a frame is drawn only when
    // asked for and the numbers belong to the last one drawn.
    Bytes px = Picture();
    const FrameStats& s = graphics->lastFrameStats();
    EXPECT_EQ(s.renderers, 40);
    EXPECT_EQ(s.drawCalls, 3);  // no block, block a, block b
    EXPECT_EQ(s.batchedItems, 40);
    EXPECT_EQ(s.triangles, 80);
    EXPECT_EQ(Rgb(At(px, 8, 44)), "255,0,0");   // quad 0 at world (-24, -12)
    EXPECT_EQ(Rgb(At(px, 14, 44)), "255,0,0");  // quad 1
    EXPECT_EQ(Rgb(At(px, 8, 20)), "0,0,255");   // quad 32, block b
    EXPECT_EQ(Rgb(At(px, 14, 20)), "0,255,0");  // quad 33, block a

    // A big mesh is drawn on its own, in object space.
    auto big = Mesh::Create("big");
    std::vector<Vector3> v;
    std::vector<int> tri;
    // A grid of 20 x 20 vertices spanning -0.5 to 0.5, like the unit quad but with 400 vertices,
    // too many to be merged.
    for (int i = 0; i < 400; ++i) {
        const float x = static_cast<float>(i % 20), y = static_cast<float>(i / 20);
        v.push_back({x / 19 - 0.5f, y / 19 - 0.5f, 0});
    }
    for (int y = 0; y < 19; ++y)
        for (int x = 0; x < 19; ++x) {
            const int i = y * 20 + x;
            // Two triangles per cell, wound clockwise like those of UnitQuad, where i + 20 is the
            // vertex above i and i + 21 the one above and to the right.
            for (int k : {i, i + 21, i + 1, i, i + 20, i + 21}) tri.push_back(k);
        }
    big->SetVertices(v);
    big->SetTriangles(tri);
    auto o = engine->CreateObject("big");
    o->transform().SetPosition({0, 24, 0});
    o->transform().SetLocalScale({16, 8, 1});
    o->AddComponent<MeshFilter>()->SetSharedMesh(big);
    o->AddComponent<MeshRenderer>()->SetSharedMaterial(Flat(kGreen, 3001));
    Tick();
    px = Picture();
    // The three merged groups from before plus one call for the big mesh.
    EXPECT_EQ(graphics->lastFrameStats().drawCalls, 4);
    EXPECT_EQ(Rgb(At(px, 32, 8)), "0,255,0");
}

TEST_F(GraphicsTest, OverlayQuadsUseTopLeftPixelsAndClipAndKeepTheirOrder) {
    auto tex = Texture2D::Create(1, 1);
    tex->SetPixel(0, 0, {0, 0, 255, 255});
    // The source is stored and called while a frame is drawn, so tex, captured by reference, has
    // to be alive when Picture runs.
    graphics->AddOverlaySource([&](DrawList& list) {
        list.AddQuad(OverlayQuad({0, 0, 16, 8}, kRed));
        list.AddQuad(OverlayQuad({8, 0, 16, 8}, kGreen));  // over the red one
        OverlayQuad below({40, 40, 8, 8}, Color::White(), tex);
        below.sortingOrder = -1;  // under the next one although added first
        list.AddQuad(below);
        list.AddQuad(OverlayQuad({44, 44, 8, 8}, {1, 1, 1, 0.5f}));
        OverlayQuad clipped({0, 56, 64, 8}, kGreen);
        // The clip leaves columns 10 to 13 of a bar as wide as the screen: 11 is inside, while 9
        // and 14 are outside, the right edge being exclusive.
        clipped.clip = Rect{10, 56, 4, 8};
        list.AddQuad(clipped);
    });
    Tick();
    const Bytes px = Picture();
    EXPECT_EQ(Rgb(At(px, 2, 2)), "255,0,0");
    EXPECT_EQ(Rgb(At(px, 10, 2)), "0,255,0");
    EXPECT_EQ(Rgb(At(px, 2, 10)), "0,0,0");
    EXPECT_EQ(Rgb(At(px, 42, 42)), "0,0,255");
    // White at alpha 0.5 over blue gives red 0.5 * 255, about 128, and leaves blue at 255. Were
    // the blue quad on top, red would be 0.
    const Rgba32 blend = At(px, 46, 46);  // half white over blue
    EXPECT_NEAR(blend.r, 128, 2);
    EXPECT_NEAR(blend.b, 255, 1);
    EXPECT_EQ(Rgb(At(px, 11, 60)), "0,255,0");
    EXPECT_EQ(Rgb(At(px, 9, 60)), "0,0,0");
    EXPECT_EQ(Rgb(At(px, 14, 60)), "0,0,0");
}

// Ticking alone neither opens the renderer nor draws, and renderedFrame stays at -1. The first
// Picture draws frame 3, and repeated calls within one engine frame reuse that result, which is
// why the overlay source added afterwards is not called until the next Tick.
TEST_F(GraphicsTest, FramesAreDrawnOnlyWhenAskedAndOncePerEngineFrame) {
    Quad({0, 0, 0}, {16, 16}, Flat(kRed));
    Tick(3);
    EXPECT_EQ(graphics->renderedFrame(), -1);
    EXPECT_FALSE(graphics->isOpen());  // nothing asked, nothing opened
    Picture();
    EXPECT_EQ(graphics->renderedFrame(), 3);
    int drawn = 0;
    graphics->AddOverlaySource([&](DrawList&) { ++drawn; });
    Picture();
    EXPECT_EQ(drawn, 0);  // this frame's picture is there already
    Tick();
    Picture();
    Picture();
    EXPECT_EQ(drawn, 1);
    EXPECT_EQ(graphics->renderedFrame(), 4);
}

// The culling masks split the scene: the first camera draws all layers but 5, the second only
// layer 5. The second has the higher depth and so draws later. Clearing depth alone keeps the
// first camera's colours, while a solid colour clear wipes them.
TEST_F(GraphicsTest, CamerasDrawInDepthOrderWithTheirClearFlagsAndCullingMasks) {
    Quad({0, 0, 0}, {16, 16}, Flat(kRed));
    auto ui = Quad({8, 0, 0}, {16, 16}, Flat(kGreen));
    ui->sceneObject().SetLayer(5);
    camera->SetCullingMask(~(1 << 5));
    auto second = engine->CreateObject("ui camera");
    second->transform().SetPosition({0, 0, -10});
    auto cam2 = second->AddComponent<Camera>();
    cam2->SetOrthographic(true);
    // Half height 16 puts 32 units on 64 pixels, 2 pixels per unit. Column 60 is therefore green
    // only through this camera; at the first camera's scale the quad would end at 48.
    cam2->SetOrthographicSize(16);  // twice the zoom
    cam2->SetDepth(5);
    cam2->SetCullingMask(1 << 5);
    cam2->SetClearFlags(CameraClearFlags::Depth);
    Tick();
    const Bytes px = Picture();
    EXPECT_EQ(Rgb(At(px, 28, 32)), "255,0,0");     // the first camera's red quad
    EXPECT_EQ(Rgb(At(px, 60, 32)), "0,255,0");     // the layer-5 quad, zoomed: x 8 +- 8 -> 32 .. 64
    EXPECT_EQ(Rgb(At(px, 2, 2)), "0,0,0");
    EXPECT_EQ(graphics->lastFrameStats().cameras, 2);

    cam2->SetClearFlags(CameraClearFlags::SolidColor);
    cam2->SetBackgroundColor(kBlue);
    Tick();
    EXPECT_EQ(Rgb(At(Picture(), 28, 32)), "0,0,255");  // the second camera cleared over it
}

// The near quad covers pixels 16 to 48 both ways. The far one covers columns 8 to 56 but only rows
// 30 to 34, so (12, 32) hits it while (6, 32) and (12, 28) miss.
TEST_F(GraphicsTest, PerspectiveCamerasProjectByDistance) {
    camera->SetOrthographic(false);
    camera->SetFieldOfView(90);  // half height at distance d is d
    camera->transform().SetPosition({0, 0, -32});
    Quad({0, 0, 0}, {32, 32}, Flat(kRed));   // at distance 32: 32 of 64 units tall -> half the screen
    Quad({0, 0, 32}, {96, 8}, Flat(kGreen)); // at distance 64, behind it: 48 px wide, 4 px tall
    Tick();
    const Bytes px = Picture();
    EXPECT_EQ(Rgb(At(px, 17, 32)), "255,0,0");
    EXPECT_EQ(Rgb(At(px, 12, 32)), "0,255,0");
    EXPECT_EQ(Rgb(At(px, 6, 32)), "0,0,0");
    EXPECT_EQ(Rgb(At(px, 12, 28)), "0,0,0");
    EXPECT_EQ(Rgb(At(px, 52, 50)), "0,0,0");
}

TEST_F(GraphicsTest, ReadPixelsCopiesScreenRectanglesIntoTextures) {
    Quad({-16, 16, 0}, {32, 32}, Flat(kRed));    // the top-left quarter of the screen
    Quad({16, -16, 0}, {32, 32}, Flat(kGreen));  // the bottom-right quarter
    Tick();
    auto tex = Texture2D::Create(16, 8, TextureFormat::RGB24, false);
    std::string why;
    // Screen rectangles count from the bottom-left: (24, 28) is across the screen's middle.
    ASSERT_TRUE(tex->ReadPixels({24, 28, 16, 8}, 0, 0, &why)) << why;
    // Texture rows run from the top whereas the rectangle's y runs upwards, so row 0 holds screen
    // y = 35 and row 7 holds y = 28.
    EXPECT_EQ(tex->GetPixel(0, 0), (Rgba32{255, 0, 0, 255}));   // top-left: screen (24, 35) is red
    EXPECT_EQ(tex->GetPixel(15, 7), (Rgba32{0, 255, 0, 255}));  // bottom-right: screen (39, 28) is green
    EXPECT_EQ(tex->GetPixel(15, 0), (Rgba32{0, 0, 0, 255}));
    // Parts outside the texture are left out; the rest lands at the destination.
    auto small = Texture2D::Create(4, 4);
    // The destination counts from the bottom-left as well: (2, 2) in a 4 x 4 texture is the upper
    // right quarter, which GetPixel addresses as rows 0 and 1. Pixel (2, 0) thus receives screen
    // point (0, 61), inside the red quad.
    ASSERT_TRUE(small->ReadPixels({0, 60, 8, 8}, 2, 2));
    EXPECT_EQ(small->GetPixel(2, 0), (Rgba32{255, 0, 0, 255}));
    EXPECT_EQ(small->GetPixel(1, 1), (Rgba32{0, 0, 0, 0}));  // untouched
    // RGB24 encodes without alpha and decodes to the same colours.
    const Bytes png = tex->EncodeToPNG();
    int w = 0, h = 0;
    ASSERT_TRUE(image::Info(png, w, h));
    EXPECT_EQ(png[25], 2);  // PNG colour type 2: truecolour without alpha
    // Loading replaces the 1 x 1 size with that of the image, otherwise pixel (15, 7) would not
    // exist.
    auto back = Texture2D::Create(1, 1);
    ASSERT_TRUE(back->LoadImage(png));
    EXPECT_EQ(back->GetPixel(15, 7), (Rgba32{0, 255, 0, 255}));
}

// With no back end, reads report failure and give the reason. The texture read still overwrites
// its target with opaque black, so stale pixels such as the 9s do not survive. Several attempts
// are made, but the warning appears once.
TEST_F(GraphicsTest, WithTheBackEndOffThereAreNoPicturesAndReadsAreBlack) {
    graphics->SetBackend(GraphicsBackend::None);
    Quad({0, 0, 0}, {16, 16}, Flat(kRed));
    Tick();
    Bytes px;
    std::string why;
    EXPECT_FALSE(graphics->ReadPixels(0, 0, kW, kH, px, why));
    EXPECT_EQ(why, "the renderer's back end is off");
    EXPECT_FALSE(graphics->RenderFrame());
    auto tex = Texture2D::Create(8, 8);
    tex->SetPixel(3, 3, {9, 9, 9, 9});
    EXPECT_FALSE(tex->ReadPixels({0, 0, 8, 8}, 0, 0, &why));
    EXPECT_EQ(tex->GetPixel(3, 3), (Rgba32{0, 0, 0, 255}));
    EXPECT_EQ(log.Count(LogType::Warning, "Renderer: no pictures (the renderer's back end is off); the run goes on "
                                          "without them"),
              1);
    // A rectangle wider than the screen is an argument error even when nothing can be drawn.
    EXPECT_THROW(graphics->ReadPixels(0, 0, kW + 1, 1, px, why), ArgumentError);
}

// Four ticks of 0.25 s make t = 1. The components checked are x = t / 20, y = t and w = 3t.
TEST_F(GraphicsTest, TheShaderTimeIsTheEngineClock) {
    Tick(4, 0.25f);
    const Vector4 t = graphics->GetGlobalVector("_Time");
    EXPECT_FLOAT_EQ(t.y, 1.0f);
    EXPECT_FLOAT_EQ(t.x, 0.05f);
    EXPECT_FLOAT_EQ(t.w, 3.0f);
    graphics->SetGlobalColor("_Tint", kGreen);
    EXPECT_EQ(graphics->GetGlobalVector("_Tint"), (Vector4{0, 1, 0, 1}));
}

// The quad has 4 vertices, so valid indices are 0 to 3, and index lists must come in threes. A
// vertex channel must match the vertex count, which three UVs do not.
TEST_F(GraphicsTest, MeshesCheckWhatTheyAreGiven) {
    auto m = test::UnitQuad();
    const std::vector<Vector4> three(3);
    EXPECT_THROW(m->SetUVs(1, std::span<const Vector4>(three)), ArgumentError);
    EXPECT_THROW(m->SetUVs(5, std::span<const Vector4>(three)), ArgumentError);
    const std::vector<int> outside{0, 1, 4}, ragged{0, 1}, negative{0, -1, 2};
    EXPECT_THROW(m->SetTriangles(outside), ArgumentError);
    EXPECT_THROW(m->SetTriangles(ragged), ArgumentError);
    EXPECT_THROW(m->SetTriangles(negative), ArgumentError);
    const std::vector<Color> colors(4, kRed);
    m->SetColors(colors);
    const auto before = m->version();
    // Same count: channels stay; another count drops them and the triangles that no longer fit.
    const std::vector<Vector3> four(4), two(2);
    m->SetVertices(four);
    EXPECT_EQ(m->colors().size(), 4u);
    EXPECT_GT(m->version(), before);
    // With 2 vertices left only indices 0 and 1 are valid. Both triangles of the quad also use 2
    // or 3, so no triangle remains.
    m->SetVertices(two);
    EXPECT_TRUE(m->colors().empty());
    EXPECT_FALSE(m->hasUvs(0));
    EXPECT_TRUE(m->triangles().empty());
}

TEST_F(GraphicsTest, ASmallSceneMatchesItsGoldenImage) {
    // A texture with a gradient, two colour quads, a rotated quad and an overlay bar.
    auto tex = Texture2D::Create(8, 8, "gradient");
    // The largest channel value is 7 * 36 = 252, which still fits a byte.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            tex->SetPixel(x, y, {static_cast<std::uint8_t>(x * 36), static_cast<std::uint8_t>(y * 36), 128, 255});
    auto texMat = Material::Create("Unlit/Texture");
    texMat->SetTexture("_MainTex", tex);
    Quad({-12, 12, 0}, {32, 32}, texMat);
    Quad({16, -12, 0}, {24, 24}, Flat({1, 0.5f, 0, 1}));
    auto turned = Quad({14, 16, 0}, {16, 16}, Flat({0.2f, 0.4f, 1, 1}), 1);
    turned->transform().SetLocalEulerAngles({0, 0, 30});
    graphics->AddOverlaySource([](DrawList& list) {
        list.AddQuad(OverlayQuad({4, 54, 56, 6}, {1, 1, 1, 0.75f}));
    });
    Tick();
    EXPECT_TRUE(test::MatchesGolden(Picture(), kW, kH, "render/golden/small_scene.png"));
}

}  // namespace
}  // namespace keel
