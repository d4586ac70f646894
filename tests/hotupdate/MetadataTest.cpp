#include <gtest/gtest.h>

#include "hotupdate/HotUpdateTestSupport.h"
#include "platform/HotUpdate.h"
#include "platform/ModuleImage.h"

namespace keel {
namespace {

using test::HotUpdateTest;

Bytes Image(const std::string& module, const std::string& fingerprint = HotUpdateRuntime::ProgramFingerprint(),
            Bytes extension = {}) {
    return WriteMetadataImage({module, fingerprint, std::move(extension)});
}

TEST_F(HotUpdateTest, MetadataResultsFollowTheImageAndTheMode) {
    const std::string stale(64, '0');
    struct Case {
        const char* what;
        Bytes image;
        MetadataMode mode;
        MetadataResult result;
    };
    const Case cases[] = {
        {"exact, consistent", Image("KeelRuntime"), MetadataMode::Consistent, MetadataResult::OK},
        {"exact, superset", Image("KeelSystem"), MetadataMode::SuperSet, MetadataResult::OK},
        {"extended, superset", Image("KeelSystemCore", HotUpdateRuntime::ProgramFingerprint(), {1, 2, 3}),
         MetadataMode::SuperSet, MetadataResult::OK},
        {"extended, consistent", Image("KeelEngineCore", HotUpdateRuntime::ProgramFingerprint(), {1, 2, 3}),
         MetadataMode::Consistent, MetadataResult::NOT_CONSISTENT},
        {"other ABI, superset", Image("KeelJson", stale), MetadataMode::SuperSet, MetadataResult::ABI_MISMATCH},
        {"other ABI, consistent", Image("KeelJson", stale), MetadataMode::Consistent, MetadataResult::ABI_MISMATCH},
        {"not compiled in", Image("NoSuchModule"), MetadataMode::SuperSet, MetadataResult::NOT_AOT_MODULE},
        {"case differs", Image("keeljson"), MetadataMode::SuperSet, MetadataResult::NOT_AOT_MODULE},
        {"empty", Bytes{}, MetadataMode::SuperSet, MetadataResult::BAD_IMAGE},
        {"text", ToBytes("just some text that is long enough to have a header........"), MetadataMode::SuperSet,
         MetadataResult::BAD_IMAGE},
        // A failed hand-over does not count as loaded; the right image still goes in.
        {"after the refusals", Image("KeelJson"), MetadataMode::Consistent, MetadataResult::OK},
        {"again", Image("KeelJson"), MetadataMode::SuperSet, MetadataResult::ALREADY_LOADED},
        {"again, extended", Image("KeelRuntime", HotUpdateRuntime::ProgramFingerprint(), {9}), MetadataMode::SuperSet,
         MetadataResult::ALREADY_LOADED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_STREQ(MetadataResultName(runtime().LoadMetadataForAOTAssembly(c.image, c.mode)),
                     MetadataResultName(c.result));
    }
    EXPECT_TRUE(runtime().HasMetadata("KeelJson"));
    EXPECT_FALSE(runtime().HasMetadata("KeelEngineCore"));

    // What is loaded belongs to one runtime; the next engine starts empty.
    MakeEngine();
    EXPECT_FALSE(runtime().HasMetadata("KeelJson"));
    EXPECT_EQ(runtime().LoadMetadataForAOTAssembly(Image("KeelJson"), MetadataMode::SuperSet), MetadataResult::OK);
}

TEST_F(HotUpdateTest, NoMetadataImageIsAnError) {
    try {
        runtime().LoadMetadataForAOTAssembly(std::nullopt, MetadataMode::SuperSet);
        FAIL() << "no error";
    } catch (const ArgumentError& e) {
        EXPECT_STREQ(e.what(), "metadata image is null");
    }
    // The launcher's reads answer OptBytes; an absent file is the null image.
    const OptBytes absent;
    EXPECT_THROW(runtime().LoadMetadataForAOTAssembly(absent, MetadataMode::SuperSet), ArgumentError);
    const OptBytes present = Image("KeelTween");
    EXPECT_EQ(runtime().LoadMetadataForAOTAssembly(present, MetadataMode::SuperSet), MetadataResult::OK);
}

TEST_F(HotUpdateTest, DamagedMetadataImagesAreBadImages) {
    const Bytes good = Image("KeelLuaBinding", HotUpdateRuntime::ProgramFingerprint(), {5, 6});
    std::string why;
    ASSERT_TRUE(ReadMetadataImage(good, why)) << why;

    // Every prefix and every single flipped bit; each copy is exactly as long as it claims.
    for (std::size_t n = 0; n < good.size(); ++n) {
        const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(runtime().LoadMetadataForAOTAssembly(cut, MetadataMode::SuperSet), MetadataResult::BAD_IMAGE) << n;
    }
    for (std::size_t i = 0; i < good.size(); ++i)
        for (int bit = 0; bit < 8; ++bit) {
            Bytes b = good;
            b[i] ^= static_cast<std::uint8_t>(1u << bit);
            ASSERT_EQ(runtime().LoadMetadataForAOTAssembly(b, MetadataMode::SuperSet), MetadataResult::BAD_IMAGE)
                << "byte " << i << " bit " << bit;
        }
    Bytes longer = good;
    longer.push_back(0);
    EXPECT_EQ(runtime().LoadMetadataForAOTAssembly(longer, MetadataMode::SuperSet), MetadataResult::BAD_IMAGE);
    EXPECT_FALSE(runtime().HasMetadata("KeelLuaBinding"));
    EXPECT_EQ(runtime().LoadMetadataForAOTAssembly(good, MetadataMode::SuperSet), MetadataResult::OK);
}

TEST(MetadataImage, RoundTripsAndRefusesWhatItCannotStore) {
    const MetadataImage in{"KeelRuntime", "abc", Bytes{0, 1, 2}};
    std::string why;
    auto out = ReadMetadataImage(WriteMetadataImage(in), why);
    ASSERT_TRUE(out) << why;
    EXPECT_EQ(out->module, in.module);
    EXPECT_EQ(out->fingerprint, in.fingerprint);
    EXPECT_EQ(out->extension, in.extension);

    for (const MetadataImage& bad : {MetadataImage{"", "abc", {}}, MetadataImage{"a/b", "abc", {}},
                                     MetadataImage{"..", "abc", {}}, MetadataImage{std::string(200, 'n'), "abc", {}},
                                     MetadataImage{"KeelRuntime", "", {}},
                                     MetadataImage{"KeelRuntime", std::string(256, 'f'), {}}})
        EXPECT_THROW(WriteMetadataImage(bad), ArgumentError) << bad.module;
}

}  // namespace
}  // namespace keel
