#pragma once
// Small value types of the engine: vectors, quaternions, colours, rectangles.
// Rotations follow the engine convention: Euler angles in degrees, applied Z, then X, then Y.
#include <cmath>
#include <string>

namespace keel {

// The floating-point remainder with the sign of x: x - n * trunc(x / n), computed exactly from the
// remainder that rounds to nearest, then moved by one n where its sign differs from x's.
template <typename T>
T Remainder(T x, T n) {
    T r = std::remainder(x, n);
    const T m = std::fabs(n);
    if (x >= 0 && r < 0) r += m;
    else if (x < 0 && r > 0) r -= m;
    return r;
}

struct Vector2 {
    float x = 0, y = 0;
    friend bool operator==(const Vector2&, const Vector2&) = default;
    Vector2 operator+(Vector2 o) const { return {x + o.x, y + o.y}; }
    Vector2 operator-(Vector2 o) const { return {x - o.x, y - o.y}; }
    Vector2 operator*(float s) const { return {x * s, y * s}; }
};

struct Vector3 {
    float x = 0, y = 0, z = 0;
    friend bool operator==(const Vector3&, const Vector3&) = default;
    Vector3 operator+(Vector3 o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vector3 operator-(Vector3 o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vector3 operator-() const { return {-x, -y, -z}; }
    Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
    Vector3 operator/(float s) const { return {x / s, y / s, z / s}; }
    Vector3& operator+=(Vector3 o) { return *this = *this + o; }
    Vector3 Scaled(Vector3 o) const { return {x * o.x, y * o.y, z * o.z}; }
    float Dot(Vector3 o) const { return x * o.x + y * o.y + z * o.z; }
    Vector3 Cross(Vector3 o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    float Magnitude() const { return std::sqrt(Dot(*this)); }
    Vector3 Normalized() const {
        const float m = Magnitude();
        return m > 1e-5f ? *this / m : Vector3{};
    }
    static Vector3 One() { return {1, 1, 1}; }
    std::string ToString() const;
};

struct Vector4 {
    float x = 0, y = 0, z = 0, w = 0;
    friend bool operator==(const Vector4&, const Vector4&) = default;
};

struct Color {
    float r = 0, g = 0, b = 0, a = 1;
    friend bool operator==(const Color&, const Color&) = default;
    static Color White() { return {1, 1, 1, 1}; }
};

struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
    std::string ToString() const;
};

struct Quaternion {
    float x = 0, y = 0, z = 0, w = 1;
    friend bool operator==(const Quaternion&, const Quaternion&) = default;

    static Quaternion Identity() { return {}; }
    static Quaternion Euler(Vector3 degrees);
    static Quaternion AngleAxis(float degrees, Vector3 axis);
    Vector3 EulerAngles() const;  // each angle in [0, 360)
    Quaternion operator*(const Quaternion& q) const;
    Vector3 operator*(Vector3 v) const;  // rotate a vector
    Quaternion Inverse() const { return {-x, -y, -z, w}; }  // unit quaternions only
    Quaternion Normalized() const;
    // Equal as rotations (q and -q are the same rotation).
    bool ApproxEqual(const Quaternion& o, float eps = 1e-5f) const;
};

constexpr float kDeg2Rad = 0.017453292f;
constexpr float kRad2Deg = 57.29578f;

}  // namespace keel
