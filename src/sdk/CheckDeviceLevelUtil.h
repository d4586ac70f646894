#pragma once
#include <cstdint>

namespace keel {

enum class DeviceLevel : std::int32_t { Low = 0, Mid = 1, High = 2 };

// The device's performance class from the graphics vendor, the processor count and the
// graphics and system memory sizes.
class CheckDeviceLevelUtil {
public:
    static DeviceLevel GetDevicePerformanceLevel();
};

}  // namespace keel
