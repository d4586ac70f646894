#pragma once
// Subcommands of the keel program. Each lives in its own file and registers itself:
//   static void Setup(CLI::App& app) { auto* c = app.add_subcommand("name", "help"); ... }
//   KEEL_NAMED_COMMAND("name", Setup)
// A named command's options are set up only when the command line starts with its name, or names
// no command the program knows (the list of commands, an error): setting up every option of
// every command is a good part of a short run's own work. KEEL_COMMAND(Setup) always sets up.
// A command's callback sets the process exit code with keel::app::SetExitCode.
#include <CLI/CLI.hpp>

namespace keel::app {

using CommandSetup = void (*)(CLI::App& app);

bool AddCommand(CommandSetup setup);
// `name` is the one the setup gives its subcommand.
bool AddCommand(const char* name, CommandSetup setup);
void SetExitCode(int code);
int ExitCode();

}  // namespace keel::app

#define KEEL_COMMAND(setup) \
    [[maybe_unused]] static const bool keel_command_##setup = ::keel::app::AddCommand(&setup);
#define KEEL_NAMED_COMMAND(name, setup) \
    [[maybe_unused]] static const bool keel_command_##setup = ::keel::app::AddCommand(name, &setup);
