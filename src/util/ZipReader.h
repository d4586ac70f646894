#pragma once
// One entry of a zip archive held in memory, found through the archive's central directory and
// stored or deflated, without loading the archive library: a program that only wants one file
// out of a small package should not pay for loading that library and its dependencies.
#include <string_view>

#include "platform/Bytes.h"

namespace keel {

// The entry's bytes, checked against the size and CRC-32 the directory records; nullopt when the
// archive has no such entry. FormatError for an archive or entry that cannot be read (damaged,
// encrypted, zip64, or compressed by another method than deflate).
OptBytes ReadZipEntry(ByteSpan zip, std::string_view name);

}  // namespace keel
