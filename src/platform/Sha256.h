#pragma once
// SHA-256 (FIPS 180-4) and HMAC-SHA-256 (RFC 2104) of our own. The start-up checks metadata
// images and the build keys its bundles with them; the crypto library's first digest sets up
// its whole provider machinery, which costs a short run more than all of its hashing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Bytes.h"
#include "platform/HashBlocks.h"

namespace keel {

class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    Sha256& Update(const void* data, std::size_t n);
    Sha256& Update(ByteSpan b) { return Update(b.data(), b.size()); }
    Sha256& Update(std::string_view s) { return Update(s.data(), s.size()); }
    // The digest; the object is spent afterwards.
    Digest Final();

    static Digest Of(ByteSpan b) { return Sha256().Update(b).Final(); }
    static std::string Hex(const Digest& d);

private:
    void Block(const std::uint8_t* p);
    std::uint32_t h_[8];
    detail::HashBlocks blocks_;
};

Sha256::Digest HmacSha256(std::string_view key, ByteSpan message);

}  // namespace keel
