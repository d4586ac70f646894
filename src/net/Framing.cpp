/*
 * Packs outgoing messages into length-prefixed frames and cuts the incoming byte stream back into
 * frames, whose records go to the sink. OnReceive first completes a large record in progress, then
 * decodes the whole frames, then stores the unfinished tail. That tail lives either in the receive
 * buffer or, when StartLarge accepts it, in large_, so the buffer is empty while a large record is
 * being gathered. Bytes must arrive in stream order, since both places carry state from one call
 * to the next.
 */
#include "net/Framing.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/Error.h"
#include "util/Utf8.h"
#include "util/Util.h"

namespace keel {

namespace {

constexpr std::size_t kLengthField = 4;
// flag, packet id, record length, request id, name length
constexpr std::size_t kLargeHeader = 4 + 1 + 4 + 4 + 4 + 2;
// A large record reserves its data up to this much at once; beyond it the data grows as it comes,
// so a forged length cannot claim memory that never arrives.
constexpr std::size_t kLargeReserve = 8 * 1024 * 1024;

[[noreturn]] void Malformed(const std::string& why) { throw FormatError(why); }

// Room for the whole frame that starts the tail, so it is gathered without regrowing.
void ReserveFor(MemoryStream& s, const std::uint8_t* tail, std::size_t n) {
    if (n < kLengthField) return;
    const std::int32_t length = LoadBigInt32(tail);
    // A tail of exactly four bytes has not been through the checks in SplitFrames yet, so the sign
    // test and the cap matter here. A length of 100 reserves 104 bytes.
    if (length > 0) s.Reserve(std::min(kLengthField + static_cast<std::size_t>(length), kLargeReserve));
}

std::string DecodeName(const std::uint8_t* p, std::size_t n) {
    if (n == 0) return {};
    return utf8::Sanitize(ByteSpan(p, n));
}

}  // namespace

Bytes BuildFrame(ByteSpan message, std::string_view msgName, std::int32_t reqId) {
    const std::size_t n = msgName.size(), m = message.size();
    if (n > std::numeric_limits<std::uint16_t>::max())
        throw ArgumentError("The message name has " + std::to_string(n) +
                            " UTF-8 bytes; its 16-bit length field holds at most 65535.");
    // The 6 is the request id (4) plus the name count (2). A 5-byte name and a 10-byte body give a
    // length of 21 and a buffer of 25 bytes.
    const std::size_t length = n + m + 6;
    if (length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw OverflowError("A message of " + std::to_string(m) + " bytes does not fit one frame.");
    Bytes out(kLengthField + length);
    std::uint8_t* p = out.data();
    StoreBigInt32(p, static_cast<std::int32_t>(length));
    StoreBigInt32(p + 4, reqId);
    p[8] = static_cast<std::uint8_t>(n >> 8);
    p[9] = static_cast<std::uint8_t>(n);
    if (n) std::memcpy(p + 10, msgName.data(), n);
    if (m) std::memcpy(p + 10 + n, message.data(), m);
    return out;
}

void FrameSplitter::OnReceivedMessage(ByteSpan frame, NetSink& sink, std::size_t maxInflatedLength) {
    if (frame.empty()) Malformed("The frame is empty: it has no compression flag.");
    ByteSpan payload = frame.subspan(1);
    // Declared outside the branch because payload points into it until the last record is decoded.
    Bytes inflated;
    if (frame[0] == 1) {
        inflated = Util::UnzipBytes(payload, maxInflatedLength);
        payload = inflated;
    }
    // A payload of exactly four bytes passes: it has a packet id and no records, so the sink gets
    // nothing.
    if (payload.size() < 4) Malformed("The frame's payload is too short for its packet id.");
    const std::uint8_t* p = payload.data();
    const std::size_t size = payload.size();
    const std::int32_t packetId = LoadBigInt32(p);
    std::size_t pos = 4;
    while (pos < size) {
        if (size - pos < 4) Malformed("The frame ends inside a record length.");
        const std::int32_t r = LoadBigInt32(p + pos);
        pos += 4;
        // Must come before the conversion to size_t, which would turn a negative length into a
        // huge one that the clamp below accepts.
        if (r < 0) Malformed("A record length of " + std::to_string(r) + " is negative.");
        // A last record longer than the payload keeps what is there.
        const std::size_t len = std::min<std::size_t>(static_cast<std::size_t>(r), size - pos);
        const std::uint8_t* rec = p + pos;
        pos += len;
        if (len < 6) Malformed("A record of " + std::to_string(len) + " bytes cannot hold its request id and name.");
        const std::int32_t reqId = LoadBigInt32(rec);
        const std::size_t n = LoadBigUInt16(rec + 4);
        // Subtracting is sound because len is at least 6 here. A record of 20 bytes with a 5-byte
        // name leaves 9 bytes of data.
        if (len - 6 < n) Malformed("A record of " + std::to_string(len) + " bytes cannot hold its " + std::to_string(n) + "-byte name.");
        std::string name = DecodeName(rec + 6, n);
        Bytes data(rec + 6 + n, rec + len);
        sink.AddEvent(packetId, std::move(name), reqId, std::move(data));
    }
}

std::size_t FrameSplitter::SplitFrames(const std::uint8_t* p, std::size_t n, NetSink& sink) const {
    std::size_t pos = 0;
    // A bare length field is not read until more follows it. Every length field passes here
    // before its frame is kept, so a frame over the limit never grows the buffer.
    while (n - pos > kLengthField) {
        const std::int32_t length = LoadBigInt32(p + pos);
        if (length < 0) Malformed("A frame length of " + std::to_string(length) + " is negative.");
        if (static_cast<std::size_t>(length) > limits_.maxFrameLength)
            Malformed("A frame length of " + std::to_string(length) + " is more than the limit of " +
                      std::to_string(limits_.maxFrameLength) + " bytes.");
        // The loop condition keeps this subtraction from wrapping. An incomplete frame stops the
        // loop with pos still at its length field, so the caller keeps the frame from its start.
        if (n - pos - kLengthField < static_cast<std::size_t>(length)) break;
        OnReceivedMessage(ByteSpan(p + pos + kLengthField, static_cast<std::size_t>(length)), sink,
                          limits_.maxInflatedLength);
        pos += kLengthField + static_cast<std::size_t>(length);
    }
    return pos;
}

// Expects the tail that SplitFrames left, so the frame is known to be incomplete and its length
// within the limit. Returning false changes nothing: the tail is buffered and tried again after
// the next receive.
bool FrameSplitter::StartLarge(const std::uint8_t* p, std::size_t n) {
    if (n < kLargeHeader) return false;
    const std::int32_t length = LoadBigInt32(p);
    // Flag 1 is refused because a compressed payload is inflated as a whole and cannot be gathered
    // as record data.
    if (length < 0 || static_cast<std::size_t>(length) < kLargeFrame || p[4] == 1) return false;
    // Exactly one record that fills the payload: R = L - 1 - 4 - 4.
    const std::int32_t r = LoadBigInt32(p + 9);
    // For L = 20000 the record length must be 19991. A smaller one would leave room for further
    // records, which this path does not parse.
    if (static_cast<std::int64_t>(r) != static_cast<std::int64_t>(length) - 9) return false;
    const std::size_t nameLen = LoadBigUInt16(p + 17);
    if (static_cast<std::size_t>(r) < 6 + nameLen || n < kLargeHeader + nameLen) return false;
    large_.active = true;
    large_.packetId = LoadBigInt32(p + 5);
    large_.reqId = LoadBigInt32(p + 13);
    large_.name = DecodeName(p + kLargeHeader, nameLen);
    const std::size_t dataLen = static_cast<std::size_t>(r) - 6 - nameLen;
    const std::size_t have = n - kLargeHeader - nameLen;  // less than dataLen: the frame is incomplete
    large_.data.clear();
    large_.data.reserve(std::min(dataLen, kLargeReserve));
    // Copies the data that has already arrived, so the caller may empty the buffer p points into
    // afterwards.
    large_.data.insert(large_.data.end(), p + kLargeHeader + nameLen, p + n);
    large_.missing = dataLen - have;
    large_.headerBytes = kLargeHeader + nameLen;
    return true;
}

std::size_t FrameSplitter::FeedLarge(const std::uint8_t* p, std::size_t n, NetSink& sink) {
    // Bytes beyond the missing ones belong to the next frame and are left to the caller.
    const std::size_t take = std::min(n, large_.missing);
    large_.data.insert(large_.data.end(), p, p + take);
    large_.missing -= take;
    if (large_.missing == 0) {
        large_.active = false;
        sink.AddEvent(large_.packetId, std::move(large_.name), large_.reqId, std::move(large_.data));
        // A moved-from string has an unspecified value, so it is cleared explicitly for the next
        // record.
        large_.name.clear();
        large_.data = Bytes();
    }
    return take;
}

void FrameSplitter::OnReceive(const std::uint8_t* bytes, std::size_t length, NetSink& sink) {
    if (large_.active) {
        // FeedLarge takes less than it is offered only when the record is complete, so any bytes
        // left over start a new frame.
        const std::size_t took = FeedLarge(bytes, length, sink);
        bytes += took;
        length -= took;
        if (length == 0) return;
    }
    MemoryStream& s = receiveBuffer_.stream();
    if (s.Length() == 0) {
        // Nothing buffered: split the new bytes where they are and keep only their tail.
        const std::size_t used = SplitFrames(bytes, length, sink);
        const std::uint8_t* tail = bytes + used;
        const std::size_t rest = length - used;
        if (rest && !StartLarge(tail, rest)) {
            s.SetPosition(0);
            ReserveFor(s, tail, rest);
            s.Write(tail, rest);
        }
        s.SetPosition(0);
        return;
    }
    // Write works at the position, so it is moved to the end to append rather than overwrite the
    // kept tail.
    s.SetPosition(s.Length());
    s.Write(bytes, length);
    // The data pointer is fetched after the write, which may have moved the storage.
    const std::size_t used = SplitFrames(s.data(), s.Length(), sink);
    const std::size_t rest = s.Length() - used;
    if (rest && StartLarge(s.data() + used, rest)) {
        s.SetLength(0);
    } else {
        // The two ranges can overlap, hence memmove. With 30 bytes buffered and 25 used, the last
        // 5 move to offset 0 before the length is cut to 5.
        if (used && rest) std::memmove(s.data(), s.data() + used, rest);
        s.SetLength(rest);
        // Reserved after the cut, so that growing copies just the tail.
        ReserveFor(s, s.data(), rest);
    }
    s.SetPosition(0);
}

void FrameSplitter::Release() {
    receiveBuffer_.stream().Release();
    // Forgets a half-gathered record too; otherwise the next bytes received would be taken as its
    // data.
    large_ = Large();
}

std::size_t FrameSplitter::pendingBytes() const {
    std::size_t n = receiveBuffer_.stream().Length();
    // Header bytes are counted as well, because they were consumed from the stream without
    // reaching the sink yet.
    if (large_.active) n += large_.headerBytes + large_.data.size();
    return n;
}

}  // namespace keel
