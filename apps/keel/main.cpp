/*
 * Commands are added to one shared list, and main sets up those the first argument can mean before
 * CLI11 parses the line. A successful parse returns the last code given to SetExitCode, or 0 if
 * none was. A ParseError returns CLI11's own code for it.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "Command.h"

namespace keel::app {

namespace {
struct Registered {
    const char* name;  // null: set up always
    CommandSetup setup;
};
std::vector<Registered>& Commands() {
    // Built on first use, so static initializers in other source files can add commands in
    // whatever order they run.
    static std::vector<Registered> c;
    return c;
}
int g_exitCode = 0;
}  // namespace

bool AddCommand(CommandSetup setup) {
    Commands().push_back({nullptr, setup});
    return true;
}
bool AddCommand(const char* name, CommandSetup setup) {
    Commands().push_back({name, setup});
    return true;
}
void SetExitCode(int code) { g_exitCode = code; }
int ExitCode() { return g_exitCode; }

}  // namespace keel::app

int main(int argc, char** argv) {
    CLI::App app{"Keel: native framework layer of hot-updatable, Lua-scripted game clients"};
    app.require_subcommand(1);
    // The program's own options take no value, so a command line that runs a command starts with it.
    const char* named = argc > 1 && argv[1][0] != '-' ? argv[1] : nullptr;
    const auto& commands = keel::app::Commands();
    const bool known = named && std::any_of(commands.begin(), commands.end(), [&](const auto& c) {
        return c.name && std::strcmp(c.name, named) == 0;
    });
    // With no name or an unknown one, every command is set up, so help covers them all.
    for (const auto& c : commands)
        if (!known || !c.name || std::strcmp(c.name, named) == 0) c.setup(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    return keel::app::ExitCode();
}
