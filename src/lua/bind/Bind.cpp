/*
 * Connects described C++ classes to Lua. Descriptions collect in one process-wide registry, and
 * InstallClasses turns a snapshot of it into metatables and class tables under the global keel, so
 * a class registered later is missing from that environment. A script's access to a bound member
 * runs a closure that holds a raw pointer to its description and ends in a Candidate's invoke.
 * Failures come back as -1 with a message on the stack and are raised with lua_error only after
 * the C++ objects of the call are gone. Host objects travel in boxes that share ownership, values
 * in boxes that contain the bytes.
 */
#include "lua/bind/Bind.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace keel::lua {

namespace {

// The mutex covers registration and the snapshot in InstallClasses. The lookups below read without
// taking it, so they rely on no registration running at the same time.
struct Registry {
    std::recursive_mutex mutex;
    std::vector<ClassInfo*> classes;
    std::unordered_map<std::type_index, ClassInfo*> byType;
    std::vector<Installer> installers;
};
// A function-local static is built on first use, so a class registered from another file's static
// initializer finds the registry ready.
Registry& Reg() {
    static Registry r;
    return r;
}

const char* const kCacheKey = "keel.objcache";
// Serves as two metatable keys: its text names a field, and the address of this variable is the
// raw key BoxClass reads. That address is unique in the process, so another library's metatable
// will not hold it by chance.
const char* const kClassKey = "__keel";

std::string MetaName(const ClassInfo* c) { return "keel.mt." + c->name; }

}  // namespace

std::vector<ClassInfo*>& AllClasses() { return Reg().classes; }

ClassInfo* FindClass(std::string_view name) {
    for (ClassInfo* c : Reg().classes)
        if (c->name == name) return c;
    return nullptr;
}

// A type can be registered before it has a script name; until then it counts as not found, just as
// InstallClass skips it.
ClassInfo* FindClass(std::type_index t) {
    auto it = Reg().byType.find(t);
    return it == Reg().byType.end() || it->second->name.empty() ? nullptr : it->second;
}

void RegisterClass(ClassInfo* c, std::type_index t) {
    std::lock_guard lock(Reg().mutex);
    Reg().classes.push_back(c);
    // emplace keeps an existing entry, so the first ClassInfo registered for a type stays the one
    // found by type.
    Reg().byType.emplace(t, c);
}

void AddInstaller(Installer fn) {
    std::lock_guard lock(Reg().mutex);
    // The same function added twice is kept once, so it runs once per InstallClasses call.
    for (Installer f : Reg().installers)
        if (f == fn) return;
    Reg().installers.push_back(fn);
}

std::string PropertyDef::Type() const {
    // getterData is type-erased but holds a Candidate. The type is the signature's text after "->
    // ", three characters long: a signature ending in "-> string" gives "string". Without a getter
    // or an arrow the result is empty.
    const std::string form = getterData ? static_cast<const Candidate*>(getterData.get())->signature() : std::string();
    const auto arrow = form.find("-> ");
    return arrow == std::string::npos ? std::string() : form.substr(arrow + 3);
}

// A script's box can outlast the host object's life in the engine, because it shares ownership of
// the memory. That is why the name can still be read here for the message.
void CheckAlive(const Object& o) {
    if (!o.IsAlive())
        throw InvalidOperationError("attempt to use a destroyed " + std::string(o.KindName()) + " (" + o.name() + ")");
}

// ---------------------------------------------------------------- boxes

const ClassInfo* BoxClass(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TUSERDATA) return nullptr;
    // With no metatable Lua pushes nothing, so there is nothing to pop on this path.
    if (!lua_getmetatable(L, idx)) return nullptr;
    // Keyed by an address: no string to intern on every argument check.
    lua_rawgetp(L, -1, &kClassKey);
    // Another library's userdata, such as a file handle, has nil under this key. lua_touserdata
    // turns that into null, which callers read as "not one of ours".
    const ClassInfo* c = static_cast<const ClassInfo*>(lua_touserdata(L, -1));
    lua_pop(L, 2);
    return c;
}

