/*
 * Stores reporting settings and collects log entries of sufficient severity as reports. Listening
 * starts once Init has run and a non-zero level is set, in either order. The log callback shares a
 * mutex-guarded sink with the reporter, because entries can arrive on any thread. The setters also
 * append their names to calls_, which keeps the order of configuration.
 */
#include "platform/CrashReporter.h"

namespace keel {

int CrashReporter::SeverityOf(LogType type) {
    switch (type) {
        case LogType::Log: return kLog;
        case LogType::Warning: return kWarning;
        case LogType::Assert: return kAssert;
        case LogType::Error: return kError;
        case LogType::Exception: return kException;
    }
    return kLog;
}

CrashReporter::CrashReporter(Engine& engine) : sink_(std::make_shared<Sink>()) { sink_->engine = &engine; }

CrashReporter::~CrashReporter() {
    if (subscription_) Log::Unsubscribe(subscription_);
    // Taking the lock waits for a callback that is already recording; one that comes later finds
    // no engine and returns.
    std::lock_guard lock(sink_->mutex);
    sink_->engine = nullptr;
}

void CrashReporter::SetDebugMode(bool on) {
    calls_.push_back("SetDebugMode");
    debugMode_ = on;
}

void CrashReporter::SetChannel(std::string channel) {
    calls_.push_back("SetChannel");
    channel_ = std::move(channel);
}

void CrashReporter::SetVersion(std::string version) {
    calls_.push_back("SetVersion");
    version_ = std::move(version);
}

void CrashReporter::SetUser(std::string user) {
    calls_.push_back("SetUser");
    user_ = std::move(user);
}

void CrashReporter::SetInitDelay(int seconds) {
    calls_.push_back("SetInitDelay");
    initDelay_ = seconds;
}

void CrashReporter::EnableAutoReport(int level) {
    calls_.push_back("EnableAutoReport");
    autoReportLevel_ = level;
    {
        // The lock ends with this block, so Log::Subscribe is not called while the sink is held.
        // The callback reads the level for each entry, so a new level also applies to an existing
        // subscription.
        std::lock_guard lock(sink_->mutex);
        sink_->level = level;
    }
    UpdateSubscription();
}

void CrashReporter::SetQuitOnReport(bool quit) {
    calls_.push_back("SetQuitOnReport");
    std::lock_guard lock(sink_->mutex);
    sink_->quitOnReport = quit;
}

bool CrashReporter::quitOnReport() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->quitOnReport;
}

void CrashReporter::Init(std::string appId) {
    calls_.push_back("Init");
    appId_ = std::move(appId);
    initialised_ = true;
    UpdateSubscription();
}

void CrashReporter::EnableExceptionHandler() {
    calls_.push_back("EnableExceptionHandler");
    exceptionHandler_ = true;
}

void CrashReporter::SetUserId(std::string userId) {
    calls_.push_back("SetUserId");
    userId_ = std::move(userId);
}

void CrashReporter::UpdateSubscription() {
    // Called from both Init and EnableAutoReport; it subscribes when the second condition is met,
    // and at most once.
    if (subscription_ || !initialised_ || !autoReportLevel_) return;
    // A weak reference keeps the log's callback from extending the sink's life beyond the
    // reporter's.
    std::weak_ptr<Sink> weak = sink_;
    subscription_ = Log::Subscribe([weak](const std::string& msg, const std::string& trace, LogType type) {
        auto sink = weak.lock();
        if (!sink) return;
        const int severity = SeverityOf(type);
        std::lock_guard lock(sink->mutex);
        // Entries exactly at the level are kept.
        if (!sink->engine || severity < sink->level) return;
        sink->reports.push_back({severity, msg, trace});
        // Post, not Quit: the entry may be logged on any thread.
        if (sink->quitOnReport) {
            Engine* e = sink->engine;
            e->Post([e] { e->Quit(); });
        }
    });
}

std::vector<CrashReport> CrashReporter::reports() const {
    // The copy is made under the lock, so callers can read it while new entries arrive.
    std::lock_guard lock(sink_->mutex);
    return sink_->reports;
}

void CrashReporter::ClearReports() {
    std::lock_guard lock(sink_->mutex);
    sink_->reports.clear();
}

}  // namespace keel
