/*
 * Turns a bundle into one byte sequence and back: a fixed header, a table of assets, then the
 * payloads end to end. BundleWriter collects assets through Add, and Finish lays them out with
 * checksums over the header, the table and each payload. Reading runs in two steps: ReadTable
 * checks header and table and fills a Contents, and Payload then uses that Contents to locate and
 * check one asset's bytes. Table objects can be recycled between loads through a small
 * mutex-guarded pool, so ReadTable has to overwrite whatever an earlier bundle left in them.
 */
#include "platform/assets/BundleFormat.h"

#include <array>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "platform/Error.h"

namespace keel {

namespace bundle_format {

namespace {

// Bounds-checked cursor over bytes it does not own. The first read that does not fit clears ok_
// for good and later reads yield zeros or empty strings, so a caller can read several fields and
// test ok() once before using them.
class Reader {
public:
    Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    bool ok() const { return ok_; }
    std::size_t left() const { return n_ - pos_; }

    bool Take(std::size_t k, const std::uint8_t*& out) {
        // Comparing k with what is left, instead of adding it to pos_, keeps a huge length from
        // wrapping around. A failed call leaves `out` and the position untouched.
        if (!ok_ || k > left()) return ok_ = false;
        out = p_ + pos_;
        pos_ += k;
        return true;
    }
    // A little-endian integer of T's size (the file's byte order is the machine's).
    template <class T>
    T Fixed() {
        static_assert(std::endian::native == std::endian::little, "fields are read as little-endian words");
        const std::uint8_t* b = nullptr;
        if (!Take(sizeof(T), b)) return 0;
        T v;
        std::memcpy(&v, b, sizeof v);
        return v;
    }
    // A string, written into `s` in the room it has.
    void StrInto(std::string& s) {
        const auto len = static_cast<std::size_t>(Fixed<std::uint16_t>());
        const std::uint8_t* b = nullptr;
        // Clearing matters because `s` may come from a recycled table and still hold another
        // bundle's text.
        if (!Take(len, b)) return s.clear();
        s.assign(reinterpret_cast<const char*>(b), len);
    }

private:
    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Writes the low `bytes` bytes of v, lowest first: 0x0102 in 2 bytes becomes 02 01. Higher bits
// are dropped silently, so callers must check ranges beforehand.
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

// Computes the total length from the two size fields alone; no checksum is verified, so the result
// is only what the header claims. Returns 0 when the header is incomplete or the magic differs. A
// table of 100 bytes and payloads of 1000 give kHeaderSize + 1100.
std::uint64_t AnnouncedSize(ByteSpan data) {
    if (data.size() < kHeaderSize || std::memcmp(data.data(), kMagic, sizeof(kMagic)) != 0) return 0;
    Reader h(data.data() + sizeof(kMagic), kHeaderSize - sizeof(kMagic));
    const std::uint8_t* skip = nullptr;
    h.Take(2 + 2 + 4, skip);  // version, flags, entry count
    const auto tableSize = h.Fixed<std::uint64_t>();
    const auto payloadSize = h.Fixed<std::uint64_t>();
    if (tableSize > UINT64_MAX / 2 || payloadSize > UINT64_MAX / 2) return 0;
    return kHeaderSize + tableSize + payloadSize;
}

// Accepts only data that starts at the magic and ends with the last payload. Payload checksums are
// not verified here; Payload does that per asset. On failure `reason` is set, and `out` may be
// partly filled, with payloadStart left at 0.
bool ReadTable(ByteSpan data, Contents& out, std::string& reason) {
    out.payloadStart = 0;
    if (data.size() < kHeaderSize) {
        // The size test comes first so that memcmp does not read past the end of very short data.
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
    const auto version = h.Fixed<std::uint16_t>();
    const auto flags = h.Fixed<std::uint16_t>();
    const auto count = h.Fixed<std::uint32_t>();
    const auto tableSize = h.Fixed<std::uint64_t>();
    const auto payloadSize = h.Fixed<std::uint64_t>();
    const auto tableCrc = h.Fixed<std::uint32_t>();
    const auto headerCrc = h.Fixed<std::uint32_t>();
    // Checked before any field is acted on, so a damaged version or size is reported as corruption
    // and not as an unsupported version or a truncated file.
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
    // Subtracting after the first test avoids an overflowing sum. With 1000 bytes available, a
    // table of 300 leaves 700, so payloads of 800 count as truncated.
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
    // Limits the count before memory is allocated for it. At 28 bytes per smallest entry, a table
    // of 100 bytes can hold at most 3.
    if (count > table.size() / kMinEntrySize) {
        reason = "corrupt asset table (entry count)";
        return false;
    }
    Reader r(table.data(), table.size());
    r.StrInto(out.bundleName);
    // Bounded by the table's size (checked above); the entries are written over in place.
    out.entries.resize(count);
    for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
        EntryInfo& e = out.entries[i];
        const auto kindByte = r.Fixed<std::uint8_t>();
        const auto entryFlags = r.Fixed<std::uint8_t>();
        r.StrInto(e.shortName);
        r.StrInto(e.resourcePath);
        e.offset = r.Fixed<std::uint64_t>();
        e.size = r.Fixed<std::uint64_t>();
        e.crc = r.Fixed<std::uint32_t>();
        const auto refs = static_cast<std::size_t>(r.Fixed<std::uint16_t>());
        // A recycled entry may still list old references, and the loop below appends.
        e.refs.clear();
        for (std::size_t k = 0; k < refs && r.ok(); ++k) r.StrInto(e.refs.emplace_back());
        // Leaves before the checks below, since the zeros of a failed read would otherwise be
        // judged as real values; the truncation is reported after the loop.
        if (!r.ok()) break;
        const auto kind = AssetKindFromByte(kindByte);
        // Sprite is a known kind but is not stored as an entry of its own; BundleWriter::Add
        // refuses it too.
        if (!kind || *kind == AssetKind::Sprite) {
            reason = "corrupt asset table (entry " + std::to_string(i) + " has unknown kind " +
                     std::to_string(kindByte) + ")";
            return false;
        }
        if (entryFlags != 0 || e.shortName.empty()) {
            reason = "corrupt asset table (entry " + std::to_string(i) + ")";
            return false;
        }
        // Offsets count from the first payload byte. With payloadSize 100 and offset 90, a size of
        // 20 exceeds the remaining 10 and is refused, while an empty asset at offset 100 passes.
        if (e.offset > payloadSize || e.size > payloadSize - e.offset) {
            reason = "corrupt asset table (entry " + std::to_string(i) + " lies outside the payloads)";
            return false;
        }
        e.kind = *kind;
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

namespace {

// Strings longer than this are not kept: a kept table holds at most a few KiB.
constexpr std::size_t kKeptStringRoom = 256;

// Shared by the loading threads. Never destroyed: a bundle may be released during exit, after
// every destructor of statics has run.
struct KeptTables {
    std::mutex mutex;
    std::vector<Contents> tables;
};

KeptTables& TheKeptTables() {
    static KeptTables* k = new KeptTables;
    return *k;
}

// Capacity is tested and not size, because capacity is the memory a kept table would go on
// holding.
bool WorthKeeping(const Contents& c) {
    if (c.entries.capacity() > kKeptEntries || c.bundleName.capacity() > kKeptStringRoom) return false;
    for (const EntryInfo& e : c.entries)
        if (e.shortName.capacity() > kKeptStringRoom || e.resourcePath.capacity() > kKeptStringRoom || !e.refs.empty())
            return false;
    return true;
}

}  // namespace

// Hands out the most recently kept table, or an empty one. Its old contents are not cleared here.
Contents TakeKeptContents() {
    KeptTables& k = TheKeptTables();
    std::lock_guard lock(k.mutex);
    if (k.tables.empty()) return {};
    Contents c = std::move(k.tables.back());
    k.tables.pop_back();
    return c;
}

void KeepContents(Contents&& c) noexcept {
    if (!WorthKeeping(c)) return;
    KeptTables& k = TheKeptTables();
    std::lock_guard lock(k.mutex);
    if (k.tables.size() >= kKeptTables) return;
    try {
        // Reserving once lets later additions up to the limit go without reallocation.
        // ReleaseKeptContents swaps the storage away, so this runs again after it.
        if (k.tables.capacity() == 0) k.tables.reserve(kKeptTables);
        k.tables.push_back(std::move(c));
    } catch (const std::bad_alloc&) {
        // No room to keep it: it is freed with c.
    }
}

std::size_t ReleaseKeptContents() {
    std::vector<Contents> gone;
    KeptTables& k = TheKeptTables();
    {
        std::lock_guard lock(k.mutex);
        // Only the swap happens under the lock; the tables are freed when `gone` goes out of
        // scope, without holding up loading threads.
        gone.swap(k.tables);
    }
    return gone.size();
}

// `c` must come from a successful ReadTable on the same data. `out` is a view into `data`, so it
// is valid only as long as those bytes are. The checksum is computed over the whole payload on
// every call.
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
    // String lengths and the reference count are stored in 2 bytes: a length of 65536 would be
    // written as 0 and shift everything after it. All checks run before anything is moved or
    // added, so a throw leaves the writer unchanged.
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

// Leaves the writer unchanged, so it can be called again and yields the same bytes for the same
// entries.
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
        // Running sum of payload sizes: payloads of 10, 0 and 5 bytes get offsets 0, 10 and 10,
        // and the final 15 becomes the header's payload size.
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
    // Has to come last, as it covers all the header fields before it, including the table
    // checksum.
    put(36, Crc32(ByteSpan(h.data(), kHeaderSize - 4)), 4);
    Bytes out(kHeaderSize + table.size() + static_cast<std::size_t>(offset));
    std::uint8_t* w = out.data();
    std::memcpy(w, h.data(), kHeaderSize);
    w += kHeaderSize;
    if (!table.empty()) std::memcpy(w, table.data(), table.size());
    w += table.size();
    // Must follow the same order as the table loop, because the offsets written there assume it.
    for (const auto& p : entries_) {
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!p.payload.empty()) std::memcpy(w, p.payload.data(), p.payload.size());
        w += p.payload.size();
    }
    return out;
}

}  // namespace keel