Box* ToBox(lua_State* L, int idx) {
    const ClassInfo* c = BoxClass(L, idx);
    // Box and ValueBox have different layouts, so isValue must be checked before the cast.
    if (!c || c->isValue) return nullptr;
    return static_cast<Box*>(lua_touserdata(L, idx));
}

ValueBox* ToValueBox(lua_State* L, int idx) {
    const ClassInfo* c = BoxClass(L, idx);
    if (!c || !c->isValue) return nullptr;
    return static_cast<ValueBox*>(lua_touserdata(L, idx));
}

void* CastBox(lua_State* L, int idx, const ClassInfo* want) {
    const ClassInfo* c = BoxClass(L, idx);
    if (!c) return nullptr;
    void* raw;
    if (c->isValue)
        raw = static_cast<char*>(lua_touserdata(L, idx)) + kValueOffset;
    else
        raw = static_cast<Box*>(lua_touserdata(L, idx))->ptr.get();
    // Walks from the box's own class towards its bases, converting the address at each step, since
    // a base subobject may lie at a different address than the whole object. For a box of Derived
    // where Base is wanted, the first comparison fails, upcast adjusts raw, and the second
    // comparison returns it.
    for (; c; c = c->base) {
        if (c == want) return raw;
        if (!c->upcast) return nullptr;
        raw = c->upcast(raw);
    }
    return nullptr;
}

const char* LuaTypeName(lua_State* L, int idx) {
    if (const ClassInfo* c = BoxClass(L, idx)) return c->name.c_str();
    return luaL_typename(L, idx);
}

// Pushes exactly one value: nil, the userdata already cached for this address, or a new one.
// Reusing the cached one lets scripts use host objects as table keys and compare them cheaply. A
// cache hit keeps the class of the first push, whatever cls says.
void PushBox(lua_State* L, const ClassInfo* cls, std::shared_ptr<void> ptr) {
    if (!ptr && !ptr.get()) {
        lua_pushnil(L);
        return;
    }
    // Read before ptr is moved into the box, which leaves ptr empty; the key is needed again when
    // the new box is cached.
    void* key = ptr.get();
    lua_getfield(L, LUA_REGISTRYINDEX, kCacheKey);
    const bool haveCache = lua_istable(L, -1);
    if (haveCache) {
        lua_rawgetp(L, -1, key);
        if (!lua_isnil(L, -1)) {
            lua_remove(L, -2);
            return;
        }
        lua_pop(L, 1);
    }
    void* mem = lua_newuserdatauv(L, sizeof(Box), 0);
    // The box is constructed before it gets its metatable, so __gc cannot run on raw memory.
    new (mem) Box{cls, std::move(ptr)};
    luaL_setmetatable(L, MetaName(cls).c_str());
    if (haveCache) {
        lua_pushvalue(L, -1);
        lua_rawsetp(L, -3, key);
        lua_remove(L, -2);
    } else {
        lua_remove(L, -2);
    }
}

// Returns the address of the value area behind the header, which the caller must fill. BoxGc runs
// no destructor for values, so a value type must not own anything that needs releasing.
void* PushValueBox(lua_State* L, const ClassInfo* cls) {
    void* mem = lua_newuserdatauv(L, kValueOffset + cls->valueSize, 0);
    new (mem) ValueBox{cls};
    luaL_setmetatable(L, MetaName(cls).c_str());
    return static_cast<char*>(mem) + kValueOffset;
}

// ---------------------------------------------------------------- calls

int RaiseArgError(lua_State* L, const ArgError& e, const std::string& where, int level) {
    // Only builds the message, prefixed with the script position, and leaves it on the stack. The
    // -1 tells the caller to raise it once its own C++ objects are destroyed.
    luaL_where(L, level);
    lua_pushfstring(L, "bad argument #%d to '%s' (%s expected, got %s)", e.index, where.c_str(), e.expected.c_str(),
                    e.got.c_str());
    lua_concat(L, 2);
    return -1;
}

