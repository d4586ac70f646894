#pragma once
// The crash reporter stand-in. It records the set-up calls it receives, in order, and once it
// is initialised with automatic reporting it records every engine log entry at or above the
// chosen severity as a report.
//
// Severity scale: log 0, debug 1, info 2, warning 3, assert 4, error 5, exception 6. Engine log
// types map as Log -> 0, Warning -> 3, Assert -> 4, Error -> 5, Exception -> 6.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Engine.h"
#include "platform/Log.h"

namespace keel {

struct CrashReport {
    int severity = 0;
    std::string message;
    std::string stackTrace;
};

class CrashReporter : public EngineService {
public:
    enum Severity { kLog = 0, kDebug = 1, kInfo = 2, kWarning = 3, kAssert = 4, kError = 5, kException = 6 };
    static int SeverityOf(LogType type);

    explicit CrashReporter(Engine& engine);
    ~CrashReporter() override;

    void SetDebugMode(bool on);
    void SetChannel(std::string channel);
    void SetVersion(std::string version);
    void SetUser(std::string user);
    void SetInitDelay(int seconds);
    // Log entries of this severity and above become reports once the reporter is initialised.
    void EnableAutoReport(int level);
    // When on, a report asks the engine to quit.
    void SetQuitOnReport(bool quit);
    void Init(std::string appId);
    void EnableExceptionHandler();
    void SetUserId(std::string userId);

    bool initialised() const { return initialised_; }
    bool debugMode() const { return debugMode_; }
    const std::optional<std::string>& channel() const { return channel_; }
    const std::optional<std::string>& version() const { return version_; }
    const std::optional<std::string>& user() const { return user_; }
    int initDelay() const { return initDelay_; }
    // The auto-report level, or nothing when automatic reporting is off.
    std::optional<int> autoReportLevel() const { return autoReportLevel_; }
    bool quitOnReport() const;
    const std::string& appId() const { return appId_; }
    bool exceptionHandlerEnabled() const { return exceptionHandler_; }
    const std::optional<std::string>& userId() const { return userId_; }

    // Names of the calls received, in order ("SetDebugMode", "Init", ...).
    const std::vector<std::string>& callNames() const { return calls_; }
    // Reports recorded from the log (any thread may add one).
    std::vector<CrashReport> reports() const;
    void ClearReports();

private:
    // Shared with the log handler, which may run on any thread and may outlive this object
    // for the duration of one delivery.
    struct Sink {
        std::mutex mutex;
        int level = 0;
        bool quitOnReport = false;
        Engine* engine = nullptr;  // cleared when the reporter goes away
        std::vector<CrashReport> reports;
    };
    void UpdateSubscription();

    std::shared_ptr<Sink> sink_;
    std::uint64_t subscription_ = 0;
    std::vector<std::string> calls_;
    bool initialised_ = false;
    bool debugMode_ = false;
    std::optional<std::string> channel_, version_, user_, userId_;
    int initDelay_ = 0;
    std::optional<int> autoReportLevel_;
    std::string appId_;
    bool exceptionHandler_ = false;
};

}  // namespace keel
