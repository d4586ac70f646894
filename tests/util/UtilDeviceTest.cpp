/*
 * Checks Util's answers on stored player data, the platform and device figures against an engine
 * built by the EngineTest fixture. MakeEngine puts a fresh engine in place, and the Util calls
 * answer for whichever engine is current.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/DeviceInfo.h"
#include "support/TestSupport.h"
#include "util/Util.h"

namespace keel {
namespace {

using test::EngineTest;

TEST_F(EngineTest, PlayerDataPersistsAndCleans) {
    EXPECT_EQ(Util::GetPlayerData("k"), "");
    Util::SetPlayerData("k", "v");
    EXPECT_EQ(Util::GetPlayerData("k"), "v");
    MakeEngine();  // a new process on the same data directory
    // The value outlives the engine that stored it.
    EXPECT_EQ(Util::GetPlayerData("k"), "v");
    Util::CleanPlayerData();
    EXPECT_EQ(Util::GetPlayerData("k"), "");
}

TEST_F(EngineTest, PlatformAnswersFollowTheBuildTarget) {
    // The flags need not add up to one: LinuxPlayer sets none of them.
    const struct {
        PlatformKind p;
        bool editor, android, win, ios;
        const char* str;
        const char* os;
    } cases[] = {
        {PlatformKind::Android, false, true, false, false, "ANDROID", "Android"},
        {PlatformKind::IPhonePlayer, false, false, false, true, "IPHONE", "IOS"},
        {PlatformKind::WindowsPlayer, false, false, true, false, "WINDOWS", "WindowsPlayer"},
        {PlatformKind::LinuxEditor, true, false, false, false, Util::kEditorPlatformString, "LinuxEditor"},
        {PlatformKind::LinuxPlayer, false, false, false, false, "", "LinuxPlayer"},
    };
    for (const auto& c : cases) {
        MakeEngine(c.p);
        EXPECT_EQ(Util::IsEditor(), c.editor);
        EXPECT_EQ(Util::IsAndroid(), c.android);
        EXPECT_EQ(Util::IsWin(), c.win);
        EXPECT_EQ(Util::IsIos(), c.ios);
        EXPECT_EQ(Util::GetPlayformStr(), c.str);
        EXPECT_EQ(Util::GetDeviceOS(), c.os);
    }
    // The loop leaves its last engine in place, so these two checks run as LinuxPlayer; a row
    // added at the end changes that.
    EXPECT_EQ(Util::GetPlatformUrl(), dataDir());
    EXPECT_EQ(Util::ModeInfo(), "");
}

TEST_F(EngineTest, DeviceFiguresComeFromTheDeviceService) {
    auto& d = engine->service<DeviceInfo>();
    d.LoadOverrides(nlohmann::json{{"deviceModel", "Pixel X"}, {"systemMemorySize", 6144}, {"processorCount", 8}});
    EXPECT_EQ(Util::GetDevice(), "Pixel X");
    // Loaded as a number, the memory size comes back as text.
    EXPECT_EQ(Util::GetDeviceMemory(), "6144");
    EXPECT_EQ(Util::GetProcessorCount(), 8);
    // Real figures vary between runs, so only their order is checked.
    EXPECT_GE(Util::GetTotalReservedMemory(), Util::GetTotalUnusedReservedMemory());
}

}  // namespace
}  // namespace keel
