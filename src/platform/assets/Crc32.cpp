// CRC-32 of zlib: polynomial P = x^32 + 0x04C11DB7, bits reflected (0xEDB88320), register starting
// at all ones and inverted at the end.
//
// Three ways, one result: carry-less multiply on x86-64 CPUs that have it (picked at run time, so
// the build stays baseline x86-64), the CRC instructions where the build targets ARMv8 with them,
// and a table loop everywhere else and for inputs too short to fold.
#include "platform/assets/Crc32.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstring>

#include "platform/assets/BundleFormat.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KEEL_CRC_PCLMUL 1
#include <immintrin.h>
#elif defined(__ARM_FEATURE_CRC32)
#define KEEL_CRC_ARMV8 1
#include <arm_acle.h>
#endif

namespace keel::bundle_format {

static_assert(std::endian::native == std::endian::little, "the word steps read little-endian words");

namespace {

// The running register is the reflected remainder: bit i holds the coefficient of x^(31-i).
constexpr std::uint32_t kStart = 0xFFFFFFFFu;

// Table k holds the remainder of a byte followed by k zero bytes.
constexpr std::array<std::array<std::uint32_t, 256>, 8> MakeCrcTables() {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}
constexpr auto kCrcTables = MakeCrcTables();

std::uint32_t TableSteps(const std::uint8_t* p, std::size_t n, std::uint32_t c) {
    const auto& t = kCrcTables;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= c;
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; n > 0; ++p, --n) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
    return c;
}

#if KEEL_CRC_PCLMUL

// Folding. Sixteen bytes of data in a register stand for a polynomial of degree below 128, byte 0
// bit 0 its x^127 coefficient; a 64-bit lane likewise, bit j for x^(63-j). The carry-less product
// of two lanes standing for U and V is then the register standing for U*V*x. A lane constant
// rev32(x^m mod P) in bits 0..31 stands for x^32 * (x^m mod P), so multiplying by it multiplies
// by x^(m + 33) modulo P: it carries data m + 33 bits forward over the data that follows.
constexpr std::uint32_t kPolyNormal = 0x04C11DB7u;  // P without its x^32 term, bit d for x^d

constexpr std::uint32_t XPowModP(unsigned n) {
    std::uint32_t r = 1;
    for (unsigned i = 0; i < n; ++i) r = (r << 1) ^ ((r & 0x80000000u) ? kPolyNormal : 0);
    return r;
}

constexpr std::uint64_t Reverse(std::uint64_t v, unsigned bits) {
    std::uint64_t r = 0;
    for (unsigned i = 0; i < bits; ++i) r |= ((v >> i) & 1) << (bits - 1 - i);
    return r;
}

// The lane constant that multiplies by x^n modulo P.
constexpr std::uint64_t Shift(unsigned n) { return Reverse(XPowModP(n - 33), 32); }

// floor(x^64 / P), of degree 32, for the Barrett reduction.
constexpr std::uint64_t X64DivP() {
    constexpr std::uint64_t p = (std::uint64_t{1} << 32) | kPolyNormal;
    std::uint64_t rem = 0, q = 0;
    for (int i = 64; i >= 0; --i) {
        rem = (rem << 1) | (i == 64 ? 1 : 0);
        if (rem >> 32) {
            rem ^= p;
            q |= std::uint64_t{1} << i;
        }
    }
    return q;
}

// Folding one register onto the register `d` bits after it: its first lane (degree 64..127) is
// carried d + 64 bits, its second d bits.
struct FoldPair {
    std::uint64_t first, second;
};
constexpr FoldPair FoldBy(unsigned d) { return {Shift(d + 64), Shift(d)}; }
constexpr FoldPair kFold128 = FoldBy(128);  // onto the next register
constexpr FoldPair kFold512 = FoldBy(512);  // onto the register four ahead

// The final reduction of 128 bits to the remainder. Constants shifted up by one bit multiply by
// one power of x less, so that each product lands where the next step reads it.
constexpr std::uint64_t kReduce96 = std::uint64_t{Reverse(XPowModP(96), 32)} << 1;
constexpr std::uint64_t kReduce64 = std::uint64_t{Reverse(XPowModP(64), 32)} << 1;
constexpr std::uint64_t kBarrettMu = Reverse(X64DivP(), 33);
constexpr std::uint64_t kBarrettPoly = Reverse((std::uint64_t{1} << 32) | kPolyNormal, 33);
static_assert(kBarrettPoly == 0x1DB710641u, "the reflected polynomial with its x^32 term");

#define KEEL_CRC_TARGET __attribute__((target("pclmul,sse4.1")))

KEEL_CRC_TARGET inline __m128i Load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

KEEL_CRC_TARGET inline __m128i Pair(FoldPair k) {
    return _mm_set_epi64x(static_cast<long long>(k.second), static_cast<long long>(k.first));
}

// Each lane of x times its constant in k, added to the register the constants carry x onto.
KEEL_CRC_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// 16 + 16 + 16 bytes: index 0x80 gives a zero byte. Read from at + r, it shifts a register up
// by 16 - r bytes; from at 16 + r, down by r bytes.
constexpr std::uint8_t kShuffle[48] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
};

