#pragma once
// The binding: a small layer over the Lua C API that exposes host classes to scripts under the
// global table `keel`. A class and its Lua face live apart: `Foo.cpp` is plain C++, `FooLua.cpp`
// beside it describes the class once (process-wide) with
//
//   lua::Class<Foo>("Foo")
//       .Base<Object>()
//       .Static("Make", &Foo::Make, "name", "Makes a foo")
//       .Method("Size", &Foo::Size, "", "Its size")
//       .Property("name", &Foo::name, &Foo::SetName, "Its name");
//
// and every new environment gets every described class (`InstallClasses`). Engine objects
// cross as userdata holding shared ownership, one userdata per object (a weak-valued cache), so
// `==` and table keys work; a destroyed object's userdata answers "not alive" and its methods
// raise a clear Lua error. Values (vectors, colours) cross as value userdata. Argument errors name
// the operation and the argument; a C++ error becomes a Lua error with its message.
//
// Lua is a C library here: lua_error unwinds with longjmp past C++ destructors, so the thunks
// catch every C++ exception, leave the scope that holds C++ objects, and only then raise.
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include <lua.hpp>

#include "lua/bind/LuaEnv.h"
#include "platform/Bytes.h"
#include "platform/Error.h"
#include "platform/Math.h"
#include "platform/Object.h"

namespace keel::lua {

// ---------------------------------------------------------------- class descriptions

struct Candidate;

struct FunctionDef {
    std::string name;
    std::vector<Candidate> candidates;  // overloads, tried in order
    std::string args;                   // documented argument list
    std::string doc;                    // one line of meaning
    bool isStatic = false;
};

struct PropertyDef {
    std::string name;
    lua_CFunction getter = nullptr;
    lua_CFunction setter = nullptr;
    std::shared_ptr<void> getterData, setterData;  // Candidates
    std::string doc;
    bool isStatic = false;
    // The value's type, from the getter's form (for the reference).
    std::string Type() const;
};

struct ClassInfo {
    std::string name;
    std::string doc;
    const ClassInfo* base = nullptr;
    void* (*upcast)(void*) = nullptr;           // this class's raw pointer -> base's raw pointer
    void* (*fromObject)(Object*) = nullptr;     // dynamic_cast from keel::Object, for engine objects
    Object* (*toObject)(void*) = nullptr;       // raw pointer -> keel::Object, for engine objects
    bool isValue = false;                       // value userdata (no identity, copied)
    std::size_t valueSize = 0;
    void (*valueDestroy)(void*) = nullptr;
    std::vector<std::unique_ptr<FunctionDef>> functions;
    std::vector<PropertyDef> properties;
    std::vector<std::pair<std::string, lua_Integer>> constants;
    lua_CFunction tostring = nullptr;
    std::map<std::string, lua_CFunction> metamethods;  // __add, __call, ...
    bool installed = false;

    bool IsA(const ClassInfo* other) const {
        for (const ClassInfo* c = this; c; c = c->base)
            if (c == other) return true;
        return false;
    }
};

// All described classes, in description order.
std::vector<ClassInfo*>& AllClasses();
ClassInfo* FindClass(std::string_view name);
ClassInfo* FindClass(std::type_index t);
void RegisterClass(ClassInfo* c, std::type_index t);

// Creates `keel` and installs every described class (and the core helpers) into L.
void InstallClasses(lua_State* L);
// Free functions under `keel` (keel.Await, keel.Spawn, ...), installed with the classes.
using Installer = void (*)(lua_State*);
void AddInstaller(Installer fn);

template <class T>
ClassInfo& ClassOf() {
    static ClassInfo* info = [] {
        auto* c = new ClassInfo();
        RegisterClass(c, typeid(T));
        return c;
    }();
    return *info;
}

// ---------------------------------------------------------------- userdata boxes

struct Box {
    const ClassInfo* cls;
    std::shared_ptr<void> ptr;  // points at an object of exactly `cls`
};
struct ValueBox {
    const ClassInfo* cls;
    // followed by the value, aligned to 16
};
constexpr std::size_t kValueOffset = 16;
static_assert(sizeof(ValueBox) <= kValueOffset);

// The box at idx, or null when idx is not a binding userdata.
Box* ToBox(lua_State* L, int idx);
ValueBox* ToValueBox(lua_State* L, int idx);
const ClassInfo* BoxClass(lua_State* L, int idx);
// Raw pointer to the `want` class inside the userdata at idx, or null.
void* CastBox(lua_State* L, int idx, const ClassInfo* want);
// Pushes a reference box (with identity caching); nil for a null pointer.
void PushBox(lua_State* L, const ClassInfo* cls, std::shared_ptr<void> ptr);
void* PushValueBox(lua_State* L, const ClassInfo* cls);
const char* LuaTypeName(lua_State* L, int idx);

// An argument that failed its check; the thunk turns it into
// "bad argument #n to 'Class.Op' (expected, got actual)".
struct ArgError {
    int index;
    std::string expected;
    std::string got;
};

// ---------------------------------------------------------------- conversions

template <class T, class = void>
struct Conv;  // static bool Is(L, idx); static T Get(L, idx); static void Push(L, const T&); static std::string Name();

template <class T>
using Bare = std::remove_cv_t<std::remove_reference_t<T>>;

template <class T>
struct Conv<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static bool Is(lua_State* L, int i) { return lua_isinteger(L, i) || (lua_type(L, i) == LUA_TNUMBER && IsWhole(L, i)); }
    // A float with an integral value in the integer range (lua_numbertointeger only checks the
    // range and truncates, so it would take 0.5 for 0).
    static bool IsWhole(lua_State* L, int i) {
        int isnum = 0;
        lua_tointegerx(L, i, &isnum);
        return isnum != 0;
    }
    static T Get(lua_State* L, int i) {
        int isnum = 0;
        lua_Integer v = lua_tointegerx(L, i, &isnum);
        if (!isnum) throw ArgError{i, "integer", LuaTypeName(L, i)};
        if constexpr (sizeof(T) < sizeof(lua_Integer)) {
            if (v < static_cast<lua_Integer>(std::numeric_limits<T>::min()) ||
                v > static_cast<lua_Integer>(std::numeric_limits<T>::max()))
                throw ArgError{i, "integer in range", "out of range"};
        }
        return static_cast<T>(v);
    }
    static void Push(lua_State* L, T v) { lua_pushinteger(L, static_cast<lua_Integer>(v)); }
    static std::string Name() { return "integer"; }
};

