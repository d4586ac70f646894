#include "platform/assets/BundleFormat.h"

#include <array>
#include <cstring>
#include <limits>

#include "platform/Error.h"

namespace keel {

namespace bundle_format {

namespace {

class Reader {
public:
    Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    bool ok() const { return ok_; }
    std::size_t left() const { return n_ - pos_; }

    bool Take(std::size_t k, const std::uint8_t*& out) {
        if (!ok_ || k > left()) return ok_ = false;
        out = p_ + pos_;
        pos_ += k;
        return true;
    }
    std::uint64_t Uint(std::size_t bytes) {
        const std::uint8_t* b = nullptr;
        if (!Take(bytes, b)) return 0;
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(b[i]) << (8 * i);
        return v;
    }
    std::string Str() {
        const auto len = static_cast<std::size_t>(Uint(2));
        const std::uint8_t* b = nullptr;
        if (!Take(len, b)) return {};
        return std::string(reinterpret_cast<const char*>(b), len);
    }

private:
    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

void PutUint(Bytes& out, std::uint64_t v, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutStr(Bytes& out, const std::string& s) {
    PutUint(out, s.size(), 2);
    out.insert(out.end(), s.begin(), s.end());
}

// Smallest possible entry: kind, flags, two empty strings, offset, size, crc, ref count.
constexpr std::size_t kMinEntrySize = 1 + 1 + 2 + 2 + 8 + 8 + 4 + 2;

}  // namespace

bool ReadTable(ByteSpan data, Contents& out, std::string& reason) {
    out = {};
    if (data.size() < kHeaderSize) {
        reason = data.size() >= sizeof(kMagic) && std::memcmp(data.data(), kMagic, sizeof(kMagic)) == 0
                     ? "truncated header"
                     : "not a bundle file";
        return false;
    }
    if (std::memcmp(data.data(), kMagic, sizeof(kMagic)) != 0) {
        reason = "not a bundle file";
        return false;
    }
    Reader h(data.data(), kHeaderSize);
    const std::uint8_t* skip = nullptr;
    h.Take(sizeof(kMagic), skip);
    const auto version = static_cast<std::uint16_t>(h.Uint(2));
    const auto flags = static_cast<std::uint16_t>(h.Uint(2));
    const auto count = static_cast<std::uint32_t>(h.Uint(4));
    const std::uint64_t tableSize = h.Uint(8);
    const std::uint64_t payloadSize = h.Uint(8);
    const auto tableCrc = static_cast<std::uint32_t>(h.Uint(4));
    const auto headerCrc = static_cast<std::uint32_t>(h.Uint(4));
    if (Crc32(data.first(kHeaderSize - 4)) != headerCrc) {
        reason = "corrupt header (checksum mismatch)";
        return false;
    }
    if (version != kVersion) {
        reason = "unsupported bundle format version " + std::to_string(version);
        return false;
    }
    if (flags != 0) {
        reason = "unknown header flags " + std::to_string(flags);
        return false;
    }
    const std::uint64_t avail = data.size() - kHeaderSize;
    if (tableSize > avail || payloadSize > avail - tableSize) {
        reason = "truncated: the header announces " + std::to_string(kHeaderSize + tableSize + payloadSize) +
                 " bytes, the data holds " + std::to_string(data.size());
        return false;
    }
    if (tableSize + payloadSize != avail) {
        reason = "unexpected bytes after the payloads";
        return false;
    }
    const ByteSpan table = data.subspan(kHeaderSize, static_cast<std::size_t>(tableSize));
    if (Crc32(table) != tableCrc) {
        reason = "corrupt asset table (checksum mismatch)";
        return false;
    }
    if (count > table.size() / kMinEntrySize) {
        reason = "corrupt asset table (entry count)";
        return false;
    }
    Reader r(table.data(), table.size());
    out.bundleName = r.Str();
    out.entries.reserve(count);
    for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
        EntryInfo e;
        const auto kindByte = static_cast<std::uint8_t>(r.Uint(1));
        const auto entryFlags = r.Uint(1);
        e.shortName = r.Str();
        e.resourcePath = r.Str();
        e.offset = r.Uint(8);
        e.size = r.Uint(8);
        e.crc = static_cast<std::uint32_t>(r.Uint(4));
        const auto refs = static_cast<std::size_t>(r.Uint(2));
        for (std::size_t k = 0; k < refs && r.ok(); ++k) e.refs.push_back(r.Str());
        if (!r.ok()) break;
        const auto kind = AssetKindFromByte(kindByte);
        if (!kind || *kind == AssetKind::Sprite) {
            reason = "corrupt asset table (entry " + std::to_string(i) + " has unknown kind " +
                     std::to_string(kindByte) + ")";
            return false;
        }
        if (entryFlags != 0 || e.shortName.empty()) {
            reason = "corrupt asset table (entry " + std::to_string(i) + ")";
            return false;
        }
        if (e.offset > payloadSize || e.size > payloadSize - e.offset) {
            reason = "corrupt asset table (entry " + std::to_string(i) + " lies outside the payloads)";
            return false;
        }
        e.kind = *kind;
        out.entries.push_back(std::move(e));
    }
    if (!r.ok()) {
        reason = "corrupt asset table (truncated)";
        return false;
    }
    if (r.left() != 0) {
        reason = "corrupt asset table (unexpected bytes at its end)";
        return false;
    }
    out.payloadStart = kHeaderSize + static_cast<std::size_t>(tableSize);
    return true;
}

bool Payload(ByteSpan data, const Contents& c, const EntryInfo& e, ByteSpan& out, std::string& reason) {
    if (c.payloadStart > data.size() || e.offset > data.size() - c.payloadStart ||
        e.size > data.size() - c.payloadStart - e.offset) {
        reason = "payload lies outside the bundle";
        return false;
    }
    out = data.subspan(c.payloadStart + static_cast<std::size_t>(e.offset), static_cast<std::size_t>(e.size));
    if (Crc32(out) != e.crc) {
        reason = "corrupt payload (checksum mismatch)";
        return false;
    }
    return true;
}

}  // namespace bundle_format

void BundleWriter::Add(std::string shortName, AssetKind kind, std::string resourcePath, Bytes payload,
                       std::vector<std::string> refs) {
    constexpr std::size_t kMax = std::numeric_limits<std::uint16_t>::max();
    if (shortName.empty()) throw ArgumentError("An asset needs a short name.");
    if (shortName.size() > kMax || resourcePath.size() > kMax || refs.size() > kMax)
        throw ArgumentError("Asset name, path or reference list too long: " + resourcePath);
    for (auto& r : refs)
        if (r.size() > kMax) throw ArgumentError("Asset reference too long in " + resourcePath);
    if (kind == AssetKind::Sprite) throw ArgumentError("Sprites are stored as textures or atlases.");
    Pending p;
    p.info.kind = kind;
    p.info.shortName = std::move(shortName);
    p.info.resourcePath = std::move(resourcePath);
    p.info.size = payload.size();
    p.info.crc = bundle_format::Crc32(payload);
    p.info.refs = std::move(refs);
    p.payload = std::move(payload);
    entries_.push_back(std::move(p));
}

Bytes BundleWriter::Finish() const {
    using namespace bundle_format;
    if (name_.size() > std::numeric_limits<std::uint16_t>::max()) throw ArgumentError("Bundle name too long.");
    Bytes table;
    PutStr(table, name_);
    std::uint64_t offset = 0;
    for (const auto& p : entries_) {
        PutUint(table, static_cast<std::uint8_t>(p.info.kind), 1);
        PutUint(table, 0, 1);
        PutStr(table, p.info.shortName);
        PutStr(table, p.info.resourcePath);
        PutUint(table, offset, 8);
        PutUint(table, p.info.size, 8);
        PutUint(table, p.info.crc, 4);
        PutUint(table, p.info.refs.size(), 2);
        for (auto& r : p.info.refs) PutStr(table, r);
        offset += p.info.size;
    }
    if (entries_.size() > std::numeric_limits<std::uint32_t>::max()) throw ArgumentError("Too many assets in a bundle.");
    std::array<std::uint8_t, kHeaderSize> h{};
    auto put = [&h](std::size_t at, std::uint64_t v, std::size_t bytes) {
        for (std::size_t i = 0; i < bytes; ++i) h[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    std::memcpy(h.data(), kMagic, sizeof(kMagic));
    put(8, kVersion, 2);
    put(10, 0, 2);
    put(12, entries_.size(), 4);
    put(16, table.size(), 8);
    put(24, offset, 8);
    put(32, Crc32(table), 4);
    put(36, Crc32(ByteSpan(h.data(), kHeaderSize - 4)), 4);
    Bytes out(kHeaderSize + table.size() + static_cast<std::size_t>(offset));
    std::uint8_t* w = out.data();
    std::memcpy(w, h.data(), kHeaderSize);
    w += kHeaderSize;
    if (!table.empty()) std::memcpy(w, table.data(), table.size());
    w += table.size();
    for (const auto& p : entries_) {
        if (!p.payload.empty()) std::memcpy(w, p.payload.data(), p.payload.size());
        w += p.payload.size();
    }
    return out;
}

}  // namespace keel
