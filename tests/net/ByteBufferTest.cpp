/*
 * Pins the wire form of ByteBuffer and its behaviour at the edges of the data. A table gives each
 * writer literal bytes to produce and hands the same bytes to a fresh buffer for the matching
 * reader, so neither half is checked merely against the other. The remaining tests cover counts at
 * their limits, the position that reads and writes share, buffers of fixed length, use after Close
 * and malformed text.
 */
#include <gtest/gtest.h>

#include <functional>

#include "net/ByteBuffer.h"
#include "platform/Error.h"

namespace keel {
namespace {

Bytes B(std::initializer_list<int> v) {
    Bytes out;
    for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
    return out;
}

TEST(ByteBuffer, EveryWriterIsBigEndianAndItsReaderReadsItBack) {
    struct Case {
        const char* name;
        std::function<void(ByteBuffer&)> write;
        Bytes bytes;
        std::function<void(ByteBuffer&)> readAndCheck;
    };
    const Case cases[] = {
        {"byte", [](ByteBuffer& b) { b.WriteByte(0xAB); }, B({0xAB}), [](ByteBuffer& b) { EXPECT_EQ(b.ReadByte(), 0xAB); }},
        {"int", [](ByteBuffer& b) { b.WriteInt(-2); }, B({0xFF, 0xFF, 0xFF, 0xFE}), [](ByteBuffer& b) { EXPECT_EQ(b.ReadInt32(), -2); }},
        {"uint", [](ByteBuffer& b) { b.WriteUInt(0x01020304); }, B({1, 2, 3, 4}), [](ByteBuffer& b) { EXPECT_EQ(b.ReadInt32(), 0x01020304); }},
        {"short", [](ByteBuffer& b) { b.WriteShort(-2); }, B({0xFF, 0xFE}), [](ByteBuffer& b) { EXPECT_EQ(b.ReadShort(), -2); }},
        {"ushort", [](ByteBuffer& b) { b.WriteUShort(0xBEEF); }, B({0xBE, 0xEF}), [](ByteBuffer& b) { EXPECT_EQ(b.ReadUShort(), 0xBEEF); }},
        {"long", [](ByteBuffer& b) { b.WriteLong(-0x0102030405060708LL); }, B({0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8, 0xF8}),
         [](ByteBuffer& b) { EXPECT_EQ(b.ReadLong(), -0x0102030405060708LL); }},
        {"float", [](ByteBuffer& b) { b.WriteFloat(1.5f); }, B({0x3F, 0xC0, 0, 0}), [](ByteBuffer& b) { EXPECT_EQ(b.ReadFloat(), 1.5f); }},
        {"double", [](ByteBuffer& b) { b.WriteDouble(-2.0); }, B({0xC0, 0, 0, 0, 0, 0, 0, 0}),
         [](ByteBuffer& b) { EXPECT_EQ(b.ReadDouble(), -2.0); }},
        // The count is of UTF-8 bytes: "é" is two.
        {"string", [](ByteBuffer& b) { b.WriteString("a\xC3\xA9"); }, B({0, 3, 'a', 0xC3, 0xA9}),
         [](ByteBuffer& b) { EXPECT_EQ(b.ReadString(), "a\xC3\xA9"); }},
        {"empty string", [](ByteBuffer& b) { b.WriteString(""); }, B({0, 0}), [](ByteBuffer& b) { EXPECT_EQ(b.ReadString(), ""); }},
        {"raw bytes", [](ByteBuffer& b) { b.WriteRawBytes(B({1, 2})); }, B({1, 2}),
         [](ByteBuffer& b) { EXPECT_EQ(b.ReadBytes(2), B({1, 2})); }},
        {"bytes", [](ByteBuffer& b) { b.WriteBytes(B({1, 2})); }, B({0, 0, 0, 2, 1, 2}),
         [](ByteBuffer& b) { EXPECT_EQ(b.ReadBytes(), B({1, 2})); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ByteBuffer w;
        c.write(w);
        EXPECT_EQ(w.ToBytes(), c.bytes);
        ByteBuffer r(c.bytes);
        c.readAndCheck(r);
        EXPECT_EQ(r.stream().Remaining(), 0u);
        EXPECT_THROW(r.ReadByte(), IoError);
        // A read cut short by the end raises and leaves the position alone (raw bytes have no
        // count: a short read is simply shorter).
        if (c.bytes.size() > 1 && std::string(c.name) != "raw bytes") {
            // One byte short is the hardest cut for counted values: for "bytes" the data becomes 0
            // 0 0 2 1, so the count reads well and the body does not, and the position must still
            // go back to 0.
            ByteBuffer cut(ByteSpan(c.bytes).first(c.bytes.size() - 1));
            EXPECT_THROW(c.readAndCheck(cut), IoError);
            EXPECT_EQ(cut.stream().Position(), 0u);
        }
    }
}

TEST(ByteBuffer, CountedReadsAndWritesAtTheirLimits) {
    ByteBuffer b(B({0, 0, 0, 5, 1, 2}));
    EXPECT_THROW(b.ReadBytes(), IoError);  // says 5, has 2
    EXPECT_EQ(b.stream().Position(), 0u);
    // An explicit count is an upper bound, not a demand. The failed read left the position at 0,
    // so all six bytes come back, the count field among them.
    EXPECT_EQ(b.ReadBytes(100), B({0, 0, 0, 5, 1, 2}));  // the shorter run
    EXPECT_EQ(b.ReadBytes(1), Bytes());
    EXPECT_THROW(b.ReadBytes(-1), ArgumentError);
    ByteBuffer negative(B({0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_THROW(negative.ReadBytes(), FormatError);

    ByteBuffer w;
    w.WriteString(std::string(65535, 'x'));
    EXPECT_EQ(w.ToBytes().size(), 65537u);
    // A longer text would need a count the field cannot hold.
    EXPECT_THROW(w.WriteString(std::string(65536, 'x')), ArgumentError);
    // The refused text left nothing behind, not even its two count bytes: the size is still 2 +
    // 65535.
    EXPECT_EQ(w.ToBytes().size(), 65537u);
}

TEST(ByteBuffer, StreamPositionToBytesFixedLengthAndClose) {
    ByteBuffer b;
    b.WriteInt(7);
    b.stream().SetPosition(0);
    b.WriteShort(1);  // overwrites at the position
    EXPECT_EQ(b.ToBytes(), B({0, 1, 0, 7}));
    // The short took bytes 0 and 1, so the position is 2 and this read takes 00 07, the rest of
    // the int. ToBytes returned all four bytes without moving it.
    EXPECT_EQ(b.ReadShort(), 7);

    ByteBuffer fixed(B({1, 2}));
    fixed.WriteByte(9);  // inside the given bytes
    // One byte is left after the first write and a short needs two; a refused write must not put
    // down half of it.
    EXPECT_THROW(fixed.WriteShort(1), InvalidOperationError);
    EXPECT_EQ(fixed.ToBytes(), B({9, 2}));

    b.Close();
    EXPECT_TRUE(b.closed());
    EXPECT_THROW(b.WriteByte(1), NullReferenceError);
    EXPECT_THROW(b.ReadByte(), NullReferenceError);
    EXPECT_THROW(b.ToBytes(), NullReferenceError);
}

TEST(ByteBuffer, MalformedUtf8ReadsAsReplacementCharacters) {
    // C3 opens a two-byte sequence but x cannot continue it, so C3 alone becomes U+FFFD (EF BF BD)
    // and x survives.
    ByteBuffer b(B({0, 2, 0xC3, 'x'}));
    EXPECT_EQ(b.ReadString(), "\xEF\xBF\xBDx");
}

}  // namespace
}  // namespace keel
