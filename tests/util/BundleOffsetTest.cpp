#include <gtest/gtest.h>

#include <cstdlib>

#include "util/Native.h"
#include "util/Util.h"

namespace keel {
namespace {

// Bundle files already built carry fillers of these lengths: the hash, its mix and "escape" must
// never change.
TEST(BundleOffset, HashAndOffsetsAreStable) {
    const std::pair<const char*, std::int32_t> hashes[] = {
        {"", -1494218850}, {"a", 649470159}, {"model", 576281504},
        {"919cd1d43834604db328f5bf42532366", -1461236323},
    };
    for (auto [in, want] : hashes) EXPECT_EQ(Util::ComputeHash(AsSpan(in)), want) << in;

    const std::pair<const char*, int> offsets[] = {
        {"919cd1d43834604db328f5bf42532366", 23},
        {"20f35e630daf44dbfa4c3f68f5399d8c", 29},
        {"ui/bag_res", 8},
        {"ui/bag_uidef", 11},
        {"dynamicres/919cd1d43834604db328f5bf42532366", 32},
        {"Android", 4},
        {"a", 0},
    };
    for (auto [name, want] : offsets) EXPECT_EQ(Util::BundleOffset(name), want) << name;
}

TEST(BundleOffset, NameBytesAreTheEscapedNameCutToTheOffset) {
    for (const char* name : {"919cd1d43834604db328f5bf42532366", "ui/bag_res", "Android", "\xE4\xB8\xAD/x", "a"}) {
        SCOPED_TRACE(name);
        const Bytes escaped = Util::Escape(AsSpan(name));
        const int offset = Util::BundleOffset(name);
        ASSERT_GE(offset, 0);
        // The offset is a remainder of the escaped length, so it stays below that length and the
        // cut leaves at least one byte out.
        ASSERT_LT(static_cast<std::size_t>(offset), escaped.size());
        const Bytes nameBytes = Util::NameBytes(name);
        EXPECT_EQ(nameBytes, Bytes(escaped.begin(), escaped.begin() + offset));
    }
    EXPECT_EQ(Util::BundleOffset(""), 0) << "an empty name has no bytes to divide by";
    EXPECT_TRUE(Util::NameBytes("").empty());
}

// Reports no result, a null pointer with length zero, which makes the caller fall back to the
// unescaped name.
std::uint8_t* Decline(const std::uint8_t*, std::int32_t, std::int32_t* outLen) {
    *outLen = 0;
    return nullptr;
}

TEST(BundleOffset, UsesTheNameItselfWhenEscapeDeclines) {
    NativeBinding::Install({&Decline, &Decline});
    const std::string name = "model/ui/item";
    // Widened to 64 bits before the absolute value is taken: the magnitude of -2147483648 does not
    // fit in 32 bits.
    const std::int64_t hash = Util::ComputeHash(AsSpan(name));
    const int expected = static_cast<int>(std::llabs(hash) % static_cast<std::int64_t>(name.size()));
    EXPECT_EQ(Util::BundleOffset(name), expected);
    EXPECT_EQ(Util::NameBytes(name), ToBytes(name.substr(0, static_cast<std::size_t>(expected))));
    // The binding is shared by the whole process, so the real library is put back for the tests
    // that follow.
    NativeBinding::UseLibrary(kNativeLibraryName);
}

}  // namespace
}  // namespace keel
