#pragma once
// Texts read eight characters at a time, for the short-text paths of hashing and naming.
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

}  // namespace keel
