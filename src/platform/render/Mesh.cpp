/*
 * Holds vertex data on the CPU and keeps its arrays consistent with each other. Vertices come
 * first: the setters for triangles, UVs and colours check their input against the current vertex
 * count and throw before changing anything, so a refused call leaves the mesh as it was. Each
 * successful setter, and Clear, raises version_, even if the new data equals the old.
 */
#include "platform/render/Mesh.h"

#include <algorithm>

#include "platform/Error.h"

namespace keel {

void Mesh::CheckChannel(int channel) {
    if (channel < 0 || channel >= kUvChannels)
        throw ArgumentError("Mesh UV channel " + std::to_string(channel) + " is out of range (0 to 4).");
}

// An empty array is refused too while the mesh has vertices, so a single channel cannot be removed
// through its setter.
void Mesh::CheckLength(std::size_t n, const char* what) const {
    if (n != vertices_.size())
        throw ArgumentError(std::string("Mesh.") + what + " has " + std::to_string(n) +
                            " entries; the supplied array needs to be the same size as the vertices (" +
                            std::to_string(vertices_.size()) + ").");
}

void Mesh::SetVertices(std::span<const Vector3> v) {
    if (v.size() != vertices_.size()) {
        // Channels that no longer match are dropped, and so are triangles reaching past the end.
        for (auto& ch : uvs_) ch.clear();
        // The setters hold each filled channel to the old vertex count, so none can fit a new one.
        colors_.clear();
        // One index past the end drops the whole list. Going from 4 vertices to 3 with triangles 0
        // 1 2 and 0 2 3 loses both, because of index 3; adding vertices keeps them.
        if (std::any_of(triangles_.begin(), triangles_.end(), [&](std::uint32_t i) { return i >= v.size(); }))
            triangles_.clear();
    }
    vertices_.assign(v.begin(), v.end());
    ++version_;
}

void Mesh::SetTriangles(std::span<const int> indices) {
    std::vector<std::uint32_t> u;
    u.reserve(indices.size());
    for (int i : indices) {
        // Tested before the cast, which would turn -1 into 4294967295 and make the error name an
        // index the caller never passed.
        if (i < 0) throw ArgumentError("Mesh triangles: index " + std::to_string(i) + " is negative.");
        u.push_back(static_cast<std::uint32_t>(i));
    }
    SetTriangles(std::span<const std::uint32_t>(u));
}

void Mesh::SetTriangles(std::span<const std::uint32_t> indices) {
    if (indices.size() % 3 != 0)
        throw ArgumentError("Mesh triangles: " + std::to_string(indices.size()) + " indices are not a multiple of 3.");
    for (std::uint32_t i : indices)
        if (i >= vertices_.size())
            throw ArgumentError("Mesh triangles: index " + std::to_string(i) + " is outside the " +
                                std::to_string(vertices_.size()) + " vertices.");
    triangles_.assign(indices.begin(), indices.end());
    ++version_;
}

const std::vector<Vector4>& Mesh::uvs(int channel) const {
    CheckChannel(channel);
    return uvs_[channel];
}

void Mesh::SetUVs(int channel, std::span<const Vector4> uvs) {
    CheckChannel(channel);
    CheckLength(uvs.size(), "uv");
    uvs_[channel].assign(uvs.begin(), uvs.end());
    ++version_;
}

void Mesh::SetUVs(int channel, std::span<const Vector2> uvs) {
    CheckChannel(channel);
    CheckLength(uvs.size(), "uv");
    auto& ch = uvs_[channel];
    ch.resize(uvs.size());
    // Channels are stored as four floats, so z and w are filled with zeros.
    for (std::size_t i = 0; i < uvs.size(); ++i) ch[i] = {uvs[i].x, uvs[i].y, 0, 0};
    ++version_;
}

void Mesh::SetColors(std::span<const Color> colors) {
    CheckLength(colors.size(), "colors");
    colors_.assign(colors.begin(), colors.end());
    ++version_;
}

void Mesh::Clear() {
    vertices_.clear();
    triangles_.clear();
    for (auto& ch : uvs_) ch.clear();
    colors_.clear();
    ++version_;
}

namespace {
void Box(const std::vector<Vector3>& vs, Vector3& lo, Vector3& hi) {
    // Starts from the first vertex, not from zero, so that a mesh away from the origin does not
    // get a box stretched to reach it. Without vertices both corners are zero.
    lo = hi = vs.empty() ? Vector3{} : vs[0];
    for (const Vector3& v : vs) {
        lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
        hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
    }
}
}  // namespace

// Walks all the vertices on each call, as boundsExtents does; nothing is cached. For x from 2 to 6
// the centre is 4 and the extent 2.
Vector3 Mesh::boundsCenter() const {
    Vector3 lo, hi;
    Box(vertices_, lo, hi);
    return (lo + hi) * 0.5f;
}

Vector3 Mesh::boundsExtents() const {
    Vector3 lo, hi;
    Box(vertices_, lo, hi);
    return (hi - lo) * 0.5f;
}

void Mesh::Destroy() {
    // A second call does nothing, so version_ is not raised again.
    if (!IsAlive()) return;
    MarkDestroyed();
    Clear();
}

}  // namespace keel
