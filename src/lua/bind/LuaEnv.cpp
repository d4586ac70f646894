/*
 * Creates and closes Lua states, runs chunks in them, and lets C++ hold and use Lua values through
 * registry slots. An environment shares its EnvState record with the handles made in it, so a
 * handle can outlive the environment and still find out that it is gone. Table access, function
 * calls and chunks run through ProtectedCall, whose handler packs the message and traceback into a
 * table that ThrowCallError turns into a LuaError. These operations note the stack top on entry
 * and return to it, on failure as well, because the function sits directly above that top.
 */
#include "lua/bind/LuaEnv.h"

#include <cstring>

#include <lua.hpp>

#include "platform/Error.h"

namespace keel::lua {

namespace {

// The first value is 1, so the gen_ of 0 in a default-constructed handle matches no environment.
std::uint64_t NextGeneration() {
    static std::uint64_t g = 0;
    return ++g;
}

// Leaves the message and the traceback as the top two stack values. Strings and numbers serve as
// the message directly, other values go through __tostring, and the rest get a placeholder:
// error({}) reads "(error object is a table value)".
int Traceback(lua_State* L) {
    const char* msg = lua_tostring(L, 1);
    if (!msg) {
        // A __tostring that returns something other than a string falls through to the
        // placeholder.
        if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) {
            msg = lua_tostring(L, -1);
        } else {
            msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
        }
    }
    // Message first, traceback after a separator the host splits on.
    lua_pushstring(L, msg);
    // Level 1 leaves out the handler itself. The trace has to be taken here, because the failed
    // call's stack is unwound once lua_pcall returns.
    luaL_traceback(L, L, nullptr, 1);
    return 2;
}

}  // namespace

// Keeps message and traceback apart: returns a table {msg, tb}. Only failures allocate.
int TracebackHandler(lua_State* L) {
    Traceback(L);
    lua_createtable(L, 2, 0);
    // Moves the table below the message and traceback. The first rawseti then pops the traceback
    // into slot 2, the second pops the message into slot 1, and only the table is left.
    lua_insert(L, -3);
    lua_rawseti(L, -3, 2);
    lua_rawseti(L, -2, 1);
    return 1;
}

// Expects the error value on top of the stack. Both texts are copied into std::string before
// lua_settop, since Lua's pointers are only good while the values stay reachable.
void ThrowCallError(lua_State* L, int base) {
    std::string msg, tb;
    if (lua_istable(L, -1)) {
        lua_rawgeti(L, -1, 1);
        if (const char* m = lua_tostring(L, -1)) msg = m;
        lua_pop(L, 1);
        lua_rawgeti(L, -1, 2);
        if (const char* t = lua_tostring(L, -1)) tb = t;
        lua_pop(L, 1);
    } else if (const char* m = lua_tostring(L, -1)) {
        msg = m;  // errors in the handler itself (memory)
    }
    lua_settop(L, base);
    throw LuaError(msg, tb);
}

// With top 5 and nargs 2 the function is at 3. The handler takes slot 3 and pushes the function to
// 4; results then start at 4 and drop to 3 once the handler is removed. Two results leave top 4,
// and 4 - 3 + 1 = 2.
int ProtectedCall(lua_State* L, int nargs) {
    const int funcIdx = lua_gettop(L) - nargs;
    lua_pushcfunction(L, TracebackHandler);
    lua_insert(L, funcIdx);
    if (lua_pcall(L, nargs, LUA_MULTRET, funcIdx) != LUA_OK) ThrowCallError(L, funcIdx - 1);
    lua_remove(L, funcIdx);
    return lua_gettop(L) - funcIdx + 1;
}

// ---------------------------------------------------------------- LuaRef

LuaRef::LuaRef(const LuaRef& o) : env_(o.env_), gen_(o.gen_) {
    // The copy takes a registry slot of its own, so each handle can release its slot
    // independently. Copying an empty handle gives an empty one.
    if (!o.empty()) {
        lua_State* L = env_->L;
        lua_rawgeti(L, LUA_REGISTRYINDEX, o.ref_);
        ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
    }
}

