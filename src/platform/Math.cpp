/*
 * Does the quaternion arithmetic and the text formatting of the value types. Euler() and
 * EulerAngles() both rest on the product order Y * X * Z, so a change to one needs the matching
 * change to the other. Angles enter and leave in degrees, while the trigonometry runs in radians.
 */
#include "platform/Math.h"

#include <algorithm>
#include <cstdio>

namespace keel {

namespace {
std::string Fmt(const char* f, float a, float b, float c, float d = 0) {
    char buf[128];
    std::snprintf(buf, sizeof buf, f, a, b, c, d);
    return buf;
}
}  // namespace

std::string Vector3::ToString() const { return Fmt("(%.2f, %.2f, %.2f)", x, y, z); }
std::string Rect::ToString() const { return Fmt("(x:%.2f, y:%.2f, width:%.2f, height:%.2f)", x, y, width, height); }

Quaternion Quaternion::operator*(const Quaternion& q) const {
    return {w * q.x + x * q.w + y * q.z - z * q.y,
            w * q.y + y * q.w + z * q.x - x * q.z,
            w * q.z + z * q.w + x * q.y - y * q.x,
            w * q.w - x * q.x - y * q.y - z * q.z};
}

Vector3 Quaternion::operator*(Vector3 v) const {
    // v' = q v q^-1, expanded.
    const Vector3 u{x, y, z};
    const Vector3 t = u.Cross(v) * 2.0f;
    // Equals q v q^-1 only for a unit quaternion; any other length would distort the vector.
    return v + t * w + u.Cross(t);
}

Quaternion Quaternion::AngleAxis(float degrees, Vector3 axis) {
    const Vector3 n = axis.Normalized();
    const float h = degrees * kDeg2Rad * 0.5f;
    const float s = std::sin(h);
    return {n.x * s, n.y * s, n.z * s, std::cos(h)};
}

Quaternion Quaternion::Euler(Vector3 e) {
    // Z first, then X, then Y: q = qy * qx * qz.
    const Quaternion qx = AngleAxis(e.x, {1, 0, 0});
    const Quaternion qy = AngleAxis(e.y, {0, 1, 0});
    const Quaternion qz = AngleAxis(e.z, {0, 0, 1});
    return (qy * qx * qz).Normalized();
}

Quaternion Quaternion::Normalized() const {
    const float m = std::sqrt(x * x + y * y + z * z + w * w);
    // A length near zero gives no usable direction, so the result is no rotation instead of a
    // division by almost nothing.
    if (m < 1e-12f) return Identity();
    return {x / m, y / m, z / m, w / m};
}

bool Quaternion::ApproxEqual(const Quaternion& o, float eps) const {
    // For unit quaternions this is the cosine of half the angle between them; the absolute value
    // makes q and -q compare equal.
    const float d = std::fabs(x * o.x + y * o.y + z * o.z + w * o.w);
    return d > 1.0f - eps;
}

Vector3 Quaternion::EulerAngles() const {
    // Inverse of Euler(): rotation matrix of y*x*z, then read the angles back.
    const Quaternion q = Normalized();
    const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    const float m12 = 2 * (yz - wx);  // row 1, column 2
    float ex, ey, ez;
    // Rounding can push the sine just past 1, where asin would return NaN.
    const float sx = std::clamp(-m12, -1.0f, 1.0f);
    ex = std::asin(sx);
    if (std::fabs(sx) < 0.9999f) {
        ey = std::atan2(2 * (xz + wy), 1 - 2 * (xx + yy));
        ez = std::atan2(2 * (xy + wz), 1 - 2 * (xx + zz));
    } else {
        // Gimbal lock: fold the z rotation into y.
        ey = std::atan2(-2 * (xz - wy), 1 - 2 * (yy + zz));
        ez = 0;
    }
    auto wrap = [](float rad) {
        // Example: -90 gives floor(-0.25) = -1, so d = -90 + 360 = 270.
        float d = rad * kRad2Deg;
        d -= 360.0f * std::floor(d / 360.0f);
        if (d < 0) d += 360.0f;
        // Keeps a value that rounds up to 360 inside the half-open range.
        if (d >= 359.9999f) d = 0;
        return d;
    };
    return {wrap(ex), wrap(ey), wrap(ez)};
}

}  // namespace keel
