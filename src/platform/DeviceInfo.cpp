/*
 * Reads what the Linux host tells about itself into plain fields, and turns the allocator's
 * counters into memory figures. The constructor runs the host probe once, and each field goes
 * through a chain of sources where an empty or zero reading means that the next source is tried.
 * JSON overrides are laid on top later, in two steps, so that a rejected object leaves the fields
 * as they were. The memory figures hold no state and are read afresh on each call.
 */
#include "platform/DeviceInfo.h"

#include <malloc.h>
#include <sys/utsname.h>
#include <unistd.h>


#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Sha256.h"

#include "platform/Error.h"

namespace keel {

namespace fs = std::filesystem;

namespace {

std::string Trim(std::string s) {
    // NUL counts as blank here because device-tree strings end in one, which would otherwise stay
    // in the model name.
    const auto notSpace = [](unsigned char c) { return !(std::isspace(c) || c == '\0'); };
    while (!s.empty() && !notSpace(static_cast<unsigned char>(s.back()))) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && !notSpace(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}

// A file that is missing or cannot be read gives an empty string, the same as a blank file.
// ReadHost relies on this to move on to its next source.
std::string ReadSmallFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return {};
    std::ostringstream ss;
    ss << f.rdbuf();
    return Trim(ss.str());
}

// The value of the first "key : value" line of /proc/cpuinfo or /proc/meminfo style text.
std::string FieldOf(const std::string& text, std::string_view key) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The split is at the first colon, so a value may hold colons itself. Both halves are
        // trimmed: "model name\t: X" matches the key "model name" and gives "X".
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (Trim(line.substr(0, colon)) == key) return Trim(line.substr(colon + 1));
    }
    return {};
}

std::string ReadWhole(const char* path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    if (f) ss << f.rdbuf();
    return ss.str();
}

// Parsing stops at the first character that is not a digit, so "16384 kB" gives 16384, and base 16
// accepts a leading "0x". Empty, non-numeric or overflowing text makes stoll throw and ends as 0,
// which the callers take as unknown.
long long ToNumber(const std::string& s, int base = 10) {
    try {
        std::size_t used = 0;
        const long long v = std::stoll(s, &used, base);
        return used ? v : 0;
    } catch (...) {
        return 0;
    }
}

// Keyed hash, so the machine id itself never leaves the process.
std::string HashedIdentifier(const std::string& id) {
    // The size leaves out the terminating NUL, so only the visible characters form the key.
    // Changing a single one changes the identifier of each machine.
    static constexpr char kKey[] = "keel/device-unique-identifier/v1";
    const Sha256::Digest out = HmacSha256(std::string_view(kKey, sizeof kKey - 1), AsSpan(id));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    // Only the first 16 bytes of the digest are used, two digits per byte with the high half
    // first: 0xa7 becomes "a7". That makes 32 digits.
    for (unsigned int i = 0; i < 16; ++i) {
        hex += kHex[out[i] >> 4];
        hex += kHex[out[i] & 15];
    }
    return hex;
}

// Gives null for an id that is not listed; ReadHost then shows the id in hex instead.
const char* VendorName(int id) {
    switch (id) {
        case 0x8086: return "Intel";
        case 0x10de: return "NVIDIA";
        case 0x1002: return "AMD";
        case 0x13b5: return "ARM";
        case 0x5143: return "Qualcomm";
        case 0x1af4: return "Red Hat (virtio)";
        case 0x1234: return "QEMU";
        case 0x15ad: return "VMware";
    }
    return nullptr;
}

int ClampToInt(long long v) {
    if (v < 0) return 0;
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(v);
}

}  // namespace

// With arena 100, mmapped 50 and inUse 60, reserved is 150, allocated 110 and unusedReserved 40.
// In the fallback unusedReserved stays 0, since reserved and allocated are equal.
MemoryFigures ComputeMemoryFigures(std::uint64_t arena, std::uint64_t mmapped, std::uint64_t inUse,
                                   std::uint64_t resident) {
    MemoryFigures m;
    if (arena == 0 && mmapped == 0) {
        m.reserved = m.allocated = resident;
        return m;
    }
    m.reserved = arena + mmapped;
    // The cap keeps allocated at or below reserved, so the unsigned subtraction that follows
    // cannot wrap round to a huge number.
    m.allocated = std::min(inUse + mmapped, m.reserved);
    m.unusedReserved = m.reserved - m.allocated;
    return m;
}

