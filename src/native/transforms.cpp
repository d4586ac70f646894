/*
 * Masks byte buffers and restores them. keel_native_obscure writes a header followed by the input
 * XORed with a key stream; strip validates that header, undoes the XOR and accepts the result only
 * if its hash matches. escape stands apart: it mixes the bytes with a running state and adds no
 * header. The exported functions return a malloc'd buffer that the caller owns, with its size in
 * outLen, or null with size 0 on failure.
 */
#include "native/transforms.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::uint32_t kFnvOffset = 0x811C9DC5u;
constexpr std::uint32_t kFnvPrime = 0x01000193u;
constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;

// 32-bit FNV-1a: each byte is XORed in before the multiplication, which wraps modulo 2^32.
std::uint32_t Fnv1a(const std::uint8_t* p, std::size_t n) {
    std::uint32_t h = kFnvOffset;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= kFnvPrime;
    }
    return h;
}

// Reads little-endian byte by byte, so host order and alignment do not matter: 78 56 34 12 gives
// 0x12345678.
std::uint32_t Load32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void Store32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

// XORs n bytes of the nonce's key stream into out (in may equal out).
void ApplyKeyStream(std::uint32_t nonce, const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    std::uint64_t state = KEEL_OBSCURE_KEY ^ (std::uint64_t(nonce) * kGolden);
    std::size_t i = 0;
    while (i < n) {
        state += kGolden;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // Each 64-bit z supplies eight bytes, lowest first; for n = 10 the second z gives only
        // two. XOR undoes itself, so the same call masks and restores.
        for (int k = 0; k < 8 && i < n; ++k, ++i) out[i] = in[i] ^ std::uint8_t(z >> (8 * k));
    }
}

std::uint8_t* NoTransform(std::int32_t* outLen) {
    if (outLen) *outLen = 0;
    return nullptr;
}

// Empty input counts as invalid, so a successful result is never empty.
bool ValidInput(const std::uint8_t* in, std::int32_t len, std::int32_t* outLen) {
    return outLen && in && len > 0;
}

}  // namespace

extern "C" {

std::uint8_t* escape(const std::uint8_t* in, std::int32_t len, std::int32_t* outLen) {
    if (!ValidInput(in, len, outLen)) return NoTransform(outLen);
    auto* out = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(len)));
    if (!out) return NoTransform(outLen);
    // The length seeds the state, and each output byte depends on all input bytes up to it.
    std::uint32_t s = kFnvOffset ^ (static_cast<std::uint32_t>(len) * 0x9E3779B1u);
    for (std::int32_t i = 0; i < len; ++i) {
        s ^= in[i];
        s *= kFnvPrime;
        s ^= s >> 15;
        out[i] = std::uint8_t(s >> 7) ^ in[i];
    }
    *outLen = len;
    return out;
}

std::uint8_t* strip(const std::uint8_t* in, std::int32_t len, std::int32_t* outLen) {
    if (!ValidInput(in, len, outLen)) return NoTransform(outLen);
    const auto n = static_cast<std::size_t>(len);
    // The size test comes first, so the header fields are read only when they are all present.
    if (n < KEEL_OBSCURE_HEADER_SIZE || std::memcmp(in, KEEL_OBSCURE_MAGIC, 4) != 0) return NoTransform(outLen);
    if (in[4] != KEEL_OBSCURE_VERSION || in[5] || in[6] || in[7]) return NoTransform(outLen);
    const std::uint32_t original = Load32(in + 8);
    // Exactly the header and the payload: a shorter input is truncated, a longer one corrupt.
    if (original == 0 || original != n - KEEL_OBSCURE_HEADER_SIZE) return NoTransform(outLen);
    auto* out = static_cast<std::uint8_t*>(std::malloc(original));
    if (!out) return NoTransform(outLen);
    ApplyKeyStream(Load32(in + 12), in + KEEL_OBSCURE_HEADER_SIZE, out, original);
    // Checks the restored bytes, so a different key or a changed payload is rejected.
    if (Fnv1a(out, original) != Load32(in + 16)) {
        std::free(out);
        return NoTransform(outLen);
    }
    *outLen = static_cast<std::int32_t>(original);
    return out;
}

std::uint8_t* keel_native_obscure(const std::uint8_t* in, std::int32_t len, std::int32_t* outLen) {
    if (!ValidInput(in, len, outLen)) return NoTransform(outLen);
    // Keeps the sum of length and header within int32_t.
    if (len > INT32_MAX - KEEL_OBSCURE_HEADER_SIZE) return NoTransform(outLen);
    const auto n = static_cast<std::size_t>(len);
    auto* out = static_cast<std::uint8_t*>(std::malloc(n + KEEL_OBSCURE_HEADER_SIZE));
    if (!out) return NoTransform(outLen);
    const std::uint32_t hash = Fnv1a(in, n);
    // Derived from content and length, so equal inputs give equal outputs; strip reads it from the
    // header.
    const std::uint32_t nonce = hash ^ (static_cast<std::uint32_t>(len) * 0x85EBCA6Bu);
    std::memcpy(out, KEEL_OBSCURE_MAGIC, 4);
    out[4] = KEEL_OBSCURE_VERSION;
    out[5] = out[6] = out[7] = 0;
    Store32(out + 8, static_cast<std::uint32_t>(len));
    Store32(out + 12, nonce);
    Store32(out + 16, hash);
    ApplyKeyStream(nonce, in, out + KEEL_OBSCURE_HEADER_SIZE, n);
    *outLen = len + KEEL_OBSCURE_HEADER_SIZE;
    return out;
}

}  // extern "C"
