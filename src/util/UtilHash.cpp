// MD5 digests, the bundle-offset hash and the wrappers of the native byte transforms.
#define OPENSSL_SUPPRESS_DEPRECATED  // the low-level MD5 calls are the fastest path in OpenSSL 3
#include <openssl/md5.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/Log.h"
#include "platform/assets/TextWords.h"
#include "util/Native.h"
#include "util/Util.h"

namespace keel {

namespace {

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
void WriteHex(const unsigned char (&digest)[MD5_DIGEST_LENGTH], char* o) {
    for (unsigned char b : digest) {
        std::memcpy(o, &kHexPairs[2 * static_cast<std::size_t>(b)], 2);
        o += 2;
    }
}

std::string Hex(const unsigned char (&digest)[MD5_DIGEST_LENGTH]) {
    std::string out(2 * MD5_DIGEST_LENGTH, '\0');
    WriteHex(digest, out.data());
    return out;
}

void Md5Digest(const void* data, std::size_t n, unsigned char (&digest)[MD5_DIGEST_LENGTH]) {
    // The three steps on a stack context are a little faster than the one-shot MD5(), which
    // also wipes its context.
    MD5_CTX ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, data, n);
    MD5_Final(digest, &ctx);
}

std::string Md5Hex(const void* data, std::size_t n) {
    unsigned char digest[MD5_DIGEST_LENGTH];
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
    std::string out(2 * MD5_DIGEST_LENGTH, '\0');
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
    unsigned char digest[MD5_DIGEST_LENGTH];
    Md5Digest(source.data(), n, digest);
    WriteHex(digest, out);
}

// Short texts (names, keys) fit one block: padding it here and running the block function once
// skips the buffering, the second padding pass and the wipe of MD5_Update and MD5_Final.
void Util::md5hexOfBlock(Md5Block& block, std::size_t n, char* out) {
    static_assert(std::endian::native == std::endian::little, "MD5 reads its block little-endian");
    static_assert(sizeof(Md5Block) == MD5_CBLOCK);
    // The 0x80 marker, the zero fill and the bit length, all as whole words: a byte store into
    // a word the caller just wrote would make the block function's loads wait for both.
    const std::size_t k = n / 8;
    const std::uint64_t marker = 0x80ull << (8 * (n % 8));
    block.words[k] = (n % 8 != 0 ? block.words[k] : 0) | marker;
    for (std::size_t j = k + 1; j < 7; ++j) block.words[j] = 0;
    block.words[7] = static_cast<std::uint64_t>(n) * 8;
    MD5_CTX ctx;
    MD5_Init(&ctx);
    MD5_Transform(&ctx, reinterpret_cast<const unsigned char*>(block.words));
    // The state words, little-endian, are the digest.
    const MD5_LONG state[4] = {ctx.A, ctx.B, ctx.C, ctx.D};
    static_assert(sizeof state == MD5_DIGEST_LENGTH);
    unsigned char digest[MD5_DIGEST_LENGTH];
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
    MD5_CTX ctx;
    MD5_Init(&ctx);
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
        MD5_Update(&ctx, buf.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5_Final(digest, &ctx);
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
