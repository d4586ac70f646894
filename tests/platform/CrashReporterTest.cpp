/*
 * Drives the engine's crash reporting service through its setup calls, then logs through the
 * static Log functions and reads back what was kept. Log entries reach the reporter without being
 * handed to it; whether Init has run and which level EnableAutoReport set decide which of them
 * become reports. Setup calls are journalled by name, so their order and repeats can be checked.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/CrashReporter.h"
#include "support/TestSupport.h"

namespace keel {
namespace {

using test::EngineTest;
using CrashReporterTest = EngineTest;

TEST_F(CrashReporterTest, RecordsSetUpInOrderAndReportsLogEntriesFromInitOn) {
    auto& r = engine->service<CrashReporter>();
    r.SetUserId("early");
    r.SetDebugMode(false);
    r.SetInitDelay(0);
    r.EnableAutoReport(CrashReporter::kError);
    r.SetQuitOnReport(false);
    // Auto reporting is already on here, so this entry's absence from the two reports below is due
    // to Init not having run.
    Log::Error("before init");
    r.Init("0123456789");
    r.EnableExceptionHandler();
    r.SetUserId("u42");

    EXPECT_EQ(r.callNames(), (std::vector<std::string>{"SetUserId", "SetDebugMode", "SetInitDelay", "EnableAutoReport",
                                                       "SetQuitOnReport", "Init", "EnableExceptionHandler",
                                                       "SetUserId"}));
    EXPECT_TRUE(r.initialised());
    EXPECT_EQ(r.appId(), "0123456789");
    EXPECT_EQ(r.autoReportLevel(), 5);
    EXPECT_EQ(r.userId(), "u42");
    EXPECT_FALSE(r.channel().has_value()) << "never set";
    EXPECT_TRUE(r.exceptionHandlerEnabled());

    Log::Info("info");
    Log::Warning("warning");
    Log::Error("error", "trace");
    // The join comes before reports() is read, so the worker's entry is in place and always
    // second.
    std::thread t([] { Log::Exception("from a worker"); });
    t.join();
    const auto reports = r.reports();
    ASSERT_EQ(reports.size(), 2u) << "only error and above, only after Init";
    EXPECT_EQ(reports[0].severity, 5);
    EXPECT_EQ(reports[0].message, "error");
    EXPECT_EQ(reports[0].stackTrace, "trace");
    EXPECT_EQ(reports[1].severity, 6);
    EXPECT_FALSE(engine->quitRequested());
}

TEST_F(CrashReporterTest, SeverityScaleAndQuitOnReport) {
    // Assert ranks below Error, 4 against 5, although both signal failures.
    EXPECT_EQ(CrashReporter::SeverityOf(LogType::Log), 0);
    EXPECT_EQ(CrashReporter::SeverityOf(LogType::Warning), 3);
    EXPECT_EQ(CrashReporter::SeverityOf(LogType::Assert), 4);
    EXPECT_EQ(CrashReporter::SeverityOf(LogType::Error), 5);
    EXPECT_EQ(CrashReporter::SeverityOf(LogType::Exception), 6);

    auto& r = engine->service<CrashReporter>();
    r.Init("abc");
    Log::Error("no auto report yet");
    EXPECT_TRUE(r.reports().empty());
    r.EnableAutoReport(CrashReporter::kWarning);
    r.SetQuitOnReport(true);
    Log::Warning("w");
    EXPECT_EQ(r.reports().size(), 1u);
    // The quit request is checked after a full frame, not straight after the log call.
    Tick();
    EXPECT_TRUE(engine->quitRequested());
    // Destroys the service together with its engine, so r dangles from here on.
    engine.reset();
    Log::Error("after the reporter is gone");  // must not touch it
}

}  // namespace
}  // namespace keel