// Setting the source's ref_ to -1 hands over the slot; otherwise both destructors would release
// it.
LuaRef::LuaRef(LuaRef&& o) noexcept : env_(std::move(o.env_)), gen_(o.gen_), ref_(o.ref_) { o.ref_ = -1; }

LuaRef& LuaRef::operator=(const LuaRef& o) {
    if (this != &o) {
        // The new slot is acquired before the move assignment releases the old one.
        LuaRef copy(o);
        *this = std::move(copy);
    }
    return *this;
}

LuaRef& LuaRef::operator=(LuaRef&& o) noexcept {
    if (this != &o) {
        Reset();
        env_ = std::move(o.env_);
        gen_ = o.gen_;
        ref_ = o.ref_;
        o.ref_ = -1;
    }
    return *this;
}

LuaRef::~LuaRef() { Reset(); }

void LuaRef::Reset() {
    // A slot is released only in the environment that issued it and only while that is alive,
    // since L is null after Dispose.
    if (ref_ >= 0 && env_ && env_->alive && env_->generation == gen_) luaL_unref(env_->L, LUA_REGISTRYINDEX, ref_);
    ref_ = -1;
    env_.reset();
}

// The value is duplicated first because luaL_ref pops what it stores, so the caller's stack is
// unchanged. For nil, luaL_ref returns LUA_REFNIL, which is -1, and the handle is empty.
LuaRef LuaRef::FromStack(lua_State* L, int idx) {
    LuaEnv* env = LuaEnv::From(L);
    if (!env) throw InvalidOperationError("This Lua state is not a Keel environment.");
    LuaRef r;
    lua_pushvalue(L, idx);
    r.ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
    r.env_ = env->state();
    r.gen_ = env->state()->generation;
    return r;
}

void LuaRef::Push(lua_State* L) const {
    if (empty())
        lua_pushnil(L);
    else
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
}

int LuaRef::type() const {
    if (empty()) return LUA_TNIL;
    lua_State* L = env_->L;
    Push(L);
    const int t = lua_type(L, -1);
    lua_pop(L, 1);
    return t;
}

// Two empty handles are equal, and handles from different environments never are. The comparison
// is raw, so no __eq metamethod runs.
bool LuaRef::SameAs(const LuaRef& other) const {
    if (empty() || other.empty()) return empty() && other.empty();
    if (env_ != other.env_) return false;
    lua_State* L = env_->L;
    Push(L);
    other.Push(L);
    const bool same = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    return same;
}

// ---------------------------------------------------------------- LuaTable / LuaFunction

LuaTable::LuaTable(LuaRef r) : LuaRef(std::move(r)) {}

namespace {
// Guards the operations that need a live handle and names the handle kind in the error.
lua_State* Live(const LuaRef& r, const char* what) {
    if (r.empty()) throw InvalidOperationError(std::string("The Lua ") + what + " handle is empty or its environment was disposed.");
    return r.state();
}

// Pushes t[key] with plain (metatable-honouring) indexing, protected.
int GetFieldProtected(lua_State* L) {
    // The key is on top and is replaced by the value. An __index metamethod may raise an error
    // here, which is why this runs as a called function under ProtectedCall.
    lua_gettable(L, 1);
    return 1;
}
}  // namespace

LuaValue LuaTable::Get(std::string_view key) const {
    lua_State* L = Live(*this, "table");
    const int top = lua_gettop(L);
    lua_pushcfunction(L, GetFieldProtected);
    Push(L);
    lua_pushlstring(L, key.data(), key.size());
    ProtectedCall(L, 2);
    LuaValue v = LuaValue::FromStack(L, -1);
    lua_settop(L, top);
    return v;
}

// For "a.b" the first pass reads "a" and keeps "b"; the second finds no dot and returns that
// value. A step through anything but a table gives nil, and so does an empty starting handle,
// where Get would throw.
LuaValue LuaTable::GetPath(std::string_view path) const {
    LuaValue cur = LuaValue(LuaTable(*this));
    std::string_view rest = path;
    while (true) {
        const auto dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        if (!cur.isTable()) return {};
        cur = cur.asTable().Get(part);
        if (dot == std::string_view::npos) return cur;
        rest = rest.substr(dot + 1);
    }
}

