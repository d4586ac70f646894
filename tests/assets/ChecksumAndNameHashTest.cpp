// The bundle checksum and the hash of the bundle-name tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

#include <zlib.h>

#include "platform/assets/Asset.h"
#include "platform/assets/BundleFormat.h"
#include "platform/assets/NameHash.h"

namespace keel {
namespace {

TEST(BundleChecksum, AgreesWithZlibAtEveryLengthAndAlignment) {
    std::mt19937 rng(7);
    Bytes data(1200 + 8);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    // Lengths on both sides of the small-input path and of each eight-byte step, from every
    // alignment.
    for (std::size_t at = 0; at < 8; ++at) {
        for (std::size_t n = 0; n <= 1200; ++n) {
            const ByteSpan span(data.data() + at, n);
            const auto expected = static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), span.data(), static_cast<uInt>(n)));
            ASSERT_EQ(bundle_format::Crc32(span), expected) << "offset " << at << ", length " << n;
        }
    }
    const std::string check = "123456789";
    EXPECT_EQ(bundle_format::Crc32(ByteSpan(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())),
              0xCBF43926u);
}

TEST(BundleNameHash, EveryCharacterCounts) {
    // One character changed at each place of names up to 40 long (short ones take another way
    // through the hash, the last partial word yet another): no two hash alike.
    for (std::size_t n = 1; n <= 40; ++n) {
        const std::string base(n, 'a');
        std::set<std::size_t> seen{HashName(base)};
        for (std::size_t i = 0; i < n; ++i) {
            std::string other = base;
            other[i] = 'b';
            EXPECT_TRUE(seen.insert(HashName(other)).second) << "length " << n << ", place " << i;
        }
    }
    EXPECT_NE(HashName(""), HashName(std::string(1, '\0')));
    EXPECT_NE(HashName("ab"), HashName(std::string_view("ab\0", 3)));
}

// Lower-casing eight characters a step: only 'A' to 'Z' change, whatever the bytes around them, at
// every length on both sides of a word and from every alignment.
TEST(AsciiLowerCase, ChangesOnlyAsciiCapitalsAtEveryLengthAndAlignment) {
    std::string all;
    for (int rep = 0; rep < 2; ++rep)
        for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    std::mt19937 rng(3);
    std::shuffle(all.begin() + 256, all.end(), rng);
    for (std::size_t at = 0; at < 8; ++at) {
        for (std::size_t n = 0; n <= 40; ++n) {
            for (std::size_t from = at; from + n <= all.size(); from += 37) {
                const std::string_view in(all.data() + from, n);
                std::string want(in);
                for (char& c : want)
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
                ASSERT_EQ(AsciiLower(in), want) << "from " << from << ", length " << n;
            }
        }
    }
}

}  // namespace
}  // namespace keel