namespace {

int PushErrorMessage(lua_State* L, const std::string& msg, int level = 1) {
    luaL_where(L, level);
    lua_pushlstring(L, msg.data(), msg.size());
    lua_concat(L, 2);
    return -1;
}

// "Class.Op" or "Class:Op", for messages; built only when one is needed.
std::string WhereOf(lua_State* L, const FunctionDef* def) {
    const char* owner = lua_tostring(L, lua_upvalueindex(2));
    std::string where = owner ? owner : "";
    where += def->isStatic ? '.' : ':';
    where += def->name;
    return where;
}

// How well the number arguments suit a form's parameters: 2 when each has its own kind, 1 when
// only integers go to float parameters, 0 when a float goes to an integer parameter.
int NumberFit(lua_State* L, const Candidate& c, int nargs) {
    int fit = 2;
    const int n = std::min(nargs, static_cast<int>(c.numKinds.size()));
    for (int i = 1; i <= n; ++i) {
        if (lua_type(L, i) != LUA_TNUMBER) continue;
        const NumKind k = c.numKinds[static_cast<std::size_t>(i - 1)];
        const bool integer = lua_isinteger(L, i);
        // For the arguments (1, 2.5), two Float parameters give 1 and two Integer parameters give
        // 0. A form with 0 is still usable; it merely loses to a better one.
        if (k == NumKind::Integer && !integer) return 0;
        if (k == NumKind::Float && integer) fit = 1;
    }
    return fit;
}

}  // namespace

const Candidate* PickCandidate(lua_State* L, const std::vector<Candidate>& candidates, int nargs) {
    const Candidate* best = nullptr;
    // Starts below the lowest fit, so a matching form with fit 0 can still be chosen.
    int bestFit = -1;
    for (const Candidate& c : candidates) {
        // A variadic form counts its tail as one parameter that may be empty: with arity 3 it
        // takes two or more arguments. Other forms accept too few arguments here and leave it to
        // matches to decide whether the missing ones may be absent.
        const bool arityOk = c.variadic ? nargs >= c.arity - 1 : nargs <= c.arity;
        if (!arityOk || !c.matches(L, 1, c.callable())) continue;
        // The first form with the best fit wins; forms are tried in the order described.
        const int fit = NumberFit(L, c, nargs);
        // The strict comparison keeps the earlier form on a tie, so the order of description
        // matters. A fit of 2 cannot be beaten, which ends the search.
        if (fit > bestFit) {
            best = &c;
            bestFit = fit;
            if (fit == 2) break;
        }
    }
    return best;
}

namespace {

// Every C++ object of a call lives in this frame; it returns -1 with the error message pushed.
int CallImpl(lua_State* L) {
    const auto* def = static_cast<const FunctionDef*>(lua_touserdata(L, lua_upvalueindex(1)));
    const int nargs = lua_gettop(L);
    try {
        const Candidate* pick = nullptr;
        // A lone form skips matching and goes straight to invoke, so a wrong argument is reported
        // by its number and expected type instead of by the general "no form of" message.
        if (def->candidates.size() == 1) {
            pick = &def->candidates[0];
        } else {
            pick = PickCandidate(L, def->candidates, nargs);
            if (!pick) {
                const std::string where = WhereOf(L, def);
                std::string got;
                for (int i = 1; i <= nargs; ++i) got += std::string(i > 1 ? ", " : "") + LuaTypeName(L, i);
                std::string msg = "no form of '" + where + "' takes (" + got + "); forms:";
                for (const Candidate& c : def->candidates) msg += " (" + c.signature() + ")";
                return PushErrorMessage(L, msg);
            }
        }
        return pick->invoke(L, 1, pick->callable());
    } catch (const ArgError& e) {
        // ArgError is caught first because it carries the index and the type names; the later
        // handlers have just a text to pass on.
        return RaiseArgError(L, e, WhereOf(L, def));
    } catch (const LuaError& e) {
        return PushErrorMessage(L, e.what());
    } catch (const std::exception& e) {
        return PushErrorMessage(L, e.what());
    } catch (...) {
        return PushErrorMessage(L, "unknown error in " + WhereOf(L, def));
    }
}

}  // namespace