template <class T>
struct Conv<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TNUMBER; }
    static T Get(lua_State* L, int i) {
        int isnum = 0;
        lua_Number v = lua_tonumberx(L, i, &isnum);
        if (!isnum || lua_type(L, i) != LUA_TNUMBER) throw ArgError{i, "number", LuaTypeName(L, i)};
        return static_cast<T>(v);
    }
    static void Push(lua_State* L, T v) { lua_pushnumber(L, static_cast<lua_Number>(v)); }
    static std::string Name() { return "number"; }
};

template <>
struct Conv<bool> {
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TBOOLEAN; }
    static bool Get(lua_State* L, int i) {
        if (lua_type(L, i) != LUA_TBOOLEAN) throw ArgError{i, "boolean", LuaTypeName(L, i)};
        return lua_toboolean(L, i) != 0;
    }
    static void Push(lua_State* L, bool v) { lua_pushboolean(L, v); }
    static std::string Name() { return "boolean"; }
};

template <>
struct Conv<std::string> {
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
    static std::string Get(lua_State* L, int i) {
        if (lua_type(L, i) != LUA_TSTRING) throw ArgError{i, "string", LuaTypeName(L, i)};
        std::size_t n;
        const char* s = lua_tolstring(L, i, &n);
        return std::string(s, n);
    }
    static void Push(lua_State* L, const std::string& v) { lua_pushlstring(L, v.data(), v.size()); }
    static std::string Name() { return "string"; }
};

template <>
struct Conv<std::string_view> {
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
    static std::string_view Get(lua_State* L, int i) {
        if (lua_type(L, i) != LUA_TSTRING) throw ArgError{i, "string", LuaTypeName(L, i)};
        std::size_t n;
        const char* s = lua_tolstring(L, i, &n);
        return std::string_view(s, n);  // valid while the argument stays on the stack
    }
    static void Push(lua_State* L, std::string_view v) { lua_pushlstring(L, v.data(), v.size()); }
    static std::string Name() { return "string"; }
};

template <>
struct Conv<const char*> {
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
    static const char* Get(lua_State* L, int i) {
        if (lua_type(L, i) != LUA_TSTRING) throw ArgError{i, "string", LuaTypeName(L, i)};
        return lua_tostring(L, i);
    }
    static void Push(lua_State* L, const char* v) {
        if (v) lua_pushstring(L, v);
        else lua_pushnil(L);
    }
    static std::string Name() { return "string"; }
};

// Byte arrays cross as Lua strings.
template <>
struct Conv<Bytes> {
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
    static Bytes Get(lua_State* L, int i) {
        if (lua_type(L, i) != LUA_TSTRING) throw ArgError{i, "string", LuaTypeName(L, i)};
        std::size_t n;
        const char* s = lua_tolstring(L, i, &n);
        return Bytes(reinterpret_cast<const std::uint8_t*>(s), reinterpret_cast<const std::uint8_t*>(s) + n);
    }
    static void Push(lua_State* L, const Bytes& v) {
        lua_pushlstring(L, reinterpret_cast<const char*>(v.data()), v.size());
    }
    static std::string Name() { return "string"; }
};

