// The keel program sets up only the command its command line names: every command it lists must
// still be the one that runs under that name, with its own help, and a line that names no known
// command must see them all.
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace keel {
namespace {

using ::testing::HasSubstr;

struct Outcome {
    int code;
    std::string out;
};

Outcome Keel(const std::string& args, const test::TempDir& dir) {
    const std::string out = (dir.path() / "out").string();
    const int status = std::system((std::string(KEEL_PROGRAM) + " " + args + " >" + out + " 2>&1").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::ReadFile(out)};
}

// The names under "Subcommands:" in the program's help.
std::vector<std::string> ListedCommands(const std::string& help) {
    std::vector<std::string> names;
    const auto at = help.find("Subcommands:");
    if (at == std::string::npos) return names;
    std::istringstream in(help.substr(at));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line) && line.starts_with("  ")) names.push_back(line.substr(2, line.find(' ', 2) - 2));
    return names;
}

TEST(ProgramCommands, EveryListedCommandRunsUnderItsName) {
    const test::TempDir dir;
    const Outcome help = Keel("--help", dir);
    ASSERT_EQ(help.code, 0) << help.out;
    const std::vector<std::string> names = ListedCommands(help.out);
    EXPECT_THAT(names, ::testing::IsSupersetOf({"api", "bundle", "lua", "aot-metadata", "pack", "run", "serve", "sign"}));
    for (const std::string& name : names) {
        const Outcome own = Keel(name + " --help", dir);
        EXPECT_EQ(own.code, 0) << name << ": " << own.out;
        EXPECT_THAT(own.out, HasSubstr(std::string(KEEL_PROGRAM) + " " + name + " ")) << name;
    }
    // Help asked for before a command's name is still that command's; the short help lists them all.
    EXPECT_THAT(Keel("--help run", dir).out, HasSubstr(std::string(KEEL_PROGRAM) + " run [OPTIONS]"));
    EXPECT_EQ(ListedCommands(Keel("-h", dir).out), names);
    // A name the program does not know: it sets up every command, and says so as before.
    const Outcome unknown = Keel("runn --game x", dir);
    EXPECT_NE(unknown.code, 0);
    EXPECT_THAT(unknown.out, HasSubstr("Run with --help for more information."));
    // A command's own errors are its own.
    const Outcome missing = Keel("run", dir);
    EXPECT_NE(missing.code, 0);
    EXPECT_THAT(missing.out, HasSubstr("--game is required"));
}

}  // namespace
}  // namespace keel