// lua_error may leave by longjmp, which skips C++ destructors. By this point CallImpl has returned
// and its strings and exceptions are destroyed, so nothing but an int is left here. Keep objects
// with destructors out of this function.
int CallFunction(lua_State* L) {
    const int n = CallImpl(L);
    if (n < 0) return lua_error(L);
    return n;
}

namespace {

// "Class.name" of a property's accessor, for messages.
std::string PropertyWhere(lua_State* L) {
    const char* owner = lua_tostring(L, lua_upvalueindex(2));
    const char* name = lua_tostring(L, lua_upvalueindex(3));
    return std::string(owner ? owner : "?") + "." + (name ? name : "?");
}

// Property access shares the thunk: upvalue 1 is a Candidate, upvalues 2 and 3 the class's and
// the property's names. Properties run from the class's __index or __newindex, so the script's
// position is level 2.
int PropImpl(lua_State* L, int first) {
    const auto* c = static_cast<const Candidate*>(lua_touserdata(L, lua_upvalueindex(1)));
    try {
        return c->invoke(L, first, c->callable());
    } catch (const ArgError& e) {
        return RaiseArgError(L, e, PropertyWhere(L), 2);
    } catch (const std::exception& e) {
        return PushErrorMessage(L, e.what(), 2);
    } catch (...) {
        return PushErrorMessage(L, "unknown error", 2);
    }
}

// Instance property getter: called as getter(obj).
int PropGet(lua_State* L) {
    const int n = PropImpl(L, 1);
    if (n < 0) return lua_error(L);
    return n;
}
// Instance property setter: called as setter(obj, value).
int PropSet(lua_State* L) {
    const int n = PropImpl(L, 1);
    if (n < 0) return lua_error(L);
    // Whatever invoke reports is dropped, since an assignment has no result.
    return 0;
}

// __index(obj, key): methods first, then property getters.
int InstanceIndex(lua_State* L) {
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(1));  // methods
    // A method hides a property of the same name. A key found in neither table reads as nil, not
    // as an error, so scripts can test whether a member exists.
    if (!lua_isnil(L, -1)) return 1;
    lua_pop(L, 1);
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(2));  // getters
    if (lua_isnil(L, -1)) return 1;
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    return 1;
}

// Unlike reading, writing an unknown key is an error, because a box has no fields of its own to
// store it in. A property without a setter ends here too.
int InstanceNewIndex(lua_State* L) {
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(1));  // setters
    if (lua_isnil(L, -1)) {
        const ClassInfo* c = BoxClass(L, 1);
        // luaL_tolstring is used because the key can be of any type, for example a boolean.
        return luaL_error(L, "cannot set field '%s' of %s", luaL_tolstring(L, 2, nullptr), c ? c->name.c_str() : "object");
    }
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 3);
    lua_call(L, 2, 0);
    return 0;
}

// Lua calls this when the class table itself lacks the key, so static functions and constants are
// found without a call and only static properties and unknown names arrive here.
int StaticIndex(lua_State* L) {
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(1));  // static getters
    if (lua_isnil(L, -1)) return 1;
    lua_call(L, 0, 1);
    return 1;
}

int StaticNewIndex(lua_State* L) {
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(1));  // static setters
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        // After the pop, the stack is again table, key, value, which is what a raw set consumes.
        // Raw access also keeps it from calling this function again.
        lua_rawset(L, 1);  // scripts may add their own fields to a class table
        return 0;
    }
    lua_pushvalue(L, 3);
    lua_call(L, 1, 0);
    return 0;
}

