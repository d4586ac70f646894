#pragma once
// The big-endian binary reader and writer of the game-server wire format, over a growable
// in-memory byte stream. Scripts use it for their own encodings too.
//
// The writer and the reader of the format share the stream and its single position, so a
// ByteBuffer is one object here: every Write* writes at the position, every Read* reads there.
//
// Reading past the end raises IoError ("Unable to read beyond the end of the stream.") and leaves
// the position where it was; ReadBytes(len) instead returns the shorter run that is left.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace keel {

// A byte stream in memory with a length and a position. A growable stream starts empty; a
// stream over given bytes has a fixed length (writes inside it are allowed, past it they raise
// InvalidOperationError). Growth never zeroes the new bytes first.
class MemoryStream {
public:
    MemoryStream() = default;
    explicit MemoryStream(ByteSpan data);
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    std::size_t Length() const { return length_; }
    std::size_t Position() const { return position_; }
    // Any position is allowed, also past the end (a read there finds nothing; a write first
    // fills the gap with zero bytes).
    void SetPosition(std::size_t p) { position_ = p; }
    std::size_t Remaining() const { return position_ < length_ ? length_ - position_ : 0; }
    bool expandable() const { return expandable_; }

    // Truncates or extends (with zero bytes); the position is kept, but not past a truncation.
    void SetLength(std::size_t n);
    // Makes room for n bytes without changing the length.
    void Reserve(std::size_t n);
    // Empties a growable stream and frees its memory.
    void Release();

    // Reads up to n bytes at the position; returns how many were read.
    std::size_t Read(std::uint8_t* out, std::size_t n);
    void Write(const std::uint8_t* in, std::size_t n);
    void WriteByte(std::uint8_t b);

    const std::uint8_t* data() const { return data_.get(); }
    std::uint8_t* data() { return data_.get(); }
    ByteSpan span() const { return {data_.get(), length_}; }
    Bytes ToArray() const { return Bytes(data_.get(), data_.get() + length_); }

private:
    void Grow(std::size_t need);

    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t capacity_ = 0;
    std::size_t length_ = 0;
    std::size_t position_ = 0;
    bool expandable_ = true;
};

class ByteBuffer {
public:
    // An empty, growable stream at position 0.
    ByteBuffer();
    // A stream over a copy of data (fixed length) at position 0, for reading.
    explicit ByteBuffer(ByteSpan data);
    static std::shared_ptr<ByteBuffer> Create() { return std::make_shared<ByteBuffer>(); }

    // The stream that the reader and the writer share; NullReferenceError after Close.
    MemoryStream& stream();
    const MemoryStream& stream() const;
    bool closed() const { return stream_ == nullptr; }

    void WriteByte(std::uint8_t v);
    void WriteInt(std::int32_t v);
    // The same four bytes as WriteInt.
    void WriteUInt(std::int32_t v) { WriteInt(v); }
    void WriteShort(std::int16_t v);
    void WriteUShort(std::uint16_t v);
    void WriteLong(std::int64_t v);
    void WriteFloat(float v);
    void WriteDouble(double v);
    // A uint16 count of the UTF-8 bytes, then the bytes. The count field cannot say more than
    // 65535: a longer text raises ArgumentError rather than writing a count that does not match.
    void WriteString(std::string_view v);
    void WriteRawBytes(ByteSpan v);
    // A uint32 count, then the bytes.
    void WriteBytes(ByteSpan v);

    std::uint8_t ReadByte();
    std::int32_t ReadInt32();
    std::int16_t ReadShort();
    std::uint16_t ReadUShort();
    std::int64_t ReadLong();
    float ReadFloat();
    double ReadDouble();
    // A uint16 count, then that many bytes as UTF-8 (malformed sequences become U+FFFD).
    std::string ReadString();
    // An int32 count, then that many bytes. FormatError for a negative count.
    Bytes ReadBytes();
    // The next len bytes, fewer when the stream ends first. ArgumentError for a negative len.
    Bytes ReadBytes(std::int32_t len);

    // A copy of the whole content, wherever the position is.
    Bytes ToBytes();
    // Writes go straight to the stream; kept for callers of the format's API.
    void Flush();
    // Drops the stream; every later operation raises NullReferenceError.
    void Close();

private:
    void Need(std::size_t n) const;
    template <class T>
    T ReadBig();
    template <class T>
    void WriteBig(T v);

    std::unique_ptr<MemoryStream> stream_;
};

// Big-endian helpers for code that parses the format from raw memory.
inline std::int32_t LoadBigInt32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
                                     std::uint32_t(p[3]));
}
inline std::uint16_t LoadBigUInt16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(std::uint16_t(p[0]) << 8 | std::uint16_t(p[1]));
}
inline void StoreBigInt32(std::uint8_t* p, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    p[0] = static_cast<std::uint8_t>(u >> 24);
    p[1] = static_cast<std::uint8_t>(u >> 16);
    p[2] = static_cast<std::uint8_t>(u >> 8);
    p[3] = static_cast<std::uint8_t>(u);
}

}  // namespace keel
