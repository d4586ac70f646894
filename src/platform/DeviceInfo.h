#pragma once
// Device and system information, and the memory figures of the process. The device fields
// start from what the Linux host tells (uname, /proc, /sys, /etc) and can be overridden one by
// one, in code or from a JSON object, to stand for a phone.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/Engine.h"

namespace keel {

// Heap figures in bytes, 64-bit throughout so they stay right above 2 GiB.
struct MemoryFigures {
    std::uint64_t reserved = 0;   // obtained by the allocator from the system
    std::uint64_t allocated = 0;  // handed out to the program
    std::uint64_t unusedReserved = 0;
};

// Builds the figures from the allocator's counters (mallinfo2: arena, hblkhd, uordblks) and
// the resident size of the process in bytes. When the allocator reports nothing (another
// allocator is in use) the resident size stands for both reserved and allocated.
MemoryFigures ComputeMemoryFigures(std::uint64_t arena, std::uint64_t mmapped, std::uint64_t inUse,
                                   std::uint64_t resident);

class DeviceInfo : public EngineService {
public:
    explicit DeviceInfo(Engine& engine);

    const std::string& deviceModel() const { return deviceModel_; }
    void SetDeviceModel(std::string v) { deviceModel_ = std::move(v); }
    // A stable identifier of the machine: a keyed hash of /etc/machine-id (never the id
    // itself, which the system treats as confidential), 32 lower-case hex digits.
    const std::string& deviceUniqueIdentifier() const { return deviceUniqueIdentifier_; }
    void SetDeviceUniqueIdentifier(std::string v) { deviceUniqueIdentifier_ = std::move(v); }
    const std::string& deviceName() const { return deviceName_; }
    void SetDeviceName(std::string v) { deviceName_ = std::move(v); }
    // The operating-system description, e.g. "Linux 6.1.0-18-amd64 (Debian GNU/Linux 12 (bookworm)) 64bit".
    const std::string& operatingSystem() const { return operatingSystem_; }
    void SetOperatingSystem(std::string v) { operatingSystem_ = std::move(v); }
    const std::string& processorType() const { return processorType_; }
    void SetProcessorType(std::string v) { processorType_ = std::move(v); }
    int processorCount() const { return processorCount_; }
    void SetProcessorCount(int v) { processorCount_ = v; }
    int processorFrequency() const { return processorFrequency_; }  // MHz, 0 when unknown
    void SetProcessorFrequency(int v) { processorFrequency_ = v; }
    int systemMemorySize() const { return systemMemorySize_; }  // MB
    void SetSystemMemorySize(int v) { systemMemorySize_ = v; }
    const std::string& graphicsDeviceVendor() const { return graphicsDeviceVendor_; }
    void SetGraphicsDeviceVendor(std::string v) { graphicsDeviceVendor_ = std::move(v); }
    // The PCI vendor id of the graphics device (0x8086 Intel, 0x10de NVIDIA, ...), 0 when unknown.
    int graphicsDeviceVendorID() const { return graphicsDeviceVendorID_; }
    void SetGraphicsDeviceVendorID(int v) { graphicsDeviceVendorID_ = v; }
    const std::string& graphicsDeviceName() const { return graphicsDeviceName_; }
    void SetGraphicsDeviceName(std::string v) { graphicsDeviceName_ = std::move(v); }
    int graphicsMemorySize() const { return graphicsMemorySize_; }  // MB, 0 when unknown
    void SetGraphicsMemorySize(int v) { graphicsMemorySize_ = v; }
    // Texture formats the graphics device samples ("ASTC_4x4", "ASTC_6x6", ...). The headless
    // engine decodes none of the compressed ones, so the host reports none; overrides stand for a
    // phone's GPU.
    bool SupportsTextureFormat(std::string_view format) const { return textureFormats_.count(format) != 0; }
    void SetTextureFormatSupported(std::string_view format, bool supported);

    // Sets the fields named in a JSON object ("deviceModel": "MI 8", "processorCount": 8, ...;
    // the keys are the getter names; "supportedTextureFormats" takes an array of format names). ArgumentError for anything but an object, an unknown
    // key or a value of the wrong type; then nothing is changed.
    void LoadOverrides(const nlohmann::json& overrides);

    // Memory of this process, in bytes.
    std::uint64_t totalReservedMemory() const { return Memory().reserved; }
    std::uint64_t totalAllocatedMemory() const { return Memory().allocated; }
    std::uint64_t totalUnusedReservedMemory() const { return Memory().unusedReserved; }
    static MemoryFigures Memory();
    // The resident size of the process (/proc/self/statm), in bytes; 0 when unknown.
    static std::uint64_t ResidentMemory();

    void Vibrate() { ++vibrateCount_; }
    int vibrateCount() const { return vibrateCount_; }
    // Hands free heap memory back to the system.
    void CollectGarbage();

private:
    void ReadHost();

    std::string deviceModel_, deviceUniqueIdentifier_, deviceName_, operatingSystem_, processorType_;
    int processorCount_ = 1;
    int processorFrequency_ = 0;
    int systemMemorySize_ = 0;
    std::string graphicsDeviceVendor_, graphicsDeviceName_;
    int graphicsDeviceVendorID_ = 0;
    int graphicsMemorySize_ = 0;
    std::set<std::string, std::less<>> textureFormats_;
    int vibrateCount_ = 0;
};

}  // namespace keel
