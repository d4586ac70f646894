/*
 * Grades the device by a chain of tests in which the first match settles the result, so memory
 * sizes count only after the vendor and processor checks.
 */
#include "sdk/CheckDeviceLevelUtil.h"

#include <string>

#include "platform/DeviceInfo.h"
#include "platform/Engine.h"
#include "platform/Log.h"

namespace keel {

DeviceLevel CheckDeviceLevelUtil::GetDevicePerformanceLevel() {
    const DeviceInfo& d = Engine::Get().service<DeviceInfo>();
    if (d.graphicsDeviceVendorID() == 0x8086) return DeviceLevel::Low;  // Intel
    Log::Info("CPU核心数:" + std::to_string(d.processorCount()));
    if (d.processorCount() <= 4) return DeviceLevel::Low;
    const int graphics = d.graphicsMemorySize(), system = d.systemMemorySize();
    Log::Info("显存:" + std::to_string(graphics));
    Log::Info("内存:" + std::to_string(system));
    // With 8192 graphics and 6000 system memory the result is Mid; with 3000 system memory it is
    // Low.
    if (graphics >= 6000)
        return system >= 8000 ? DeviceLevel::High : system >= 4000 ? DeviceLevel::Mid : DeviceLevel::Low;
    if (graphics >= 2000) return system >= 4000 ? DeviceLevel::Mid : DeviceLevel::Low;
    return DeviceLevel::Low;
}

}  // namespace keel
