/*
 * Runs the native byte transforms directly through their C interface and checks what they return
 * for good, damaged and invalid input. Call wraps one invocation: it copies the input to the heap,
 * turns a declined transform into nullopt and takes over the returned buffer. The tests then
 * compare plain byte vectors. They cover the round trip from obscuring to stripping, the refusal
 * of altered packages, bad arguments, and the properties of escape.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "native/transforms.h"
#include "platform/Bytes.h"

namespace keel {
namespace {

using Fn = std::uint8_t* (*)(const std::uint8_t*, std::int32_t, std::int32_t*);

// Calls a transform on an exact-size heap copy, so a read past the end trips the sanitizer.
// Returns nullopt when the transform reports "no transform".
OptBytes Call(Fn fn, const Bytes& in) {
    // malloc(0) may return null, so empty input gets one byte. The transform then sees a real
    // pointer with length 0, which keeps this case apart from the null pointer case.
    auto* buf = static_cast<std::uint8_t*>(std::malloc(in.empty() ? 1 : in.size()));
    if (!in.empty()) std::memcpy(buf, in.data(), in.size());
    // A negative start value exposes a transform that forgets to set the length: it would fail the
    // check for a positive length below.
    std::int32_t outLen = -7;
    std::uint8_t* out = fn(buf, static_cast<std::int32_t>(in.size()), &outLen);
    // The input is freed before the output is read, so a result that still pointed into the input
    // would show up under the sanitizer.
    std::free(buf);
    if (outLen == 0) {
        EXPECT_EQ(out, nullptr);
        return std::nullopt;
    }
    EXPECT_GT(outLen, 0);
    Bytes result(out, out + outLen);
    // The transform allocates its result with malloc and the caller owns it, so it is released
    // here with free.
    std::free(out);
    return result;
}

// The fixed seed makes each run use the same bytes, so a failing size can be repeated.
Bytes RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(gen());
    return b;
}

// The result is the header followed by exactly n payload bytes, so a size of 1 grows to 1 plus the
// header size. The payload must differ from the original, and strip must restore it byte for byte.
TEST(NativeTransforms, ObscureThenStripRoundTrips) {
    for (std::size_t n : {1u, 7u, 8u, 9u, 20u, 21u, 4096u, 65537u}) {
        SCOPED_TRACE(n);
        const Bytes original = RandomBytes(n, static_cast<unsigned>(n));
        const OptBytes obscured = Call(keel_native_obscure, original);
        ASSERT_TRUE(obscured);
        ASSERT_EQ(obscured->size(), n + KEEL_OBSCURE_HEADER_SIZE);
        EXPECT_EQ(0, std::memcmp(obscured->data(), KEEL_OBSCURE_MAGIC, 4));
        EXPECT_NE(Bytes(obscured->begin() + KEEL_OBSCURE_HEADER_SIZE, obscured->end()), original);
        EXPECT_EQ(Call(keel_native_obscure, original), obscured) << "obscuring is deterministic";
        EXPECT_EQ(Call(strip, *obscured), original);
    }
}

TEST(NativeTransforms, StripLeavesUnmarkedAndDamagedInputAlone) {
    const Bytes original = ToBytes("PK\x03\x04 a zip archive would be here, long enough for a header");
    const Bytes marked = *Call(keel_native_obscure, original);

    EXPECT_FALSE(Call(strip, original)) << "a plain zip passes unchanged";
    EXPECT_FALSE(Call(strip, Bytes{}));
    // Every truncation, including a bare header and a partial one.
    for (std::size_t n = 1; n < marked.size(); ++n)
        EXPECT_FALSE(Call(strip, Bytes(marked.begin(), marked.begin() + static_cast<long>(n)))) << "cut to " << n;

    struct Damage {
        const char* what;
        std::size_t at;  // byte to flip; SIZE_MAX appends one byte instead
    };
    for (const Damage d : {Damage{"magic", 0}, Damage{"version", 4}, Damage{"reserved", 6}, Damage{"length", 8},
                           Damage{"nonce", 12}, Damage{"hash", 16}, Damage{"payload", 25},
                           Damage{"trailing byte", SIZE_MAX}}) {
        // Every round starts from an intact copy, so exactly one change is tested at a time.
        // Flipping the lowest bit is certain to alter the byte, whatever its value.
        Bytes bad = marked;
        if (d.at == SIZE_MAX) bad.push_back(0);
        else bad[d.at] ^= 0x01;
        EXPECT_FALSE(Call(strip, bad)) << d.what;
    }
    // A length field that claims more than is there.
    Bytes longer = marked;
    // Offset 11 is the last byte of the length field, since the nonce begins at 12. In either byte
    // order 0x7F there claims at least 127 bytes, more than this short payload has.
    longer[11] = 0x7F;
    EXPECT_FALSE(Call(strip, longer));
}

TEST(NativeTransforms, InvalidArgumentsMeanNoTransform) {
    const std::uint8_t byte = 'a';
    // outLen is set to -1 before the calls, so the 0 has to be written by the transform. A null
    // outLen leaves nowhere to report a length, and the call must return null without writing
    // through it.
    for (Fn fn : {&escape, &strip, &keel_native_obscure}) {
        std::int32_t outLen = -1;
        EXPECT_EQ(fn(nullptr, 5, &outLen), nullptr);
        EXPECT_EQ(outLen, 0);
        outLen = -1;
        EXPECT_EQ(fn(&byte, -3, &outLen), nullptr);
        EXPECT_EQ(outLen, 0);
        EXPECT_EQ(fn(&byte, 1, nullptr), nullptr);
    }
    EXPECT_FALSE(Call(keel_native_obscure, Bytes{})) << "an empty package is stored as it is";
}

TEST(NativeTransforms, EscapeIsDeterministicAndKeepsTheLength) {
    for (const char* name : {"a", "ui/bag_res", "919cd1d43834604db328f5bf42532366",
                             "dynamicres/20f35e630daf44dbfa4c3f68f5399d8c", "\xE4\xB8\xAD\xE6\x96\x87"}) {
        SCOPED_TRACE(name);
        const Bytes in = ToBytes(name);
        const OptBytes out = Call(escape, in);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->size(), in.size());
        EXPECT_EQ(Call(escape, in), out);
    }
    EXPECT_FALSE(Call(escape, Bytes{}));
    // Each byte depends on what comes before it, not only on its own value.
    EXPECT_NE(Call(escape, ToBytes("ab")), Call(escape, ToBytes("ba")));
    // The second byte is 'a' in both inputs and only the byte before it differs, so unequal
    // results show that earlier input affects later output.
    EXPECT_NE(Call(escape, ToBytes("xa"))->at(1), Call(escape, ToBytes("ya"))->at(1));
}

}  // namespace
}  // namespace keel
