#pragma once
// Writes the script and protocol packages: a zip archive (PKZIP, deflated entries) whose local
// headers record each entry's CRC and sizes — the package reader streams the archive and reads
// every entry by the size its local header gives — passed through the obfuscation that the
// native transform "strip" undoes.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/Bytes.h"

namespace keel {

struct PackageEntry {
    std::string name;  // "/"-separated
    Bytes content;
};

class PackageWriter {
public:
    // The zip archive of the entries, in the order given.
    static Bytes Zip(const std::vector<PackageEntry>& entries);
    // Every file below dir (names starting with "." skipped), sorted by name, relative to dir.
    static std::vector<PackageEntry> Collect(const std::filesystem::path& dir);
    // Zip, then obfuscate.
    static Bytes Pack(const std::vector<PackageEntry>& entries);
};

}  // namespace keel