int StaticCall(lua_State* L) {
    // keel.Class(...) calls Class.New(...).
    lua_getfield(L, 1, "New");
    if (lua_isnil(L, -1)) return luaL_error(L, "this class cannot be called");
    // Lua passes the class table as argument 1, and New takes its slot. For keel.Foo(1, 2) the
    // stack goes from Foo, 1, 2, New to New, 1, 2, so gettop - 1 gives the 2 arguments. The call
    // replaces them all, so gettop afterwards is the number of results.
    lua_replace(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// Static property getter: called with no arguments; setter with the value.
int StaticPropGet(lua_State* L) {
    const int n = PropImpl(L, 1);
    if (n < 0) return lua_error(L);
    return n;
}
int StaticPropSet(lua_State* L) {
    const int n = PropImpl(L, 1);
    if (n < 0) return lua_error(L);
    return 0;
}

int BoxGc(lua_State* L) {
    const ClassInfo* c = BoxClass(L, 1);
    // Ends the box's share of the host object; Lua frees the memory itself. Value boxes have
    // nothing to release.
    if (c && !c->isValue) static_cast<Box*>(lua_touserdata(L, 1))->~Box();
    return 0;
}

const void* Identity(lua_State* L, int idx) {
    if (Box* b = ToBox(L, idx)) return b->ptr.get();
    return lua_touserdata(L, idx);
}

// Values are equal when they have the same class and the same bytes, so 0.0 and -0.0 differ. Host
// objects are equal when their addresses match, even in two separate boxes. A class can replace
// this through its own __eq metamethod.
int BoxEq(lua_State* L) {
    const ClassInfo* a = BoxClass(L, 1);
    const ClassInfo* b = BoxClass(L, 2);
    if (!a || !b) {
        lua_pushboolean(L, 0);
        return 1;
    }
    if (a->isValue || b->isValue) {
        lua_pushboolean(L, a == b && std::memcmp(static_cast<char*>(lua_touserdata(L, 1)) + kValueOffset,
                                                 static_cast<char*>(lua_touserdata(L, 2)) + kValueOffset, a->valueSize) == 0);
        return 1;
    }
    lua_pushboolean(L, Identity(L, 1) == Identity(L, 2));
    return 1;
}

int BoxToString(lua_State* L) {
    const ClassInfo* c = BoxClass(L, 1);
    if (c && !c->isValue && c->toObject) {
        Box* b = ToBox(L, 1);
        const Object* o = c->toObject(b->ptr.get());
        // A destroyed object is reported as such rather than raising an error, so printing it
        // while debugging still works. A live one reads like "Door: Gate (#12)".
        if (!o->IsAlive())
            lua_pushfstring(L, "%s (destroyed)", c->name.c_str());
        else
            lua_pushfstring(L, "%s: %s (#%d)", c->name.c_str(), o->name().c_str(), o->GetInstanceID());
        return 1;
    }
    lua_pushfstring(L, "%s: %p", c ? c->name.c_str() : "object", lua_touserdata(L, 1));
    return 1;
}

// Answers for a destroyed object instead of raising, so scripts can test before use. Values and
// null pointers count as not alive.
int ObjIsAlive(lua_State* L) {
    const ClassInfo* c = BoxClass(L, 1);
    bool alive = false;
    if (c && !c->isValue) {
        Box* b = ToBox(L, 1);
        alive = b->ptr.get() && (!c->toObject || c->toObject(b->ptr.get())->IsAlive());
    }
    lua_pushboolean(L, alive);
    return 1;
}

void PushFunction(lua_State* L, const FunctionDef* def, const ClassInfo* cls) {
    // The closure keeps a raw pointer, which Lua does not own, so the FunctionDef must outlive the
    // environments that use it. The class name is that of the class being installed, so messages
    // for an inherited method name the derived class.
    lua_pushlightuserdata(L, const_cast<FunctionDef*>(def));
    lua_pushstring(L, cls->name.c_str());
    lua_pushcclosure(L, CallFunction, 2);
}

// A property's accessor; its messages name it "Class.name", put together only for a message (the
// two names are strings every environment has anyway).
void PushCandidate(lua_State* L, const std::shared_ptr<void>& cand, const ClassInfo* c, const PropertyDef& p,
                   lua_CFunction fn) {
    // Takes no share in the shared_ptr, so the property description must stay in place as long as
    // the environment lives.
    lua_pushlightuserdata(L, cand.get());
    lua_pushlstring(L, c->name.data(), c->name.size());
    lua_pushlstring(L, p.name.data(), p.name.size());
    lua_pushcclosure(L, fn, 3);
}

// Collects a class's own and inherited members, the class's own winning.
void FillTables(lua_State* L, const ClassInfo* c, int methods, int getters, int setters) {
    std::vector<const ClassInfo*> chain;
    for (const ClassInfo* k = c; k; k = k->base) chain.push_back(k);
    // Goes from the root base down to the class itself, so a later write under the same name
    // replaces the inherited member.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const ClassInfo* k = *it;
        for (const auto& f : k->functions) {
            if (f->isStatic) continue;
            PushFunction(L, f.get(), c);
            lua_setfield(L, methods, f->name.c_str());
        }
        for (const auto& p : k->properties) {
            if (p.isStatic) continue;
            PushCandidate(L, p.getterData, c, p, PropGet);
            lua_setfield(L, getters, p.name.c_str());
            if (p.setterData) {
                PushCandidate(L, p.setterData, c, p, PropSet);
                lua_setfield(L, setters, p.name.c_str());
            }
        }
        if (k->toObject) {
            lua_pushcfunction(L, ObjIsAlive);
            lua_setfield(L, methods, "IsAlive");
        }
    }
}

// How many members of each table a class gets with its bases: the tables are made at their size,
// not grown (and rehashed) member by member.
struct MemberCounts {
    int methods = 0, getters = 0, setters = 0, statics = 0, staticGetters = 0, staticSetters = 0;
};
// Gives size hints, so an overridden name may be counted twice without effect on the contents.
// Three methods plus four in the base make 7, and 1 more for a class in the chain with toObject.
MemberCounts CountMembers(const ClassInfo* c) {
    MemberCounts n;
    for (const ClassInfo* k = c; k; k = k->base) {
        for (const auto& f : k->functions) ++(f->isStatic ? n.statics : n.methods);
        for (const auto& p : k->properties) {
            ++(p.isStatic ? n.staticGetters : n.getters);
            if (p.setterData) ++(p.isStatic ? n.staticSetters : n.setters);
        }
        n.statics += static_cast<int>(k->constants.size());
        if (k->toObject) ++n.methods;  // IsAlive
    }
    return n;
}

// Creates the metatable for instances first, then the class table scripts see as keel.Name. Both
// parts restore the stack, so the caller's keel index stays valid from one class to the next.
void InstallClass(lua_State* L, ClassInfo* c, int keel) {
    if (c->name.empty()) return;
    const MemberCounts n = CountMembers(c);
    // Metatable of the instances.
    luaL_newmetatable(L, MetaName(c).c_str());
    const int mt = lua_gettop(L);
    lua_pushlightuserdata(L, c);
    lua_setfield(L, mt, kClassKey);
    lua_pushlightuserdata(L, c);
    lua_rawsetp(L, mt, &kClassKey);
    lua_createtable(L, 0, n.methods);
    const int methods = lua_gettop(L);
    lua_createtable(L, 0, n.getters);
    const int getters = lua_gettop(L);
    lua_createtable(L, 0, n.setters);
    const int setters = lua_gettop(L);
    FillTables(L, c, methods, getters, setters);
    lua_pushnil(L);
    // Tests for an empty table: lua_next consumes the nil and pushes a key and a value when there
    // is an entry, or nothing when there is none, hence the pop of 2 in one case.
    const bool hasGetters = lua_next(L, getters) != 0;
    if (hasGetters) lua_pop(L, 2);
    if (hasGetters) {
        lua_pushvalue(L, methods);
        lua_pushvalue(L, getters);
        lua_pushcclosure(L, InstanceIndex, 2);
    } else {
        lua_pushvalue(L, methods);  // methods only: Lua looks them up without a call
    }
    lua_setfield(L, mt, "__index");
    lua_pushvalue(L, setters);
    lua_pushcclosure(L, InstanceNewIndex, 1);
    lua_setfield(L, mt, "__newindex");
    // Must be in the metatable before any box receives it, because Lua marks an object for
    // finalization when the metatable is set.
    lua_pushcfunction(L, BoxGc);
    lua_setfield(L, mt, "__gc");
    lua_pushcfunction(L, BoxEq);
    lua_setfield(L, mt, "__eq");
    lua_pushcfunction(L, c->tostring ? c->tostring : BoxToString);
    lua_setfield(L, mt, "__tostring");
    for (const ClassInfo* k = c; k; k = k->base)
        for (const auto& [name, fn] : k->metamethods) {
            lua_getfield(L, mt, name.c_str());
            const bool set = !lua_isnil(L, -1) && name != "__tostring" && name != "__eq";
            lua_pop(L, 1);
            if (set && k != c) continue;
            lua_pushcfunction(L, fn);
            lua_setfield(L, mt, name.c_str());
        }
    // The metatable stays alive after this, since luaL_newmetatable also stored it in the Lua
    // registry.
    lua_settop(L, mt - 1);

    // The class table under keel: static functions, constants, static properties.
    lua_createtable(L, 0, n.statics + 1);
    const int cls = lua_gettop(L);
    lua_createtable(L, 0, n.staticGetters);
    const int sget = lua_gettop(L);
    lua_createtable(L, 0, n.staticSetters);
    const int sset = lua_gettop(L);
    for (const ClassInfo* k = c; k; k = k->base) {
        for (const auto& f : k->functions) {
            if (!f->isStatic) continue;
            // This walk starts at the class itself, the reverse of FillTables, so a function
            // already present is the more derived one and is kept.
            lua_getfield(L, cls, f->name.c_str());
            const bool have = !lua_isnil(L, -1);
            lua_pop(L, 1);
            if (have) continue;
            PushFunction(L, f.get(), c);
            lua_setfield(L, cls, f->name.c_str());
        }
        for (const auto& p : k->properties) {
            if (!p.isStatic) continue;
            PushCandidate(L, p.getterData, c, p, StaticPropGet);
            lua_setfield(L, sget, p.name.c_str());
            if (p.setterData) {
                PushCandidate(L, p.setterData, c, p, StaticPropSet);
                lua_setfield(L, sset, p.name.c_str());
            }
        }
        for (const auto& [name, v] : k->constants) {
            lua_pushinteger(L, v);
            lua_setfield(L, cls, name.c_str());
        }
    }
    lua_pushstring(L, c->name.c_str());
    lua_setfield(L, cls, "__name");
    lua_newtable(L);  // metatable of the class table
    lua_pushvalue(L, sget);
    lua_pushcclosure(L, StaticIndex, 1);
    lua_setfield(L, -2, "__index");
    lua_pushvalue(L, sset);
    lua_pushcclosure(L, StaticNewIndex, 1);
    lua_setfield(L, -2, "__newindex");
    lua_pushcfunction(L, StaticCall);
    lua_setfield(L, -2, "__call");
    // Attached after the table is filled, so the writes above are plain sets that do not pass
    // through StaticNewIndex.
    lua_setmetatable(L, cls);
    lua_pushvalue(L, cls);
    lua_setfield(L, keel, c->name.c_str());
    lua_settop(L, cls - 1);
}

}  // namespace

