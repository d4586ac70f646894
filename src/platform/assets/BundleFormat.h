#pragma once
// The bundle file.
//
// A bundle file is `offset` filler bytes (the loader is told the offset; the filler is never read)
// followed by the bundle data. All integers are little-endian; strings are UTF-8 with a u16 byte
// length in front and no terminator.
//
// Header, 40 bytes:
//   0   8  magic "KEELBNDL"
//   8   u16 format version (kVersion; other versions are refused)
//   10  u16 flags (none defined yet; a reader refuses bits it does not know)
//   12  u32 entry count
//   16  u64 table size T
//   24  u64 payload size P
//   32  u32 CRC-32 of the T table bytes
//   36  u32 CRC-32 of header bytes 0..35
// The data is exactly 40 + T + P bytes: the table follows the header, the payloads follow the table.
//
// Table:
//   string bundle name (as the builder named it: "ui/bag_res", a 32-digit digest, ...)
//   per entry:
//     u8  asset kind (AssetKind)
//     u8  entry flags (0)
//     string short name (lower-cased file name without extension)
//     string resource path (relative to "Assets/BundleResources/", as written; may be empty)
//     u64 payload offset from the start of the payload region
//     u64 payload size
//     u32 CRC-32 of the payload, checked when the asset is loaded
//     u16 count of referenced resource paths, then that many strings
// The table must be consumed exactly. Short names need not be unique across kinds.
//
// Payloads by kind:
//   ObjectTemplate  JSON text of the object tree (format in AssetCompiler.h)
//   Texture2D       a PNG or JPEG file
//   SpriteAtlas     u32 metadata size M, M bytes of JSON
//                     {"pages": [byte size of each page], "sprites": [{"name", "page",
//                      "rect": [x, y, w, h], "pivot": [px, py]}]},
//                   then the page images (PNG) back to back
//   Font            a TrueType/OpenType file
//   AudioClip       a WAV or Ogg Vorbis file
//   Material        JSON {"shader" (a name or a .shader resource path), "renderQueue", "keywords": [...], "floats": {name: v},
//                   "colors": {name: [r,g,b,a]}, "vectors": {name: [x,y,z,w]},
//                   "textures": {name: resource path}}
//   TextAsset       the file as it is
//   DataAsset       JSON {"type": record type name, "record": value}
//   BundleManifest  JSON {"bundles": [{"name": bundle, "deps": [direct dependencies]}]}
//   Shader          the shader file as it is (format in Shader.h)
//
// The CRC of a whole bundle (the value Bundle::LoadFromFile may be asked to check) is the CRC-32
// of the bundle data, filler excluded.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Bytes.h"
#include "platform/assets/Asset.h"
#include "platform/assets/BundleBuffer.h"

namespace keel {

namespace bundle_format {

inline constexpr char kMagic[8] = {'K', 'E', 'E', 'L', 'B', 'N', 'D', 'L'};
inline constexpr std::uint16_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 40;

struct EntryInfo {
    AssetKind kind = AssetKind::TextAsset;
    std::string shortName;
    std::string resourcePath;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::vector<std::string> refs;
};

// A loaded bundle's asset table; a short one comes from the blocks kept for the next bundle.
using EntryList = std::vector<EntryInfo, BundleBlockAllocator<EntryInfo>>;

struct Contents {
    std::string bundleName;
    EntryList entries;
    std::size_t payloadStart = 0;  // offset of the payload region in the data
};

// zlib's CRC-32 (crc32(0, data, size)) of the bytes, for every length and alignment. Uses the
// CPU's carry-less multiply or CRC instructions where there are some (Crc32.h).
std::uint32_t Crc32(ByteSpan data);

// The bytes the header at the start of `data` announces for the bundle data (header, table and
// payloads); 0 when `data` does not start with a whole header of a bundle. Nothing else is
// checked: ReadTable does that.
std::uint64_t AnnouncedSize(ByteSpan data);

// Checks and reads the header and table; false with a reason for corrupt, truncated or foreign
// data. Never reads outside `data`. What `out` held before is written over, in the room its
// strings and entries already have.
bool ReadTable(ByteSpan data, Contents& out, std::string& reason);

// Tables of unloaded bundles, kept with the room of their strings for the tables of the next
// loads: a load then allocates no name or path. Only short tables (up to kKeptEntries entries)
// with short strings are kept, at most kKeptTables of them; shared by the loading threads.
inline constexpr std::size_t kKeptEntries = 8;
inline constexpr std::size_t kKeptTables = 1024;
// A kept table to read into, or an empty one.
Contents TakeKeptContents();
// Keeps the table for a next load when it qualifies and there is room; frees it otherwise.
void KeepContents(Contents&& c) noexcept;
// Frees every kept table; how many there were.
std::size_t ReleaseKeptContents();
// The entry's payload, checked against its CRC; false with a reason when it does not match.
bool Payload(ByteSpan data, const Contents& c, const EntryInfo& e, ByteSpan& out, std::string& reason);

}  // namespace bundle_format

// Builds bundle data (without filler).
class BundleWriter {
public:
    explicit BundleWriter(std::string bundleName) : name_(std::move(bundleName)) {}

    // ArgumentError for names or paths longer than 65535 bytes or more than 65535 references.
    void Add(std::string shortName, AssetKind kind, std::string resourcePath, Bytes payload,
             std::vector<std::string> refs = {});
    std::size_t assetCount() const { return entries_.size(); }
    Bytes Finish() const;

private:
    struct Pending {
        bundle_format::EntryInfo info;
        Bytes payload;
    };
    std::string name_;
    std::vector<Pending> entries_;
};

}  // namespace keel
