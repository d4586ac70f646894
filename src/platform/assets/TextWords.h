#pragma once
// Texts read and lower-cased eight characters at a time (paths, bundle names, short digests).
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace keel {

// Up to eight characters of s from i on (i < n) as one little-endian word, zero bytes after
// n. Never reads outside s[0, n).
inline std::uint64_t TextWord(const char* s, std::size_t i, std::size_t n) {
    std::uint64_t x = 0;
    const std::size_t left = n - i;
    if (left >= 8) {
        std::memcpy(&x, s + i, 8);
    } else if (n >= 8) {
        // The last eight characters, shifted so that character i comes first.
        std::memcpy(&x, s + n - 8, 8);
        x >>= 8 * (8 - left);
    } else {
        for (std::size_t k = left; k-- > 0;) x = (x << 8) | static_cast<unsigned char>(s[i + k]);
    }
    return x;
}

constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;

// ASCII upper case to lower case in eight characters at once; every other byte value, 0x80 and
// above included, stays as it is. Bit 7 of a byte of the low seven bits is set from 'A' up
// (+ 0x3F) and above 'Z' (+ 0x25); masking first keeps any carry inside its byte.
inline std::uint64_t AsciiLowerWord(std::uint64_t x) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ull, kLow7 = 0x7F7F7F7F7F7F7F7Full;
    const std::uint64_t low = x & kLow7;
    const std::uint64_t upper = (low + 0x3F * kEveryByte) & ~(low + 0x25 * kEveryByte) & ~x & kHigh;
    return x | (upper >> 2);
}

}  // namespace keel
