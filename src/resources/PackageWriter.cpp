/*
 * Builds a zip archive in memory and passes it through a native transform. Collect reads a
 * directory into entries; Pack takes such a list, has Zip lay it out and copies the transformed
 * bytes into its result. Zip fills two buffers in step, one with local headers and compressed
 * data, the other with central directory records, and joins them before the closing record.
 */
#include "resources/PackageWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "native/transforms.h"
#include "platform/Error.h"

namespace keel {

namespace {

// Zip fields are little-endian, so the low byte goes first whatever the host's order: 0x0800 is
// written as 00 08.
void Put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
void Put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}

Bytes Deflate(const Bytes& in) {
    z_stream zs{};
    // Negative window bits give a raw deflate stream without the zlib header and checksum, as zip
    // entries require.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw IoError("deflate initialisation failed");
    // The bound covers the worst case, so a single Z_FINISH call is enough to end the stream.
    Bytes out(deflateBound(&zs, static_cast<uLong>(in.size())));
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&zs, Z_FINISH);
    const std::size_t n = zs.total_out;
    deflateEnd(&zs);
    if (r != Z_STREAM_END) throw IoError("deflate failed");
    out.resize(n);
    return out;
}

}  // namespace

Bytes PackageWriter::Zip(const std::vector<PackageEntry>& entries) {
    Bytes out, central;
    std::uint16_t count = 0;
    for (const PackageEntry& e : entries) {
        if (e.name.empty() || e.name.size() > 0xFFFF) throw ArgumentError("bad package entry name: " + e.name);
        if (e.content.size() >= 0xFFFFFFFFu || out.size() >= 0xFFFFFFFFu)
            throw OverflowError("package entry too large: " + e.name);
        // The 65535th entry is refused: 0xFFFF in the 16-bit count field is the zip64 marker, and
        // no zip64 records are written.
        if (++count == 0xFFFF) throw OverflowError("too many package entries");
        const std::uint32_t crc = static_cast<std::uint32_t>(
            crc32(0L, e.content.data(), static_cast<uInt>(e.content.size())));
        const Bytes data = Deflate(e.content);
        // Taken before the header is appended, since the central record must point to the header's
        // first byte. If the first entry has a 5-byte name and 20 bytes of data, the second starts
        // at 30 + 5 + 20 = 55.
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        // Local header: no data descriptor, the sizes are known here.
        Put32(out, 0x04034b50);
        Put16(out, 20);
        Put16(out, 0x0800);  // UTF-8 names
        Put16(out, 8);       // deflate
        Put16(out, 0);
        Put16(out, 0x21);    // 1980-01-01: reproducible archives
        Put32(out, crc);
        Put32(out, static_cast<std::uint32_t>(data.size()));
        Put32(out, static_cast<std::uint32_t>(e.content.size()));
        Put16(out, static_cast<unsigned>(e.name.size()));
        Put16(out, 0);
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), data.begin(), data.end());
        // Central directory record.
        Put32(central, 0x02014b50);
        // The high byte 3 marks a Unix origin, which tells readers to take the file mode from the
        // upper half of the external attributes.
        Put16(central, 0x031E);
        Put16(central, 20);
        Put16(central, 0x0800);
        Put16(central, 8);
        Put16(central, 0);
        Put16(central, 0x21);
        Put32(central, crc);
        Put32(central, static_cast<std::uint32_t>(data.size()));
        Put32(central, static_cast<std::uint32_t>(e.content.size()));
        Put16(central, static_cast<unsigned>(e.name.size()));
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        // A regular file with rw-r--r--: octal 0100644 is 0x81A4, stored as 0x81A40000.
        Put32(central, 0100644u << 16);
        Put32(central, offset);
        central.insert(central.end(), e.name.begin(), e.name.end());
    }
    const std::uint32_t cdOffset = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, count);
    Put16(out, count);
    Put32(out, static_cast<std::uint32_t>(central.size()));
    Put32(out, cdOffset);
    Put16(out, 0);
    return out;
}

std::vector<PackageEntry> PackageWriter::Collect(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    if (!fs::is_directory(dir)) throw IoError("Could not find a part of the path '" + dir.string() + "'.");
    std::vector<PackageEntry> entries;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string leaf = it->path().filename().string();
        if (!leaf.empty() && leaf[0] == '.') {
            // Skipping the directory entry alone would still let the iterator descend and collect
            // its children.
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file()) continue;
        std::ifstream f(it->path(), std::ios::binary);
        if (!f) throw IoError("Could not read '" + it->path().string() + "'.");
        PackageEntry e;
        e.name = fs::relative(it->path(), dir).generic_string();
        e.content.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        entries.push_back(std::move(e));
    }
    // Directory iteration order is unspecified; sorting by bytes makes the order repeatable, with
    // "B" ahead of "a".
    std::sort(entries.begin(), entries.end(), [](const PackageEntry& a, const PackageEntry& b) { return a.name < b.name; });
    return entries;
}

Bytes PackageWriter::Pack(const std::vector<PackageEntry>& entries) {
    const Bytes zip = Zip(entries);
    std::int32_t outLen = 0;
    std::uint8_t* p = keel_native_obscure(zip.data(), static_cast<std::int32_t>(zip.size()), &outLen);
    // The native buffer is released here on failure too; freeing null does nothing.
    if (!p || outLen <= 0) {
        std::free(p);
        throw IoError("the package obfuscation failed");
    }
    Bytes out(p, p + outLen);
    std::free(p);
    return out;
}

}  // namespace keel
