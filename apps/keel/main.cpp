#include <vector>

#include "Command.h"

namespace keel::app {

namespace {
std::vector<CommandSetup>& Commands() {
    static std::vector<CommandSetup> c;
    return c;
}
int g_exitCode = 0;
}  // namespace

bool AddCommand(CommandSetup setup) {
    Commands().push_back(setup);
    return true;
}
void SetExitCode(int code) { g_exitCode = code; }
int ExitCode() { return g_exitCode; }

}  // namespace keel::app

int main(int argc, char** argv) {
    CLI::App app{"Keel: native framework layer of hot-updatable, Lua-scripted game clients"};
    app.require_subcommand(1);
    for (auto setup : keel::app::Commands()) setup(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    return keel::app::ExitCode();
}
