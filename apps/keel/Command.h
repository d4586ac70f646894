#pragma once
// Subcommands of the keel program. Each lives in its own file and registers itself:
//   static void Setup(CLI::App& app) { auto* c = app.add_subcommand("name", "help"); ... }
//   KEEL_COMMAND(Setup)
// A command's callback sets the process exit code with keel::app::SetExitCode.
#include <CLI/CLI.hpp>

namespace keel::app {

using CommandSetup = void (*)(CLI::App& app);

bool AddCommand(CommandSetup setup);
void SetExitCode(int code);
int ExitCode();

}  // namespace keel::app

#define KEEL_COMMAND(setup) \
    [[maybe_unused]] static const bool keel_command_##setup = ::keel::app::AddCommand(&setup);
