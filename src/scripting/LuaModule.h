#pragma once
// The single Lua environment of the process: chunk loading from the resource bundles ("LDt/" +
// module name + ".txt"), the built-in modules, running modules by name with an import cache,
// and instantiating script classes for host objects.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lua/bind/LuaEnv.h"

namespace keel {

class LuaModule {
public:
    static LuaModule& Instance();

    void InitEnv();
    void DisposeEnv();
    bool hasEnv() const { return env_ && env_->alive(); }
    lua::LuaEnv& env();  // NullReferenceError when there is none

    // require(path): the module's value.
    lua::LuaValue CallScript(std::string_view path);
    // CallScript once per name, then the cached value (also when it is nil).
    lua::LuaValue Import(std::string_view fileName);
    bool ClearCache(std::string_view uiLuaPath);
    void ClearAllCache();
    // The instance table made by the module class's "New"(target), or an empty table handle.
    lua::LuaTable CreateByNew(std::string_view luaPath, const lua::LuaValue& target);
    // Runs a chunk directly: a single result is unwrapped, several become an array table.
    lua::LuaValue ExecuteScript(const std::string& path, ByteSpan scriptCode);
    bool ExecuteScript(const std::string& path, ByteSpan scriptCode, lua::LuaValue& ret);
    std::string GetScriptPath(std::string_view scriptRelativePath) const { return std::string(scriptRelativePath); }
    bool HasScript(std::string_view scriptRelativePath) const;

    // The loader installed into every environment: chunk bytes, or null to ask the next searcher.
    static OptBytes CustomLoader(const std::string& filepath);
    // The binding's own utility module (answered empty by the loader).
    static constexpr const char* kUtilityModule = "keel.util";

    std::size_t importCacheSize() const { return importCache_.size(); }

private:
    lua::LuaValue Unwrap(lua::LuaValues values);
    std::unique_ptr<lua::LuaEnv> env_;
    std::map<std::string, lua::LuaValue, std::less<>> importCache_;
};

}  // namespace keel
