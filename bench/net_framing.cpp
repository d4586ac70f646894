// The receive path on one thread: the frame splitter and decoder fed as the socket feeds them,
// in 8 KiB receives, against plain memcpy and zlib's own inflate of the same bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "Targets.h"
#include "net/ByteBuffer.h"
#include "net/Framing.h"
#include "net/NetQueue.h"
#include "util/Util.h"

namespace keel {
namespace {

constexpr std::size_t kReceive = 8192;

// Counts and drops: each record's data dies with the call, so a run measures splitting and
// building records with no consumer behind it. The totals grow across iterations.
class CountingSink : public NetSink {
public:
    void AddEvent(std::int32_t, std::string name, std::int32_t, Bytes data) override {
        ++records;
        bytes += data.size();
        benchmark::DoNotOptimize(name.data());
    }
    void AddConnEvent(ConnEvent) override {}
    void CleanNetEvents() override {}
    std::size_t records = 0, bytes = 0;
};

// Records handed on as the client does: a Message per record into the lock-free queue, drained
// by the consumer.
class QueueSink : public NetSink {
public:
    void AddEvent(std::int32_t packetId, std::string name, std::int32_t reqId, Bytes data) override {
        queue.Enqueue(Message(packetId, std::move(name), reqId, std::move(data)));
    }
    void AddConnEvent(ConnEvent) override {}
    void CleanNetEvents() override {}
    // Runs on the feeding thread once a whole stream is in, so producer and consumer do not
    // overlap here.
    std::size_t Drain() {
        std::size_t n = 0;
        Message m;
        while (queue.TryDequeue(m)) ++n;
        return n;
    }
    NetQueue<Message> queue;
};

void Put32(Bytes& b, std::int32_t v) {
    const std::size_t at = b.size();
    b.resize(at + 4);
    StoreBigInt32(b.data() + at, v);
}

// The length counts what follows it: 6 is the second integer (4), the zero byte and the name's
// length byte. "net.Push" with 32 bytes gives 6 + 8 + 32 = 46, a record of 50 bytes. The name's
// length has one byte, so names must stay within 255.
Bytes Record(const std::string& name, const Bytes& data) {
    Bytes r;
    Put32(r, static_cast<std::int32_t>(6 + name.size() + data.size()));
    Put32(r, 7);
    r.push_back(0);
    r.push_back(static_cast<std::uint8_t>(name.size()));
    r.insert(r.end(), name.begin(), name.end());
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

// The length covers the flag byte and the payload as sent, not itself. Sixteen 50-byte records and
// the packet id make 804, so the length is 805 and the frame 809 bytes. With gzip the packet id is
// compressed along with the records.
Bytes Frame(std::int32_t packetId, const std::vector<Bytes>& records, bool gzip = false) {
    Bytes payload;
    Put32(payload, packetId);
    for (const auto& r : records) payload.insert(payload.end(), r.begin(), r.end());
    if (gzip) payload = Util::Zip(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    Bytes f;
    Put32(f, static_cast<std::int32_t>(payload.size() + 1));
    f.push_back(gzip ? 1 : 0);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

Bytes RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

// 256 frames of 16 records with 32-byte bodies.
const Bytes& SmallStream() {
    // Built on the first call and kept; the benchmarks fetch it before their timed loop, so
    // building is not measured.
    static const Bytes s = [] {
        Bytes out;
        for (int f = 0; f < 256; ++f) {
            std::vector<Bytes> records;
            for (int r = 0; r < 16; ++r) records.push_back(Record("net.Push", RandomBytes(32, f * 16 + r)));
            const Bytes frame = Frame(f, records);
            out.insert(out.end(), frame.begin(), frame.end());
        }
        return out;
    }();
    return s;
}

// 16 frames of one 64 KiB record.
const Bytes& LargeStream() {
    static const Bytes s = [] {
        Bytes out;
        for (int f = 0; f < 16; ++f) {
            const Bytes frame = Frame(f, {Record("net.Snapshot", RandomBytes(64 * 1024, f))});
            out.insert(out.end(), frame.begin(), frame.end());
        }
        return out;
    }();
    return s;
}

template <class Sink>
void FeedAll(FrameSplitter& s, const Bytes& stream, Sink& sink) {
    // Frames do not line up with receives: 8192 bytes hold ten 809-byte frames and 102 bytes of
    // the next, so the splitter must carry a part over. The stream ends on a whole frame, which
    // lets the same splitter take it again from the start.
    for (std::size_t at = 0; at < stream.size(); at += kReceive)
        s.OnReceive(stream.data() + at, std::min(kReceive, stream.size() - at), sink);
}

void BM_SplitSmallRecords(benchmark::State& state) {
    const Bytes& stream = SmallStream();
    FrameSplitter s;
    CountingSink sink;
    for (auto _ : state) FeedAll(s, stream, sink);
    state.SetItemsProcessed(static_cast<std::int64_t>(sink.records));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_SplitSmallRecords);

void BM_SplitSmallRecordsIntoQueue(benchmark::State& state) {
    const Bytes& stream = SmallStream();
    FrameSplitter s;
    QueueSink sink;
    std::size_t records = 0;
    for (auto _ : state) {
        FeedAll(s, stream, sink);
        // Draining inside the timed loop counts the consumer's work and keeps the queue from
        // growing beyond one stream, 256 * 16 = 4096 records.
        records += sink.Drain();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(records));
}
BENCHMARK(BM_SplitSmallRecordsIntoQueue);

void BM_SplitLargeRecords(benchmark::State& state) {
    const Bytes& stream = LargeStream();
    FrameSplitter s;
    CountingSink sink;
    for (auto _ : state) FeedAll(s, stream, sink);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_SplitLargeRecords);

// The baseline: the same bytes, in the same receives, copied once into a buffer of one frame's
// size, as the splitter gathers each large record into a buffer of its own size.
void BM_MemcpyLargeStream(benchmark::State& state) {
    const Bytes& stream = LargeStream();
    // All 16 frames have the same size, 65,567 bytes, so the division is exact.
    Bytes dest(stream.size() / 16);
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += kReceive) {
            const std::size_t n = std::min(kReceive, stream.size() - at);
            const std::size_t to = at % dest.size();
            // Splits a receive that crosses the buffer's end: at 65,536 only 31 bytes fit, and the
            // other 8,161 go to the start. Otherwise the second copy has length 0.
            const std::size_t first = std::min(n, dest.size() - to);
            std::memcpy(dest.data() + to, stream.data() + at, first);
            std::memcpy(dest.data(), stream.data() + at + first, n - first);
        }
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_MemcpyLargeStream);

KEEL_BENCH_TARGET({.run = "BM_SplitLargeRecords", .floor = "BM_MemcpyLargeStream", .note = "large records"});

// A 64 KiB payload of text-like content, gzip-compressed as the server sends it.
const Bytes& GzipFrame() {
    static const Bytes f = [] {
        std::mt19937 rng(3);
        Bytes body;
        // Stops short of 64 KiB because the last word, at most 15 bytes, may overshoot the bound.
        while (body.size() < 64 * 1024 - 64) {
            const std::string word = "item" + std::to_string(rng() % 5000) + (rng() % 3 ? " count " : " name ");
            body.insert(body.end(), word.begin(), word.end());
        }
        return Frame(1, {Record("net.Bag", body)}, true);
    }();
    return f;
}

void BM_DecodeGzipFrame(benchmark::State& state) {
    const Bytes& frame = GzipFrame();
    CountingSink sink;
    // Skips the 4-byte length, so the decoder gets the flag byte and the payload directly and no
    // gathering by the splitter is timed.
    for (auto _ : state) FrameSplitter::OnReceivedMessage(ByteSpan(frame).subspan(4), sink);
    state.SetBytesProcessed(static_cast<std::int64_t>(sink.bytes));
}
BENCHMARK(BM_DecodeGzipFrame);

// The baseline: zlib inflating the same gzip member into a buffer that is already there.
void BM_ZlibInflateSameBytes(benchmark::State& state) {
    const Bytes& frame = GzipFrame();
    // Skips the 4-byte length and the flag byte, leaving the gzip data alone.
    const ByteSpan gz = ByteSpan(frame).subspan(5);
    Bytes out(128 * 1024);
    std::size_t total = 0;
    for (auto _ : state) {
        z_stream z{};
        // 15 is the largest window, and the added 16 makes zlib expect a gzip wrapper rather than
        // its own.
        inflateInit2(&z, 15 + 16);
        z.next_in = const_cast<Bytef*>(gz.data());
        z.avail_in = static_cast<uInt>(gz.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        // Z_FINISH in a single call needs room for the whole output; the payload stays under 64
        // KiB and the buffer has 128.
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
        total += z.total_out;
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}
BENCHMARK(BM_ZlibInflateSameBytes);

KEEL_BENCH_TARGET({.run = "BM_DecodeGzipFrame", .floor = "BM_ZlibInflateSameBytes", .note = "gzip frame"});

}  // namespace
}  // namespace keel
