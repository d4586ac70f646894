#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keel {

// A byte array. "Bytes or null" in an interface is std::optional<Bytes>.
using Bytes = std::vector<std::uint8_t>;
using OptBytes = std::optional<Bytes>;
using ByteSpan = std::span<const std::uint8_t>;

inline Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string ToString(ByteSpan b) { return std::string(b.begin(), b.end()); }
inline ByteSpan AsSpan(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace keel
