// The bundle checksum and the hash of the bundle-name tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

#include <zlib.h>

#include "platform/assets/Asset.h"
#include "platform/assets/BundleFormat.h"
#include "platform/assets/Crc32.h"
#include "platform/assets/NameHash.h"

namespace keel {
namespace {

std::uint32_t ZlibCrc(const std::uint8_t* p, std::size_t n) {
    uLong c = crc32(0L, Z_NULL, 0);
    for (std::size_t done = 0; done < n;) {
        const auto k = static_cast<uInt>(std::min<std::size_t>(n - done, 1u << 30));
        c = crc32(c, p + done, k);
        done += k;
    }
    return static_cast<std::uint32_t>(c);
}

// Both ways of computing, the one this machine uses and the portable table loop, against zlib:
// every length on both sides of the shortest folded input, of each 16-byte step, of the four-lane
// loop and of its 64-byte steps, from every alignment within 16 bytes; and large inputs whose
// last part is 1..15 bytes or none.
TEST(BundleChecksum, AgreesWithZlibAtEveryLengthAndAlignment) {
    using bundle_format::Crc32;
    using bundle_format::Crc32ByTable;
    std::mt19937 rng(7);
    Bytes data((1u << 20) + 64);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    for (std::size_t at = 0; at < 16; ++at) {
        for (std::size_t n = 0; n <= 1200; ++n) {
            const ByteSpan span(data.data() + at, n);
            const std::uint32_t expected = ZlibCrc(span.data(), n);
            ASSERT_EQ(Crc32(span), expected) << "offset " << at << ", length " << n;
            ASSERT_EQ(Crc32ByTable(span), expected) << "table, offset " << at << ", length " << n;
        }
    }
    for (const std::size_t n : {std::size_t{1} << 20, (std::size_t{1} << 20) + 1, (std::size_t{1} << 20) + 15,
                                (std::size_t{1} << 20) + 17, (std::size_t{1} << 20) + 63}) {
        for (const std::size_t at : {0, 1, 13}) {
            const ByteSpan span(data.data() + at, n - at);
            const std::uint32_t expected = ZlibCrc(span.data(), span.size());
            EXPECT_EQ(Crc32(span), expected) << "offset " << at << ", length " << span.size();
            EXPECT_EQ(Crc32ByTable(span), expected) << "table, offset " << at << ", length " << span.size();
        }
    }
    // Runs of equal bytes, where a wrong constant can cancel out in random data less often.
    for (const std::uint8_t fill : {0x00, 0xFF}) {
        const Bytes same(777, fill);
        EXPECT_EQ(Crc32(same), ZlibCrc(same.data(), same.size())) << "fill " << int{fill};
    }
    const std::string check = "123456789";
    const ByteSpan checkSpan(reinterpret_cast<const std::uint8_t*>(check.data()), check.size());
    EXPECT_EQ(Crc32(checkSpan), 0xCBF43926u);
    EXPECT_EQ(Crc32ByTable(checkSpan), 0xCBF43926u);
}

// A CPU with carry-less multiply gets the folding code, not the table loop.
TEST(BundleChecksum, UsesTheCpusCrcHardware) {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("pclmul") || !__builtin_cpu_supports("sse4.1"))
        GTEST_SKIP() << "this CPU has no carry-less multiply";
    EXPECT_STREQ(bundle_format::Crc32Method(), "pclmul");
#elif defined(__ARM_FEATURE_CRC32)
    EXPECT_STREQ(bundle_format::Crc32Method(), "armv8-crc");
#else
    EXPECT_STREQ(bundle_format::Crc32Method(), "table");
#endif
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
