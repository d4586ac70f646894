// keel lua SCRIPT [ARGS...]: runs a Lua file in a Keel environment, without starting a game.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <lua.hpp>

#include "Command.h"
#include "core/FrameworkLua.h"
#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "scripting/LuaModule.h"

namespace keel::app {
namespace {

namespace fs = std::filesystem;

// Runs one Lua script inside a small engine and returns the exit code. The script is read first,
// so a missing file fails before any engine exists. Then come the log printer, the engine, the Lua
// environment and the arg table, and after the script has run the engine is ticked until its tasks
// are done. Setup only collects the options and passes the result to SetExitCode.
int RunLua(const std::string& script, const std::vector<std::string>& args, const std::string& data) {
    std::ifstream f(script, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "keel lua: cannot open %s\n", script.c_str());
        return 1;
    }
    const std::string code((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Declared before the engine, so it is destroyed after it and still prints what the engine
    // logs while starting and shutting down.
    LogSubscription printer([](const std::string& m, const std::string& st, LogType t) {
        std::FILE* out = t == LogType::Log ? stdout : stderr;
        std::fprintf(out, "%s%s\n", t == LogType::Log ? "" : "[warning] ", m.c_str());
        if (!st.empty()) std::fprintf(out, "%s\n", st.c_str());
    });
    EngineConfig cfg;
    cfg.persistentDataPath = data.empty() ? (fs::temp_directory_path() / "keel-lua").string() : data;
    cfg.packedFilesPath = fs::current_path().string();
    Engine engine(cfg);
    DescribeFrameworkLua();
    LuaModule& mod = LuaModule::Instance();
    mod.InitEnv();
    lua_State* L = mod.env().L();
    // arg as the stock interpreter sets it.
    lua_createtable(L, static_cast<int>(args.size()), 2);
    // For "keel lua a.lua x y" the table holds arg[-1] = "keel", arg[0] = "a.lua", arg[1] = "x"
    // and arg[2] = "y".
    lua_pushstring(L, "keel");
    lua_rawseti(L, -2, -1);
    lua_pushstring(L, script.c_str());
    lua_rawseti(L, -2, 0);
    for (std::size_t i = 0; i < args.size(); ++i) {
        lua_pushstring(L, args[i].c_str());
        lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
    lua_setglobal(L, "arg");
    int rc = 0;
    try {
        std::string body = code;
        if (body.rfind("#!", 0) == 0) body.insert(0, "--");  // a shebang line is a comment
        // Lua takes a chunk name that starts with @ as a file name and shows it in messages and
        // tracebacks.
        mod.ExecuteScript("@" + script, AsSpan(body));
        // Let frame-spread work the script started run to its end.
        while (engine.runningTaskCount() > 0 && !engine.quitRequested()) {
            // Each tick advances game time by 1/60 s but sleeps for only about a millisecond, so a
            // script's waits can pass faster than real time.
            engine.Tick(1.0f / 60);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } catch (const LuaError& e) {
        // This handler stands before the general one so that the Lua traceback is printed as well.
        std::fprintf(stderr, "keel lua: %s\n%s\n", e.what(), e.traceback().c_str());
        rc = 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "keel lua: %s\n", e.what());
        rc = 1;
    }
    std::fflush(stdout);
    return rc;
}

void Setup(CLI::App& app) {
    // Shared ownership keeps the option targets alive after Setup returns, until the callback
    // reads them.
    auto script = std::make_shared<std::string>();
    auto args = std::make_shared<std::vector<std::string>>();
    auto data = std::make_shared<std::string>();
    auto* c = app.add_subcommand("lua", "Run a Lua file with the Keel environment (built-in modules, the keel table)");
    c->add_option("--data", *data, "Persistent data directory of the tool's engine");
    c->add_option("script", *script, "The Lua file")->required();
    c->add_option("args", *args, "Arguments for the script (arg[1], ...)");
    c->prefix_command();
    c->callback([script, args, data] { SetExitCode(RunLua(*script, *args, *data)); });
}

}  // namespace
KEEL_NAMED_COMMAND("lua", Setup)
}  // namespace keel::app
