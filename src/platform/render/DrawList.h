#pragma once
// Screen-space drawing for code that draws on top of the cameras' picture (the UI toolkit).
// Sources registered with Graphics::AddOverlaySource fill a DrawList each time a frame is drawn.
// Coordinates are pixels with the origin at the top-left of the screen and y growing downwards;
// clip rectangles use the same coordinates. Items draw in order of render queue, then sorting
// order, then the order they were added; depth testing and face culling are off.
//
//   graphics.AddOverlaySource([&](DrawList& list) {
//       list.AddQuad(OverlayQuad({10, 10, 64, 64}, Color::White(), icon));   // textured
//       list.AddQuad(OverlayQuad({0, 0, 200, 20}, {0, 0, 0, 0.5f}));          // plain colour
//   });
//
// Quads without a material use the built-in "UI/Default" shader (texture x vertex colour, alpha
// blended). Consecutive items that share material, texture, property block and clip become one
// draw call.
#include <optional>
#include <vector>

#include "platform/Math.h"
#include "platform/assets/Material.h"
#include "platform/render/MaterialPropertyBlock.h"
#include "platform/render/Matrix4x4.h"
#include "platform/render/Mesh.h"

namespace keel {

struct OverlayQuad {
    OverlayQuad() = default;
    OverlayQuad(Rect r, Color c, Ref<Texture2D> t = nullptr, Rect texCoords = {0, 0, 1, 1})
        : rect(r), uv(texCoords), color(c), texture(std::move(t)) {}

    Rect rect;                 // pixels: x, y of the top-left corner, width, height
    Rect uv{0, 0, 1, 1};       // texture coordinates of the rectangle (v = 0 at the image's bottom)
    Color color = Color::White();
    Ref<Texture2D> texture;    // "_MainTex"; null draws the plain colour
    Ref<Material> material;    // null: "UI/Default"
    int sortingOrder = 0;
    int renderQueue = -1;      // -1: the material's
    std::optional<Rect> clip;  // pixels, same coordinates as rect
};

struct OverlayMesh {
    Ref<Mesh> mesh;            // positions in pixels (top-left origin), after `matrix`
    Matrix4x4 matrix;
    Ref<Material> material;    // null: "UI/Default"
    std::shared_ptr<const PropertyValues> properties;  // MaterialPropertyBlock::Snapshot()
    Ref<Texture2D> texture;    // "_MainTex" (before the properties and the material), or null
    int sortingOrder = 0;
    int renderQueue = -1;
    std::optional<Rect> clip;
};

class DrawList {
public:
    void AddQuad(OverlayQuad q) { items_.push_back(Item{std::move(q), {}, false, seq_++}); }
    void AddMesh(OverlayMesh m) { items_.push_back(Item{{}, std::move(m), true, seq_++}); }
    std::size_t size() const { return items_.size(); }
    void Clear() {
        items_.clear();
        seq_ = 0;
    }

    struct Item {
        OverlayQuad quad;
        OverlayMesh mesh;
        bool isMesh = false;
        std::size_t seq = 0;
    };
    std::vector<Item>& items() { return items_; }

private:
    std::vector<Item> items_;
    std::size_t seq_ = 0;
};

}  // namespace keel
