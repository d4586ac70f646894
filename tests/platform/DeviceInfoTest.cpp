/*
 * Checks the device facts the engine reports: plausible host values, JSON overrides that replace
 * them, and memory totals. The memory arithmetic is tested apart from the live process by passing
 * chosen numbers to ComputeMemoryFigures, and then the real process is measured with bounds only,
 * since its exact figures vary.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/DeviceInfo.h"
#include "platform/Error.h"
#include "support/TestSupport.h"

namespace keel {
namespace {

using test::EngineTest;
using DeviceInfoTest = EngineTest;

TEST_F(DeviceInfoTest, HostDefaults) {
    auto& d = engine->service<DeviceInfo>();
    EXPECT_GE(d.processorCount(), 1);
    EXPECT_GT(d.systemMemorySize(), 0);
    EXPECT_FALSE(d.deviceModel().empty());
    EXPECT_FALSE(d.deviceName().empty());
    EXPECT_FALSE(d.processorType().empty());
    EXPECT_FALSE(d.graphicsDeviceVendor().empty());
    EXPECT_TRUE(d.operatingSystem().starts_with("Linux ")) << d.operatingSystem();

    const std::string id = d.deviceUniqueIdentifier();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    const std::string machineId = test::ReadFile("/etc/machine-id");
    // The first 32 characters leave out a trailing newline, which would keep the search from ever
    // matching. A shorter file gives nothing to compare, so the check is skipped.
    if (machineId.size() >= 32) {
        EXPECT_EQ(id.find(machineId.substr(0, 32)), std::string::npos) << "the machine id itself is not exposed";
    }
    MakeEngine();
    EXPECT_EQ(engine->service<DeviceInfo>().deviceUniqueIdentifier(), id) << "stable";
}

TEST_F(DeviceInfoTest, OverridesApplyAllOrNothing) {
    auto& d = engine->service<DeviceInfo>();
    d.LoadOverrides(nlohmann::json::parse(R"({"deviceModel": "MI 8", "operatingSystem": "Android OS 8.1.0 / API-27",
        "processorCount": 8, "graphicsMemorySize": 6144, "systemMemorySize": 7900, "graphicsDeviceVendorID": 32902})"));
    EXPECT_EQ(d.deviceModel(), "MI 8");
    EXPECT_EQ(d.operatingSystem(), "Android OS 8.1.0 / API-27");
    EXPECT_EQ(d.processorCount(), 8);
    EXPECT_EQ(d.graphicsMemorySize(), 6144);
    EXPECT_EQ(d.systemMemorySize(), 7900);
    // 32902 is 0x8086 in decimal, as JSON has no hexadecimal numbers.
    EXPECT_EQ(d.graphicsDeviceVendorID(), 0x8086);

    // In turn: an unknown key, a string for a number, a fraction, a number above the 32-bit limit
    // of 2147483647, a number for a string, and an array instead of an object. The objects pair
    // the bad entry with a valid one, so a partial load would show as "X" or 2 in the checks
    // below.
    for (const char* bad : {R"({"deviceModel": "X", "cpuCount": 4})", R"({"deviceModel": "X", "processorCount": "4"})",
                            R"({"deviceModel": "X", "processorCount": 4.5})",
                            R"({"deviceModel": "X", "systemMemorySize": 9999999999})",
                            R"({"processorCount": 2, "deviceModel": 7})", R"(["deviceModel"])"}) {
        EXPECT_THROW(d.LoadOverrides(nlohmann::json::parse(bad)), ArgumentError) << bad;
        EXPECT_EQ(d.deviceModel(), "MI 8") << bad;
        EXPECT_EQ(d.processorCount(), 8) << bad;
    }
}

TEST_F(DeviceInfoTest, MemoryFiguresStayRightAboveTwoGiB) {
    constexpr std::uint64_t GiB = 1ull << 30;
    struct Case {
        std::uint64_t arena, mmapped, inUse, resident;
        MemoryFigures want;
    };
    // Reserved is arena plus mmapped, allocated is inUse plus mmapped, and unusedReserved is their
    // difference. In the first row 3 + 2 gives 5 GiB reserved, 2 GiB + 5 bytes plus 2 GiB gives 4
    // GiB + 5 allocated, leaving 1 GiB - 5. In 32 bits, 5 GiB would wrap to 1 GiB.
    const Case cases[] = {
        {3 * GiB, 2 * GiB, 2 * GiB + 5, 1 * GiB, {5 * GiB, 4 * GiB + 5, 1 * GiB - 5}},
        {64 << 20, 5 * GiB, 60 << 20, 1 * GiB, {5 * GiB + (64 << 20), 5 * GiB + (60 << 20), 4 << 20}},
        {0, 0, 0, 3 * GiB, {3 * GiB, 3 * GiB, 0}},  // another allocator: the resident size stands in
    };
    for (const auto& c : cases) {
        const MemoryFigures m = ComputeMemoryFigures(c.arena, c.mmapped, c.inUse, c.resident);
        EXPECT_EQ(m.reserved, c.want.reserved);
        EXPECT_EQ(m.allocated, c.want.allocated);
        EXPECT_EQ(m.unusedReserved, c.want.unusedReserved);
    }

    auto& d = engine->service<DeviceInfo>();
    EXPECT_GT(DeviceInfo::ResidentMemory(), 0u);
    // Read only in the block below, which is compiled out under AddressSanitizer, hence
    // maybe_unused.
    [[maybe_unused]] const std::uint64_t before = d.totalAllocatedMemory();
    const MemoryFigures now = DeviceInfo::Memory();
    EXPECT_GT(now.allocated, 0u);
    EXPECT_GE(now.reserved, now.allocated);
#if !defined(__SANITIZE_ADDRESS__)
    {
        constexpr std::size_t n = 64u << 20;
        std::unique_ptr<char[]> block(new char[n]);
        // Writing every byte makes the pages resident, which matters where the total comes from
        // the resident size instead of allocator counts.
        std::memset(block.get(), 1, n);
        EXPECT_GE(d.totalAllocatedMemory(), before + n);
    }
#endif
    d.CollectGarbage();
    d.Vibrate();
    d.Vibrate();
    EXPECT_EQ(d.vibrateCount(), 2);
}

}  // namespace
}  // namespace keel
