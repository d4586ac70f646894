/*
 * Checks the text and digest helpers: the id at the end of a name, text width in GBK bytes,
 * Base64, the clock and MD5. Fixed vectors pin the results, and where an independent or second
 * implementation exists, the two are compared over many inputs. MD5 is reached through strings,
 * byte arrays and files, which must agree; the file form reports failure by an empty string and a
 * log entry.
 */
#include <gtest/gtest.h>

#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "platform/Error.h"
#include "support/TestSupport.h"
#include "util/Utf8.h"
#include "util/Util.h"

namespace keel {
namespace {

// Without an underscore the whole text is returned; with one at the very end the result is empty.
TEST(UtilText, UidIsThePartAfterTheLastUnderscore) {
    const std::pair<const char*, const char*> cases[] = {
        {"player_123", "123"}, {"a_b_c", "c"}, {"plain", "plain"}, {"ends_", ""}, {"_lead", "lead"}, {"", ""},
    };
    for (auto [in, want] : cases) EXPECT_EQ(Util::Uid(in), want) << in;
}

TEST(UtilText, GbLengthCountsTwoPerGbkCharacter) {
    // A character counts 2 if GBK has a double-byte code for it and 1 otherwise, so é and å
    // together give 2 + 1 = 3. Each ill-formed piece counts 1: FF, "a", C0 and AF make 4.
    const std::pair<const char*, int> cases[] = {
        {"", 0},
        {"hello, world", 12},
        {"\xE4\xB8\xAD\xE6\x96\x87", 4},              // 中文
        {"ab\xE4\xB8\xAD", 4},                        // ab中
        {"\xEF\xBC\x81\xE3\x80\x82", 4},              // full-width ! and ideographic full stop
        {"\xCE\xB1\xD0\x96\xE2\x94\x80", 6},          // Greek alpha, Cyrillic Zhe, box drawing
        {"\xC3\xA9\xC3\xA5", 3},                      // é is in GBK, å is not
        {"\xE2\x82\xAC", 1},                          // the euro sign has no double-byte code
        {"\xF0\x9F\x98\x80", 1},                      // an emoji: outside GBK
        {"\xE4\xB8", 1},                              // a cut-off sequence is one replacement
        {"\xFF" "a" "\xC0\xAF", 4},                   // stray and overlong bytes
        {"\xED\xA0\x80", 3},                          // an encoded surrogate: three ill-formed bytes
    };
    for (auto [in, want] : cases) EXPECT_EQ(Util::GetGBLength(in), want) << testing::PrintToString(std::string(in));
}

// The table of double-byte characters against the system's CP936 converter, over the whole BMP.
TEST(UtilText, GbLengthAgreesWithTheSystemCodePage) {
    iconv_t cd = iconv_open("CP936", "UTF-32LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP936 converter";
    int mismatches = 0;
    // ASCII is left out of the comparison, and surrogates are skipped because they are not
    // characters and have no valid UTF-8 form.
    for (char32_t cp = 0x80; cp < 0x10000; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        char32_t in = cp;
        char out[8];
        char* ip = reinterpret_cast<char*>(&in);
        char* op = out;
        std::size_t il = 4, ol = sizeof out;
        // Resets the converter, so a failed conversion cannot affect the next character.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1);
        // The bytes written are the buffer size less what is left of it. A character the converter
        // rejects is expected to count 1, as a replacement would.
        const int expected = ok ? static_cast<int>(sizeof out - ol) : 1;
        std::string text;
        utf8::Append(text, cp);
        // The counter moves only on a mismatch, and the first nine are printed; the total is
        // checked at the end.
        if (Util::GetGBLength(text) != expected && ++mismatches < 10) ADD_FAILURE() << "U+" << std::hex << int(cp);
    }
    iconv_close(cd);
    EXPECT_EQ(mismatches, 0);
}

TEST(UtilText, Base64MatchesTheStandardVectorsAndRoundTrips) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : vectors) {
        EXPECT_EQ(Util::ToBase64String(ToBytes(plain)), encoded);
        EXPECT_EQ(Util::FromBase64String(encoded), ToBytes(plain));
    }
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 gen(7);
    // Covers the three possible paddings many times over. From 58 bytes on, the encoded text is
    // longer than 76 characters, where encoders that wrap lines would insert a break.
    for (std::size_t n = 0; n < 70; ++n) {
        Bytes b(n);
        for (auto& x : b) x = static_cast<std::uint8_t>(gen());
        const std::string s = Util::ToBase64String(b);
        EXPECT_EQ(s.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(Util::FromBase64String(s), b);
    }
    // The bits split into 62, 63 and 60, which are "+", "/" and "8": the standard alphabet, not
    // the URL one.
    EXPECT_EQ(Util::ToBase64String(Bytes{0xFB, 0xFF}), "+/8=");
}

// White space may stand anywhere, even between the padding signs, and is not counted. What remains
// must be whole groups of four with padding only at the very end, so a missing "=", text after the
// padding and the URL alphabet are all rejected.
TEST(UtilText, Base64DecoderSkipsWhiteSpaceAndRejectsMalformedText) {
    EXPECT_EQ(Util::FromBase64String(" Zm9v\r\nYmFy\t"), ToBytes("foobar"));
    EXPECT_EQ(Util::FromBase64String("Zm 8 ="), ToBytes("fo"));
    EXPECT_EQ(Util::FromBase64String("Zg= = "), ToBytes("f"));
    EXPECT_TRUE(Util::FromBase64String("  \n").empty());
    for (const char* bad : {"Zg", "Zg=", "Zm9", "Z===", "====", "Zg==Zg==", "Zm=v", "Zm9v*", "Zm9v-_==", "Zm9vYmFy=",
                            "\xC3\xA9\xC3\xA9"}) {
        EXPECT_THROW(Util::FromBase64String(bad), FormatError) << bad;
    }
}

TEST(UtilText, GetTimeIsMillisecondsSinceTheEpoch) {
    using namespace std::chrono;
    // The call is bracketed by two readings of the same clock in the same unit, so no tolerance is
    // needed.
    const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const auto t = Util::GetTime();
    const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
}

TEST(UtilDigest, Md5KnownVectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"model/ui/item", "919cd1d43834604db328f5bf42532366"},
        {"model", "20f35e630daf44dbfa4c3f68f5399d8c"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
        // Past one block: the padding in a block of its own, and two blocks of text.
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (auto [in, want] : cases) {
        EXPECT_EQ(Util::md5str(in), want) << in;
        EXPECT_EQ(Util::md5bytes(ToBytes(in)), want) << in;
        EXPECT_EQ(Util::md5bytes(OptBytes(ToBytes(in))), want) << in;
    }
    // Absent bytes give an empty string, which differs from the digest of present but empty bytes
    // in the first case.
    EXPECT_EQ(Util::md5bytes(std::nullopt), "");
    // The zero byte is part of the input: the text is hashed by its length, not up to a
    // terminator.
    EXPECT_EQ(Util::md5str(std::string("a\0b", 3)), "70350f6027bce3713f6b76473084309b");
}

// Texts up to 55 bytes take a one-block path; md5bytes always runs the general one. Every length
// across the one-block limit and the next block, every byte value, and unaligned starts.
TEST(UtilDigest, Md5OneBlockPathAgreesWithTheGeneralOne) {
    std::string text(140, '\0');
    // 97 is odd, so the values repeat only after 256 steps and the 140 bytes all differ. A byte
    // read from the wrong place then changes the digest.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>((i * 97 + 13) & 0xFF);
    for (std::size_t start = 0; start < 8; ++start) {
        for (std::size_t n = 0; start + n <= text.size(); ++n) {
            const std::string_view v(text.data() + start, n);
            ASSERT_EQ(Util::md5str(v), Util::md5bytes(ToBytes(v))) << "start " << start << ", length " << n;
        }
    }
    for (int b = 0; b < 256; ++b) {
        // 55 is the longest text that fits one block: 55 bytes, one padding byte and the 8-byte
        // length make 64.
        const std::string one(1, static_cast<char>(b)), full(55, static_cast<char>(b));
        EXPECT_EQ(Util::md5str(one), Util::md5bytes(ToBytes(one))) << b;
        EXPECT_EQ(Util::md5str(full), Util::md5bytes(ToBytes(full))) << b;
    }
}

TEST(UtilDigest, Md5FileReadsTheWholeFileAndLogsFailures) {
    test::TempDir dir;
    test::LogCapture log;
    std::string big(200 * 1024, 'x');
    // Every 97th byte is altered, so the file is not uniform and a part read twice, skipped or out
    // of order would change the digest.
    for (std::size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>(i);
    const std::string file = dir.Write("big.bin", big);
    EXPECT_EQ(Util::md5file(file), Util::md5str(big));
    EXPECT_EQ(Util::md5file(dir.Write("empty", "")), "d41d8cd98f00b204e9800998ecf8427e");

    const std::string missing = dir.str() + "/missing.bin";
    EXPECT_EQ(Util::md5file(missing), "");
    // The log entry carries the system's error text and the path, and exactly one is written per
    // failure.
    EXPECT_EQ(log.Count(LogType::Error, "md5file error No such file or directory " + missing), 1);
    EXPECT_EQ(Util::md5file(dir.str()), "") << "a directory cannot be opened for writing";
    EXPECT_EQ(log.Count(LogType::Error, "md5file error Is a directory " + dir.str()), 1);

    // The file is opened with write access although it is only read, so a file without write
    // permission fails as well.
    if (::geteuid() != 0) {  // root may write anything
        const std::string readOnly = dir.Write("ro.txt", "data");
        ::chmod(readOnly.c_str(), 0444);
        EXPECT_EQ(Util::md5file(readOnly), "");
        EXPECT_EQ(log.Count(LogType::Error, "md5file error Permission denied " + readOnly), 1);
    }
}

}  // namespace
}  // namespace keel
