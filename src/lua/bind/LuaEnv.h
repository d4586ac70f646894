#pragma once
// A Lua environment and the host-side handles into it. Handles (LuaTable, LuaFunction, LuaRef)
// are registry references that know the environment that made them: after the environment is
// disposed they are empty, and calling through one is a clear error, never a call into a freed
// state.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Object.h"

struct lua_State;

namespace keel::lua {

struct EnvState {
    lua_State* L = nullptr;
    bool alive = false;
    std::uint64_t generation = 0;
};

class LuaRef;
class LuaTable;
class LuaFunction;

// A host value crossing into or out of Lua.
struct LuaNil {
    friend bool operator==(LuaNil, LuaNil) { return true; }
};
// A userdata made by the binding, seen from the host: the boxed object and its class name.
struct LuaObject {
    std::shared_ptr<void> ptr;
    std::string className;
    friend bool operator==(const LuaObject& a, const LuaObject& b) { return a.ptr == b.ptr; }
};

class LuaValue;
using LuaValues = std::vector<LuaValue>;

class LuaRef {
public:
    LuaRef() = default;
    LuaRef(const LuaRef& o);
    LuaRef(LuaRef&& o) noexcept;
    LuaRef& operator=(const LuaRef& o);
    LuaRef& operator=(LuaRef&& o) noexcept;
    ~LuaRef();

    // References the value at idx of L's stack (which must belong to a live environment).
    static LuaRef FromStack(lua_State* L, int idx);

    bool empty() const { return ref_ < 0 || !env_ || !env_->alive || env_->generation != gen_; }
    explicit operator bool() const { return !empty(); }
    // Pushes the value (nil when empty); L must be the environment's state or one of its threads.
    void Push(lua_State* L) const;
    lua_State* state() const { return empty() ? nullptr : env_->L; }
    // Drops the reference now (it is also dropped when the handle dies).
    void Reset();
    int type() const;  // LUA_T* of the value, LUA_TNIL when empty
    bool SameAs(const LuaRef& other) const;
    // The registry slot and the environment of a live handle (-1 and null when empty), for hot
    // paths that keep them while the handle lives and check EnvState themselves.
    int registryRef() const { return empty() ? -1 : ref_; }
    EnvState* envState() const { return empty() ? nullptr : env_.get(); }

protected:
    std::shared_ptr<EnvState> env_;
    std::uint64_t gen_ = 0;
    int ref_ = -1;
};

class LuaTable : public LuaRef {
public:
    LuaTable() = default;
    explicit LuaTable(LuaRef r);
    // Plain indexing (metatables are honoured, so inherited fields are found).
    LuaValue Get(std::string_view key) const;
    // A dotted path ("a.b.c"), each step a plain index.
    LuaValue GetPath(std::string_view path) const;
    void Set(std::string_view key, const LuaValue& value) const;
};

class LuaFunction : public LuaRef {
public:
    LuaFunction() = default;
    explicit LuaFunction(LuaRef r);
    // Calls with positional host values and returns every result. A Lua error becomes a
    // keel::LuaError with the Lua message and traceback; an empty handle raises
    // InvalidOperationError.
    LuaValues Call(const LuaValues& args = {}) const;
    template <class... A>
    LuaValues operator()(A&&... args) const;
};

class LuaValue {
public:
    using Storage = std::variant<LuaNil, bool, std::int64_t, double, std::string, LuaTable, LuaFunction, LuaObject, LuaRef>;

    LuaValue() = default;
    LuaValue(std::nullptr_t) {}
    LuaValue(LuaNil) {}
    LuaValue(bool b) : v_(b) {}
    LuaValue(int i) : v_(static_cast<std::int64_t>(i)) {}
    LuaValue(long i) : v_(static_cast<std::int64_t>(i)) {}
    LuaValue(long long i) : v_(static_cast<std::int64_t>(i)) {}
    LuaValue(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
    LuaValue(double d) : v_(d) {}
    LuaValue(float f) : v_(static_cast<double>(f)) {}
    LuaValue(std::string s) : v_(std::move(s)) {}
    LuaValue(std::string_view s) : v_(std::string(s)) {}
    LuaValue(const char* s) : v_(std::string(s)) {}
    LuaValue(const Bytes& b) : v_(std::string(b.begin(), b.end())) {}
    LuaValue(LuaTable t) : v_(std::move(t)) {}
    LuaValue(LuaFunction f) : v_(std::move(f)) {}
    LuaValue(LuaObject o) : v_(std::move(o)) {}
    LuaValue(LuaRef r) : v_(std::move(r)) {}

    bool isNil() const;
    bool isBool() const { return std::holds_alternative<bool>(v_); }
    bool isInteger() const { return std::holds_alternative<std::int64_t>(v_); }
    bool isNumber() const { return isInteger() || std::holds_alternative<double>(v_); }
    bool isString() const { return std::holds_alternative<std::string>(v_); }
    bool isTable() const { return std::holds_alternative<LuaTable>(v_) && !std::get<LuaTable>(v_).empty(); }
    bool isFunction() const { return std::holds_alternative<LuaFunction>(v_) && !std::get<LuaFunction>(v_).empty(); }
    bool isObject() const { return std::holds_alternative<LuaObject>(v_); }

    bool asBool() const;             // Lua truth: nil and false are false
    std::int64_t asInteger() const;  // ArgumentError unless a number with an integer value
    double asNumber() const;
    const std::string& asString() const;
    LuaTable asTable() const;
    LuaFunction asFunction() const;
    const LuaObject& asObject() const;
    template <class T>
    Ref<T> asRef() const {
        if (!isObject()) return nullptr;
        return std::static_pointer_cast<T>(std::get<LuaObject>(v_).ptr);
    }

    const Storage& storage() const { return v_; }
    void Push(lua_State* L) const;
    static LuaValue FromStack(lua_State* L, int idx);
    std::string TypeName() const;

    friend bool operator==(const LuaValue& a, const LuaValue& b);

private:
    Storage v_;
};

template <class... A>
LuaValues LuaFunction::operator()(A&&... args) const {
    return Call(LuaValues{LuaValue(std::forward<A>(args))...});
}

// Owns a lua_State. Disposing it empties every handle made in it.
class LuaEnv {
public:
    LuaEnv();
    ~LuaEnv();
    LuaEnv(const LuaEnv&) = delete;
    LuaEnv& operator=(const LuaEnv&) = delete;

    lua_State* L() const { return state_->L; }
    const std::shared_ptr<EnvState>& state() const { return state_; }
    void Dispose();
    bool alive() const { return state_ && state_->alive; }

    // Runs a chunk with a chunk name; returns its results. Compile and run errors raise LuaError.
    LuaValues DoString(std::string_view code, const std::string& chunkName = "chunk");
    LuaValues DoBuffer(ByteSpan code, const std::string& chunkName);
    LuaTable Globals() const;
    LuaTable NewTable() const;

    // The environment that owns a Lua state (or a thread of it).
    static LuaEnv* From(lua_State* L);

private:
    std::shared_ptr<EnvState> state_;
};

// Protected call of the function below nargs arguments on L's stack, with a traceback handler.
// On success leaves the results on the stack and returns their count; on failure pops everything
// it pushed and throws LuaError.
int ProtectedCall(lua_State* L, int nargs);

// The message handler of ProtectedCall. A hot path pushes it, then the function and its
// arguments, and calls lua_pcall with it as the handler; a failure goes to ThrowCallError with
// the stack top from before the handler was pushed.
int TracebackHandler(lua_State* L);
[[noreturn]] void ThrowCallError(lua_State* L, int base);

}  // namespace keel::lua
