#include <gtest/gtest.h>

#include <string>

#include "platform/Sha256.h"

namespace keel {
namespace {

std::string HexOf(std::string_view s) { return Sha256::Hex(Sha256::Of(AsSpan(s))); }

// FIPS 180-4 examples and the lengths around the padding boundary, fed whole and in pieces.
TEST(Sha256, KnownDigestsWholeAndInPieces) {
    struct Case {
        std::string text;
        const char* hex;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) EXPECT_EQ(HexOf(c.text), c.hex) << c.text.size();
    // Pieces of every size give the digest of the whole, across the 55/56/64-byte boundaries.
    for (std::size_t len : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
        std::string text;
        for (std::size_t i = 0; i < len; ++i) text += static_cast<char>('a' + i % 26);
        const std::string whole = HexOf(text);
        for (std::size_t piece : {1u, 3u, 17u, 64u}) {
            Sha256 h;
            for (std::size_t at = 0; at < len; at += piece) h.Update(std::string_view(text).substr(at, piece));
            EXPECT_EQ(Sha256::Hex(h.Final()), whole) << len << " in pieces of " << piece;
        }
    }
}

// RFC 4231 test cases 1, 2 and 6 (a key longer than the block).
TEST(Sha256, HmacKnownValues) {
    EXPECT_EQ(Sha256::Hex(HmacSha256(std::string(20, '\x0b'), AsSpan("Hi There"))),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(Sha256::Hex(HmacSha256("Jefe", AsSpan("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(Sha256::Hex(HmacSha256(std::string(131, '\xaa'),
                                     AsSpan("Test Using Larger Than Block-Size Key - Hash Key First"))),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

}  // namespace
}  // namespace keel