void InstallClasses(lua_State* L) {
    // Works on copies so that the lock is released before any class is installed or any installer
    // runs.
    std::vector<ClassInfo*> classes;
    std::vector<Installer> installers;
    {
        std::lock_guard lock(Reg().mutex);
        classes = Reg().classes;
        installers = Reg().installers;
    }
    // Weak-valued cache: one userdata per host object while scripts hold it.
    lua_newtable(L);
    lua_newtable(L);
    lua_pushstring(L, "v");
    // Weak values let unused boxes be collected. Lua clears such an entry before running the
    // finalizer, so PushBox cannot get back a box whose pointer is already destroyed.
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_setfield(L, LUA_REGISTRYINDEX, kCacheKey);

    lua_getglobal(L, "keel");
    // An existing keel table is extended, which keeps the fields other code has put there.
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_createtable(L, 0, static_cast<int>(classes.size() + installers.size()));
        lua_pushvalue(L, -1);
        lua_setglobal(L, "keel");
    }
    const int keel = lua_gettop(L);
    for (ClassInfo* c : classes) InstallClass(L, c, keel);
    lua_settop(L, keel - 1);
    // Installers run last, so they can rely on the class tables being in place.
    for (Installer f : installers) f(L);
}

// ---------------------------------------------------------------- LuaValue <-> stack

