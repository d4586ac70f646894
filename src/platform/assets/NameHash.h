#pragma once
// The hash of the bundle-name tables (loaded bundles, references, offsets, the manifest). Bundle
// names are short, mostly 32 hexadecimal digits, and every load looks its name up in several
// tables, so the hash takes eight characters a step. It hashes the exact (ordinal) text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace keel {

inline constexpr std::uint64_t kNameHashMul = 0x9E3779B97F4A7C15ull;

// One step of the hash: eight characters (one little-endian word) into h.
inline void MixNameWord(std::uint64_t& h, std::uint64_t w) {
    h = (h ^ w) * kNameHashMul;
    h ^= h >> 32;
}

inline std::size_t HashName(std::string_view s) {
    const char* p = s.data();
    std::size_t n = s.size();
    std::uint64_t h = static_cast<std::uint64_t>(n) * kNameHashMul;
    auto mix = [&h](std::uint64_t w) { MixNameWord(h, w); };
    std::uint64_t w = 0;
    if (n >= 8) {
        for (; n > 8; p += 8, n -= 8) {
            std::memcpy(&w, p, 8);
            mix(w);
        }
        // The last eight characters, overlapping the ones before when the length is not a
        // multiple of eight.
        std::memcpy(&w, s.data() + s.size() - 8, 8);
    } else {
        for (std::size_t k = n; k-- > 0;) w = (w << 8) | static_cast<unsigned char>(p[k]);
    }
    mix(w);
    return static_cast<std::size_t>(h ^ (h >> 29));
}

// Takes std::string_view keys without a copy. Not noexcept on purpose: the standard library then
// keeps each entry's hash, so a lookup hashes the key once and compares only keys whose hash
// matches.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return HashName(s); }
};

}  // namespace keel
