#pragma once
// The two file formats of the hot-update runtime, read without trusting a byte of their input.
//
// 1. A hot-update module is an ELF64 shared library for this machine that carries a
//    ModuleDescriptor (ModuleExport.h) as the whole content of its KEEL_MODULE_SECTION section.
//    ReadModuleDescriptor finds and checks it from the bytes alone, before anything is loaded.
//
// 2. A metadata image describes one module compiled into the program. All integers are
//    little-endian:
//
//      offset     size  field
//      0          8     magic "KEELAOTM"
//      8          2     format version, 1
//      10         2     module name length N, 1..255
//      12         2     fingerprint length F, 1..255
//      14         2     reserved, 0
//      16         4     extension length X
//      20         N     module name (no NUL, no '/')
//      20+N       F     framework ABI fingerprint the image was made for (no NUL)
//      20+N+F     X     extension: descriptions beyond what the compiled module holds
//      20+N+F+X   32    SHA-256 of every byte before it
//
//    The image ends there; any other length is a bad image.
#include <optional>
#include <string>

#include "platform/Bytes.h"

namespace keel {

struct ModuleIdentity {
    std::string name;
    std::string fingerprint;
};

// The descriptor of a hot-update module image, or nullopt with the reason in `why`.
std::optional<ModuleIdentity> ReadModuleDescriptor(ByteSpan image, std::string& why);

inline constexpr char kMetadataMagic[8] = {'K', 'E', 'E', 'L', 'A', 'O', 'T', 'M'};
inline constexpr std::uint16_t kMetadataVersion = 1;
inline constexpr std::size_t kMetadataMaxString = 255;

struct MetadataImage {
    std::string module;
    std::string fingerprint;
    Bytes extension;
};

// Raises ArgumentError when a name or fingerprint cannot be stored.
Bytes WriteMetadataImage(const MetadataImage& image);
// The parsed image, or nullopt with the reason in `why`.
std::optional<MetadataImage> ReadMetadataImage(ByteSpan bytes, std::string& why);

// A module name that can be stored in both formats and used as a file name.
bool IsValidModuleName(std::string_view name);

}  // namespace keel