template <>
struct Conv<ByteSpan> {
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
    static ByteSpan Get(lua_State* L, int i) {
        if (lua_type(L, i) != LUA_TSTRING) throw ArgError{i, "string", LuaTypeName(L, i)};
        std::size_t n;
        const char* s = lua_tolstring(L, i, &n);
        return ByteSpan(reinterpret_cast<const std::uint8_t*>(s), n);
    }
    static void Push(lua_State* L, ByteSpan v) { lua_pushlstring(L, reinterpret_cast<const char*>(v.data()), v.size()); }
    static std::string Name() { return "string"; }
};

template <class T>
struct Conv<std::optional<T>> {
    static bool Is(lua_State* L, int i) { return lua_isnoneornil(L, i) || Conv<T>::Is(L, i); }
    static std::optional<T> Get(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return std::nullopt;
        return Conv<T>::Get(L, i);
    }
    static void Push(lua_State* L, const std::optional<T>& v) {
        if (v) Conv<T>::Push(L, *v);
        else lua_pushnil(L);
    }
    static std::string Name() { return Conv<T>::Name() + "?"; }
};

template <class T>
struct Conv<std::vector<T>, std::enable_if_t<!std::is_same_v<T, std::uint8_t>>> {
    static bool Is(lua_State* L, int i) { return lua_istable(L, i); }
    static std::vector<T> Get(lua_State* L, int i) {
        if (!lua_istable(L, i)) throw ArgError{i, "table", LuaTypeName(L, i)};
        const int abs = lua_absindex(L, i);
        std::vector<T> out;
        const lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, abs));
        out.reserve(static_cast<std::size_t>(n));
        for (lua_Integer k = 1; k <= n; ++k) {
            lua_rawgeti(L, abs, k);
            try {
                out.push_back(Conv<T>::Get(L, -1));
            } catch (const ArgError& e) {
                lua_pop(L, 1);
                throw ArgError{i, "table of " + e.expected, "an element that is " + e.got};
            }
            lua_pop(L, 1);
        }
        return out;
    }
    static void Push(lua_State* L, const std::vector<T>& v) {
        lua_createtable(L, static_cast<int>(v.size()), 0);
        lua_Integer k = 1;
        for (const auto& x : v) {
            Conv<T>::Push(L, x);
            lua_rawseti(L, -2, k++);
        }
    }
    static std::string Name() { return std::string("{").append(Conv<T>::Name()).append("}"); }
};

template <class V>
struct Conv<std::map<std::string, V>> {
    static bool Is(lua_State* L, int i) { return lua_istable(L, i); }
    static std::map<std::string, V> Get(lua_State* L, int i) {
        if (!lua_istable(L, i)) throw ArgError{i, "table", LuaTypeName(L, i)};
        const int abs = lua_absindex(L, i);
        std::map<std::string, V> out;
        lua_pushnil(L);
        while (lua_next(L, abs)) {
            if (lua_type(L, -2) == LUA_TSTRING) {
                try {
                    out.emplace(Conv<std::string>::Get(L, -2), Conv<V>::Get(L, -1));
                } catch (const ArgError& e) {
                    lua_pop(L, 2);
                    throw ArgError{i, "table of " + e.expected, "a value that is " + e.got};
                }
            }
            lua_pop(L, 1);
        }
        return out;
    }
    static void Push(lua_State* L, const std::map<std::string, V>& v) {
        lua_createtable(L, 0, static_cast<int>(v.size()));
        for (const auto& [k, x] : v) {
            Conv<std::string>::Push(L, k);
            Conv<V>::Push(L, x);
            lua_rawset(L, -3);
        }
    }
    static std::string Name() { return std::string("{[string]=").append(Conv<V>::Name()).append("}"); }
};

template <>
struct Conv<LuaValue> {
    static bool Is(lua_State*, int) { return true; }
    static LuaValue Get(lua_State* L, int i) { return LuaValue::FromStack(L, i); }
    static void Push(lua_State* L, const LuaValue& v) { v.Push(L); }
    static std::string Name() { return "any"; }
};

template <>
struct Conv<LuaTable> {
    static bool Is(lua_State* L, int i) { return lua_istable(L, i) || lua_isnoneornil(L, i); }
    static LuaTable Get(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return {};
        if (!lua_istable(L, i)) throw ArgError{i, "table", LuaTypeName(L, i)};
        return LuaTable(LuaRef::FromStack(L, i));
    }
    static void Push(lua_State* L, const LuaTable& v) { v.Push(L); }
    static std::string Name() { return "table"; }
};

template <>
struct Conv<LuaFunction> {
    static bool Is(lua_State* L, int i) { return lua_isfunction(L, i) || lua_isnoneornil(L, i); }
    static LuaFunction Get(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return {};
        if (!lua_isfunction(L, i)) throw ArgError{i, "function", LuaTypeName(L, i)};
        return LuaFunction(LuaRef::FromStack(L, i));
    }
    static void Push(lua_State* L, const LuaFunction& v) { v.Push(L); }
    static std::string Name() { return "function"; }
};