// The CRC of data of at least 16 bytes. Folds 64 bytes a step in four lanes when there is room,
// then 16; a last part of 1..15 bytes is folded through a shifted copy of the register and the
// data's last 16 bytes; then reduces.
KEEL_CRC_TARGET std::uint32_t FoldedCrc(const std::uint8_t* p, std::size_t n) {
    // The starting register is the same as ones added to the data's first 32 bits.
    __m128i x = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(kStart)));
    p += 16;
    n -= 16;
    const __m128i k128 = Pair(kFold128);
    if (n >= 112) {
        // Four registers in flight, each folded onto the one four ahead, then into one.
        __m128i x1 = Load(p), x2 = Load(p + 16), x3 = Load(p + 32);
        p += 48;
        n -= 48;
        const __m128i k512 = Pair(kFold512);
        for (; n >= 64; p += 64, n -= 64) {
            x = Fold(x, k512, Load(p));
            x1 = Fold(x1, k512, Load(p + 16));
            x2 = Fold(x2, k512, Load(p + 32));
            x3 = Fold(x3, k512, Load(p + 48));
        }
        x = Fold(Fold(Fold(x, k128, x1), k128, x2), k128, x3);
    }
    for (; n >= 16; p += 16, n -= 16) x = Fold(x, k128, Load(p));
    if (n > 0) {
        // The register's first n bytes fold onto a register of its other 16 - n bytes followed
        // by the n bytes left, which end the data's last 16 bytes.
        const auto r = static_cast<int>(n);
        const __m128i up = Load(kShuffle + r);
        const __m128i down = Load(kShuffle + 16 + r);
        const __m128i rest = _mm_blendv_epi8(_mm_shuffle_epi8(x, down), Load(p + n - 16), down);
        x = Fold(_mm_shuffle_epi8(x, up), k128, rest);
    }
    // The register X stands for the data so far; the remainder wanted is X * x^32 mod P. First
    // lane times x^96 mod P onto the rest: 96 bits; their first 32 times x^64 mod P onto the
    // rest: 64 bits W, its first 32 (degree 32..63) Wh.
    const __m128i low32 = _mm_cvtsi32_si128(-1);
    const __m128i k = _mm_set_epi64x(static_cast<long long>(kReduce64), static_cast<long long>(kReduce96));
    x = _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_srli_si128(x, 8));
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), k, 0x10), _mm_srli_si128(x, 4));
    // Barrett: the quotient is floor(Wh * floor(x^64 / P) / x^32); W + quotient * P has the
    // remainder in its low 32 coefficients, bits 32..63 here.
    const __m128i b = _mm_set_epi64x(static_cast<long long>(kBarrettPoly), static_cast<long long>(kBarrettMu));
    const __m128i q = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), b, 0x00), low32);
    x = _mm_xor_si128(x, _mm_clmulepi64_si128(q, b, 0x10));
    return ~static_cast<std::uint32_t>(_mm_extract_epi32(x, 1));
}

#undef KEEL_CRC_TARGET

// 0 until the first call looks at the CPU, then 1 (no carry-less multiply) or 2. Constant-
// initialised, so also calls from static initialisers see the CPU's answer; threads that look at
// once all store the same value.
std::atomic<int> foldState{0};

[[gnu::noinline]] int LookAtCpu() {
    __builtin_cpu_init();
    const int state = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1") ? 2 : 1;
    foldState.store(state, std::memory_order_relaxed);
    return state;
}

inline bool Folds() {
    const int state = foldState.load(std::memory_order_relaxed);
    if (state == 2) [[likely]]
        return true;
    return state == 0 && LookAtCpu() == 2;
}

#elif KEEL_CRC_ARMV8

std::uint32_t CrcInstructionSteps(const std::uint8_t* p, std::size_t n, std::uint32_t c) {
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        c = __crc32d(c, w);
    }
    for (; n > 0; ++p, --n) c = __crc32b(c, *p);
    return c;
}

#endif

}  // namespace

std::uint32_t Crc32ByTable(ByteSpan data) { return ~TableSteps(data.data(), data.size(), kStart); }

std::uint32_t Crc32(ByteSpan data) {
#if KEEL_CRC_PCLMUL
    if (data.size() >= 16 && Folds()) return FoldedCrc(data.data(), data.size());
#elif KEEL_CRC_ARMV8
    return ~CrcInstructionSteps(data.data(), data.size(), kStart);
#endif
    return Crc32ByTable(data);
}

const char* Crc32Method() {
#if KEEL_CRC_PCLMUL
    if (Folds()) return "pclmul";
#elif KEEL_CRC_ARMV8
    return "armv8-crc";
#endif
    return "table";
}

}  // namespace keel::bundle_format