void LuaValue::Push(lua_State* L) const {
    std::visit(
        [L](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, LuaNil>) lua_pushnil(L);
            else if constexpr (std::is_same_v<T, bool>) lua_pushboolean(L, x);
            else if constexpr (std::is_same_v<T, std::int64_t>) lua_pushinteger(L, x);
            else if constexpr (std::is_same_v<T, double>) lua_pushnumber(L, x);
            else if constexpr (std::is_same_v<T, std::string>) lua_pushlstring(L, x.data(), x.size());
            else if constexpr (std::is_same_v<T, LuaObject>) {
                // The class is found by name at push time; an object whose class name is not
                // registered becomes nil.
                const ClassInfo* c = FindClass(x.className);
                if (c) PushBox(L, c, x.ptr);
                else lua_pushnil(L);
            } else x.Push(L);
        },
        v_);
}

LuaValue LuaValue::FromStack(lua_State* L, int idx) {
    switch (lua_type(L, idx)) {
        case LUA_TNONE:
        case LUA_TNIL: return {};
        case LUA_TBOOLEAN: return LuaValue(lua_toboolean(L, idx) != 0);
        case LUA_TNUMBER:
            // Keeps Lua's two number kinds apart: 3 becomes an integer and 3.0 a double, which
            // matters to NumberFit when the value is passed on.
            if (lua_isinteger(L, idx)) return LuaValue(static_cast<long long>(lua_tointeger(L, idx)));
            return LuaValue(static_cast<double>(lua_tonumber(L, idx)));
        case LUA_TSTRING: {
            std::size_t n;
            const char* s = lua_tolstring(L, idx, &n);
            // The explicit length preserves zero bytes inside the string, so binary data survives.
            return LuaValue(std::string(s, n));
        }
        case LUA_TTABLE: return LuaValue(LuaTable(LuaRef::FromStack(L, idx)));
        case LUA_TFUNCTION: return LuaValue(LuaFunction(LuaRef::FromStack(L, idx)));
        case LUA_TUSERDATA:
            // A host object is carried as a shared pointer with its class name, enough for Push to
            // box it again. Value boxes and other userdata are held by reference instead.
            if (Box* b = ToBox(L, idx)) return LuaValue(LuaObject{b->ptr, b->cls->name});
            return LuaValue(LuaRef::FromStack(L, idx));
        default: return LuaValue(LuaRef::FromStack(L, idx));
    }
}

}  // namespace keel::lua
