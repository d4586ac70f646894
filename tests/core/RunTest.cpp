// A game that cannot enter (its bundle of Lua chunks is damaged): the core records why, and the
// client program ends with that one line instead of idling.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/GameHost.h"
#include "launcher/EntranceHost.h"
#include "resources/ResMgr.h"
#include "support/TestSupport.h"

namespace keel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The sample's packed files with the bundle of "LDt/Init.txt" cut in half.
void CopyDamagedSample(const fs::path& to) {
    const fs::path game = fs::path(test::BuildDir()) / "sample/game";
    ASSERT_TRUE(fs::exists(game / "Bundles/assembly/GameLogic")) << "build the sample first";
    fs::copy(game, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const fs::path bundle = to / "Bundles" / ResMgr::GetBundleName("LDt/Init.txt");
    ASSERT_TRUE(fs::exists(bundle));
    fs::resize_file(bundle, fs::file_size(bundle) / 2);
}

class GameEntry : public test::EngineTest {};

TEST_F(GameEntry, AnInitThatCannotRunIsRecorded) {
    CopyDamagedSample(appDir());
    auto root = engine->CreateObject("Root");
    root->AddComponent<EntranceHost>();
    engine->CreateObject("capture_screen");
    EXPECT_TRUE(GameHost::EntryError().empty());
    Tick();
    // The start-up itself went through; the engine logged the error of "Init" as usual.
    ASSERT_TRUE(EntranceHost::StartupDone()) << EntranceHost::StartupError();
    EXPECT_THAT(GameHost::EntryError(), HasSubstr("the Lua module \"Init\" did not run: "));
    EXPECT_THAT(GameHost::EntryError(), HasSubstr("module 'Init' not found"));
    EXPECT_FALSE(log.messages(LogType::Exception).empty() && log.messages(LogType::Error).empty());
}

struct Outcome {
    int code;
    std::string out;
    std::string err;
};

Outcome RunKeel(const std::string& args, const test::TempDir& dir) {
    const std::string out = (dir.path() / "stdout").string(), err = (dir.path() / "stderr").string();
    const int status = std::system((std::string(KEEL_PROGRAM) + " run " + args + " >" + out + " 2>" + err).c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::ReadFile(out), test::ReadFile(err)};
}

TEST(KeelRun, EndsWithOneLineWhenTheGameCannotStart) {
    test::TempDir dir;
    CopyDamagedSample(dir.path() / "game");
    const std::string common = "--game " + (dir.path() / "game").string() + " --data " + (dir.path() / "data").string() +
                               " --no-pacing --frames 300";
    Outcome r = RunKeel(common, dir);
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("keel: the game did not start: the Lua module \"Init\" did not run: "));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_THAT(r.out, HasSubstr("module 'Init' not found"));  // the log, as before

    // Told to, it keeps running its frames and ends as asked.
    r = RunKeel(common + " --keep-running", dir);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace keel
