/*
 * Checks both directions of the wire framing: BuildFrame's output against literal bytes, and
 * FrameSplitter's decoding of server streams however they are cut into receives. Feed drives a new
 * splitter through a stream at chosen offsets and returns an Outcome; Reference computes the same
 * Outcome from the whole stream with simple ByteBuffer reads. Table tests compare the two with
 * fixed expectations, and the fuzz test compares them with each other on random and damaged
 * streams. Records delivered before a failure are part of the contract, so an Outcome keeps them
 * even when decoding fails.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "NetTestSupport.h"
#include "net/Framing.h"
#include "platform/Error.h"

namespace keel {
namespace {

using test::CaptureSink;
using test::Concat;
using test::Payload;
using test::Rec;
using test::RecordBytes;
using test::ServerFrame;

Bytes B(std::initializer_list<int> v) {
    Bytes out;
    for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
    return out;
}

// Length 0x24 = 36 covers the flag (1), packet id 3 (4) and two records. The first has record
// length 13 = request id 4 + name length 2 + "Login" 5 + data 2; the second has 10 = 4 + 2 +
// "Push" 4 and no data. With the two four-byte record lengths that makes 1 + 4 + 4 + 13 + 4 + 10 =
// 36.
const Bytes kIncomingExample = B({0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x0D, 0x00,
                                  0x00, 0x00, 0x07, 0x00, 0x05, 0x4C, 0x6F, 0x67, 0x69, 0x6E, 0x08, 0x01, 0x00, 0x00,
                                  0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x50, 0x75, 0x73, 0x68});
const std::vector<Rec> kIncomingRecords = {{3, "Login", 7, B({0x08, 0x01})}, {3, "Push", 0, {}}};

// The outcome of feeding a stream: the records, and whether a frame failed to decode.
struct Outcome {
    std::vector<Rec> records;
    bool failed = false;
    std::size_t pending = 0;  // unconsumed bytes when nothing failed
};

// cuts are offsets into the stream in ascending order, and no cuts means one receive of
// everything. A cut at 0, at the end or equal to the one before it gives an empty receive, which
// the splitter must accept.
Outcome Feed(const Bytes& stream, const std::vector<std::size_t>& cuts) {
    FrameSplitter s;
    CaptureSink sink;
    Outcome o;
    std::size_t at = 0;
    try {
        // Runs once more than there are cuts, so that the last pass sends the tail.
        for (std::size_t i = 0; i <= cuts.size(); ++i) {
            const std::size_t end = i < cuts.size() ? cuts[i] : stream.size();
            s.OnReceive(stream.data() + at, end - at, sink);
            at = end;
        }
        o.pending = s.pendingBytes();
    } catch (const Error&) {
        o.failed = true;
    }
    // Copied after the try block so that records delivered before an exception are kept; pending
    // then stays 0.
    o.records = sink.records;
    return o;
}

// The splitter and decoder written out literally over ByteBuffer reads, on the whole stream at
// once: the model the real one is compared against. Its limits are the splitter's defaults.
Outcome Reference(const Bytes& stream) {
    Outcome o;
    const ReceiveLimits limits;
    try {
        ByteBuffer in(stream);
        MemoryStream& s = in.stream();
        // More than 4, not at least 4: a length field with nothing after it is left unread and
        // counts as pending.
        while (s.Remaining() > 4) {
            const std::int32_t length = in.ReadInt32();
            if (length > 0 && static_cast<std::size_t>(length) > limits.maxFrameLength) throw FormatError("too long");
            // A negative length is never larger than what remains, so it passes this test and
            // makes ReadBytes throw below, which counts as a failed stream.
            if (static_cast<std::int64_t>(s.Remaining()) < length) {
                // Going back over the length field makes pending count the whole unfinished frame.
                s.SetPosition(s.Position() - 4);
                break;
            }
            ByteBuffer frame(in.ReadBytes(length));
            const std::uint8_t flag = frame.ReadByte();
            Bytes payload = frame.ReadBytes(static_cast<std::int32_t>(frame.stream().Remaining()));
            if (flag == 1) payload = Util::UnzipBytes(payload, limits.maxInflatedLength);
            ByteBuffer p(payload);
            const std::int32_t packetId = p.ReadInt32();
            while (p.stream().Remaining() > 0) {
                const std::int32_t r = p.ReadInt32();
                ByteBuffer rec(p.ReadBytes(r));
                const std::int32_t reqId = rec.ReadInt32();
                std::string name = rec.ReadString();
                // The position is now 4 + 2 + N, so subtracting 6 gives the name's size on the
                // wire. The decoded string's size would not do: a lone C3 is one byte here but
                // three as a replacement character.
                const std::int32_t n = static_cast<std::int32_t>(rec.stream().Position()) - 6;
                // A record length beyond the payload shortens the data instead of failing. With R
                // = 100, name "X" and two data bytes, this asks for 100 - 7 = 93 bytes and gets 2.
                Bytes data = rec.ReadBytes(r - (6 + n));
                o.records.push_back({packetId, name, reqId, data});
            }
        }
        o.pending = s.Remaining();
    } catch (const Error&) {
        o.failed = true;
    }
    return o;
}

TEST(Framing, OutgoingFramesFollowTheWorkedExample) {
    // Outgoing frames have neither flag nor packet id: 14 = request id 4 + name length 2 + "Login"
    // 5 + body 3.
    EXPECT_EQ(BuildFrame(B({0x0A, 0x01, 0x31}), "Login", 7),
              B({0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x07, 0x00, 0x05, 0x4C, 0x6F, 0x67, 0x69, 0x6E, 0x0A, 0x01, 0x31}));
    EXPECT_EQ(BuildFrame({}, "", 0), B({0, 0, 0, 6, 0, 0, 0, 0, 0, 0}));
    // The name length is the UTF-8 byte count: an accented letter counts 2.
    const Bytes accented = BuildFrame({}, "\xC3\xA9", -1);
    EXPECT_EQ(accented, B({0, 0, 0, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0, 2, 0xC3, 0xA9}));
    EXPECT_THROW(BuildFrame({}, std::string(65536, 'n'), 1), ArgumentError);
}

TEST(Framing, IncomingWorkedExampleYieldsTwoRecordsInOrder) {
    EXPECT_EQ(Feed(kIncomingExample, {}).records, kIncomingRecords);
}

TEST(Framing, FramesSplitAnywhereAreDecodedOnceWhenTheirLastByteArrives) {
    const Bytes second = ServerFrame(Payload(9, {RecordBytes(1, "A", B({1, 2, 3}))}), 1);  // gzip
    const Bytes third = ServerFrame(Payload(10, {}));
    // The three zero bytes at the end are one short of a length field, so they can never be
    // decoded and must stay pending at every cut.
    const Bytes stream = Concat({kIncomingExample, second, third, B({0, 0, 0})});
    std::vector<Rec> expected = kIncomingRecords;
    expected.push_back({9, "A", 1, B({1, 2, 3})});
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        const Outcome o = Feed(stream, {cut});
        ASSERT_FALSE(o.failed) << cut;
        EXPECT_EQ(o.records, expected) << "cut at " << cut;
        EXPECT_EQ(o.pending, 3u) << cut;  // the tail that starts a next length field is kept
    }
    // One byte per receive: nothing before the frame's last byte, both records with it.
    FrameSplitter s;
    CaptureSink sink;
    for (std::size_t i = 0; i + 1 < kIncomingExample.size(); ++i) s.OnReceive(&kIncomingExample[i], 1, sink);
    EXPECT_TRUE(sink.records.empty());
    s.OnReceive(&kIncomingExample.back(), 1, sink);
    EXPECT_EQ(sink.records, kIncomingRecords);
    EXPECT_EQ(s.pendingBytes(), 0u);
}

TEST(Framing, EdgeCasesOfFramesAndRecords) {
    const Bytes login = RecordBytes(7, "Login", B({8, 1}));
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<Rec> records;
        bool fails;
    };
    // In the record that is too short for its name, R = 7 leaves 7 - 6 = 1 byte for a name counted
    // as four. In the last failing case the first record of packet 2 is delivered before the
    // second, whose R of 2 cannot hold a request id, fails the stream.
    const Case cases[] = {
        {"a bare length field is not read", B({0, 0, 0, 0}), {}, false},
        {"L = 0 with a byte after it has no flag", B({0, 0, 0, 0, 9}), {}, true},
        {"negative L", B({0xFF, 0xFF, 0xFF, 0xF0, 0}), {}, true},
        {"flag 0 is plain", ServerFrame(Payload(1, {login}), 0), {{1, "Login", 7, B({8, 1})}}, false},
        {"flag 2 is plain", ServerFrame(Payload(1, {login}), 2), {{1, "Login", 7, B({8, 1})}}, false},
        {"flag 255 is plain", ServerFrame(Payload(1, {login}), 255), {{1, "Login", 7, B({8, 1})}}, false},
        {"flag 1 is gzip", ServerFrame(Payload(1, {login}), 1), {{1, "Login", 7, B({8, 1})}}, false},
        {"flag 1 with bytes that are not gzip", ServerFrame(Payload(1, {login}), 1, false), {}, true},
        {"a packet id and no records", ServerFrame(Payload(4, {})), {}, false},
        {"a payload too short for its packet id", ServerFrame(B({0, 0, 1})), {}, true},
        {"an empty name", ServerFrame(Payload(1, {RecordBytes(2, "", B({5}))})), {{1, "", 2, B({5})}}, false},
        {"R = 6 + N gives empty data", ServerFrame(Payload(1, {RecordBytes(2, "X", {})})), {{1, "X", 2, {}}}, false},
        {"a last record longer than the payload keeps what is there",
         ServerFrame(Payload(1, {RecordBytes(2, "X", B({1, 2}), 100)})), {{1, "X", 2, B({1, 2})}}, false},
        {"a record too short for its name", ServerFrame(Payload(1, {RecordBytes(2, "Name", {}, 7)})), {}, true},
        {"a record too short for its request id", ServerFrame(Payload(1, {B({0, 0, 0, 3, 1, 2, 3})})), {}, true},
        {"a negative record length", ServerFrame(Payload(1, {B({0xFF, 0, 0, 0})})), {}, true},
        {"a payload ending inside a record length", ServerFrame(Concat({Payload(1, {login}), B({0, 0})})),
         {{1, "Login", 7, B({8, 1})}}, true},
        {"records before the failing one stay delivered",
         Concat({ServerFrame(Payload(1, {login})), ServerFrame(Payload(2, {login, RecordBytes(1, "Bad", {}, 2)}))}),
         {{1, "Login", 7, B({8, 1})}, {2, "Login", 7, B({8, 1})}}, true},
        {"a malformed name decodes with replacement characters", ServerFrame(Payload(1, {RecordBytes(0, "\xC3", {})})),
         {{1, "\xEF\xBF\xBD", 0, {}}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = Feed(c.stream, {});
        EXPECT_EQ(o.failed, c.fails);
        EXPECT_EQ(o.records, c.records);
        // The model has to meet the same table as the splitter, since the fuzz test relies on it
        // as the measure of what is right.
        const Outcome ref = Reference(c.stream);
        EXPECT_EQ(ref.failed, c.fails);
        EXPECT_EQ(ref.records, c.records);
    }
}

// What a server can make the splitter hold is bounded by its limits: a frame whose length is over
// the limit fails as soon as its length field is complete, a payload that would inflate past
// the limit fails without being inflated further; up to the limits everything is decoded.
TEST(Framing, LimitsBoundWhatAServerCanMakeTheSplitterHold) {
    const ReceiveLimits limits{1000, 2000};
    // The frame limit counts everything after the length field: flag 1, packet id 4, record length
    // 4, fixed record fields 6, name 1 and 984 data bytes make 1000. The whole frame is therefore
    // 1004 bytes.
    const Bytes fits = ServerFrame(Payload(1, {RecordBytes(1, "a", Bytes(1000 - 1 - 4 - 4 - 6 - 1, 1))}));
    ASSERT_EQ(fits.size(), 1004u);
    // The inflated limit counts the payload without the flag: 4 + 4 + 6 + 1 + 1985 = 2000. The
    // data is all zeros, so the compressed frame stays below the frame limit of 1000 and the
    // inflated limit alone is tested.
    const Bytes inflates = ServerFrame(Payload(2, {RecordBytes(2, "z", Bytes(2000 - 4 - 4 - 6 - 1, 0))}), 1);
    // 0x03E9 is 1001, one over the limit. Each stream that has nothing but a head carries one byte
    // after its length field, because the splitter does not read a bare one.
    const struct {
        const char* name;
        Bytes stream;
        std::size_t records;
        bool fails;
    } cases[] = {
        {"a frame of exactly the limit", fits, 1, false},
        {"a frame one byte over, with only its head sent", Concat({B({0, 0, 0x03, 0xE9}), B({0})}), 0, true},
        {"a length of 2^31 - 1", B({0x7F, 0xFF, 0xFF, 0xFF, 0}), 0, true},
        {"a payload inflating to exactly the limit", inflates, 1, false},
        {"a payload inflating one byte past it, after a good frame",
         Concat({fits, ServerFrame(Payload(2, {RecordBytes(2, "z", Bytes(2000 - 4 - 4 - 6, 0))}), 1)}), 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameSplitter s;
        s.SetLimits(limits);
        CaptureSink sink;
        bool failed = false;
        try {
            s.OnReceive(c.stream.data(), c.stream.size(), sink);
        } catch (const Error&) {
            failed = true;
        }
        EXPECT_EQ(failed, c.fails);
        EXPECT_EQ(sink.records.size(), c.records);
    }
}

TEST(Framing, ReleaseFreesWhatIsBuffered) {
    for (const Bytes& frame : {ServerFrame(Payload(1, {RecordBytes(1, "a", Bytes(200, 1)), RecordBytes(2, "b", {})})),
                               ServerFrame(Payload(1, {RecordBytes(1, "big", Bytes(FrameSplitter::kLargeFrame * 4, 1))}))}) {
        FrameSplitter s;
        CaptureSink sink;
        // The last record of the first frame takes 11 bytes, so holding back 10 leaves the record
        // before it complete. It must still not be delivered, since records wait for the end of
        // their frame.
        s.OnReceive(frame.data(), frame.size() - 10, sink);
        EXPECT_EQ(s.pendingBytes(), frame.size() - 10);
        s.Release();
        EXPECT_EQ(s.pendingBytes(), 0u);
        EXPECT_TRUE(sink.records.empty());
    }
}

TEST(Framing, LargeFramesAcrossManyReceives) {
    std::mt19937 rng(7);
    Bytes big(64 * 1024);
    // Random bytes hardly compress, so the gzip frame also spans many receives. The fixed seed
    // gives the same bytes on every run.
    for (auto& b : big) b = static_cast<std::uint8_t>(rng());
    const Bytes small = ServerFrame(Payload(3, {RecordBytes(1, "s", B({1}))}));
    const struct {
        const char* name;
        Bytes frame;
        std::vector<Rec> records;
    } frames[] = {
        {"one plain record", ServerFrame(Payload(1, {RecordBytes(5, "Big", big)})), {{1, "Big", 5, big}}},
        {"one gzip record", ServerFrame(Payload(1, {RecordBytes(5, "Big", big)}), 1), {{1, "Big", 5, big}}},
        {"two records", ServerFrame(Payload(2, {RecordBytes(5, "A", big), RecordBytes(6, "B", B({1}))})),
         {{2, "A", 5, big}, {2, "B", 6, B({1})}}},
        {"a record longer than its payload", ServerFrame(Payload(4, {RecordBytes(5, "Big", big, 70000)})), {{4, "Big", 5, big}}},
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f.name);
        // The small frame in front makes the large one start inside a receive, and the one behind
        // shows that decoding resumes at the right byte.
        const Bytes stream = Concat({small, f.frame, small});
        std::vector<Rec> expected = {{3, "s", 1, B({1})}};
        expected.insert(expected.end(), f.records.begin(), f.records.end());
        expected.push_back({3, "s", 1, B({1})});
        // 8 KiB receives starting at several offsets, so the header falls on both sides of a cut.
        for (std::size_t first : {std::size_t(1), std::size_t(15), std::size_t(20), std::size_t(30), std::size_t(8192)}) {
            std::vector<std::size_t> cuts;
            for (std::size_t at = first; at < stream.size(); at += 8192) cuts.push_back(at);
            const Outcome o = Feed(stream, cuts);
            EXPECT_FALSE(o.failed) << first;
            EXPECT_EQ(o.records, expected) << first;
            EXPECT_EQ(o.pending, 0u);
        }
    }
}

// Random valid streams, then mutated ones, fed in random pieces: the splitter must agree with
// the literal model on every record and on whether the stream fails, and never read outside.
TEST(Framing, FuzzedStreamsAgreeWithTheModel) {
    // The seed is fixed so that an iteration number in a failure message can be reached again by
    // running the test.
    std::mt19937 rng(20240607);
    // Gives a value from 0 to n - 1, and 0 for n = 0, which avoids a division by zero.
    auto below = [&](std::size_t n) { return n ? static_cast<std::size_t>(rng() % n) : 0; };
    auto randomBytes = [&](std::size_t n) {
        Bytes b(n);
        for (auto& x : b) x = static_cast<std::uint8_t>(rng());
        return b;
    };
    auto randomStream = [&] {
        Bytes s;
        const std::size_t frames = 1 + below(5);
        for (std::size_t f = 0; f < frames; ++f) {
            std::vector<Bytes> records;
            const std::size_t n = below(4);
            for (std::size_t r = 0; r < n; ++r) {
                // About one record in ten reaches kLargeFrame or more, so streams mix large and
                // small frames.
                const std::size_t size = below(10) == 0 ? FrameSplitter::kLargeFrame + below(20000) : below(40);
                records.push_back(RecordBytes(static_cast<std::int32_t>(rng()), std::string(below(12), 'a' + below(26)), randomBytes(size)));
            }
            // About a quarter of the frames are gzip; the others carry flag 0, 2 or 4, which all
            // mean plain.
            const std::uint8_t flag = below(4) == 0 ? 1 : static_cast<std::uint8_t>(below(3) * 2);
            const Bytes frame = ServerFrame(Payload(static_cast<std::int32_t>(rng()), records), flag);
            s.insert(s.end(), frame.begin(), frame.end());
        }
        return s;
    };
    auto mutate = [&](Bytes s) {
        const std::size_t edits = 1 + below(4);
        // Truncating or erasing can empty the stream, and the edits below index into it, so the
        // loop must stop then.
        for (std::size_t e = 0; e < edits && !s.empty(); ++e) {
            switch (below(6)) {
                case 0: s[below(s.size())] = static_cast<std::uint8_t>(rng()); break;
                case 1: s.resize(below(s.size())); break;
                case 2: {
                    const Bytes junk = randomBytes(1 + below(8));
                    s.insert(s.begin() + static_cast<std::ptrdiff_t>(below(s.size())), junk.begin(), junk.end());
                    break;
                }
                case 3: s.erase(s.begin() + static_cast<std::ptrdiff_t>(below(s.size()))); break;
                case 4: {  // a length field (or anything) set to a random 32-bit value
                    if (s.size() < 4) break;
                    // Keeps all four bytes inside the stream: with size 4 the one possible offset
                    // is 0.
                    const std::size_t at = below(s.size() - 3);
                    // Two times in three the value is from 0 to 63, a believable length that moves
                    // later boundaries; otherwise it is any 32-bit value, negative ones included.
                    StoreBigInt32(s.data() + at, static_cast<std::int32_t>(rng() % 3 == 0 ? rng() : rng() % 64));
                    break;
                }
                default: s[below(s.size())] ^= static_cast<std::uint8_t>(1u << below(8)); break;
            }
        }
        return s;
    };
    for (int iteration = 0; iteration < 1500; ++iteration) {
        Bytes stream = randomStream();
        // Every third stream stays intact, so 500 of the 1500 check that valid input is decoded
        // and not merely that both sides reject the same damage.
        if (iteration % 3 != 0) stream = mutate(std::move(stream));
        std::vector<std::size_t> cuts;
        // Each step is at random either 1 to 64 or 1 to 9000 bytes, so one stream can see tiny
        // receives and ones that hold several frames.
        for (std::size_t at = below(300); at < stream.size(); at += 1 + below(below(2) ? 9000 : 64)) cuts.push_back(at);
        const Outcome want = Reference(stream);
        const Outcome got = Feed(stream, cuts);
        ASSERT_EQ(got.failed, want.failed) << "iteration " << iteration;
        ASSERT_EQ(got.records, want.records) << "iteration " << iteration;
        // After a failure both sides leave pending at 0, so comparing it would show nothing.
        if (!want.failed) {
            ASSERT_EQ(got.pending, want.pending) << "iteration " << iteration;
        }
    }
}

}  // namespace
}  // namespace keel
