/*
 * Builds and applies 4 x 4 transforms for column vectors, so in a product a * b the right-hand
 * matrix acts first. The builders for translation, scale, rotation and orthographic projection
 * start from the default identity and write only the entries that differ. Multiply is the full
 * product, and MultiplyPoint adds the divide by w that a perspective matrix needs. InverseAffine
 * undoes matrices whose last row is 0 0 0 1.
 */
#include "platform/render/Matrix4x4.h"

#include <cmath>

namespace keel {

Matrix4x4 Matrix4x4::Translate(Vector3 t) {
    Matrix4x4 r;
    r.at(0, 3) = t.x;
    r.at(1, 3) = t.y;
    r.at(2, 3) = t.z;
    return r;
}

Matrix4x4 Matrix4x4::Scale(Vector3 s) {
    Matrix4x4 r;
    r.at(0, 0) = s.x;
    r.at(1, 1) = s.y;
    r.at(2, 2) = s.z;
    return r;
}

// Expects a unit quaternion, since nothing here normalises it. For 90 degrees about y, y and w are
// both about 0.707, so entry (0, 2) is 1 and (2, 0) is -1: forward (0, 0, 1) turns to (1, 0, 0).
Matrix4x4 Matrix4x4::Rotate(Quaternion q) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    Matrix4x4 r;
    r.at(0, 0) = 1 - 2 * (y * y + z * z);
    r.at(0, 1) = 2 * (x * y - z * w);
    r.at(0, 2) = 2 * (x * z + y * w);
    r.at(1, 0) = 2 * (x * y + z * w);
    r.at(1, 1) = 1 - 2 * (x * x + z * z);
    r.at(1, 2) = 2 * (y * z - x * w);
    r.at(2, 0) = 2 * (x * z - y * w);
    r.at(2, 1) = 2 * (y * z + x * w);
    r.at(2, 2) = 1 - 2 * (x * x + y * y);
    return r;
}

// Equals Translate(t) * Rotate(q) * Scale(s) without the two products: scaling on the right
// multiplies whole columns, and the translation goes in afterwards so that it stays unscaled.
Matrix4x4 Matrix4x4::TRS(Vector3 t, Quaternion q, Vector3 s) {
    Matrix4x4 r = Rotate(q);
    for (int row = 0; row < 3; ++row) {
        r.at(row, 0) *= s.x;
        r.at(row, 1) *= s.y;
        r.at(row, 2) *= s.z;
    }
    r.at(0, 3) = t.x;
    r.at(1, 3) = t.y;
    r.at(2, 3) = t.z;
    return r;
}

// Needs n and f to differ. With n = 1 and f = 3 the depth row is 2z - 3: z = 1 gives -1 / 1 = -1,
// and z = 3 gives 3 / 3 = 1.
Matrix4x4 Matrix4x4::Perspective(float fov, float aspect, float n, float f) {
    const float t = 1.0f / std::tan(fov * 0.5f * kDeg2Rad);
    Matrix4x4 r;
    // Clears the identity's diagonal; a 1 left at (3, 3) would make w equal z + 1 instead of z.
    r.m.fill(0);
    r.at(0, 0) = t / (aspect > 0 ? aspect : 1);
    r.at(1, 1) = t;
    r.at(2, 2) = (f + n) / (f - n);
    r.at(2, 3) = -2 * f * n / (f - n);
    r.at(3, 2) = 1;  // w = view-space depth
    return r;
}

// Each axis is scaled and shifted on its own, so the two limits of an axis must differ. With l = 0
// and rt = 10, x becomes 0.2x - 1, taking 0 to -1 and 10 to 1.
Matrix4x4 Matrix4x4::Ortho(float l, float rt, float b, float t, float n, float f) {
    Matrix4x4 r;
    r.at(0, 0) = 2 / (rt - l);
    r.at(1, 1) = 2 / (t - b);
    r.at(2, 2) = 2 / (f - n);
    r.at(0, 3) = -(rt + l) / (rt - l);
    r.at(1, 3) = -(t + b) / (t - b);
    r.at(2, 3) = -(f + n) / (f - n);
    return r;
}

Matrix4x4 Matrix4x4::operator*(const Matrix4x4& o) const {
    Matrix4x4 r;
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += at(row, k) * o.at(k, c);
            r.at(row, c) = s;
        }
    return r;
}

Vector3 Matrix4x4::MultiplyPoint(Vector3 p) const {
    const Vector4 v = Multiply({p.x, p.y, p.z, 1});
    // A point with w = 0 has no finite projection; it is returned undivided.
    const float w = v.w != 0 ? v.w : 1;
    return {v.x / w, v.y / w, v.z / w};
}

Vector3 Matrix4x4::MultiplyPoint3x4(Vector3 p) const {
    return {at(0, 0) * p.x + at(0, 1) * p.y + at(0, 2) * p.z + at(0, 3),
            at(1, 0) * p.x + at(1, 1) * p.y + at(1, 2) * p.z + at(1, 3),
            at(2, 0) * p.x + at(2, 1) * p.y + at(2, 2) * p.z + at(2, 3)};
}

Vector4 Matrix4x4::Multiply(Vector4 v) const {
    return {at(0, 0) * v.x + at(0, 1) * v.y + at(0, 2) * v.z + at(0, 3) * v.w,
            at(1, 0) * v.x + at(1, 1) * v.y + at(1, 2) * v.z + at(1, 3) * v.w,
            at(2, 0) * v.x + at(2, 1) * v.y + at(2, 2) * v.z + at(2, 3) * v.w,
            at(3, 0) * v.x + at(3, 1) * v.y + at(3, 2) * v.z + at(3, 3) * v.w};
}

Matrix4x4 Matrix4x4::InverseAffine() const {
    // [A t]^-1 = [A^-1, -A^-1 t], with A^-1 from the cofactors of the 3 x 3 part.
    const float a = at(0, 0), b = at(0, 1), c = at(0, 2);
    const float d = at(1, 0), e = at(1, 1), f = at(1, 2);
    const float g = at(2, 0), h = at(2, 1), i = at(2, 2);
    const float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const float det = a * A + b * B + c * C;
    // A singular 3 x 3 part gives zeros there and in the translation, rather than infinities.
    const float inv = det != 0 ? 1 / det : 0;
    Matrix4x4 r;
    r.at(0, 0) = A * inv;
    r.at(0, 1) = -(b * i - c * h) * inv;
    r.at(0, 2) = (b * f - c * e) * inv;
    r.at(1, 0) = B * inv;
    r.at(1, 1) = (a * i - c * g) * inv;
    r.at(1, 2) = -(a * f - c * d) * inv;
    r.at(2, 0) = C * inv;
    r.at(2, 1) = -(a * h - b * g) * inv;
    r.at(2, 2) = (a * e - b * d) * inv;
    const Vector3 t{at(0, 3), at(1, 3), at(2, 3)};
    // Uses the inverted rows written above, so it must come last. For scale 2 and translation x =
    // 4, entry (0, 0) is 0.5 and (0, 3) is -2: 5 maps to 14, and 0.5 * 14 - 2 is 5 again.
    for (int row = 0; row < 3; ++row)
        r.at(row, 3) = -(r.at(row, 0) * t.x + r.at(row, 1) * t.y + r.at(row, 2) * t.z);
    return r;
}

}  // namespace keel
