/*
 * Owns the process-wide Lua environment and turns module names into Lua values. InitEnv has to run
 * before scripts are used, since env() throws when no live environment exists. A name goes through
 * Import to CallScript, which calls Lua's require; the searcher installed here then gets the chunk
 * from CustomLoader and compiles it. Import keeps the result in importCache_, whose values belong
 * to the current environment and are dropped with it.
 */
#include "scripting/LuaModule.h"

#include <filesystem>

#include <lua.hpp>

#include "launcher/EntranceUtil.h"
#include "lua/bind/Bind.h"
#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/Statics.h"
#include "resources/ResMgr.h"
#include "scripting/LuaEvent.h"

namespace keel {

using lua::LuaValue;
using lua::LuaValues;

namespace {

// Searcher installed after package.preload: answers chunks from the bundles.
int SearcherImpl(lua_State* L) {
    const std::string name = luaL_checkstring(L, 1);
    OptBytes bytes;
    std::string error;
    try {
        bytes = LuaModule::CustomLoader(name);
    } catch (const std::exception& e) {
        // The exception stops here because it must not unwind through Lua's own C frames; its text
        // becomes a Lua error in Searcher.
        error = e.what();
    }
    if (!error.empty()) {
        lua_pushstring(L, error.c_str());
        return -1;
    }
    const std::string chunkName = "@LDt/" + name + ".txt";
    if (!bytes) {
        // A string result tells require that this searcher found nothing; it joins the text to its
        // final error and asks the next searcher.
        lua_pushfstring(L, "no chunk 'LDt/%s.txt' in the bundles", name.c_str());
        return 1;
    }
    // Text chunks only: precompiled bytecode is refused.
    if (luaL_loadbufferx(L, reinterpret_cast<const char*>(bytes->data()), bytes->size(), chunkName.c_str(), "t") != LUA_OK) {
        lua_pushfstring(L, "error loading module '%s' from LDt/%s.txt:\n\t%s", name.c_str(), name.c_str(),
                        lua_tostring(L, -1));
        return -1;
    }
    // Skips the leading @: for module ui.main the chunk name is @LDt/ui.main.txt and require
    // passes LDt/ui.main.txt to the chunk as extra data.
    lua_pushstring(L, chunkName.c_str() + 1);
    return 2;
}

int Searcher(lua_State* L) {
    const int n = SearcherImpl(L);
    // lua_error may jump out without running destructors, so it is raised here, after SearcherImpl
    // has returned and freed its strings.
    if (n < 0) return lua_error(L);
    return n;
}

void InstallSearcher(lua_State* L) {
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "searchers");
    // Shift entries 2..n up by one and put ours at 2, after package.preload.
    const lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, -1));
    // Goes from the top down so no entry is overwritten before it is copied: with four searchers 4
    // moves to 5, 3 to 4, 2 to 3.
    for (lua_Integer i = n; i >= 2; --i) {
        lua_rawgeti(L, -1, i);
        lua_rawseti(L, -2, i + 1);
    }
    lua_pushcfunction(L, Searcher);
    lua_rawseti(L, -2, 2);
    lua_pop(L, 2);
}

int RequireDirect(lua_State* L) {
    // require(name), keeping only the module's value.
    lua_getglobal(L, "require");
    lua_pushvalue(L, 1);
    // One result is requested, since a second value from require would make Unwrap build an array
    // table.
    lua_call(L, 1, 1);
    return 1;
}

// print writes to the engine log, like every other script message.
int PrintToLog(lua_State* L) {
    const int n = lua_gettop(L);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (int i = 1; i <= n; ++i) {
        if (i > 1) luaL_addchar(&b, '\t');
        luaL_tolstring(L, i, nullptr);
        luaL_addvalue(&b);
    }
    luaL_pushresult(&b);
    std::size_t len = 0;
    const char* s = lua_tolstring(L, -1, &len);
    Log::Info(std::string_view(s, len));
    return 0;
}

struct ModuleState {
    LuaModule module;
};

}  // namespace

LuaModule& LuaModule::Instance() { return Statics::Get<ModuleState>().module; }

lua::LuaEnv& LuaModule::env() {
    if (!hasEnv()) throw NullReferenceError("The Lua environment does not exist.");
    return *env_;
}