// Host callbacks given by scripts: a Lua function wrapped so that calling it calls Lua (on the
// main thread). A Lua error inside becomes a LuaError exception for the host caller.
template <class R, class... A>
struct Conv<std::function<R(A...)>> {
    static bool Is(lua_State* L, int i) { return lua_isfunction(L, i) || lua_isnoneornil(L, i); }
    static std::function<R(A...)> Get(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return {};
        if (!lua_isfunction(L, i)) throw ArgError{i, "function", LuaTypeName(L, i)};
        LuaFunction fn(LuaRef::FromStack(L, i));
        return [fn](A... args) -> R {
            LuaValues r = fn.Call(LuaValues{AsLuaValue(args)...});
            if constexpr (!std::is_void_v<R>) {
                if (r.empty()) return R{};
                return FromLuaValue<R>(r[0]);
            }
        };
    }
    template <class X>
    static LuaValue AsLuaValue(const X& x);
    template <class X>
    static X FromLuaValue(const LuaValue& v);
    static void Push(lua_State* L, const std::function<R(A...)>&) { lua_pushnil(L); }
    static std::string Name() { return "function"; }
};

// Reference-counted host objects of a described class.
template <class T>
struct Conv<std::shared_ptr<T>> {
    static bool Is(lua_State* L, int i) { return lua_isnoneornil(L, i) || CastBox(L, i, &ClassOf<T>()) != nullptr; }
    static std::shared_ptr<T> Get(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return nullptr;
        Box* b = ToBox(L, i);
        void* raw = b ? CastBox(L, i, &ClassOf<T>()) : nullptr;
        if (!raw) throw ArgError{i, ClassOf<T>().name, LuaTypeName(L, i)};
        return std::shared_ptr<T>(b->ptr, static_cast<T*>(raw));
    }
    static void Push(lua_State* L, const std::shared_ptr<T>& v) {
        if (!v) {
            lua_pushnil(L);
            return;
        }
        const ClassInfo* cls = &ClassOf<T>();
        void* raw = const_cast<void*>(static_cast<const void*>(v.get()));
        if constexpr (std::is_base_of_v<Object, T>) {
            // The most derived described class of the object.
            Object* o = const_cast<Object*>(static_cast<const Object*>(v.get()));
            if (const ClassInfo* dyn = FindClass(typeid(*o)); dyn && dyn->fromObject) {
                cls = dyn;
                raw = dyn->fromObject(o);
            }
        }
        PushBox(L, cls, std::shared_ptr<void>(v, raw));
    }
    static std::string Name() { return ClassOf<T>().name; }
};

// Raw references and pointers to described classes (the box keeps the object alive).
template <class T>
struct Conv<T*, std::enable_if_t<std::is_class_v<T> && !std::is_same_v<Bare<T>, char>>> {
    static bool Is(lua_State* L, int i) { return lua_isnoneornil(L, i) || CastBox(L, i, &ClassOf<Bare<T>>()) != nullptr; }
    static T* Get(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return nullptr;
        void* raw = CastBox(L, i, &ClassOf<Bare<T>>());
        if (!raw) throw ArgError{i, ClassOf<Bare<T>>().name, LuaTypeName(L, i)};
        return static_cast<T*>(raw);
    }
    static void Push(lua_State* L, T* v) {
        if (!v) {
            lua_pushnil(L);
            return;
        }
        if constexpr (std::is_base_of_v<Object, Bare<T>>) {
            // Engine objects are shared: push the owning reference.
            auto sp = std::static_pointer_cast<Bare<T>>(
                const_cast<Object*>(static_cast<const Object*>(v))->shared_from_this());
            Conv<std::shared_ptr<Bare<T>>>::Push(L, sp);
        } else {
            // Singletons and other objects that outlive the environment.
            PushBox(L, &ClassOf<Bare<T>>(), std::shared_ptr<void>(std::shared_ptr<void>(), const_cast<Bare<T>*>(v)));
        }
    }
    static std::string Name() { return ClassOf<Bare<T>>().name; }
};

// Value classes (vectors, colours, rectangles) described with Class<T>::Value().
template <class T>
struct ValueConv {
    static bool Is(lua_State* L, int i) {
        ValueBox* vb = ToValueBox(L, i);
        return vb && vb->cls == &ClassOf<T>();
    }
    static T Get(lua_State* L, int i) {
        ValueBox* vb = ToValueBox(L, i);
        if (!vb || vb->cls != &ClassOf<T>()) throw ArgError{i, ClassOf<T>().name, LuaTypeName(L, i)};
        return *reinterpret_cast<T*>(reinterpret_cast<char*>(vb) + kValueOffset);
    }
    static void Push(lua_State* L, const T& v) { new (PushValueBox(L, &ClassOf<T>())) T(v); }
    static std::string Name() { return ClassOf<T>().name; }
};
template <> struct Conv<Vector2> : ValueConv<Vector2> {};
template <> struct Conv<Vector3> : ValueConv<Vector3> {};
template <> struct Conv<Vector4> : ValueConv<Vector4> {};
template <> struct Conv<Quaternion> : ValueConv<Quaternion> {};
template <> struct Conv<Color> : ValueConv<Color> {};
template <> struct Conv<Rect> : ValueConv<Rect> {};

