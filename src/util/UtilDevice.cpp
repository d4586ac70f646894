// Persistent settings, platform and device information.
#include "platform/DeviceInfo.h"
#include "platform/Engine.h"
#include "platform/Settings.h"
#include "util/Util.h"

namespace keel {

namespace {
// Answers questions about the platform, the device and the stored settings by forwarding to the
// engine object or to a service fetched from it. Nothing is cached here, so a call reaches the
// engine again each time. The platform tests and the two platform strings branch on the same
// platform() value, while IsEditor asks a separate question of the engine.
Engine& E() { return Engine::Get(); }
DeviceInfo& Dev() { return E().service<DeviceInfo>(); }
constexpr std::uint64_t kMiB = 1048576;
}  // namespace

std::string Util::GetPlayerData(std::string_view key) { return E().service<Settings>().GetString(key, ""); }
void Util::SetPlayerData(std::string_view key, std::string_view value) { E().service<Settings>().SetString(key, value); }
void Util::CleanPlayerData() { E().service<Settings>().DeleteAll(); }

std::string Util::GetPlatformUrl() { return E().persistentDataPath(); }
bool Util::IsEditor() { return E().isEditor(); }
bool Util::IsAndroid() { return E().platform() == PlatformKind::Android; }
bool Util::IsWin() { return E().platform() == PlatformKind::WindowsPlayer; }
bool Util::IsIos() { return E().platform() == PlatformKind::IPhonePlayer; }

// Uses other words than GetDeviceOS for the same platform: an iPhone player is "IPHONE" here and
// "IOS" there. A platform outside the list gives "" here, where GetDeviceOS falls back to
// PlatformName.
std::string Util::GetPlayformStr() {
    switch (E().platform()) {
        case PlatformKind::Android: return "ANDROID";
        case PlatformKind::IPhonePlayer: return "IPHONE";
        case PlatformKind::WindowsPlayer: return "WINDOWS";
        case PlatformKind::LinuxEditor: return kEditorPlatformString;
        default: return "";
    }
}

std::string Util::GetDevice() { return Dev().deviceModel(); }

std::string Util::GetDeviceOS() {
    switch (E().platform()) {
        case PlatformKind::Android: return "Android";
        case PlatformKind::IPhonePlayer: return "IOS";
        default: return PlatformName(E().platform());
    }
}

std::string Util::GetDeviceId() { return Dev().deviceUniqueIdentifier(); }
std::string Util::GetDeviceMemory() { return std::to_string(Dev().systemMemorySize()); }
std::string Util::GetOperatingSystem() { return Dev().operatingSystem(); }
std::int32_t Util::GetSystemInfoProcessorFrequency() { return Dev().processorFrequency(); }
std::int32_t Util::GetProcessorCount() { return Dev().processorCount(); }
// The division drops the remainder: 1572864 bytes gives 1, and anything below 1048576 gives 0.
std::int64_t Util::GetTotalReservedMemory() { return static_cast<std::int64_t>(Dev().totalReservedMemory() / kMiB); }
std::int64_t Util::GetTotalAllocatedMemory() { return static_cast<std::int64_t>(Dev().totalAllocatedMemory() / kMiB); }
// Rounded down separately from the other two totals, so sums of these figures can be off by one.
std::int64_t Util::GetTotalUnusedReservedMemory() {
    return static_cast<std::int64_t>(Dev().totalUnusedReservedMemory() / kMiB);
}
void Util::GCCollect() { Dev().CollectGarbage(); }

}  // namespace keel
