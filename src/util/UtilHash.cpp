// MD5 digests, the bundle-offset hash and the wrappers of the native byte transforms.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/HashBlocks.h"
#include "platform/Log.h"
#include "platform/assets/TextWords.h"
#include "util/Native.h"
#include "util/Util.h"

namespace keel {

namespace {

// MD5 (RFC 1321), our own: the crypto library costs every process a few milliseconds of loading
// and binding at start, and bundle names are hashed from the first frame on. The block function
// is as fast as the library's (its 64 steps are one chain of dependent additions either way).
constexpr std::size_t kDigestSize = 16;
using Digest = unsigned char[kDigestSize];

// floor(|sin(i + 1)| * 2^32), the additive constant of step i.
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kRotation[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
constexpr std::uint32_t kInitialState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// Step I of the block function on (a, b, c, d); the four rounds differ in their mixing
// function and in the order they read the message words. b is the previous step's result: the
// sums that do not need it come first, so that each step waits on it for as few operations as
// possible (the second round's mix is two disjoint halves, so it may be added in two parts).
template <int I>
inline void Md5Step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, const std::uint32_t* x) {
    constexpr int round = I / 16;
    constexpr int word = round == 0 ? I : round == 1 ? (5 * I + 1) % 16 : round == 2 ? (3 * I + 5) % 16 : (7 * I) % 16;
    std::uint32_t t = a + (x[word] + kSine[I]);
    if constexpr (round == 0) t += d ^ (b & (c ^ d));
    else if constexpr (round == 1) t = (t + (c & ~d)) + (b & d);
    else if constexpr (round == 2) t += b ^ (c ^ d);
    else t += c ^ (b | ~d);
    a = b + std::rotl(t, kRotation[round][I % 4]);
}

// The block function on one 64-byte block, read little-endian.
void Md5Block64(std::uint32_t (&state)[4], const void* block) {
    static_assert(std::endian::native == std::endian::little, "MD5 reads its block little-endian");
    std::uint32_t x[16];
    std::memcpy(x, block, sizeof x);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // The four registers trade places every step; four steps bring them back.
    [&]<std::size_t... K>(std::index_sequence<K...>) {
        ((Md5Step<4 * K>(a, b, c, d, x), Md5Step<4 * K + 1>(d, a, b, c, x), Md5Step<4 * K + 2>(c, d, a, b, x),
          Md5Step<4 * K + 3>(b, c, d, a, x)),
         ...);
    }(std::make_index_sequence<16>{});
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// Streaming MD5 of any length.
class Md5 {
public:
    void Update(const void* data, std::size_t n) {
        blocks_.Feed(data, n, [this](const std::uint8_t* p) { Md5Block64(state_, p); });
    }
    void Final(Digest& out) {
        const std::uint64_t bits = blocks_.Bits();
        std::uint8_t len[8];
        std::memcpy(len, &bits, sizeof len);  // little-endian, as the block reads its words
        blocks_.Finish(len, [this](const std::uint8_t* p) { Md5Block64(state_, p); });
        std::memcpy(out, state_, kDigestSize);
    }

private:
    std::uint32_t state_[4] = {kInitialState[0], kInitialState[1], kInitialState[2], kInitialState[3]};
    detail::HashBlocks blocks_;
};

// Two lower-case hex digits per byte value.
constexpr std::array<char, 512> MakeHexPairs() {
    std::array<char, 512> t{};
    constexpr char digits[] = "0123456789abcdef";
    for (int i = 0; i < 256; ++i) {
        t[static_cast<std::size_t>(2 * i)] = digits[i >> 4];
        t[static_cast<std::size_t>(2 * i + 1)] = digits[i & 15];
    }
    return t;
}
constexpr auto kHexPairs = MakeHexPairs();

// The digest is read a byte at a time: it was just stored in smaller pieces, and a wide load
// of it would wait for those stores to land.
void WriteHex(const Digest& digest, char* o) {
    for (unsigned char b : digest) {
        std::memcpy(o, &kHexPairs[2 * static_cast<std::size_t>(b)], 2);
        o += 2;
    }
}

std::string Hex(const Digest& digest) {
    std::string out(2 * kDigestSize, '\0');
    WriteHex(digest, out.data());
    return out;
}

void Md5Digest(const void* data, std::size_t n, Digest& digest) {
    Md5 md5;
    md5.Update(data, n);
    md5.Final(digest);
}

std::string Md5Hex(const void* data, std::size_t n) {
    Digest digest;
    Md5Digest(data, n, digest);
    return Hex(digest);
}

// Calls one native transform under the wrapper protocol.
Bytes CallTransform(NativeTransformFn fn, ByteSpan content) {
    if (content.empty()) return {};
    if (content.size() > static_cast<std::size_t>(INT32_MAX))
        throw ArgumentError("The input is too large for a native transform.");
    // The transform reads a native copy and neither keeps nor frees it.
    std::unique_ptr<std::uint8_t, decltype(&std::free)> in(static_cast<std::uint8_t*>(std::malloc(content.size())),
                                                           &std::free);
    if (!in) throw std::bad_alloc();
    std::memcpy(in.get(), content.data(), content.size());
    std::int32_t outLen = 0;
    std::uint8_t* out = fn(in.get(), static_cast<std::int32_t>(content.size()), &outLen);
    in.reset();
    if (outLen == 0) return Bytes(content.begin(), content.end());
    std::unique_ptr<std::uint8_t, decltype(&std::free)> owned(out, &std::free);
    if (outLen < 0 || !out) throw InvalidOperationError("The native transform returned an invalid result.");
    return Bytes(out, out + outLen);
}

}  // namespace

std::string Util::md5str(std::string_view source) {
    std::string out(2 * kDigestSize, '\0');
    md5hexTo(source, out.data());
    return out;
}

void Util::md5hexTo(std::string_view source, char* out) {
    const std::size_t n = source.size();
    if (n <= kMd5BlockText) {
        Md5Block block;
        for (std::size_t i = 0, k = 0; i < n; i += 8, ++k) block.words[k] = TextWord(source.data(), i, n);
        md5hexOfBlock(block, n, out);
        return;
    }
    Digest digest;
    Md5Digest(source.data(), n, digest);
    WriteHex(digest, out);
}

// Short texts (names, keys) fit one block: padding it here and running the block function once
// skips the buffering and the second padding pass of the streaming form.
void Util::md5hexOfBlock(Md5Block& block, std::size_t n, char* out) {
    static_assert(sizeof(Md5Block) == 64);
    // The 0x80 marker, the zero fill and the bit length, all as whole words: a byte store into
    // a word the caller just wrote would make the block function's loads wait for both.
    const std::size_t k = n / 8;
    const std::uint64_t marker = 0x80ull << (8 * (n % 8));
    block.words[k] = (n % 8 != 0 ? block.words[k] : 0) | marker;
    for (std::size_t j = k + 1; j < 7; ++j) block.words[j] = 0;
    block.words[7] = static_cast<std::uint64_t>(n) * 8;
    std::uint32_t state[4] = {kInitialState[0], kInitialState[1], kInitialState[2], kInitialState[3]};
    Md5Block64(state, block.words);
    // The state words, little-endian, are the digest.
    Digest digest;
    std::memcpy(digest, state, sizeof digest);
    WriteHex(digest, out);
}

std::string Util::md5bytes(const OptBytes& data) { return data ? Md5Hex(data->data(), data->size()) : std::string(); }

std::string Util::md5bytes(const Bytes& data) { return Md5Hex(data.data(), data.size()); }

std::string Util::md5file(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        Log::Error("md5file error " + std::string(std::strerror(errno)) + " " + file);
        return "";
    }
    Md5 md5;
    std::array<unsigned char, 64 * 1024> buf;
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string message = std::strerror(errno);
            ::close(fd);
            Log::Error("md5file error " + message + " " + file);
            return "";
        }
        md5.Update(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    Digest digest;
    md5.Final(digest);
    return Hex(digest);
}

// FNV-1a 32-bit, then a finalising mix that spreads the last bytes over all 32 bits:
//   h *= 2^13 + 1; h ^= h >> 7; h *= 2^3 + 1; h ^= h >> 17; h *= 2^5 + 1
// in wrapping signed 32-bit arithmetic (the shifts are arithmetic). The bundle-building tool and
// every bundle file already written depend on these constants: never change them.
std::int32_t Util::ComputeHash(ByteSpan data) {
    std::uint32_t h = 0x811C9DC5u;
    for (std::uint8_t b : data) {
        h ^= b;
        h *= 0x01000193u;
    }
    const auto sar = [](std::uint32_t v, int k) {
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> k);
    };
    h += h << 13;
    h ^= sar(h, 7);
    h += h << 3;
    h ^= sar(h, 17);
    h += h << 5;
    return static_cast<std::int32_t>(h);
}

namespace {

Bytes EscapedName(std::string_view name) { return Util::Escape(AsSpan(name)); }

int OffsetOf(ByteSpan escaped) {
    if (escaped.empty()) return 0;  // an empty name has no bytes to take a remainder by
    const std::int32_t h = Util::ComputeHash(escaped);
    // |INT32_MIN| does not fit in 32 bits; take the magnitude unsigned.
    const std::uint32_t magnitude = h < 0 ? 0u - static_cast<std::uint32_t>(h) : static_cast<std::uint32_t>(h);
    return static_cast<int>(magnitude % escaped.size());
}

}  // namespace

int Util::BundleOffset(std::string_view bundleName) { return OffsetOf(EscapedName(bundleName)); }

Bytes Util::NameBytes(std::string_view name) {
    Bytes escaped = EscapedName(name);
    escaped.resize(static_cast<std::size_t>(OffsetOf(escaped)));
    return escaped;
}

Bytes Util::Escape(ByteSpan content) {
    if (content.empty()) return {};
    return CallTransform(NativeBinding::Get().escape, content);
}

Bytes Util::Strip(ByteSpan content) {
    if (content.empty()) return {};
    return CallTransform(NativeBinding::Get().strip, content);
}

}  // namespace keel