template <class T>
struct Conv<T, std::enable_if_t<std::is_enum_v<T>>> {
    static bool Is(lua_State* L, int i) { return lua_isinteger(L, i); }
    static T Get(lua_State* L, int i) { return static_cast<T>(Conv<std::int64_t>::Get(L, i)); }
    static void Push(lua_State* L, T v) { lua_pushinteger(L, static_cast<lua_Integer>(v)); }
    static std::string Name() { return "integer"; }
};

// All remaining arguments, as host values.
struct VarArgs {
    LuaValues values;
};
template <>
struct Conv<VarArgs> {
    static bool Is(lua_State*, int) { return true; }
    static VarArgs Get(lua_State* L, int i) {
        VarArgs v;
        const int top = lua_gettop(L);
        for (int k = i; k <= top; ++k) v.values.push_back(LuaValue::FromStack(L, k));
        return v;
    }
    static void Push(lua_State* L, const VarArgs& v) {
        for (const auto& x : v.values) x.Push(L);
    }
    static std::string Name() { return "..."; }
};

// Results a function pushed itself (it takes lua_State* and returns Pushed{count}).
struct Pushed {
    int count;
};
template <>
struct Conv<Pushed> {
    static void Push(lua_State*, const Pushed&) {}
    static std::string Name() { return "..."; }
};

// Several results.
template <class... T>
struct Conv<std::tuple<T...>> {
    static void Push(lua_State* L, const std::tuple<T...>& v) {
        std::apply([L](const auto&... x) { (Conv<Bare<decltype(x)>>::Push(L, x), ...); }, v);
    }
    static constexpr int Count() { return sizeof...(T); }
    static std::string Name() { return "..."; }
};

template <class R, class... A>
template <class X>
LuaValue Conv<std::function<R(A...)>>::AsLuaValue(const X& x) {
    if constexpr (std::is_constructible_v<LuaValue, X>) {
        return LuaValue(x);
    } else {
        return LuaValue(LuaObject{std::static_pointer_cast<void>(x), ClassOf<typename X::element_type>().name});
    }
}

template <class R, class... A>
template <class X>
X Conv<std::function<R(A...)>>::FromLuaValue(const LuaValue& v) {
    if constexpr (std::is_same_v<X, bool>) return v.asBool();
    else if constexpr (std::is_integral_v<X>) return static_cast<X>(v.asInteger());
    else if constexpr (std::is_floating_point_v<X>) return static_cast<X>(v.asNumber());
    else if constexpr (std::is_same_v<X, std::string>) return v.isNil() ? std::string() : v.asString();
    else return X(v);
}

// ---------------------------------------------------------------- callables

// One overload: `matches` tests the argument types (for overload resolution), `invoke` converts,
// calls and pushes the results, returning their count. Both read arguments from `first` on.
// Numeric kind of a parameter, for choosing between integer and float forms of one operation.
enum class NumKind : char { None, Integer, Float };

// Every process describes every class before its first environment, so a description holds
// only what calls need; its text for messages and the reference is made when asked for.
struct Candidate {
    bool (*matches)(lua_State* L, int first, const void* data) = nullptr;
    int (*invoke)(lua_State* L, int first, const void* data) = nullptr;
    std::shared_ptr<void> data;  // the callable, unless it is kept in `local`
    // A small callable that copies as bytes (a member function pointer, a captured one) lives here.
    alignas(16) unsigned char local[16];
    std::string (*signatureOf)() = nullptr;
    int arity = 0;
    bool variadic = false;
    // One per Lua argument.
    std::span<const NumKind> numKinds;

    // "SceneObject, string -> Component": the Lua types of the arguments and the results.
    std::string signature() const { return signatureOf ? signatureOf() : std::string(); }
    // What matches and invoke are given.
    const void* callable() const { return data ? data.get() : local; }
};

// The form of an overload set that takes the arguments at 1..nargs, or null. A Lua integer goes
// to an integer parameter and a Lua float to a float parameter wherever some form takes them
// so; failing that, an integer may go to a float parameter; only where nothing else takes it
// does a float with an integral value go to an integer parameter.
const Candidate* PickCandidate(lua_State* L, const std::vector<Candidate>& candidates, int nargs);