// Like Get, runs in a protected call because __newindex may raise. On a plain table, a nil value
// removes the key.
void LuaTable::Set(std::string_view key, const LuaValue& value) const {
    lua_State* L = Live(*this, "table");
    const int top = lua_gettop(L);
    lua_pushcfunction(L, [](lua_State* s) -> int {
        lua_settable(s, 1);
        return 0;
    });
    Push(L);
    lua_pushlstring(L, key.data(), key.size());
    value.Push(L);
    ProtectedCall(L, 3);
    lua_settop(L, top);
}

LuaFunction::LuaFunction(LuaRef r) : LuaRef(std::move(r)) {}

LuaValues LuaFunction::Call(const LuaValues& args) const {
    lua_State* L = Live(*this, "function");
    const int top = lua_gettop(L);
    luaL_checkstack(L, static_cast<int>(args.size()) + 4, "too many arguments");
    Push(L);
    for (const auto& a : args) a.Push(L);
    const int n = ProtectedCall(L, static_cast<int>(args.size()));
    LuaValues out;
    out.reserve(static_cast<std::size_t>(n));
    // The function was pushed at top + 1 and ProtectedCall leaves the results from that same slot,
    // in order.
    for (int i = 0; i < n; ++i) out.push_back(LuaValue::FromStack(L, top + 1 + i));
    lua_settop(L, top);
    return out;
}

// ---------------------------------------------------------------- LuaValue

bool LuaValue::isNil() const {
    // A table, function or reference whose environment was disposed also counts as nil, so a
    // stored value can become nil later.
    if (std::holds_alternative<LuaNil>(v_)) return true;
    if (auto* t = std::get_if<LuaTable>(&v_)) return t->empty();
    if (auto* f = std::get_if<LuaFunction>(&v_)) return f->empty();
    if (auto* r = std::get_if<LuaRef>(&v_)) return r->empty();
    return false;
}

bool LuaValue::asBool() const {
    if (isNil()) return false;
    if (auto* b = std::get_if<bool>(&v_)) return *b;
    // As in Lua, 0 and the empty string are true.
    return true;
}

std::int64_t LuaValue::asInteger() const {
    if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
    if (auto* d = std::get_if<double>(&v_)) {
        const auto i = static_cast<std::int64_t>(*d);
        // The round trip accepts whole doubles only: 3.0 gives 3, while 2.5 truncates to 2,
        // differs from the original and throws.
        if (static_cast<double>(i) == *d) return i;
    }
    throw ArgumentError("integer expected, got " + TypeName());
}

double LuaValue::asNumber() const {
    if (auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
    if (auto* d = std::get_if<double>(&v_)) return *d;
    throw ArgumentError("number expected, got " + TypeName());
}

// Numbers are not converted. The reference points into this value and is valid only until it is
// destroyed or reassigned.
const std::string& LuaValue::asString() const {
    if (auto* s = std::get_if<std::string>(&v_)) return *s;
    throw ArgumentError("string expected, got " + TypeName());
}

// Returns a copy with its own registry slot. An emptied table handle is returned as it is, without
// an error, so test isTable first when that matters.
LuaTable LuaValue::asTable() const {
    if (auto* t = std::get_if<LuaTable>(&v_)) return *t;
    throw ArgumentError("table expected, got " + TypeName());
}

LuaFunction LuaValue::asFunction() const {
    if (auto* f = std::get_if<LuaFunction>(&v_)) return *f;
    throw ArgumentError("function expected, got " + TypeName());
}

const LuaObject& LuaValue::asObject() const {
    if (auto* o = std::get_if<LuaObject>(&v_)) return *o;
    throw ArgumentError("object expected, got " + TypeName());
}

std::string LuaValue::TypeName() const {
    return std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, LuaNil>) return "nil";
            else if constexpr (std::is_same_v<T, bool>) return "boolean";
            else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) return "number";
            else if constexpr (std::is_same_v<T, std::string>) return "string";
            else if constexpr (std::is_same_v<T, LuaTable>) return x.empty() ? "nil" : "table";
            else if constexpr (std::is_same_v<T, LuaFunction>) return x.empty() ? "nil" : "function";
            else if constexpr (std::is_same_v<T, LuaObject>) return x.className;
            else return x.empty() ? "nil" : "value";
        },
        v_);
}

