#pragma once
// Wire-format primitives: varints, zig-zag, little-endian fixed values, a bounds-checked reader
// and a growable byte buffer. Everything here is plain data and plain functions so the Lua
// binding can use it in frames that may be unwound by lua_error.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace keel::pb {

enum WireType : std::uint32_t {
    kVarint = 0,
    kFixed64 = 1,
    kBytes = 2,
    kGroupStart = 3,
    kGroupEnd = 4,
    kFixed32 = 5,
};

const char* WireTypeName(std::uint32_t wt);

constexpr std::uint32_t kMaxFieldNumber = (1u << 29) - 1;
constexpr int kMaxVarintLen = 10;

inline std::uint32_t ZigZag32(std::int32_t v) {
    return (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31);
}
inline std::int32_t UnZigZag32(std::uint32_t v) {
    return static_cast<std::int32_t>((v >> 1) ^ (~(v & 1) + 1));
}
inline std::uint64_t ZigZag64(std::int64_t v) {
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
inline std::int64_t UnZigZag64(std::uint64_t v) {
    return static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1));
}

inline std::uint32_t FloatBits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}
inline float BitsFloat(std::uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}
inline std::uint64_t DoubleBits(double d) {
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}
inline double BitsDouble(std::uint64_t u) {
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

inline int VarintSize(std::uint64_t v) {
    int n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

// Writes v at out (which has room for kMaxVarintLen bytes); returns the byte count.
inline int PutVarint(std::uint8_t* out, std::uint64_t v) {
    int n = 0;
    while (v >= 0x80) {
        out[n++] = static_cast<std::uint8_t>(v | 0x80);
        v >>= 7;
    }
    out[n++] = static_cast<std::uint8_t>(v);
    return n;
}

inline void PutFixed32(std::uint8_t* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutFixed64(std::uint8_t* out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A read cursor over [p, end). Every read checks the bounds and leaves p unchanged on failure.
struct Reader {
    const std::uint8_t* p;
    const std::uint8_t* end;

    std::size_t left() const { return static_cast<std::size_t>(end - p); }

    bool Varint(std::uint64_t& out) {
        // One-byte values are most of what the wire carries.
        if (p < end && *p < 0x80) {
            out = *p++;
            return true;
        }
        std::uint64_t v = 0;
        const std::uint8_t* q = p;
        for (int shift = 0; shift < 7 * kMaxVarintLen; shift += 7) {
            if (q >= end) return false;
            const std::uint8_t b = *q++;
            v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
            if (b < 0x80) {
                out = v;
                p = q;
                return true;
            }
        }
        return false;  // more than ten bytes
    }

    bool Fixed32(std::uint32_t& out) {
        if (left() < 4) return false;
        out = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
              static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        p += 4;
        return true;
    }

    bool Fixed64(std::uint64_t& out) {
        if (left() < 8) return false;
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
        out = v;
        p += 8;
        return true;
    }

    // Reads n raw bytes.
    bool Take(std::size_t n, const std::uint8_t*& data) {
        if (left() < n) return false;
        data = p;
        p += n;
        return true;
    }
};

// lua-protobuf's tag read: up to ten bytes, the value cut to 32 bits.
inline bool ReadTag(Reader& r, std::uint32_t* tag) {
    std::uint64_t v;
    if (!r.Varint(v)) return false;
    *tag = static_cast<std::uint32_t>(v);
    return true;
}

// Skips the value that follows `tag` (groups up to their end tag, nested at most 100 deep);
// leaves r where it was when the value does not read.
bool SkipValue(Reader& r, std::uint32_t tag);

// A growable byte array in malloc'd memory. Plain data: its owner frees it explicitly (the Lua
// userdata that embeds it does so from __gc).
struct ByteBuf {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t cap = 0;

    // Makes room for n more bytes; false when memory runs out.
    bool Reserve(std::size_t n);
    void Free();
    // Keeps the allocation of a buffer that is reused, unless it grew very large.
    void Clear();
};

}  // namespace keel::pb