namespace detail {

template <class F>
struct Sig;
template <class R, class... A>
struct Sig<R (*)(A...)> {
    using Ret = R;
    using Args = std::tuple<A...>;
};
template <class R, class C, class... A>
struct Sig<R (C::*)(A...)> {
    using Ret = R;
    using Args = std::tuple<A...>;
    using Self = C;
};
template <class R, class C, class... A>
struct Sig<R (C::*)(A...) const> {
    using Ret = R;
    using Args = std::tuple<A...>;
    using Self = C;
};
template <class R, class C, class... A>
struct Sig<R (C::*)(A...) noexcept> : Sig<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct Sig<R (C::*)(A...) const noexcept> : Sig<R (C::*)(A...) const> {};
template <class R, class... A>
struct Sig<R (*)(A...) noexcept> : Sig<R (*)(A...)> {};

template <class F, class = void>
struct Callable : Sig<F> {
    using Fn = F;
};
// Lambdas and function objects: the signature of their call operator, as a free function.
template <class F>
struct Callable<F, std::void_t<decltype(&F::operator())>> {
    using Op = Sig<decltype(&F::operator())>;
    using Ret = typename Op::Ret;
    using Args = typename Op::Args;
};

template <class T>
constexpr bool IsVarArgs = std::is_same_v<Bare<T>, VarArgs>;
template <class T>
constexpr bool IsState = std::is_same_v<Bare<T>, lua_State*>;

// Arguments that read from the Lua stack (lua_State* does not).
template <class Tuple>
struct ArgCount;
template <class... A>
struct ArgCount<std::tuple<A...>> {
    static constexpr int value = (0 + ... + (IsState<A> ? 0 : 1));
};

// A reference parameter to a described class (SceneObject&): read as a non-null pointer.
template <class T>
constexpr bool IsValueClass = [] {
    if constexpr (requires { &Conv<T>::Get; }) return std::is_base_of_v<ValueConv<T>, Conv<T>>;
    else return false;
}();
// Mutable references to value classes point into the userdata, so setters change it.
template <class A>
constexpr bool IsObjRef = std::is_lvalue_reference_v<A> && std::is_class_v<Bare<A>> &&
                          (!requires { &Conv<Bare<A>>::Get; } ||
                           (IsValueClass<Bare<A>> && !std::is_const_v<std::remove_reference_t<A>>));

template <class A>
using Stored = std::conditional_t<IsObjRef<A>, Bare<A>*, Bare<A>>;

template <class A>
bool ArgMatches(lua_State* L, int idx) {
    if constexpr (IsState<A>) return true;
    else if constexpr (IsObjRef<A>) return !lua_isnoneornil(L, idx) && Conv<Bare<A>*>::Is(L, idx);
    else return Conv<Bare<A>>::Is(L, idx);
}

template <class A>
Stored<A> ArgGet(lua_State* L, int idx) {
    if constexpr (IsState<A>) {
        return L;
    } else if constexpr (IsObjRef<A>) {
        Bare<A>* p = Conv<Bare<A>*>::Get(L, idx);
        if (!p) throw ArgError{idx, Conv<Bare<A>*>::Name(), "nil"};
        return p;
    } else {
        return Conv<Bare<A>>::Get(L, idx);
    }
}

template <class A>
decltype(auto) Pass(Stored<A>& v) {
    if constexpr (IsObjRef<A>) return static_cast<A>(*v);
    else return static_cast<A&&>(v);
}

template <class... A, std::size_t... I>
bool MatchAll([[maybe_unused]] lua_State* L, int first, std::index_sequence<I...>) {
    [[maybe_unused]] int idx = first;
    bool ok = true;
    ((ok = ok && ArgMatches<A>(L, IsState<A> ? idx : idx++)), ...);
    return ok;
}

template <class R>
int PushResult(lua_State* L, R&& r) {
    using B = Bare<R>;
    if constexpr (requires { Conv<B>::Count(); }) {
        Conv<B>::Push(L, r);
        return Conv<B>::Count();
    } else if constexpr (std::is_same_v<B, Pushed>) {
        return r.count;
    } else if constexpr (std::is_same_v<B, VarArgs>) {
        Conv<B>::Push(L, r);
        return static_cast<int>(r.values.size());
    } else {
        Conv<B>::Push(L, std::forward<R>(r));
        return 1;
    }
}

// Positions of the Lua arguments, computed at compile time (lua_State* takes none).
template <class... A>
struct Positions {
    static constexpr std::array<int, sizeof...(A)> Get() {
        std::array<int, sizeof...(A)> p{};
        int next = 0;
        int k = 0;
        ((p[k++] = IsState<A> ? 0 : next++), ...);
        return p;
    }
};

template <class F, class R, class... A, std::size_t... I>
int CallFree([[maybe_unused]] lua_State* L, [[maybe_unused]] int first, const F& f, std::tuple<A...>*,
             std::index_sequence<I...>) {
    [[maybe_unused]] constexpr auto pos = Positions<A...>::Get();
    std::tuple<Stored<A>...> args{ArgGet<A>(L, first + pos[I])...};
    if constexpr (std::is_void_v<R>) {
        f(Pass<A>(std::get<I>(args))...);
        return 0;
    } else {
        return PushResult(L, f(Pass<A>(std::get<I>(args))...));
    }
}

template <class T>
std::string TypeNameOf() {
    if constexpr (IsState<T>) return "";
    else if constexpr (IsObjRef<T>) return Conv<Bare<T>*>::Name();
    else return Conv<Bare<T>>::Name();
}

template <class... A>
std::string SignatureOf(std::tuple<A...>*) {
    std::string s;
    ((s += (TypeNameOf<A>().empty() ? "" : (s.empty() ? "" : ", ") + TypeNameOf<A>())), ...);
    return s;
}

template <class T>
struct NumKindOf {
    static constexpr NumKind value = std::is_integral_v<T> && !std::is_same_v<T, bool> ? NumKind::Integer
                                     : std::is_floating_point_v<T>                     ? NumKind::Float
                                                                                       : NumKind::None;
};
template <class T>
struct NumKindOf<std::optional<T>> : NumKindOf<T> {};

template <class... A>
constexpr auto NumKindsOf(std::tuple<A...>*) {
    std::array<NumKind, (0 + ... + (IsState<A> ? 0 : 1))> out{};
    [[maybe_unused]] std::size_t k = 0;
    ((IsState<A> ? void() : void(out[k++] = IsObjRef<A> ? NumKind::None : NumKindOf<Bare<A>>::value)), ...);
    return out;
}

// The kinds of a parameter list, made once at compile time.
template <class Args>
inline constexpr auto kNumKinds = NumKindsOf(static_cast<Args*>(nullptr));

template <class R>
std::string ReturnNameOf() {
    if constexpr (std::is_void_v<R>) return "";
    else return Conv<Bare<R>>::Name();
}

}  // namespace detail

