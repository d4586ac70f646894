/*
 * Gives tests real resources instead of mocks: directories on disk, a log subscription, a
 * listening socket and a running engine. MakeEngine points an engine at the "data" and "app"
 * folders below the fixture's temporary directory, so a test can fill those folders and rebuild
 * the engine over them. Log entries arrive through a callback and are read back under the same
 * mutex, so capture and queries may run on different threads. SetUp has to run before Tick, which
 * uses the engine unchecked.
 */
#include "support/TestSupport.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace keel::test {

namespace fs = std::filesystem;

namespace {
// Mesa's software rasteriser draws on the test's own thread and keeps no shader cache in the home
// directory. The tests already run in parallel, and the leak checker's scan at exit of a process
// holding dozens of idle raster threads can fail. Set before any test opens the GL device; a
// value given from outside wins.
[[maybe_unused]] const bool kMesaOnTheTestThread = [] {
    ::setenv("LP_NUM_THREADS", "0", 0);
    ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    // The returned value gives a namespace-scope constant its initialiser, which is what makes the
    // setenv calls run during static initialisation.
    return true;
}();
}  // namespace

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    // The pid separates test processes running in parallel, the counter separates directories
    // within one process, and the random number avoids a leftover directory from an earlier
    // process with the same pid.
    path_ = fs::temp_directory_path() /
            ("keel-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(rd()));
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    // With an error_code remove_all does not throw on a file system error; an exception leaving a
    // destructor would end the test process.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& rel, std::string_view content) const {
    // rel must be relative: joining an absolute path would discard path_ and write outside the
    // directory.
    const fs::path p = path_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    return p.string();
}

std::string TempDir::Write(const std::string& rel, const Bytes& content) const {
    return Write(rel, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

LogCapture::LogCapture() {
    // The callback holds this, so the capture must stay subscribed no longer than it lives; the
    // destructor unsubscribes before the members are destroyed.
    id_ = Log::Subscribe([this](const std::string& m, const std::string& st, LogType t) {
        std::lock_guard lock(mutex_);
        entries_.push_back({t, m, st});
    });
}

LogCapture::~LogCapture() { Log::Unsubscribe(id_); }

std::vector<LogEntry> LogCapture::entries() const {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so a caller can iterate over it while more messages arrive.
    return entries_;
}

std::vector<std::string> LogCapture::messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& e : entries_) out.push_back(e.message);
    return out;
}

std::vector<std::string> LogCapture::messages(LogType t) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& e : entries_)
        if (e.type == t) out.push_back(e.message);
    return out;
}

int LogCapture::Count(const std::string& text) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (auto& e : entries_) n += e.message == text;
    return n;
}

int LogCapture::Count(LogType t, const std::string& text) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (auto& e : entries_) n += e.type == t && e.message == text;
    return n;
}

bool LogCapture::Contains(const std::string& fragment) const {
    std::lock_guard lock(mutex_);
    for (auto& e : entries_)
        if (e.message.find(fragment) != std::string::npos) return true;
    return false;
}

void LogCapture::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

int ListenOnLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Zeroing the address leaves port 0, which asks the kernel for a free port; getsockname then
    // reads back the one it chose.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, 16), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // The caller owns the descriptor and has to close it.
    return fd;
}

std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    // A file that cannot be opened yields an empty string, the same result as an empty file.
    ss << f.rdbuf();
    return ss.str();
}

std::string BuildDir() {
    const char* d = std::getenv("KEEL_BUILD_DIR");
    return d ? d : KEEL_TEST_BUILD_DIR;
}

std::string SourceDir() {
    const char* d = std::getenv("KEEL_SOURCE_DIR");
    return d ? d : KEEL_TEST_SOURCE_DIR;
}

bool CopySampleGame(const std::string& appDir) {
    const fs::path game = fs::path(BuildDir()) / "sample/game";
    if (!fs::exists(game / "Bundles/assembly/GameLogic")) return false;
    fs::copy(game, appDir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return true;
}

void EngineTest::SetUp() { MakeEngine(); }

void EngineTest::TearDown() { engine.reset(); }

void EngineTest::MakeEngine(PlatformKind platform) {
    // The old engine is destroyed first; assigning the new one directly would have both alive
    // during construction.
    engine.reset();
    EngineConfig cfg;
    cfg.platform = platform;
    cfg.persistentDataPath = dataDir();
    cfg.packedFilesPath = appDir();
    fs::create_directories(appDir());
    engine = std::make_unique<Engine>(cfg);
}

void EngineTest::Tick(int frames, float dt) {
    for (int i = 0; i < frames; ++i) engine->Tick(dt);
}

}  // namespace keel::test
