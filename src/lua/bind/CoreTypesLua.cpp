// Value types under keel: Vector2, Vector3, Vector4, Quaternion, Color, Rect.
#include "lua/bind/CoreTypesLua.h"

#include "lua/bind/Bind.h"

namespace keel::lua {

namespace {

// Takes the operands of + by value: each must convert to T, and an ArgError from either conversion
// ends in the Lua error below. DescribeCoreTypes registers this as __add for Vector2 and Vector3.
template <class T>
int Add(lua_State* L) {
    // For a T without operator+ the check is false and the whole block is discarded, so the
    // template still compiles and only reports bad operands.
    if constexpr (requires(T a) { a + a; }) {
        try {
            const T r = Conv<T>::Get(L, 1) + Conv<T>::Get(L, 2);
            Conv<T>::Push(L, r);
            return 1;
        } catch (const ArgError&) {
        }
    }
    // Raised after the catch block has ended, not inside it. luaL_error does not return, and a
    // longjmp out of the handler would skip the cleanup of the caught exception.
    return luaL_error(L, "bad operands for +");
}

// Works like Add but the order matters: Lua passes the operands as written in the script, so index
// 1 is the left side and index 2 is subtracted from it.
template <class T>
int Sub(lua_State* L) {
    if constexpr (requires(T a) { a - a; }) {
        try {
            const T r = Conv<T>::Get(L, 1) - Conv<T>::Get(L, 2);
            Conv<T>::Push(L, r);
            return 1;
        } catch (const ArgError&) {
        }
    }
    // Reached when T has no operator- or when an operand failed to convert.
    return luaL_error(L, "bad operands for -");
}

// Scales T by a number on either side and computes both forms as T * float, so T needs only that
// one operator. For 2 * v, index 2 is not a number, index 1 is, and the result is v * 2.0f. Two
// vectors match neither branch and give the error.
template <class T>
int Mul(lua_State* L) {
    // vector * number, number * vector
    if constexpr (requires(T a) { a * 1.0f; }) {
        // Failure is carried out of the try block in this flag, so that luaL_error runs with no
        // exception being handled. The type tests use lua_type, so a numeric string such as "2"
        // does not count as a number here.
        bool ok = true;
        // Declared outside the try block because the push happens after it; T must therefore be
        // default constructible.
        T r{};
        try {
            if (lua_type(L, 2) == LUA_TNUMBER)
                r = Conv<T>::Get(L, 1) * static_cast<float>(lua_tonumber(L, 2));
            else if (lua_type(L, 1) == LUA_TNUMBER)
                r = Conv<T>::Get(L, 2) * static_cast<float>(lua_tonumber(L, 1));
            else
                ok = false;
        } catch (const ArgError&) {
            ok = false;
        }
        if (ok) {
            Conv<T>::Push(L, r);
            return 1;
        }
    }
    return luaL_error(L, "bad operands for *");
}

// The left operand must be a Quaternion and the right one selects the result: a Vector3 gives a
// Vector3, a Quaternion gives a Quaternion. Lua tries the left operand's metamethod first, so
// vector * quaternion goes to Mul<Vector3> and fails there.
int QuatMul(lua_State* L) {
    bool ok = true;
    try {
        const Quaternion a = Conv<Quaternion>::Get(L, 1);
        // Tested with Is before any Get, so the common quaternion * quaternion case does not go
        // through an exception.
        if (Conv<Vector3>::Is(L, 2)) {
            Conv<Vector3>::Push(L, a * Conv<Vector3>::Get(L, 2));
        } else {
            // Quaternion products do not commute; keep a on the left to match the order in the
            // script.
            Conv<Quaternion>::Push(L, a * Conv<Quaternion>::Get(L, 2));
        }
    } catch (const ArgError&) {
        ok = false;
    }
    // The catch block is finished by now, as luaL_error needs; see Add.
    if (!ok) return luaL_error(L, "bad operands for *");
    return 1;
}

template <class T>
int Str(lua_State* L) {
    const T v = Conv<T>::Get(L, 1);
    // In lua_pushfstring, %f takes a Lua number and uses Lua's own number format, without width or
    // precision options. Vector2{1, 2.5} becomes "(1.0, 2.5)". The last branch serves Vector4 and
    // Quaternion, so another type without x, y, z and w fails to compile there.
    if constexpr (std::is_same_v<T, Vector2>) lua_pushfstring(L, "(%f, %f)", v.x, v.y);
    else if constexpr (std::is_same_v<T, Vector3>) lua_pushfstring(L, "(%f, %f, %f)", v.x, v.y, v.z);
    else if constexpr (std::is_same_v<T, Color>) lua_pushfstring(L, "RGBA(%f, %f, %f, %f)", v.r, v.g, v.b, v.a);
    else if constexpr (std::is_same_v<T, Rect>) lua_pushfstring(L, "(x:%f, y:%f, width:%f, height:%f)", v.x, v.y, v.width, v.height);
    else lua_pushfstring(L, "(%f, %f, %f, %f)", v.x, v.y, v.z, v.w);
    return 1;
}

// Turns a member pointer into a getter and setter pair for Property, with T and F deduced from the
// pointer. Field(&Rect::width) yields a getter returning the width and a setter assigning it.
template <class T, class F>
auto Field(F T::*m) {
    // Both lambdas capture the member pointer by value, so they stay valid after Field returns.
    // They take T by reference, so the setter changes the object it is handed.
    return std::make_pair([m](T& v) { return v.*m; }, [m](T& v, F x) { v.*m = x; });
}

}  // namespace

// Each type is described in its own braces, which lets the short getter and setter names be
// reused. Only Vector2 and Vector3 get + and -; these two and Quaternion get *.
void DescribeCoreTypes() {
    // The commas in bindings such as auto [gx, sx] are not shielded from the preprocessor, so the
    // macro must accept a variable number of arguments.
    KEEL_LUA_ONCE({
        {
            auto [gx, sx] = Field(&Vector2::x);
            auto [gy, sy] = Field(&Vector2::y);
            Class<Vector2>("Vector2", "A 2D vector (value).")
                .Value()
                .Static("New", [](std::optional<float> x, std::optional<float> y) { return Vector2{x.value_or(0), y.value_or(0)}; },
                        "x, y", "A new vector; keel.Vector2(x, y) does the same")
                .Property("x", gx, sx)
                .Property("y", gy, sy)
                .Meta("__add", Add<Vector2>)
                .Meta("__sub", Sub<Vector2>)
                .Meta("__mul", Mul<Vector2>)
                .ToString(Str<Vector2>);
        }
        {
            auto [gx, sx] = Field(&Vector3::x);
            auto [gy, sy] = Field(&Vector3::y);
            auto [gz, sz] = Field(&Vector3::z);
            Class<Vector3>("Vector3", "A 3D vector (value).")
                .Value()
                .Static("New",
                        [](std::optional<float> x, std::optional<float> y, std::optional<float> z) {
                            // Omitted trailing arguments become 0, so New(1) gives (1, 0, 0).
                            return Vector3{x.value_or(0), y.value_or(0), z.value_or(0)};
                        },
                        "x, y, z", "A new vector; keel.Vector3(x, y, z) does the same")
                .Property("x", gx, sx)
                .Property("y", gy, sy)
                .Property("z", gz, sz)
                .Method("Magnitude", &Vector3::Magnitude, "", "Length of the vector")
                .Method("Normalized", &Vector3::Normalized, "", "Unit vector in the same direction")
                .Method("Dot", &Vector3::Dot, "other", "Dot product")
                .Method("Cross", &Vector3::Cross, "other", "Cross product")
                .Meta("__add", Add<Vector3>)
                .Meta("__sub", Sub<Vector3>)
                .Meta("__mul", Mul<Vector3>)
                .ToString(Str<Vector3>);
        }
        {
            auto [gx, sx] = Field(&Vector4::x);
            auto [gy, sy] = Field(&Vector4::y);
            auto [gz, sz] = Field(&Vector4::z);
            auto [gw, sw] = Field(&Vector4::w);
            Class<Vector4>("Vector4", "A 4D vector (value).")
                .Value()
                .Static("New",
                        [](std::optional<float> x, std::optional<float> y, std::optional<float> z, std::optional<float> w) {
                            return Vector4{x.value_or(0), y.value_or(0), z.value_or(0), w.value_or(0)};
                        },
                        "x, y, z, w", "A new vector")
                .Property("x", gx, sx)
                .Property("y", gy, sy)
                .Property("z", gz, sz)
                .Property("w", gw, sw)
                .ToString(Str<Vector4>);
        }
        {
            auto [gx, sx] = Field(&Quaternion::x);
            auto [gy, sy] = Field(&Quaternion::y);
            auto [gz, sz] = Field(&Quaternion::z);
            auto [gw, sw] = Field(&Quaternion::w);
            Class<Quaternion>("Quaternion", "A rotation (value).")
                .Value()
                .Static("New",
                        [](std::optional<float> x, std::optional<float> y, std::optional<float> z, std::optional<float> w) {
                            // Only w defaults to 1, so New() gives the identity (0, 0, 0, 1),
                            // while New(0, 0, 0, 0) keeps its explicit zero w.
                            return Quaternion{x.value_or(0), y.value_or(0), z.value_or(0), w.value_or(1)};
                        },
                        "x, y, z, w", "A new quaternion (identity by default)")
                .Static("Euler", [](float x, float y, float z) { return Quaternion::Euler({x, y, z}); }, "x, y, z",
                        "Rotation from Euler angles in degrees")
                .Static("Identity", &Quaternion::Identity, "", "The identity rotation")
                .Property("x", gx, sx)
                .Property("y", gy, sy)
                .Property("z", gz, sz)
                .Property("w", gw, sw)
                .Property("eulerAngles", [](Quaternion& q) { return q.EulerAngles(); }, nullptr, "Euler angles in degrees")
                .Meta("__mul", QuatMul)
                .ToString(Str<Quaternion>);
        }
        {
            auto [gr, sr] = Field(&Color::r);
            auto [gg, sg] = Field(&Color::g);
            auto [gb, sb] = Field(&Color::b);
            auto [ga, sa] = Field(&Color::a);
            Class<Color>("Color", "An RGBA colour with components in [0, 1] (value).")
                .Value()
                .Static("New",
                        [](std::optional<float> r, std::optional<float> g, std::optional<float> b, std::optional<float> a) {
                            // Alpha alone defaults to 1: New(1) is opaque red (1, 0, 0, 1), and
                            // New() is opaque black. Components are stored as given, without
                            // clamping to [0, 1].
                            return Color{r.value_or(0), g.value_or(0), b.value_or(0), a.value_or(1)};
                        },
                        "r, g, b, a", "A new colour (alpha 1 by default)")
                .Property("r", gr, sr)
                .Property("g", gg, sg)
                .Property("b", gb, sb)
                .Property("a", ga, sa)
                .ToString(Str<Color>);
        }
        {
            auto [gx, sx] = Field(&Rect::x);
            auto [gy, sy] = Field(&Rect::y);
            auto [gw, sw] = Field(&Rect::width);
            auto [gh, sh] = Field(&Rect::height);
            Class<Rect>("Rect", "A rectangle (value).")
                .Value()
                .Static("New",
                        [](std::optional<float> x, std::optional<float> y, std::optional<float> w, std::optional<float> h) {
                            // New(10, 20) gives a rectangle of zero size at (10, 20). A negative
                            // width or height is kept as passed.
                            return Rect{x.value_or(0), y.value_or(0), w.value_or(0), h.value_or(0)};
                        },
                        "x, y, width, height", "A new rectangle")
                .Property("x", gx, sx)
                .Property("y", gy, sy)
                .Property("width", gw, sw)
                .Property("height", gh, sh)
                .ToString(Str<Rect>);
        }
    });
}

}  // namespace keel::lua