void LuaModule::InitEnv() {
    if (hasEnv()) return;
    // An environment disposed behind our back is as good as none: its cached values are dead.
    if (env_) DisposeEnv();
    env_ = std::make_unique<lua::LuaEnv>();
    InstallSearcher(env_->L());
    lua_register(env_->L(), "print", PrintToLog);
    CustomLuaExtension::RegisterAll(*env_);
}

void LuaModule::DisposeEnv() {
    if (!env_) return;
    // Cached values are handles into the old environment: drop them before it goes.
    importCache_.clear();
    env_->Dispose();
    env_.reset();
}

// No value becomes nil, one stays as it is, and three become {a, b, c}.
LuaValue LuaModule::Unwrap(LuaValues values) {
    if (values.size() == 1) return std::move(values[0]);
    if (values.empty()) return {};
    lua::LuaTable arr = env().NewTable();
    for (std::size_t i = 0; i < values.size(); ++i) {
        lua_State* L = env().L();
        arr.Push(L);
        values[i].Push(L);
        lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
        lua_pop(L, 1);
    }
    return LuaValue(arr);
}

LuaValue LuaModule::CallScript(std::string_view path) {
    lua_State* L = env().L();
    // require is called with the name as a value, never pasted into chunk text.
    lua_pushcfunction(L, RequireDirect);
    lua_pushlstring(L, path.data(), path.size());
    // The height before the two pushes: with 5 values below, lua_gettop gives 7, top is 5 and the
    // results start at 6.
    const int top = lua_gettop(L) - 2;
    const int n = lua::ProtectedCall(L, 1);
    LuaValues out;
    for (int i = 0; i < n; ++i) out.push_back(LuaValue::FromStack(L, top + 1 + i));
    lua_settop(L, top);
    return Unwrap(std::move(out));
}

LuaValue LuaModule::Import(std::string_view fileName) {
    env();
    if (auto it = importCache_.find(fileName); it != importCache_.end()) return it->second;
    LuaValue v = CallScript(fileName);
    importCache_.emplace(std::string(fileName), v);
    return v;
}

// Forgets only the handle held here. package.loaded keeps its own entry, so the next Import calls
// require again but gets the loaded value without running the script.
bool LuaModule::ClearCache(std::string_view uiLuaPath) {
    env();
    auto it = importCache_.find(uiLuaPath);
    if (it == importCache_.end()) return false;
    importCache_.erase(it);
    return true;
}

void LuaModule::ClearAllCache() {
    env();
    importCache_.clear();
}

lua::LuaTable LuaModule::CreateByNew(std::string_view luaPath, const LuaValue& target) {
    LuaValue cls = Import(luaPath);
    if (!cls.isTable())
        throw NullReferenceError("The module " + std::string(luaPath) + " does not return a class table.");
    LuaValue ctor = cls.asTable().Get("New");
    if (!ctor.isFunction())
        throw NullReferenceError("The class table of " + std::string(luaPath) + " has no function New.");
    // Only the first result counts: a non-table gives an empty handle, but returning nothing at
    // all throws.
    LuaValues r = ctor.asFunction().Call({target});
    if (r.empty()) throw KeyError("New of " + std::string(luaPath) + " returned no value.");
    if (r[0].isTable()) return r[0].asTable();
    return {};
}

LuaValue LuaModule::ExecuteScript(const std::string& path, ByteSpan scriptCode) {
    return Unwrap(env().DoBuffer(scriptCode, path));
}

bool LuaModule::ExecuteScript(const std::string& path, ByteSpan scriptCode, LuaValue& ret) {
    ret = ExecuteScript(path, scriptCode);
    return true;
}

bool LuaModule::HasScript(std::string_view scriptRelativePath) const {
    Engine& e = Engine::Get();
    if (e.isEditor()) {
        std::error_code ec;
        return std::filesystem::exists(std::string(scriptRelativePath), ec);
    }
    return EntranceUtil::IsInAppFileExists(scriptRelativePath);
}

OptBytes LuaModule::CustomLoader(const std::string& filepath) {
    Bytes b = ResMgr::GetLuaFile(filepath);
    // An empty file counts as absent, so the searcher lets require go on to the next one.
    if (b.empty()) return std::nullopt;
    return b;
}

}  // namespace keel