// A candidate for a free function, function pointer or lambda.
template <class F>
Candidate MakeFree(F f) {
    using C = detail::Callable<F>;
    using Args = typename C::Args;
    using Ret = typename C::Ret;
    Candidate c;
    // Lambdas without captures and small captures of pointers copy as bytes into the candidate.
    if constexpr (sizeof(F) <= sizeof(c.local) && alignof(F) <= alignof(Candidate) &&
                  std::is_trivially_copyable_v<F>) {
        new (c.local) F(std::move(f));
    } else {
        c.data = std::make_shared<F>(std::move(f));
    }
    c.arity = detail::ArgCount<Args>::value;
    c.matches = [](lua_State* L, int first, const void*) -> bool {
        return []<class... A>(lua_State* s, int fst, std::tuple<A...>*) {
            return detail::MatchAll<A...>(s, fst, std::index_sequence_for<A...>{});
        }(L, first, static_cast<Args*>(nullptr));
    };
    c.invoke = [](lua_State* L, int first, const void* data) -> int {
        const F& fn = *static_cast<const F*>(data);
        return detail::CallFree<F, Ret>(L, first, fn, static_cast<Args*>(nullptr),
                                        std::make_index_sequence<std::tuple_size_v<Args>>{});
    };
    c.signatureOf = [] {
        std::string s = detail::SignatureOf(static_cast<Args*>(nullptr));
        const std::string ret = detail::ReturnNameOf<Ret>();
        if (!ret.empty()) s += " -> " + ret;
        return s;
    };
    c.numKinds = detail::kNumKinds<Args>;
    if constexpr (std::tuple_size_v<Args> > 0) {
        using Last = std::tuple_element_t<std::tuple_size_v<Args> - 1, Args>;
        c.variadic = detail::IsVarArgs<Last>;
    }
    return c;
}

// Raises InvalidOperationError for a destroyed engine object.
void CheckAlive(const Object& o);

// A candidate for a member function of T: the first Lua argument is the object.
template <class T, class M>
Candidate MakeMember(M m) {
    using S = detail::Sig<M>;
    using Args = typename S::Args;
    using Ret = typename S::Ret;
    auto f = [m]<class... A>(std::tuple<A...>*) {
        return [m](T& self, A... a) -> Ret {
            if constexpr (std::is_base_of_v<Object, T>) CheckAlive(static_cast<const Object&>(self));
            return (self.*m)(std::forward<A>(a)...);
        };
    }(static_cast<Args*>(nullptr));
    return MakeFree(std::move(f));
}

// Pushes the message for an argument check failure and returns -1; the thunk raises it once its
// C++ objects are gone. `level` is the stack level whose position leads the message.
int RaiseArgError(lua_State* L, const ArgError& e, const std::string& where, int level = 1);
// The common thunk: resolves the overload and calls it; every C++ exception becomes a Lua error
// after the C++ frames are gone.
int CallFunction(lua_State* L);

// ---------------------------------------------------------------- describing a class

template <class T>
class Class {
public:
    explicit Class(std::string name, std::string doc = {}) : info_(ClassOf<T>()) {
        info_.name = std::move(name);
        if (!doc.empty()) info_.doc = std::move(doc);
        if constexpr (std::is_base_of_v<Object, T>) {
            info_.fromObject = [](Object* o) -> void* { return dynamic_cast<T*>(o); };
            info_.toObject = [](void* p) -> Object* { return static_cast<T*>(p); };
        }
    }

    template <class B>
    Class& Base() {
        static_assert(std::is_base_of_v<B, T>);
        info_.base = &ClassOf<B>();
        info_.upcast = [](void* p) -> void* { return static_cast<B*>(static_cast<T*>(p)); };
        return *this;
    }

