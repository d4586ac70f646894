/*
 * Keeps bytes in memory behind one position and layers a big-endian reader and writer of typed
 * values over them. Numbers pass through ReadBig and WriteBig, which convert them in a small local
 * array and let the stream move the position. Strings and byte arrays carry a count in front, and
 * their readers put the position back before raising an error about that count. Close drops the
 * stream, after which stream() raises instead of returning it.
 */
#include "net/ByteBuffer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "platform/Error.h"
#include "util/Utf8.h"

namespace keel {

namespace {
[[noreturn]] void EndOfStream() { throw IoError("Unable to read beyond the end of the stream."); }
}  // namespace

// ---------------------------------------------------------------- MemoryStream

MemoryStream::MemoryStream(ByteSpan data) : expandable_(false) {
    if (!data.empty()) {
        data_ = std::make_unique_for_overwrite<std::uint8_t[]>(data.size());
        std::memcpy(data_.get(), data.data(), data.size());
    }
    // Capacity equals length here, so a write past the given bytes reaches Grow and is refused
    // there.
    capacity_ = length_ = data.size();
}

void MemoryStream::Grow(std::size_t need) {
    // This test comes before the expandable check so that a fixed stream still accepts sizes
    // within its capacity.
    if (need <= capacity_) return;
    if (!expandable_) throw InvalidOperationError("Memory stream is not expandable.");
    // Doubling keeps repeated small writes from copying the content each time. From a capacity of
    // 256, a need of 300 gives 512, while a need of 1000 gives exactly 1000.
    std::size_t cap = std::max<std::size_t>(capacity_ * 2, 256);
    if (cap < need) cap = need;
    auto next = std::make_unique_for_overwrite<std::uint8_t[]>(cap);
    // Bytes above length_ stay uninitialised in the new block, which is why SetLength and Write
    // zero a gap before the length covers it.
    if (length_) std::memcpy(next.get(), data_.get(), length_);
    data_ = std::move(next);
    capacity_ = cap;
}

void MemoryStream::Reserve(std::size_t n) {
    if (n > capacity_ && expandable_) Grow(n);
}

void MemoryStream::Release() {
    // A fixed stream ignores the call and keeps its content.
    if (!expandable_) return;
    data_.reset();
    capacity_ = length_ = position_ = 0;
}

void MemoryStream::SetLength(std::size_t n) {
    if (n > length_) {
        Grow(n);
        std::memset(data_.get() + length_, 0, n - length_);
    }
    length_ = n;
    if (position_ > n) position_ = n;
}

std::size_t MemoryStream::Read(std::uint8_t* out, std::size_t n) {
    // Remaining is 0 when the position lies past the end, so nothing is copied and the position
    // stays put.
    const std::size_t k = std::min(n, Remaining());
    if (k) std::memcpy(out, data_.get() + position_, k);
    position_ += k;
    return k;
}

void MemoryStream::Write(const std::uint8_t* in, std::size_t n) {
    if (n == 0) return;
    const std::size_t end = position_ + n;
    if (end > capacity_) Grow(end);
    // Zeroes the gap left by a position set past the end: with length 4 and position 10, bytes 4
    // to 9 are cleared. It must follow Grow, which may replace the storage, and precede the update
    // of length_.
    if (position_ > length_) std::memset(data_.get() + length_, 0, position_ - length_);
    std::memcpy(data_.get() + position_, in, n);
    position_ = end;
    if (end > length_) length_ = end;
}

void MemoryStream::WriteByte(std::uint8_t b) { Write(&b, 1); }

// ---------------------------------------------------------------- ByteBuffer

ByteBuffer::ByteBuffer() : stream_(std::make_unique<MemoryStream>()) {}

ByteBuffer::ByteBuffer(ByteSpan data) : stream_(std::make_unique<MemoryStream>(data)) {}

MemoryStream& ByteBuffer::stream() {
    if (!stream_) throw NullReferenceError("The byte buffer has been closed.");
    return *stream_;
}

const MemoryStream& ByteBuffer::stream() const {
    if (!stream_) throw NullReferenceError("The byte buffer has been closed.");
    return *stream_;
}

void ByteBuffer::Need(std::size_t n) const {
    // MemoryStream::Read would quietly deliver a shorter run, so the check comes first and a
    // failed read leaves the position unmoved.
    if (stream().Remaining() < n) EndOfStream();
}

template <class T>
T ByteBuffer::ReadBig() {
    using U = std::make_unsigned_t<T>;
    Need(sizeof(T));
    std::uint8_t b[sizeof(T)];
    stream().Read(b, sizeof(T));
    U u = 0;
    // The first byte ends up highest: 01 02 gives 0x01, then 0x0102, which is 258.
    for (std::size_t i = 0; i < sizeof(T); ++i) u = static_cast<U>(u << 8 | b[i]);
    return static_cast<T>(u);
}

template <class T>
void ByteBuffer::WriteBig(T v) {
    using U = std::make_unsigned_t<T>;
    auto u = static_cast<U>(v);
    std::uint8_t b[sizeof(T)];
    // Fills the array from its last byte, the lowest of the value. The decrement inside the test
    // lets the unsigned index reach 0 and stop without wrapping.
    for (std::size_t i = sizeof(T); i-- > 0;) {
        b[i] = static_cast<std::uint8_t>(u & 0xFF);
        u = static_cast<U>(u >> 8);
    }
    stream().Write(b, sizeof(T));
}

void ByteBuffer::WriteByte(std::uint8_t v) { stream().WriteByte(v); }
void ByteBuffer::WriteInt(std::int32_t v) { WriteBig(v); }
void ByteBuffer::WriteShort(std::int16_t v) { WriteBig(v); }
void ByteBuffer::WriteUShort(std::uint16_t v) { WriteBig(v); }
void ByteBuffer::WriteLong(std::int64_t v) { WriteBig(v); }
// The bit pattern is sent, not a converted number: 1.0f goes out as 3F 80 00 00.
void ByteBuffer::WriteFloat(float v) { WriteBig(std::bit_cast<std::uint32_t>(v)); }
void ByteBuffer::WriteDouble(double v) { WriteBig(std::bit_cast<std::uint64_t>(v)); }

void ByteBuffer::WriteString(std::string_view v) {
    // Checked before the count is written, so a refused string leaves the stream unchanged.
    if (v.size() > std::numeric_limits<std::uint16_t>::max())
        throw ArgumentError("A string of " + std::to_string(v.size()) +
                            " UTF-8 bytes does not fit its 16-bit length field (at most 65535).");
    MemoryStream& s = stream();
    WriteBig(static_cast<std::uint16_t>(v.size()));
    s.Write(reinterpret_cast<const std::uint8_t*>(v.data()), v.size());
}

void ByteBuffer::WriteRawBytes(ByteSpan v) { stream().Write(v.data(), v.size()); }

void ByteBuffer::WriteBytes(ByteSpan v) {
    if (v.size() > std::numeric_limits<std::uint32_t>::max())
        throw ArgumentError("A byte array this long does not fit its 32-bit length field.");
    MemoryStream& s = stream();
    WriteBig(static_cast<std::uint32_t>(v.size()));
    s.Write(v.data(), v.size());
}

std::uint8_t ByteBuffer::ReadByte() { return ReadBig<std::uint8_t>(); }
std::int32_t ByteBuffer::ReadInt32() { return ReadBig<std::int32_t>(); }
std::int16_t ByteBuffer::ReadShort() { return ReadBig<std::int16_t>(); }
std::uint16_t ByteBuffer::ReadUShort() { return ReadBig<std::uint16_t>(); }
std::int64_t ByteBuffer::ReadLong() { return ReadBig<std::int64_t>(); }
float ByteBuffer::ReadFloat() { return std::bit_cast<float>(ReadBig<std::uint32_t>()); }
double ByteBuffer::ReadDouble() { return std::bit_cast<double>(ReadBig<std::uint64_t>()); }

std::string ByteBuffer::ReadString() {
    MemoryStream& s = stream();
    const std::size_t start = s.Position();
    const std::uint16_t n = ReadUShort();
    if (s.Remaining() < n) {
        // Goes back to before the count, so the caller sees the position as if nothing had been
        // read.
        s.SetPosition(start);
        EndOfStream();
    }
    if (n == 0) return {};
    const ByteSpan bytes(s.data() + s.Position(), n);
    s.SetPosition(s.Position() + n);
    return utf8::Sanitize(bytes);
}

Bytes ByteBuffer::ReadBytes() {
    MemoryStream& s = stream();
    const std::size_t start = s.Position();
    const std::int32_t n = ReadInt32();
    if (n < 0) {
        s.SetPosition(start);
        throw FormatError("A byte count of " + std::to_string(n) + " is negative.");
    }
    // Checked here because ReadBytes(len) would return a shorter run rather than raise.
    if (s.Remaining() < static_cast<std::size_t>(n)) {
        s.SetPosition(start);
        EndOfStream();
    }
    return ReadBytes(n);
}

Bytes ByteBuffer::ReadBytes(std::int32_t len) {
    if (len < 0) throw ArgumentError("The byte count " + std::to_string(len) + " is negative.");
    MemoryStream& s = stream();
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(len), s.Remaining());
    // Also covers a position past the end, where the pointers below would fall outside the buffer.
    if (k == 0) return {};
    Bytes out(s.data() + s.Position(), s.data() + s.Position() + k);
    s.SetPosition(s.Position() + k);
    return out;
}

Bytes ByteBuffer::ToBytes() { return stream().ToArray(); }

// The call to stream() is there for its error after Close; nothing is held back that would need
// writing.
void ByteBuffer::Flush() { (void)stream(); }

void ByteBuffer::Close() { stream_.reset(); }

}  // namespace keel
