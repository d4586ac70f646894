#pragma once
// 4 x 4 matrices for the renderer: column-major (m[column * 4 + row]), as GL takes them, acting
// on column vectors. The world is left-handed like the rest of the engine (x right, y up, z
// forward); projections map a camera's view (looking along +z) straight onto GL's clip space.
#include <array>

#include "platform/Math.h"

namespace keel {

struct Matrix4x4 {
    std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    static Matrix4x4 Identity() { return {}; }
    static Matrix4x4 Translate(Vector3 t);
    static Matrix4x4 Scale(Vector3 s);
    static Matrix4x4 Rotate(Quaternion q);
    static Matrix4x4 TRS(Vector3 t, Quaternion r, Vector3 s);
    // Vertical field of view in degrees; depth from `near` (-1) to `far` (+1).
    static Matrix4x4 Perspective(float fovDegrees, float aspect, float near, float far);
    // The box [left, right] x [bottom, top] x [near, far] of view space onto clip space.
    static Matrix4x4 Ortho(float left, float right, float bottom, float top, float near, float far);

    float& at(int row, int col) { return m[static_cast<std::size_t>(col * 4 + row)]; }
    float at(int row, int col) const { return m[static_cast<std::size_t>(col * 4 + row)]; }
    Matrix4x4 operator*(const Matrix4x4& o) const;
    Vector3 MultiplyPoint(Vector3 p) const;  // with the perspective divide
    Vector3 MultiplyPoint3x4(Vector3 p) const;  // affine matrices only
    Vector4 Multiply(Vector4 v) const;
    // The inverse of an affine matrix built from translation, rotation and positive scale.
    Matrix4x4 InverseAffine() const;
    bool IsIdentity() const { return *this == Matrix4x4{}; }
    friend bool operator==(const Matrix4x4&, const Matrix4x4&) = default;
};

}  // namespace keel
