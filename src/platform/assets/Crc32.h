#pragma once
// The ways bundle_format::Crc32 (BundleFormat.h) computes its checksum. Crc32 picks one by the
// build's target and the CPU it runs on; these are here so that tests and benchmarks can check
// the portable one on a machine that would otherwise never take it.
#include <cstdint>

#include "platform/Bytes.h"

namespace keel::bundle_format {

// The portable table loop, eight bytes a step: what Crc32 uses without CRC hardware and for
// inputs too short to fold.
std::uint32_t Crc32ByTable(ByteSpan data);

// How Crc32 computes on this machine: "pclmul" (x86-64 carry-less multiply), "armv8-crc" (the
// ARMv8 CRC instructions) or "table".
const char* Crc32Method();

}  // namespace keel::bundle_format
