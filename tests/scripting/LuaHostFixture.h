#pragma once
// A real engine with the framework's script API, chunks built into bundles by the same builder
// and naming as `keel bundle`, the resource manager started on them and a Lua environment.
#include <map>
#include <string>

#include "core/FrameworkLua.h"
#include "lua/bind/LuaEnv.h"
#include "platform/Error.h"
#include "platform/assets/BundleBuilder.h"
#include "resources/ResMgr.h"
#include "scripting/LuaModule.h"
#include "support/TestSupport.h"
#include "util/Util.h"

namespace keel::test {

// Recording helpers for chunks: rec(...) appends its arguments, joined with " ", to LOG.
inline const char* const kRecorder = R"(
LOG = LOG or {}
function rec(...)
    local parts = {}
    for i = 1, select('#', ...) do parts[#parts + 1] = tostring((select(i, ...))) end
    LOG[#LOG + 1] = table.concat(parts, " ")
end
)";

class LuaHostTest : public EngineTest {
protected:
    using Files = std::map<std::string, std::string>;

    void SetUp() override {
        EngineTest::SetUp();
        DescribeFrameworkLua();
    }

    // Builds the bundles of `modules` (module name -> chunk text, stored as "LDt/<name>.txt") and
    // `assets` (resource path -> content), starts the resource manager and, unless told not to,
    // the Lua environment.
    void Start(const Files& modules, const Files& assets = {}, bool initEnv = true) {
        const std::string src = "src" + std::to_string(builds_++);
        tmp.Write(src + "/Assets/BundleResources/.keep", "");
        for (const auto& [name, text] : modules) tmp.Write(src + "/Assets/BundleResources/LDt/" + name + ".txt", text);
        for (const auto& [path, text] : assets) tmp.Write(src + "/Assets/BundleResources/" + path, text);
        BuildOptions o;
        o.sourceRoot = tmp.path() / src;
        o.outputDir = appDir() + "/Bundles";
        o.platformBundleName = ResMgr::GetBuildPlatformName();
        o.bundleNameOf = [](const std::string& path) { return ResMgr::GetBundleName(path); };
        o.bundleOffsetOf = [](const std::string& name) { return Util::BundleOffset(name); };
        const BuildResult r = BundleBuilder().Build(o);
        ASSERT_TRUE(r.ok) << (r.errors.empty() ? "" : r.errors.front());
        ResMgr::Instance().Init();
        if (initEnv) InitEnv();
    }

    // A new environment (when none exists) with the recording helpers of kRecorder.
    void InitEnv() {
        lua().InitEnv();
        Run(kRecorder);
    }

    static LuaModule& lua() { return LuaModule::Instance(); }

    // Runs a chunk in the environment and answers its (unwrapped) result.
    lua::LuaValue Run(const std::string& code) { return lua().ExecuteScript("test", AsSpan(code)); }
    // The message of the Lua error that code raises, or "(no error)".
    std::string ErrorOf(const std::string& code) {
        try {
            Run(code);
        } catch (const LuaError& e) {
            return e.what();
        }
        return "(no error)";
    }
    // Lines that scripts appended to the global table LOG, joined with ",".
    std::string Trace() {
        const lua::LuaValue v = Run("return table.concat(LOG or {}, ',')");
        return v.isString() ? v.asString() : "";
    }
    void ClearTrace() { Run("LOG = {}"); }

private:
    int builds_ = 0;
};


}  // namespace keel::test