    // A value class: copied in and out, described fields, no identity.
    Class& Value() {
        static_assert(std::is_trivially_destructible_v<T>, "value classes must be trivially destructible");
        info_.isValue = true;
        info_.valueSize = sizeof(T);
        return *this;
    }

    template <class... F>
    Class& Static(const std::string& name, std::string args, std::string doc, F... fns) {
        auto def = std::make_unique<FunctionDef>();
        def->name = name;
        def->isStatic = true;
        def->args = std::move(args);
        def->doc = std::move(doc);
        (def->candidates.push_back(MakeFree(fns)), ...);
        info_.functions.push_back(std::move(def));
        return *this;
    }
    template <class F>
    Class& Static(const std::string& name, F fn, std::string args = {}, std::string doc = {}) {
        return Static(name, std::move(args), std::move(doc), fn);
    }

    // Instance methods: member function pointers of T (or a base), or callables taking T* first.
    template <class... F>
    Class& Method(const std::string& name, std::string args, std::string doc, F... fns) {
        auto def = std::make_unique<FunctionDef>();
        def->name = name;
        def->args = std::move(args);
        def->doc = std::move(doc);
        (def->candidates.push_back(MemberCandidate(fns)), ...);
        info_.functions.push_back(std::move(def));
        return *this;
    }
    template <class F>
    Class& Method(const std::string& name, F fn, std::string args = {}, std::string doc = {}) {
        return Method(name, std::move(args), std::move(doc), fn);
    }

    // A property read (and written, when a setter is given) as obj.name or Class.name.
    template <class G, class S = std::nullptr_t>
    Class& Property(const std::string& name, G getter, S setter = nullptr, std::string doc = {}) {
        PropertyDef p;
        p.name = name;
        p.doc = std::move(doc);
        p.getterData = std::make_shared<Candidate>(MemberCandidate(getter));
        if constexpr (!std::is_same_v<S, std::nullptr_t>) p.setterData = std::make_shared<Candidate>(MemberCandidate(setter));
        info_.properties.push_back(std::move(p));
        return *this;
    }
    template <class G, class S = std::nullptr_t>
    Class& StaticProperty(const std::string& name, G getter, S setter = nullptr, std::string doc = {}) {
        PropertyDef p;
        p.name = name;
        p.isStatic = true;
        p.doc = std::move(doc);
        p.getterData = std::make_shared<Candidate>(MakeFree(getter));
        if constexpr (!std::is_same_v<S, std::nullptr_t>) p.setterData = std::make_shared<Candidate>(MakeFree(setter));
        info_.properties.push_back(std::move(p));
        return *this;
    }

    Class& Constant(const std::string& name, lua_Integer value) {
        info_.constants.emplace_back(name, value);
        return *this;
    }
    Class& Meta(const std::string& name, lua_CFunction fn) {
        info_.metamethods[name] = fn;
        return *this;
    }
    Class& ToString(lua_CFunction fn) {
        info_.tostring = fn;
        return *this;
    }

private:
    template <class F>
    static Candidate MemberCandidate(F f) {
        if constexpr (std::is_member_function_pointer_v<F>) {
            using Self = typename detail::Sig<F>::Self;
            static_assert(std::is_base_of_v<Self, T>);
            return MakeMember<T>(f);
        } else if constexpr (std::is_member_object_pointer_v<F>) {
            return MemberCandidate([f](T& self) { return self.*f; });
        } else if constexpr (std::is_base_of_v<Object, T>) {
            // Callables on engine objects refuse a destroyed object, as member functions do.
            return MakeFree(CheckedSelf(std::move(f), static_cast<typename detail::Callable<F>::Args*>(nullptr)));
        } else {
            return MakeFree(std::move(f));
        }
    }
    template <class F, class... A>
    static auto CheckedSelf(F f, std::tuple<A...>*) {
        using Ret = typename detail::Callable<F>::Ret;
        return [f = std::move(f)](A... a) -> Ret {
            CheckSelf(a...);
            return f(std::forward<A>(a)...);
        };
    }
    // The object is the first argument that is not the Lua state.
    static void CheckSelf() {}
    template <class X, class... Rest>
    static void CheckSelf(X& x, Rest&... rest) {
        using B = Bare<X>;
        if constexpr (detail::IsState<X>) {
            CheckSelf(rest...);
        } else if constexpr (std::is_base_of_v<Object, B>) {
            CheckAlive(x);
        } else if constexpr (std::is_pointer_v<B> && std::is_base_of_v<Object, std::remove_pointer_t<B>>) {
            if (x) CheckAlive(*x);
        }
    }
    ClassInfo& info_;
};

// Runs a described class's Lua face registration once per process.
#define KEEL_LUA_ONCE(...)                      \
    do {                                        \
        static const bool keel_lua_done_ = [] { \
            __VA_ARGS__;                        \
            return true;                        \
        }();                                    \
        (void)keel_lua_done_;                   \
    } while (0)

}  // namespace keel::lua
