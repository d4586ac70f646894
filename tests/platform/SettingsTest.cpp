/*
 * Checks that settings survive a restart, a damaged or foreign file and a writer killed in the
 * middle of its work. A restart is played by MakeEngine, which replaces the engine while the data
 * folder stays, so the next access has to read the values back from settings.db. Some tests also
 * open that file with SQLite directly, to spoil it or to check it, and they close the engine
 * around that work. Without a data folder the values live in memory only.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/Error.h"
#include "platform/Settings.h"
#include "support/TestSupport.h"

namespace keel {
namespace {

namespace fs = std::filesystem;
using test::EngineTest;

class SettingsTest : public EngineTest {
protected:
    // Fetched anew each time, because MakeEngine replaces the engine and a reference taken before
    // it would dangle.
    Settings& settings() { return engine->service<Settings>(); }
    fs::path file() const { return fs::path(dataDir()) / "settings.db"; }
    // Leaves out the -wal and -journal companions that SQLite may keep beside a database, so one
    // set-aside database counts once.
    std::vector<fs::path> SetAsideFiles() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dataDir()))
            if (const std::string n = e.path().filename().string();
                n.starts_with("settings.db.bad-") && !n.ends_with("-wal") && !n.ends_with("-journal"))
                out.push_back(e.path());
        return out;
    }
};

TEST_F(SettingsTest, TypedValuesPersistAcrossRestarts) {
    settings();
    EXPECT_FALSE(fs::exists(file())) << "opened on first use only";
    auto& s = settings();
    s.SetString("name", "Ana \xE5\x90\x8D");
    s.SetInt("level", -42);
    s.SetFloat("volume", 0.3f);
    s.SetString("", "empty key");
    s.SetString("gone", "x");
    s.DeleteKey("gone");
    s.SetInt("level", 43);  // replaces
    EXPECT_TRUE(fs::exists(file()));
    MakeEngine();  // a new process, as far as the settings can tell

    auto& t = settings();
    EXPECT_EQ(t.GetString("name"), "Ana \xE5\x90\x8D");
    EXPECT_EQ(t.GetInt("level"), 43);
    // Compared exactly: the same float must come back, with no rounding on the way through the
    // file.
    EXPECT_EQ(t.GetFloat("volume"), 0.3f);
    EXPECT_EQ(t.GetString(""), "empty key");
    EXPECT_FALSE(t.HasKey("gone"));
    EXPECT_EQ(t.GetString("gone", "dflt"), "dflt");
    // A getter of another type answers its default.
    EXPECT_EQ(t.GetInt("name", 7), 7);
    EXPECT_EQ(t.GetString("level", "n/a"), "n/a");
    // Numbers are not converted either: level holds the int 43, yet asking for a float gives the
    // default 1.5.
    EXPECT_EQ(t.GetFloat("level", 1.5f), 1.5f);
    EXPECT_THROW(t.SetFloat("bad", std::nanf("")), ArgumentError);

    t.DeleteAll();
    t.Save();
    MakeEngine();
    EXPECT_FALSE(settings().HasKey("name"));
    EXPECT_FALSE(settings().HasKey("level"));
    EXPECT_TRUE(log.messages(LogType::Error).empty());
}

// Writes a file that is not ours into the settings file's place.
using Spoiler = void (*)(const fs::path& file);

// The temporary stream closes at the end of the statement, so the text is in the file when the
// function returns.
void Garbage(const fs::path& f) { std::ofstream(f) << "this is not a database, just text\n"; }
// A sound SQLite file with a name entry of its own, so reading it by mistake would give "other".
// ASSERT_EQ returns on failure, which compiles only in a function returning void.
void ForeignDatabase(const fs::path& f) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(f.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE settings(key, value); INSERT INTO settings VALUES('name', 'other');", nullptr,
                 nullptr, nullptr);
    sqlite3_close(db);
}
void HeaderOnly(const fs::path& f) {
    // A database header that claims pages the file does not have.
    ForeignDatabase(f);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(f.c_str(), &db), SQLITE_OK);
    // Sets the application id and version in the header, which the plain foreign database leaves
    // at 0.
    sqlite3_exec(db, "PRAGMA application_id=1264477523; PRAGMA user_version=1;", nullptr, nullptr, nullptr);
    // About 40,000 random bytes fill several pages, so cutting the file in half removes pages that
    // the header still counts.
    for (int i = 0; i < 200; ++i)
        sqlite3_exec(db, ("INSERT INTO settings VALUES('k" + std::to_string(i) + "', randomblob(200))").c_str(), nullptr,
                     nullptr, nullptr);
    sqlite3_close(db);
    fs::resize_file(f, fs::file_size(f) / 2);
}

TEST_F(SettingsTest, UnusableFilesAreSetAsideAndAFreshStoreIsUsed) {
    const std::pair<const char*, Spoiler> cases[] = {
        {"text", &Garbage}, {"foreign database", &ForeignDatabase}, {"truncated", &HeaderOnly}};
    for (const auto& [what, spoil] : cases) {
        SCOPED_TRACE(what);
        // The engine goes first, so that it holds no open database in the folder about to be
        // deleted.
        engine.reset();
        fs::remove_all(dataDir());
        fs::create_directories(dataDir());
        spoil(file());
        // Read before the settings are first used, because that use moves the file away.
        const std::string original = test::ReadFile(file());
        MakeEngine();
        log.Clear();

        EXPECT_EQ(settings().GetString("name", "none"), "none") << "nothing of the bad file is read";
        const auto errors = log.messages(LogType::Error);
        ASSERT_EQ(errors.size(), 1u) << testing::PrintToString(log.messages());
        EXPECT_NE(errors[0].find("Settings file " + file().string() + " is unusable"), std::string::npos) << errors[0];
        const auto aside = SetAsideFiles();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_NE(errors[0].find(aside[0].string()), std::string::npos) << errors[0];
        EXPECT_EQ(test::ReadFile(aside[0]), original) << "set aside untouched";

        settings().SetString("name", "fresh");
        // The second start must accept the fresh file; a count that is still one shows that
        // nothing more was set aside.
        MakeEngine();
        EXPECT_EQ(settings().GetString("name"), "fresh");
        EXPECT_EQ(SetAsideFiles().size(), 1u);
    }
}

TEST_F(SettingsTest, AKilledWriterLeavesAnIntactFile) {
    settings().SetInt("counter", 0);
    // An SQLite connection must not be carried across fork, so the parent closes its store first.
    engine.reset();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child writes as fast as it can until it is killed.
        EngineConfig cfg;
        cfg.persistentDataPath = dataDir();
        Engine e(cfg);
        auto& s = e.service<Settings>();
        // The loop has no exit, so the child does not return into the test runner.
        for (int i = 1;; ++i) {
            s.SetInt("counter", i);
            // Fifty keys are rewritten again and again with text of changing length: i = 3050
            // stores 50 characters under text0.
            s.SetString("text" + std::to_string(i % 50), std::string(static_cast<std::size_t>(i % 3000), 'x'));
            // Tells the parent that a hundred rounds are written, so the kill hits a store in full
            // use. The (void)! quiets the warning about an unused result.
            if (i == 100) (void)!::write(ready[1], "r", 1);
            if (i % 500 == 0) s.DeleteAll();
        }
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(child, SIGKILL);
    // Waiting for the child makes sure that it is gone, and its file locks with it, before the
    // file is opened again.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);

    MakeEngine();
    log.Clear();
    auto& s = settings();
    // Either the counter of a completed write, or a store the writer had just cleared.
    if (s.HasKey("counter")) {
        // The signal was sent after round 100 and the counter only grows, so a smaller value would
        // mean that a finished write was lost.
        EXPECT_GE(s.GetInt("counter"), 100);
    }
    // The store must also take new writes, not just open.
    s.SetInt("after", 1);
    EXPECT_TRUE(log.messages(LogType::Error).empty()) << testing::PrintToString(log.messages());
    EXPECT_TRUE(SetAsideFiles().empty());
    // Closes the store, so that the direct connection below checks the file as it was left on
    // disk.
    engine.reset();

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // The integrity check gives a single row, ok, when it finds nothing wrong. The text belongs to
    // the statement and has to be compared before sqlite3_finalize.
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST(SettingsNoDataDir, KeepsValuesInMemory) {
    // Declared before the engine, so it is there to catch the message and is destroyed after the
    // engine.
    test::LogCapture log;
    Engine e;
    auto& s = e.service<Settings>();
    s.SetString("k", "v");
    EXPECT_EQ(s.GetString("k"), "v");
    EXPECT_TRUE(s.filePath().empty());
    EXPECT_TRUE(log.Contains("settings are kept in memory only"));
}

}  // namespace
}  // namespace keel