bool operator==(const LuaValue& a, const LuaValue& b) {
    if (a.isNil() && b.isNil()) return true;
    if (a.isNumber() && b.isNumber()) {
        // Two integers are compared exactly, because as doubles 2^53 and 2^53 + 1 would be equal.
        // Mixed pairs compare as doubles, so 1 equals 1.0.
        if (a.isInteger() && b.isInteger()) return a.asInteger() == b.asInteger();
        return a.asNumber() == b.asNumber();
    }
    // Guarantees that std::get below finds the same alternative. It also makes a LuaTable and a
    // plain LuaRef to the same table unequal.
    if (a.v_.index() != b.v_.index()) return false;
    return std::visit(
        [&](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            const T& y = std::get<T>(b.v_);
            if constexpr (std::is_base_of_v<LuaRef, T>) return x.SameAs(y);
            else return x == y;
        },
        a.v_);
}

}  // namespace keel::lua

namespace keel::lua {

void InstallClasses(lua_State* L);

namespace {
// Returns a reference to the pointer-sized area Lua keeps with each state, so it serves both to
// store the owner and to read it.
LuaEnv*& ExtraSpace(lua_State* L) { return *static_cast<LuaEnv**>(lua_getextraspace(L)); }
}  // namespace

LuaEnv::LuaEnv() : state_(std::make_shared<EnvState>()) {
    lua_State* L = luaL_newstate();
    if (!L) throw InvalidOperationError("Could not create a Lua state (out of memory).");
    state_->L = L;
    state_->alive = true;
    state_->generation = NextGeneration();
    // New threads copy the main thread's extra space, so coroutines find their environment.
    ExtraSpace(L) = this;
    // The extra space already holds this object's address, so LuaEnv::From works during setup. The
    // address must stay fixed while the state is open.
    luaL_openlibs(L);
    InstallClasses(L);
}

LuaEnv::~LuaEnv() { Dispose(); }

// The record is marked dead before lua_close, since closing runs finalizers, and a handle
// destroyed by one must not call luaL_unref. Later calls, including the destructor's, do nothing.
void LuaEnv::Dispose() {
    if (!state_ || !state_->alive) return;
    state_->alive = false;
    lua_State* L = state_->L;
    state_->L = nullptr;
    lua_close(L);
}

LuaEnv* LuaEnv::From(lua_State* L) { return L ? ExtraSpace(L) : nullptr; }

LuaValues LuaEnv::DoBuffer(ByteSpan code, const std::string& chunkName) {
    if (!alive()) throw InvalidOperationError("The Lua environment was disposed.");
    lua_State* L = state_->L;
    const int top = lua_gettop(L);
    // Mode "t" accepts source text only; a precompiled chunk is reported as a load error.
    if (luaL_loadbufferx(L, reinterpret_cast<const char*>(code.data()), code.size(), chunkName.c_str(), "t") != LUA_OK) {
        // Copied before lua_settop drops the original. No code has run yet, so there is no
        // traceback to pass on.
        std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "syntax error";
        lua_settop(L, top);
        throw LuaError(msg);
    }
    const int n = ProtectedCall(L, 0);
    LuaValues out;
    for (int i = 0; i < n; ++i) out.push_back(LuaValue::FromStack(L, top + 1 + i));
    lua_settop(L, top);
    return out;
}

LuaValues LuaEnv::DoString(std::string_view code, const std::string& chunkName) {
    return DoBuffer(AsSpan(code), chunkName);
}

LuaTable LuaEnv::Globals() const {
    if (!alive()) throw InvalidOperationError("The Lua environment was disposed.");
    lua_pushglobaltable(state_->L);
    LuaTable t(LuaRef::FromStack(state_->L, -1));
    lua_pop(state_->L, 1);
    return t;
}

LuaTable LuaEnv::NewTable() const {
    if (!alive()) throw InvalidOperationError("The Lua environment was disposed.");
    lua_newtable(state_->L);
    // The registry slot keeps the new table from being collected once it is popped from the stack.
    LuaTable t(LuaRef::FromStack(state_->L, -1));
    lua_pop(state_->L, 1);
    return t;
}

}  // namespace keel::lua
