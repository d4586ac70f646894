/*
 * Extracts one named file from a zip archive held in memory. The search starts at the back: the
 * end record gives the place of the central directory, whose entries are walked in order until a
 * name matches, and that entry leads to the local header and the packed data. Offsets and lengths
 * come from the archive itself, so they are compared with the bounds before the bytes they point
 * to are read. The unpacked result must match the recorded size and checksum before it is
 * returned.
 */
#include "util/ZipReader.h"

#include <zlib.h>

#include <cstring>
#include <string>

#include "platform/Error.h"

namespace keel {

namespace {

// Signatures as Le reads them, lowest byte first: the bytes 50 4B 05 06 in the archive give
// 0x06054b50.
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
// Sizes of the fixed parts of the three records; names, extra fields and comments of varying
// length follow them.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kDirectorySize = 46;
constexpr std::size_t kLocalSize = 30;

// Reads n bytes, at most four, as a little-endian number: 34 12 gives 0x1234. It checks no bounds,
// so the caller must know that the bytes exist.
std::uint32_t Le(const std::uint8_t* p, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

[[noreturn]] void Bad(const std::string& why) { throw FormatError("Cannot read the zip archive: " + why); }

Bytes Inflate(ByteSpan in, std::size_t size) {
    Bytes out(size);
    z_stream z{};
    // Negative window bits select raw deflate, since zip entries carry no zlib or gzip header.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // Never more than the recorded size: the output buffer is exactly that long.
    const int r = inflate(&z, Z_FINISH);
    const std::size_t produced = size - z.avail_out;
    // Released before the check below, because Bad throws.
    inflateEnd(&z);
    // Both tests are needed: data that stops short can still end properly with too few bytes,
    // while data that is too long fills the buffer without reaching its end.
    if (r != Z_STREAM_END || produced != size) Bad("damaged deflate data");
    return out;
}

}  // namespace

OptBytes ReadZipEntry(ByteSpan zip, std::string_view name) {
    const std::uint8_t* base = zip.data();
    const std::size_t n = zip.size();
    if (n < kEndSize) Bad("too short");
    // The end record is last, followed by a comment of at most 65535 bytes.
    std::size_t end = n - kEndSize;
    // The earliest place the end record can start. For 100000 bytes that is 99978 - 65535 = 34443;
    // short archives are searched back to 0.
    const std::size_t lowest = n - kEndSize > 0xFFFF ? n - kEndSize - 0xFFFF : 0;
    while (Le(base + end, 4) != kEndOfDirectory) {
        if (end == lowest) Bad("no end of central directory");
        --end;
    }
    const std::uint32_t entries = Le(base + end + 10, 2);
    const std::uint32_t dirSize = Le(base + end + 12, 4);
    const std::uint32_t dirOffset = Le(base + end + 16, 4);
    if (entries == 0xFFFF || dirOffset == 0xFFFFFFFFu) Bad("zip64 archives are not supported");
    // Written as a subtraction so that a large offset plus a large size cannot wrap around; the
    // first test keeps the difference from going negative.
    if (dirOffset > end || dirSize > end - dirOffset) Bad("the central directory lies outside the archive");
    std::size_t at = dirOffset;
    for (std::uint32_t i = 0; i < entries; ++i) {
        if (at + kDirectorySize > dirOffset + dirSize || Le(base + at, 4) != kDirectoryEntry) Bad("damaged central directory");
        const std::uint8_t* e = base + at;
        const std::uint32_t flags = Le(e + 8, 2);
        const std::uint32_t method = Le(e + 10, 2);
        const std::uint32_t crc = Le(e + 16, 4);
        const std::uint32_t packed = Le(e + 20, 4);
        const std::uint32_t size = Le(e + 24, 4);
        const std::size_t nameLen = Le(e + 28, 2), extraLen = Le(e + 30, 2), commentLen = Le(e + 32, 2);
        const std::uint32_t local = Le(e + 42, 4);
        const std::size_t next = at + kDirectorySize + nameLen + extraLen + commentLen;
        // Must come before entryName is formed, so that the name lies inside the directory.
        if (next > dirOffset + dirSize) Bad("damaged central directory");
        const std::string_view entryName(reinterpret_cast<const char*>(e + kDirectorySize), nameLen);
        at = next;
        if (entryName != name) continue;

        // Tested after the name matched, so an encrypted or zip64 entry elsewhere does not stop
        // others from being read.
        if (flags & 1) Bad(std::string(name) + " is encrypted");
        if (packed == 0xFFFFFFFFu || size == 0xFFFFFFFFu || local == 0xFFFFFFFFu) Bad("zip64 entries are not supported");
        if (local > dirOffset || dirOffset - local < kLocalSize || Le(base + local, 4) != kLocalHeader)
            Bad("damaged local header of " + std::string(name));
        // The local header has its own name and extra lengths, which may differ from those in the
        // directory, so the data's start is worked out from these.
        const std::size_t data = local + kLocalSize + Le(base + local + 26, 2) + Le(base + local + 28, 2);
        if (data > dirOffset || packed > dirOffset - data) Bad("the data of " + std::string(name) + " lies outside the archive");
        const ByteSpan in(base + data, packed);
        Bytes out;
        if (method == 0) {
            if (packed != size) Bad("stored entry " + std::string(name) + " with two sizes");
            out.assign(in.begin(), in.end());
        } else if (method == 8) {
            // Deflate expands at most about 1032:1; a larger recorded size is a lie, and would
            // only make a huge buffer.
            if (size > static_cast<std::uint64_t>(packed) * 1032 + 64) Bad("implausible size of " + std::string(name));
            // An entry of size 0 skips inflation and leaves out empty; its checksum is still
            // compared below.
            if (size > 0) out = Inflate(in, size);
        } else {
            Bad(std::string(name) + " is compressed with method " + std::to_string(method));
        }
        if (static_cast<std::uint32_t>(crc32(0L, out.data(), static_cast<uInt>(out.size()))) != crc)
            Bad("CRC mismatch in " + std::string(name));
        return out;
    }
    return std::nullopt;
}

}  // namespace keel
