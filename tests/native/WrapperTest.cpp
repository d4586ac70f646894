/*
 * Checks the C++ wrappers around the native transforms: how they pass buffers, when they skip the
 * native call, and how they bind a library. Fake transforms are installed first to record each
 * call in g_calls. Other tests select a library by name and let the wrappers find the entry
 * points. The binding is shared by the whole process, so the fixture puts the normal library back
 * after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "native/transforms.h"
#include "platform/Error.h"
#include "util/Native.h"
#include "util/Util.h"

namespace keel {
namespace {

// Fake transforms that record how they were called.
struct Calls {
    int count = 0;
    // Only the address is compared; the buffer behind it may already be released when the test
    // looks.
    const std::uint8_t* lastInput = nullptr;
};
Calls g_calls;

// Follows the same contract as the real transforms: a malloc buffer that the caller frees, and its
// length in outLen.
std::uint8_t* Reverse(const std::uint8_t* in, std::int32_t len, std::int32_t* outLen) {
    ++g_calls.count;
    g_calls.lastInput = in;
    auto* out = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(len)));
    for (std::int32_t i = 0; i < len; ++i) out[i] = in[len - 1 - i];
    *outLen = len;
    return out;
}

// Stands for "no transform": length 0 with a null result, after which the wrapper must hand back
// its input.
std::uint8_t* Decline(const std::uint8_t* in, std::int32_t, std::int32_t* outLen) {
    ++g_calls.count;
    g_calls.lastInput = in;
    *outLen = 0;
    return nullptr;
}

class NativeWrappers : public ::testing::Test {
protected:
    void SetUp() override { g_calls = {}; }
    // Without this the fakes or a wrong library name would stay bound for the tests that run next.
    void TearDown() override { NativeBinding::UseLibrary(kNativeLibraryName); }
};

TEST_F(NativeWrappers, FollowTheCallingProtocol) {
    // The first function serves Escape and the second Strip, as the results below show: "abc"
    // comes back reversed from one and unchanged from the other.
    NativeBinding::Install({&Reverse, &Decline});
    const Bytes input = ToBytes("abc");

    EXPECT_EQ(Util::Escape(input), ToBytes("cba"));
    EXPECT_EQ(g_calls.count, 1);
    EXPECT_NE(g_calls.lastInput, input.data()) << "the transform gets a native copy";

    EXPECT_EQ(Util::Strip(input), input) << "output length 0 leaves the bytes unchanged";
    EXPECT_EQ(g_calls.count, 2);

    EXPECT_TRUE(Util::Escape(Bytes{}).empty());
    EXPECT_TRUE(Util::Strip(Bytes{}).empty());
    EXPECT_EQ(g_calls.count, 2) << "empty input makes no native call";
}

TEST_F(NativeWrappers, BindTheBuiltLibraryByName) {
    const Bytes package = ToBytes("PK\x03\x04 pretend zip");
    std::int32_t n = 0;
    // The expected bytes come from calling the linked functions directly, so the wrapper's result
    // is compared with the transform itself.
    std::uint8_t* raw = keel_native_obscure(package.data(), static_cast<std::int32_t>(package.size()), &n);
    const Bytes obscured(raw, raw + n);
    std::free(raw);

    EXPECT_EQ(Util::Strip(obscured), package);
    EXPECT_EQ(Util::Strip(package), package) << "an unmarked package passes through";
    const Bytes name = ToBytes("ui/bag_res");
    raw = escape(name.data(), static_cast<std::int32_t>(name.size()), &n);
    EXPECT_EQ(Util::Escape(name), Bytes(raw, raw + n));
    std::free(raw);
}

TEST_F(NativeWrappers, MissingLibraryOrEntryPointRaisesOnEveryCall) {
    NativeBinding::UseLibrary("libkeel-no-such-library.so");
    // The second attempt shows that a failed binding is not remembered as done: it must raise
    // again, with the library's name in the message.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            Util::Escape(ToBytes("x"));
            FAIL() << "expected IoError";
        } catch (const IoError& e) {
            EXPECT_NE(std::string(e.what()).find("libkeel-no-such-library.so"), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(Util::Strip(ToBytes("x")), IoError);
    EXPECT_TRUE(Util::Escape(Bytes{}).empty()) << "empty input never binds";

    // A real library without the two entry points.
    NativeBinding::UseLibrary("libz.so.1");
    // This library loads, so the failure comes from looking up the entry points. The message names
    // escape although Strip was called, so a call to one wrapper needs both functions to be found.
    try {
        Util::Strip(ToBytes("x"));
        FAIL() << "expected IoError";
    } catch (const IoError& e) {
        EXPECT_NE(std::string(e.what()).find("escape"), std::string::npos) << e.what();
    }

    // Once the library is there, the next call binds.
    NativeBinding::UseLibrary(kNativeLibraryName);
    EXPECT_EQ(Util::Escape(ToBytes("x")).size(), 1u);
}

}  // namespace
}  // namespace keel
