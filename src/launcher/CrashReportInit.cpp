/*
 * Configures the platform's crash reporter and starts it. The settings are made before the
 * reporter's own Init, and the exception handler is enabled after it.
 */
#include "launcher/CrashReportInit.h"

#include "platform/CrashReporter.h"
#include "platform/Engine.h"

namespace keel {

void CrashReportInit::Init(const std::string& appId) {
    auto& r = Engine::Get().service<CrashReporter>();
    r.SetDebugMode(false);
    // Default channel, version and user stay unset.
    r.SetInitDelay(0);
    r.EnableAutoReport(5);  // error and above
    r.SetQuitOnReport(false);
    r.Init(appId);
    r.EnableExceptionHandler();
}

void CrashReportInit::SetUserId(const std::string& uid) {
    auto& r = Engine::Get().service<CrashReporter>();
    // An id passed while the reporter is not initialised is dropped, not kept for later.
    if (r.initialised()) r.SetUserId(uid);
}

std::map<std::string, std::string> CrashReportInit::MyLogCallbackExtrasHandler() { return {}; }

}  // namespace keel
