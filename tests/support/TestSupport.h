#pragma once
// Shared test fixtures: a temporary directory, a log capture and a real engine ticked frame by
// frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Engine.h"
#include "platform/Log.h"

namespace keel::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    // Writes a file below the directory, creating parents; returns its full path.
    std::string Write(const std::string& rel, std::string_view content) const;
    std::string Write(const std::string& rel, const Bytes& content) const;

private:
    std::filesystem::path path_;
};

struct LogEntry {
    LogType type;
    std::string message;
    std::string stackTrace;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<LogEntry> entries() const;
    std::vector<std::string> messages() const;
    std::vector<std::string> messages(LogType t) const;
    // Number of entries whose message equals text exactly (of any type, or of type t).
    int Count(const std::string& text) const;
    int Count(LogType t, const std::string& text) const;
    bool Contains(const std::string& fragment) const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
    std::uint64_t id_;
};

std::string ReadFile(const std::filesystem::path& p);

// A TCP socket listening on a free loopback port (for the tests' small servers); returns the
// socket and sets port.
int ListenOnLoopback(int& port);
std::string BuildDir();   // the CMake build directory (KEEL_BUILD_DIR)
std::string SourceDir();  // the source tree (KEEL_SOURCE_DIR)
// Copies the sample game's packed files (build/sample/game) into a test's application folder;
// false when the sample has not been built.
bool CopySampleGame(const std::string& appDir);

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Rebuilds the engine (for tests that change the configuration).
    void MakeEngine(PlatformKind platform = PlatformKind::LinuxPlayer);
    void Tick(int frames = 1, float dt = 1.0f / 30);
    std::string dataDir() const { return (tmp.path() / "data").string(); }
    std::string appDir() const { return (tmp.path() / "app").string(); }

    TempDir tmp;
    LogCapture log;
    std::unique_ptr<Engine> engine;
};

}  // namespace keel::test
