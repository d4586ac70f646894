#pragma once
// The game-server wire format.
//
// Client to server, one message per frame:
//   int32 length (= N + M + 6, the bytes after this field) | int32 request id |
//   uint16 N | N bytes of UTF-8 name | M bytes of body
//
// Server to client, any number of records per frame:
//   int32 L (the bytes after this field) | uint8 flag (1: the payload is gzip) | payload
//   payload = int32 packet id | record*
//   record  = int32 R (the bytes after this field) | int32 request id | uint16 N | name | data
// A last record whose R runs past the payload keeps the data bytes that are there. Every number
// is big-endian.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/ByteBuffer.h"
#include "net/Message.h"
#include "platform/Bytes.h"

namespace keel {

// The outgoing frame of one message. ArgumentError for a name of more than 65535 UTF-8 bytes,
// OverflowError when the frame would not fit its length field.
Bytes BuildFrame(ByteSpan message, std::string_view msgName, std::int32_t reqId);

// Splits one connection's incoming byte stream into frames and decodes each whole frame into
// records for the sink, in stream order. Not thread safe: one receive at a time.
//
// A malformed frame (flag 1 with data that is not gzip or that inflates to more than the limit,
// a negative or zero length, a length over the limit, a record too short for its request id and
// name) raises an Error; records decoded before it have already reached the sink, and the
// splitter must not be fed again.
class FrameSplitter {
public:
    // Frames at least this long that hold one plain record are gathered straight into the
    // record's data instead of the receive buffer.
    static constexpr std::size_t kLargeFrame = 16 * 1024;

    using Limits = ReceiveLimits;
    void SetLimits(const Limits& limits) { limits_ = limits; }
    const Limits& limits() const { return limits_; }

    // Appends the bytes to the receive buffer and decodes every whole frame in it; the buffer
    // keeps only the unconsumed tail, from offset 0.
    void OnReceive(const std::uint8_t* bytes, std::size_t length, NetSink& sink);
    // Drops the unconsumed bytes and frees the memory that held them.
    void Release();

    // Bytes received but not yet consumed (including a large record being gathered).
    std::size_t pendingBytes() const;
    ByteBuffer& receiveBuffer() { return receiveBuffer_; }

    // Decodes one frame: the L bytes after its length field.
    static void OnReceivedMessage(ByteSpan frame, NetSink& sink, std::size_t maxInflatedLength = Limits().maxInflatedLength);

private:
    // Decodes the whole frames at the start of [p, p + n); returns the bytes consumed.
    std::size_t SplitFrames(const std::uint8_t* p, std::size_t n, NetSink& sink) const;
    // Starts gathering the tail as a large record when it qualifies.
    bool StartLarge(const std::uint8_t* p, std::size_t n);
    // Feeds gathered bytes to the large record; returns the bytes it took.
    std::size_t FeedLarge(const std::uint8_t* p, std::size_t n, NetSink& sink);

    ByteBuffer receiveBuffer_;
    Limits limits_;

    struct Large {
        bool active = false;
        std::int32_t packetId = 0;
        std::int32_t reqId = 0;
        std::string name;
        Bytes data;
        std::size_t missing = 0;     // data bytes still to come
        std::size_t headerBytes = 0;  // frame bytes before the data
    } large_;
};

}  // namespace keel
