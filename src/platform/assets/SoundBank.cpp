/*
 * Turns a Bank in memory into the bytes of a bank file and back, and evaluates automation curves.
 * Encode writes the body through a Writer first, then puts in front of it a header with the body's
 * size and CRC-32. Decode has PeekHeader check the header, compares size and checksum, and only
 * then walks the body with a Reader, in the field order Encode used. A failed read or check stays
 * recorded in the Reader and ends the loops, and the partly filled Bank is dropped. Both
 * directions spell out the layout by hand, so a field changed in one must change in the other.
 */
#include "platform/assets/SoundBank.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/assets/BundleFormat.h"

namespace keel::bank {

namespace {

constexpr char kMagic[4] = {'K', 'B', 'N', 'K'};

// Appends to `out` lowest byte first by shifting the value, so the result does not depend on the
// machine's byte order: U16(0x1234) appends 0x34, then 0x12.
class Writer {
public:
    void U8(std::uint8_t v) { out.push_back(v); }
    void U16(std::uint16_t v) {
        for (int i = 0; i < 2; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void U64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // Copies the bit pattern, where a cast would convert the number. Going through U32 gives
    // floats the same byte order as integers.
    void F32(float f) {
        std::uint32_t u;
        std::memcpy(&u, &f, 4);
        U32(u);
    }
    void Raw(ByteSpan b) { out.insert(out.end(), b.begin(), b.end()); }
    void Str(std::string_view s) {
        U32(static_cast<std::uint32_t>(s.size()));
        Raw(AsSpan(s));
    }
    // Counts take 32 bits in the file, so a list must have fewer than 2^32 items to survive the
    // cast.
    void Count(std::size_t n) { U32(static_cast<std::uint32_t>(n)); }
    Bytes out;
};

// Bounds-checked reading; the first failure sticks and every later read answers zero.
class Reader {
public:
    explicit Reader(ByteSpan b) : b_(b) {}
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // Keeps the first reason, since later failures may only follow from it. `why` must not be
    // empty: ok() reads an empty error_ as success.
    void Fail(std::string why) {
        if (error_.empty()) error_ = std::move(why);
    }
    bool Need(std::size_t n, const char* what) {
        if (!ok()) return false;
        // pos_ never passes the end, so this subtraction cannot wrap, while pos_ + n could
        // overflow where size_t has 32 bits.
        if (b_.size() - pos_ < n) {
            Fail(std::string("the bank ends inside ") + what);
            return false;
        }
        return true;
    }
    std::uint64_t Uint(int bytes, const char* what) {
        if (!Need(static_cast<std::size_t>(bytes), what)) return 0;
        std::uint64_t v = 0;
        // Each byte is widened before the shift, because shifting a promoted int by 32 or more is
        // undefined. The bytes 0x34, 0x12 give 0x34 | 0x12 << 8 = 0x1234.
        for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(b_[pos_ + static_cast<std::size_t>(i)]) << (8 * i);
        pos_ += static_cast<std::size_t>(bytes);
        return v;
    }
    std::uint8_t U8(const char* what) { return static_cast<std::uint8_t>(Uint(1, what)); }
    std::uint16_t U16(const char* what) { return static_cast<std::uint16_t>(Uint(2, what)); }
    std::uint32_t U32(const char* what) { return static_cast<std::uint32_t>(Uint(4, what)); }
    std::uint64_t U64(const char* what) { return Uint(8, what); }
    float F32(const char* what) {
        const std::uint32_t u = U32(what);
        float f;
        std::memcpy(&f, &u, 4);
        // NaN has to stop here: it compares false with everything, so range checks in Decode such
        // as min > max would let it through.
        if (!std::isfinite(f)) Fail(std::string("a non-finite number in ") + what);
        return f;
    }
    // Returns a view into the input, not a copy, so it is valid only as long as the bytes given to
    // the Reader.
    ByteSpan Span(std::size_t n, const char* what) {
        if (!Need(n, what)) return {};
        ByteSpan s = b_.subspan(pos_, n);
        pos_ += n;
        return s;
    }
    std::string Str(const char* what) {
        const std::uint32_t n = U32(what);
        return ToString(Span(n, what));
    }
    // A count of items of at least minItemSize bytes each: a count the rest of the bank cannot
    // hold is refused before anything is allocated for it.
    std::uint32_t Count(std::size_t minItemSize, const char* what) {
        const std::uint32_t n = U32(what);
        // Dividing the remaining bytes avoids the overflow that n * minItemSize could cause. With
        // 100 bytes left and items of at least 12, a count of 8 passes and 9 fails. This is only a
        // lower bound on the size, so the item reads still check for themselves.
        if (ok() && minItemSize > 0 && n > (b_.size() - pos_) / minItemSize) {
            Fail(std::string("the bank ends inside ") + what);
            return 0;
        }
        return ok() ? n : 0;
    }
    bool AtEnd() const { return pos_ == b_.size(); }

private:
    ByteSpan b_;
    std::size_t pos_ = 0;
    std::string error_;
};

// An automation takes 12 bytes plus 8 per point, so one with 3 points takes 36. ReadAutomation
// relies on both sizes for its count checks.
void WriteAutomation(Writer& w, const std::vector<Automation>& list) {
    w.Count(list.size());
    for (const auto& a : list) {
        w.U32(a.parameter);
        w.U8(static_cast<std::uint8_t>(a.target));
        w.U8(0);
        w.U8(0);
        w.U8(0);
        w.Count(a.points.size());
        for (auto [x, y] : a.points) {
            w.F32(x);
            w.F32(y);
        }
    }
}

std::vector<Automation> ReadAutomation(Reader& r, std::size_t parameterCount) {
    std::vector<Automation> out;
    // 12 is the size of an automation without points: index 4, target 1, padding 3, point count 4.
    const std::uint32_t n = r.Count(12, "an automation list");
    for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
        Automation a;
        a.parameter = r.U32("an automation");
        const std::uint8_t target = r.U8("an automation");
        // The padding is skipped without looking at its value.
        r.Span(3, "an automation");
        if (r.ok() && a.parameter >= parameterCount) r.Fail("an automation names parameter " + std::to_string(a.parameter) + " of " + std::to_string(parameterCount));
        // Needs no ok() test: after a failed read target is 0, which passes, and Fail would keep
        // the earlier reason anyway.
        if (target > static_cast<std::uint8_t>(Target::Pitch)) r.Fail("an automation has the unknown target " + std::to_string(target));
        a.target = static_cast<Target>(target);
        const std::uint32_t points = r.Count(8, "automation points");
        if (r.ok() && points == 0) r.Fail("an automation has no points");
        for (std::uint32_t p = 0; p < points && r.ok(); ++p) {
            const float x = r.F32("automation points");
            const float y = r.F32("automation points");
            // Equal values are refused as well as falling ones, so that Evaluate never divides by
            // x1 - x0 = 0 on a decoded curve.
            if (!a.points.empty() && x <= a.points.back().first) r.Fail("automation points are not in increasing order");
            a.points.emplace_back(x, y);
        }
        out.push_back(std::move(a));
    }
    return out;
}

}  // namespace

// Needs points in increasing order, which ReadAutomation enforces for decoded banks. Without
// points the factor is 1, which leaves a multiplied value unchanged.
float Automation::Evaluate(float value) const {
    if (points.empty()) return 1;
    if (value <= points.front().first) return points.front().second;
    if (value >= points.back().first) return points.back().second;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const auto [x1, y1] = points[i];
        if (value > x1) continue;
        const auto [x0, y0] = points[i - 1];
        // With the points (0, 1) and (10, 0.5), the value 4 gives 1 + (0.5 - 1) * 4 / 10 = 0.8.
        return y0 + (y1 - y0) * (value - x0) / (x1 - x0);
    }
    // With ordered points this is reached only for a NaN value and a single point, as NaN fails
    // both end tests and the loop has no segment to visit.
    return points.back().second;
}

std::uint64_t Id(std::string_view text) {
    std::uint64_t h = 14695981039346656037ull;
    // The unsigned type matters: a signed char of 0x80 or above would be sign-extended and flip
    // the upper bits of the hash. The multiplication wraps modulo 2^64 by design of FNV-1a.
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Checks nothing itself. The caller has to set bank.id to Id(bank.name) and keep indices, ranges
// and point order valid, or Decode will refuse the result. Clip data must still be alive here,
// since Raw copies it from the span.
Bytes Encode(const Bank& bank) {
    Writer body;
    body.Str(bank.name);
    if (bank.type == Type::Sound) {
        body.Count(bank.parameters.size());
        for (const auto& p : bank.parameters) {
            body.Str(p.name);
            body.F32(p.min);
            body.F32(p.max);
            body.F32(p.defaultValue);
            body.F32(p.seekSpeed);
            body.Count(p.labels.size());
            for (const auto& l : p.labels) body.Str(l);
        }
        body.Count(bank.clips.size());
        for (const auto& c : bank.clips) {
            body.U8(static_cast<std::uint8_t>(c.encoding));
            body.U8(static_cast<std::uint8_t>(c.channels));
            body.U16(0);
            body.U32(static_cast<std::uint32_t>(c.frequency));
            body.U32(c.frames);
            body.Count(c.data.size());
            body.Raw(c.data);
        }
        body.Count(bank.events.size());
        for (const auto& e : bank.events) {
            body.U64(e.id);
            body.U8(static_cast<std::uint8_t>(e.mode));
            body.U8(e.loop ? 1 : 0);
            body.U16(0);
            body.F32(e.volume);
            body.F32(e.minDistance);
            body.F32(e.maxDistance);
            body.Count(e.layers.size());
            for (const auto& l : e.layers) {
                body.U32(l.clip);
                body.F32(l.volume);
                WriteAutomation(body, l.automation);
            }
            WriteAutomation(body, e.automation);
        }
    } else {
        body.Count(bank.strings.size());
        for (const auto& s : bank.strings) {
            body.U64(s.id);
            body.U8(static_cast<std::uint8_t>(s.kind));
            body.Str(s.path);
        }
    }
    // The header comes second because its size and checksum fields need the finished body.
    Writer w;
    w.Raw(ByteSpan(reinterpret_cast<const std::uint8_t*>(kMagic), 4));
    w.U16(kVersion);
    w.U16(static_cast<std::uint16_t>(bank.type));
    w.U64(bank.id);
    w.Count(body.out.size());
    w.U32(bundle_format::Crc32(body.out));
    w.Raw(body.out);
    // A member is not moved implicitly on return, so without std::move the whole buffer would be
    // copied.
    return std::move(w.out);
}

// Does not look at the body size, the checksum or the name, so a header accepted here may still
// belong to a bank that Decode refuses.
std::optional<Header> PeekHeader(ByteSpan bytes, std::string* reason) {
    auto fail = [&](std::string why) -> std::optional<Header> {
        if (reason) *reason = std::move(why);
        return std::nullopt;
    };
    // The magic is tested before the full header length, so a short foreign file is reported as
    // not a bank and only one starting with the magic as truncated.
    if (bytes.size() < 4 || std::memcmp(bytes.data(), kMagic, 4) != 0) return fail("not a bank");
    if (bytes.size() < kHeaderSize) return fail("truncated bank: the header is cut short");
    // These 20 bytes cover the 12 read below, so the reads cannot fail and r.ok() needs no test.
    Reader r(bytes.subspan(4, kHeaderSize - 4));
    const std::uint16_t version = r.U16("the header");
    const std::uint16_t type = r.U16("the header");
    Header h;
    h.id = r.U64("the header");
    if (version != kVersion) return fail("unsupported bank version " + std::to_string(version));
    if (type != static_cast<std::uint16_t>(Type::Sound) && type != static_cast<std::uint16_t>(Type::Strings))
        return fail("unknown bank type " + std::to_string(type));
    h.type = static_cast<Type>(type);
    return h;
}

std::optional<Bank> Decode(ByteSpan bytes, std::string* reason) {
    auto fail = [&](std::string why) -> std::optional<Bank> {
        if (reason) *reason = std::move(why);
        return std::nullopt;
    };
    std::string why;
    auto header = PeekHeader(bytes, &why);
    if (!header) return fail(why);
    // Size and checksum start at 16, after magic 4, version 2, type 2 and id 8. PeekHeader has
    // already ensured that 24 bytes exist.
    Reader hr(bytes.subspan(16, 8));
    const std::uint32_t size = hr.U32("the header");
    const std::uint32_t crc = hr.U32("the header");
    const ByteSpan body = bytes.subspan(kHeaderSize);
    // The size must match exactly, because the checksum and the Reader below both take everything
    // after the header as the body.
    if (body.size() < size)
        return fail("truncated bank: " + std::to_string(body.size()) + " of " + std::to_string(size) + " body bytes");
    if (body.size() > size) return fail("the bank has " + std::to_string(body.size() - size) + " bytes after its end");
    if (bundle_format::Crc32(body) != crc) return fail("the bank is damaged (its checksum does not match)");

    Bank bank;
    bank.type = header->type;
    bank.id = header->id;
    Reader r(body);
    bank.name = r.Str("the bank name");
    if (r.ok() && Id(bank.name) != bank.id) r.Fail("the bank id does not match its name");
    if (bank.type == Type::Sound) {
        // 24 is a parameter with an empty name and no labels: name length 4, four floats 16, label
        // count 4.
        const std::uint32_t np = r.Count(24, "the parameters");
        for (std::uint32_t i = 0; i < np && r.ok(); ++i) {
            Parameter p;
            p.name = r.Str("a parameter");
            p.min = r.F32("a parameter");
            p.max = r.F32("a parameter");
            p.defaultValue = r.F32("a parameter");
            p.seekSpeed = r.F32("a parameter");
            const std::uint32_t nl = r.Count(4, "parameter labels");
            for (std::uint32_t l = 0; l < nl && r.ok(); ++l) p.labels.push_back(r.Str("parameter labels"));
            // Both bounds are inclusive, so a default equal to min or max, or even min equal to
            // max, is accepted.
            if (r.ok() && (p.min > p.max || p.seekSpeed < 0 || p.defaultValue < p.min || p.defaultValue > p.max))
                r.Fail("parameter " + p.name + " has an inconsistent range");
            bank.parameters.push_back(std::move(p));
        }
        // 16 is the fixed part of a clip without data: 1 + 1 + 2 + 4 + 4 + 4.
        const std::uint32_t nc = r.Count(16, "the clips");
        for (std::uint32_t i = 0; i < nc && r.ok(); ++i) {
            Clip c;
            const std::uint8_t enc = r.U8("a clip");
            c.channels = r.U8("a clip");
            r.U16("a clip");
            // Clamped because a rate above the int range could turn negative in the cast:
            // 3000000000 becomes 2147483647. A rate of 0 is refused below.
            c.frequency = static_cast<int>(std::min<std::uint32_t>(r.U32("a clip"), std::numeric_limits<int>::max()));
            c.frames = r.U32("a clip");
            const std::uint32_t n = r.U32("a clip");
            // The clip only refers to the input, so the caller must keep `bytes` alive as long as
            // the clips are used.
            c.data = r.Span(n, "the data of a clip");
            if (!r.ok()) break;
            if (enc != static_cast<std::uint8_t>(Encoding::Wav) && enc != static_cast<std::uint8_t>(Encoding::Vorbis))
                r.Fail("clip " + std::to_string(i) + " has the unknown encoding " + std::to_string(enc));
            if (c.channels < 1 || c.channels > 2 || c.frequency < 1)
                r.Fail("clip " + std::to_string(i) + " has an unsupported layout");
            c.encoding = static_cast<Encoding>(enc);
            bank.clips.push_back(c);
        }
        // 32 is an event without layers or automations: id 8, mode, flags and padding 4, three
        // floats 12, two counts 8.
        const std::uint32_t ne = r.Count(32, "the events");
        for (std::uint32_t i = 0; i < ne && r.ok(); ++i) {
            Event e;
            e.id = r.U64("an event");
            const std::uint8_t mode = r.U8("an event");
            // Only bit 0 is read; other flag bits are ignored, not refused.
            e.loop = (r.U8("an event") & 1) != 0;
            r.U16("an event");
            e.volume = r.F32("an event");
            e.minDistance = r.F32("an event");
            e.maxDistance = r.F32("an event");
            if (mode > static_cast<std::uint8_t>(Mode::Random)) r.Fail("an event has the unknown mode " + std::to_string(mode));
            e.mode = static_cast<Mode>(mode);
            if (r.ok() && (e.minDistance <= 0 || e.maxDistance < e.minDistance)) r.Fail("an event has inconsistent distances");
            const std::uint32_t nl = r.Count(12, "event layers");
            for (std::uint32_t l = 0; l < nl && r.ok(); ++l) {
                Layer layer;
                layer.clip = r.U32("an event layer");
                layer.volume = r.F32("an event layer");
                // Works because clips precede events in the body, so bank.clips is complete by
                // now. The same goes for the parameter count passed to ReadAutomation.
                if (r.ok() && layer.clip >= bank.clips.size())
                    r.Fail("an event layer names clip " + std::to_string(layer.clip) + " of " + std::to_string(bank.clips.size()));
                layer.automation = ReadAutomation(r, bank.parameters.size());
                e.layers.push_back(std::move(layer));
            }
            e.automation = ReadAutomation(r, bank.parameters.size());
            bank.events.push_back(std::move(e));
        }
    } else {
        // 13 is an entry with an empty path: id 8, kind 1, path length 4.
        const std::uint32_t n = r.Count(13, "the strings");
        for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
            StringEntry s;
            s.id = r.U64("a string entry");
            const std::uint8_t kind = r.U8("a string entry");
            s.path = r.Str("a string entry");
            if (kind != static_cast<std::uint8_t>(StringKind::Event) && kind != static_cast<std::uint8_t>(StringKind::Bank))
                r.Fail("a string entry has the unknown kind " + std::to_string(kind));
            s.kind = static_cast<StringKind>(kind);
            bank.strings.push_back(std::move(s));
        }
    }
    // Catches a body whose counts are too small for its contents, which the bounds checks alone
    // would accept.
    if (r.ok() && !r.AtEnd()) r.Fail("the bank body has bytes after its last entry");
    if (!r.ok()) return fail(r.error());
    return bank;
}

}  // namespace keel::bank