std::uint64_t DeviceInfo::ResidentMemory() {
    std::ifstream f("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    // The first two numbers in statm are the total and the resident size, both counted in pages,
    // hence the multiplication by the page size below.
    if (!(f >> size >> resident)) return 0;
    const long page = ::sysconf(_SC_PAGESIZE);
    return resident * static_cast<std::uint64_t>(page > 0 ? page : 4096);
}

MemoryFigures DeviceInfo::Memory() {
    const struct mallinfo2 mi = ::mallinfo2();
    return ComputeMemoryFigures(mi.arena, mi.hblkhd, mi.uordblks, ResidentMemory());
}

void DeviceInfo::CollectGarbage() { ::malloc_trim(0); }

DeviceInfo::DeviceInfo(Engine&) { ReadHost(); }

void DeviceInfo::ReadHost() {
    struct utsname un {};
    const bool haveUname = ::uname(&un) == 0;
    const std::string machine = haveUname ? un.machine : "unknown";

    // Model: the firmware's vendor and product, or the device tree's model, or the architecture.
    const std::string vendor = ReadSmallFile("/sys/devices/virtual/dmi/id/sys_vendor");
    const std::string product = ReadSmallFile("/sys/devices/virtual/dmi/id/product_name");
    // The vendor is put in front only when the product does not already begin with it: "Acme" and
    // "Book 5" give "Acme Book 5", while "Acme Book 5" stays as it is.
    if (!product.empty())
        deviceModel_ = vendor.empty() || product.starts_with(vendor) ? product : vendor + " " + product;
    if (deviceModel_.empty()) deviceModel_ = ReadSmallFile("/proc/device-tree/model");
    if (deviceModel_.empty()) deviceModel_ = machine;

    deviceName_ = haveUname && un.nodename[0] ? un.nodename : "localhost";

    // The last resort hashes the host name, so on a host without a machine id the identifier
    // changes when the host is renamed.
    std::string machineId = ReadSmallFile("/etc/machine-id");
    if (machineId.empty()) machineId = ReadSmallFile("/var/lib/dbus/machine-id");
    if (machineId.empty()) machineId = "host:" + deviceName_;
    deviceUniqueIdentifier_ = HashedIdentifier(machineId);

    const std::string osRelease = ReadWhole("/etc/os-release");
    std::string pretty;
    {
        std::istringstream in(osRelease);
        std::string line;
        // The loop does not stop at a match, so the last PRETTY_NAME line wins. 12 is the length
        // of "PRETTY_NAME=".
        while (std::getline(in, line)) {
            if (!line.starts_with("PRETTY_NAME=")) continue;
            pretty = line.substr(12);
            if (pretty.size() >= 2 && (pretty.front() == '"' || pretty.front() == '\'')) pretty = pretty.substr(1, pretty.size() - 2);
        }
    }
    operatingSystem_ = std::string(haveUname ? un.sysname : "Linux") + (haveUname ? std::string(" ") + un.release : "");
    if (!pretty.empty()) operatingSystem_ += " (" + pretty + ")";
    // This is the pointer width of the running program, not of the kernel: a 32-bit build on a
    // 64-bit kernel says 32bit.
    operatingSystem_ += sizeof(void*) == 8 ? " 64bit" : " 32bit";

    const std::string cpuinfo = ReadWhole("/proc/cpuinfo");
    // The label of the processor line differs between architectures. The keys are tried in order
    // of preference, and the first one with a value that is not empty wins.
    for (const char* key : {"model name", "Hardware", "Processor", "cpu model", "uarch"}) {
        processorType_ = FieldOf(cpuinfo, key);
        if (!processorType_.empty()) break;
    }
    if (processorType_.empty()) processorType_ = machine;

    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    processorCount_ = cpus > 0 ? ClampToInt(cpus) : 1;

    // cpufreq counts in kHz, so 3600000 becomes 3600 MHz. Without that file the "cpu MHz" line is
    // rounded to the nearest whole number, so "2399.998" gives 2400.
    const long long khz = ToNumber(ReadSmallFile("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"));
    if (khz > 0) {
        processorFrequency_ = ClampToInt(khz / 1000);
    } else {
        const std::string mhz = FieldOf(cpuinfo, "cpu MHz");
        try {
            processorFrequency_ = mhz.empty() ? 0 : ClampToInt(std::llround(std::stod(mhz)));
        } catch (...) {
            processorFrequency_ = 0;
        }
    }

    // MemTotal is in kB: 16318480 becomes 15936 MB, rounded down. The fallback widens the page
    // count before multiplying, so the byte total is computed in 64 bits.
    const long long memKb = ToNumber(FieldOf(ReadWhole("/proc/meminfo"), "MemTotal"));
    if (memKb > 0) {
        systemMemorySize_ = ClampToInt(memKb / 1024);
    } else {
        const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
        if (pages > 0 && page > 0)
            systemMemorySize_ = ClampToInt(static_cast<long long>(pages) * page / (1024 * 1024));
    }

    // Graphics: the first DRM card that names its PCI vendor. The renderer itself is headless.
    std::error_code ec;
    std::vector<fs::path> cards;
    // With the error code overload a missing directory gives an empty walk instead of an
    // exception, and the headless defaults below then apply.
    for (const auto& e : fs::directory_iterator("/sys/class/drm", ec)) {
        const std::string n = e.path().filename().string();
        // Names with a dash, such as "card0-HDMI-A-1", are a card's connectors and not cards.
        if (n.starts_with("card") && n.find('-') == std::string::npos) cards.push_back(e.path());
    }
    // Directory order is unspecified; sorting makes the choice the same on each run.
    std::sort(cards.begin(), cards.end());
    for (const auto& card : cards) {
        // The file holds text such as "0x8086". A card without it reads as 0 and is passed over.
        const int id = static_cast<int>(ToNumber(ReadSmallFile(card / "device" / "vendor"), 16));
        if (id <= 0) continue;
        graphicsDeviceVendorID_ = id;
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%04x", id);
        const char* name = VendorName(id);
        graphicsDeviceVendor_ = name ? name : hex;
        const std::string device = ReadSmallFile(card / "device" / "device");
        graphicsDeviceName_ = graphicsDeviceVendor_ + (device.empty() ? std::string() : " device " + device);
        const long long vram = ToNumber(ReadSmallFile(card / "device" / "mem_info_vram_total"));
        if (vram > 0) graphicsMemorySize_ = ClampToInt(vram / (1024 * 1024));
        break;
    }
    if (graphicsDeviceVendor_.empty()) {
        graphicsDeviceVendor_ = "Keel";
        graphicsDeviceName_ = "Keel Headless Renderer";
    }
}

void DeviceInfo::SetTextureFormatSupported(std::string_view format, bool supported) {
    // The removal goes through find because the set's erase does not take a string_view, while
    // find does, thanks to the transparent comparison.
    if (supported) textureFormats_.emplace(format);
    else if (auto it = textureFormats_.find(format); it != textureFormats_.end()) textureFormats_.erase(it);
}

void DeviceInfo::LoadOverrides(const nlohmann::json& overrides) {
    if (!overrides.is_object()) throw ArgumentError("Device overrides must be a JSON object.");
    using Setter = std::variant<std::string DeviceInfo::*, int DeviceInfo::*>;
    // Each key maps to a pointer to a member, and the variant's alternative tells whether the
    // value must be a string or a whole number. A new string or int field needs only a row here.
    static const std::vector<std::pair<const char*, Setter>> kFields = {
        {"deviceModel", &DeviceInfo::deviceModel_},
        {"deviceUniqueIdentifier", &DeviceInfo::deviceUniqueIdentifier_},
        {"deviceName", &DeviceInfo::deviceName_},
        {"operatingSystem", &DeviceInfo::operatingSystem_},
        {"processorType", &DeviceInfo::processorType_},
        {"processorCount", &DeviceInfo::processorCount_},
        {"processorFrequency", &DeviceInfo::processorFrequency_},
        {"systemMemorySize", &DeviceInfo::systemMemorySize_},
        {"graphicsDeviceVendor", &DeviceInfo::graphicsDeviceVendor_},
        {"graphicsDeviceVendorID", &DeviceInfo::graphicsDeviceVendorID_},
        {"graphicsDeviceName", &DeviceInfo::graphicsDeviceName_},
        {"graphicsMemorySize", &DeviceInfo::graphicsMemorySize_},
    };
    // Checked assignments collect here and run only after the whole object has passed, so a throw
    // halfway leaves the device unchanged.
    std::vector<std::function<void()>> apply;
    for (const auto& [key, value] : overrides.items()) {
        if (key == "supportedTextureFormats") {
            std::set<std::string, std::less<>> formats;
            if (!value.is_array()) throw ArgumentError("Device field \"" + key + "\" takes an array of format names.");
            for (const auto& f : value) {
                if (!f.is_string()) throw ArgumentError("Device field \"" + key + "\" takes an array of format names.");
                formats.insert(f.get<std::string>());
            }
            // The given list replaces the whole set of formats; it is not merged into it.
            apply.push_back([this, formats = std::move(formats)] { textureFormats_ = formats; });
            continue;
        }
        const Setter* setter = nullptr;
        for (const auto& [name, s] : kFields)
            if (key == name) setter = &s;
        if (!setter) throw ArgumentError("Unknown device field \"" + key + "\".");
        if (auto* str = std::get_if<std::string DeviceInfo::*>(setter)) {
            if (!value.is_string()) throw ArgumentError("Device field \"" + key + "\" takes a string.");
            apply.push_back([this, str = *str, v = value.get<std::string>()] { this->*str = v; });
        } else {
            auto num = std::get<int DeviceInfo::*>(*setter);
            // The unsigned test catches numbers too big for int64: 18446744073709551615 would
            // convert to -1 and pass the two range tests before it.
            if (!value.is_number_integer() || value.get<std::int64_t>() < std::numeric_limits<int>::min() ||
                value.get<std::int64_t>() > std::numeric_limits<int>::max() ||
                (value.is_number_unsigned() && value.get<std::uint64_t>() > std::numeric_limits<int>::max()))
                throw ArgumentError("Device field \"" + key + "\" takes a whole number.");
            apply.push_back([this, num, v = value.get<int>()] { this->*num = v; });
        }
    }
    for (auto& f : apply) f();
}

}  // namespace keel
