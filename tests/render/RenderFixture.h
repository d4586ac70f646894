#pragma once
// A real engine with the headless renderer on a small screen, an orthographic camera that maps
// one world unit to one pixel (origin at the screen's centre), and helpers that build quads and
// read the picture back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Screen.h"
#include "platform/physics/Camera.h"
#include "platform/render/Graphics.h"
#include "platform/render/Renderer.h"
#include "support/TestSupport.h"

namespace keel::test {

// A unit quad centred on the origin with UV0 at its corners, clockwise front faces.
inline Ref<Mesh> UnitQuad() {
    auto m = Mesh::Create("quad");
    const std::vector<Vector3> v{{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
    const std::vector<Vector2> uv{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const std::vector<int> tri{0, 2, 1, 0, 3, 2};
    m->SetVertices(v);
    m->SetUVs(0, std::span<const Vector2>(uv));
    m->SetTriangles(tri);
    return m;
}

inline Ref<Material> ColorMaterial(Color c, int queue = -1) {
    auto m = Material::Create("Unlit/Color", "color");
    m->SetColor("_Color", c);
    m->SetRenderQueue(queue);
    return m;
}

class RenderTest : public EngineTest {
protected:
    static constexpr int kW = 64, kH = 64;

    void SetUp() override {
        EngineTest::SetUp();
        engine->service<Screen>().SetSize(kW, kH);
        graphics = &engine->service<Graphics>();
        auto cam = engine->CreateObject("camera");
        cam->transform().SetPosition({0, 0, -10});
        camera = cam->AddComponent<Camera>();
        camera->SetOrthographic(true);
        camera->SetOrthographicSize(kH / 2.0f);
        camera->SetClearFlags(CameraClearFlags::SolidColor);
        camera->SetBackgroundColor({0, 0, 0, 1});
    }

    // A quad of the given size in pixels at a position in pixels from the screen's centre.
    Ref<MeshRenderer> Quad(Vector3 pos, Vector2 size, Ref<Material> m, int sortingOrder = 0,
                           const std::string& name = "quad") {
        auto o = engine->CreateObject(name);
        o->transform().SetPosition(pos);
        o->transform().SetLocalScale({size.x, size.y, 1});
        o->AddComponent<MeshFilter>()->SetSharedMesh(UnitQuad());
        auto r = o->AddComponent<MeshRenderer>();
        r->SetSharedMaterial(std::move(m));
        r->SetSortingOrder(sortingOrder);
        return r;
    }

    // The whole picture, rows from the top down (the current frame's, drawn if needed).
    Bytes Picture() {
        Bytes px;
        std::string why;
        EXPECT_TRUE(graphics->ReadPixels(0, 0, kW, kH, px, why)) << why;
        return px;
    }
    // The pixel at (x, y), counted from the top-left corner.
    static Rgba32 At(const Bytes& px, int x, int y) {
        const std::size_t i = (static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)) * 4;
        return {px[i], px[i + 1], px[i + 2], px[i + 3]};
    }
    static std::string Rgb(Rgba32 c) {
        return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
    }

    Graphics* graphics = nullptr;
    Ref<Camera> camera;
};

}  // namespace keel::test
