#pragma once
// Meshes: vertex positions, triangles, five 4-vector UV channels and vertex colours, kept on the
// CPU and uploaded by the renderer when it next draws them after a change. A channel that was
// never set reads as zeros in the shader (colours as white). Changing the vertex count keeps the
// channels that match it and drops the others.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/Math.h"
#include "platform/Object.h"

namespace keel {

class Mesh final : public Object {
public:
    static constexpr int kUvChannels = 5;

    explicit Mesh(std::string name = {}) : Object(std::move(name)) {}
    static Ref<Mesh> Create(std::string name = {}) { return std::make_shared<Mesh>(std::move(name)); }
    std::string_view KindName() const override { return "Mesh"; }

    int vertexCount() const { return static_cast<int>(vertices_.size()); }
    const std::vector<Vector3>& vertices() const { return vertices_; }
    void SetVertices(std::span<const Vector3> v);

    // Triangles as vertex indices, three per triangle. ArgumentError for a count that is not a
    // multiple of 3 or an index outside the vertices.
    const std::vector<std::uint32_t>& triangles() const { return triangles_; }
    void SetTriangles(std::span<const int> indices);
    void SetTriangles(std::span<const std::uint32_t> indices);

    // Channel 0..4; ArgumentError for another channel or a length other than vertexCount.
    const std::vector<Vector4>& uvs(int channel) const;
    bool hasUvs(int channel) const { return !uvs(channel).empty(); }
    void SetUVs(int channel, std::span<const Vector4> uvs);
    void SetUVs(int channel, std::span<const Vector2> uvs);

    // ArgumentError for a length other than vertexCount.
    const std::vector<Color>& colors() const { return colors_; }
    void SetColors(std::span<const Color> colors);

    void Clear();
    // The box around the vertices (centre and half size).
    Vector3 boundsCenter() const;
    Vector3 boundsExtents() const;

    // Counts every change, so the renderer knows when to upload again.
    std::uint64_t version() const { return version_; }

    void Destroy();

private:
    static void CheckChannel(int channel);
    void CheckLength(std::size_t n, const char* what) const;

    std::vector<Vector3> vertices_;
    std::vector<std::uint32_t> triangles_;
    std::vector<Vector4> uvs_[kUvChannels];
    std::vector<Color> colors_;
    std::uint64_t version_ = 1;
};

}  // namespace keel
