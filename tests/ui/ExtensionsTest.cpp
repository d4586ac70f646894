// The UI extensions: the custom image loader, the emoji registry and the animation curves that
// become the tweens' custom easing.
#include <gtest/gtest.h>

#include <filesystem>

#include "UIFixture.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIText.h"
#include "platform/ui/UITween.h"
#include "ui/CustomImageLoader.h"
#include "ui/EmojiMgr.h"
#include "ui/UIAniCurveModel.h"

namespace keel {
namespace {

using test::UITest;

// Two ways to list a curve: Pop is written inline, Slow is a reference to an asset of its own.
// Each key is [time, value, inTangent, outTangent], so Pop overshoots to 1.2 at half time before
// settling at 1.
const char* kCurves = R"({"type": "UIAniCurveModel", "record": {"curveIndex": 1, "curves": [
  {"curveName": "Pop", "curve": {"keys": [[0, 0, 0, 0], [0.5, 1.2, 0, 0], [1, 1, 0, 0]]}},
  {"$ref": "UIAniCurve/Slow.asset"}
]}})";
// Has to be served under the path that the reference in kCurves names, UIAniCurve/Slow.asset.
const char* kSlow = R"({"type": "UIAniCurve", "record": {"curveName": "Slow", "curve": {"keys": [[0, 0, 0, 0], [1, 1, 2, 2]]}}})";

class Extensions : public UITest {};

TEST_F(Extensions, TheCustomLoaderResolvesTexturesThroughTheResourceManager) {
    StartUI({}, {{"Textures/Logo.png", test::SolidPng(20, 10, 1, 2, 3)}});
    struct Case {
        const char* url;
        UILoader::State state;
    };
    const Case cases[] = {
        {"Textures/Logo.png", UILoader::State::Loaded},
        {"Textures/Missing.png", UILoader::State::Failed},
        {"_Textures/Logo.png", UILoader::State::Failed},  // sprites by "_" are not served here
        {"null", UILoader::State::Empty},                // neither success nor failure
        {"ui://Test/red", UILoader::State::Loaded},      // package items do not reach LoadExternal
    };
    // A new loader for each URL keeps the state of one case from showing up in the next.
    for (const Case& c : cases) {
        auto l = std::make_shared<CustomImageLoader>();
        l->SetURL(c.url);
        EXPECT_EQ(l->state(), c.state) << c.url;
    }
    auto l = std::make_shared<CustomImageLoader>();
    l->SetURL("Textures/Logo.png");
    ASSERT_TRUE(l->texture());
    EXPECT_EQ(l->texture()->width(), 20);
    // Loading alone leaves the size at 0 x 0; only turning auto size on makes the loader take the
    // texture's 20 x 10.
    EXPECT_EQ(l->size(), (Vector2{0, 0}));
    l->SetAutoSize(true);
    EXPECT_EQ(l->size(), (Vector2{20, 10}));
}

TEST_F(Extensions, PackageLoadersAreCustomLoadersOnceTheExtensionIsInstalled) {
    StartUI();
    UIObjectFactory::Get().SetLoaderExtension([] { return std::make_shared<CustomImageLoader>(); });
    EXPECT_EQ(UIObjectFactory::Get().NewLoader()->KindName(), "CustomImageLoader");
    // Clear drops the installed factory, so the next loader is the plain kind again.
    UIObjectFactory::Get().Clear();
    EXPECT_EQ(UIObjectFactory::Get().NewLoader()->KindName(), "UILoader");
}

TEST_F(Extensions, EmojiAreCodePointsOfPackageImages) {
    StartUI();
    EmojiMgr& m = EmojiMgr::getInstance();
    // Creating the singleton installs its table in UIConfig; both pointers name the same table, so
    // emoji added later are visible to text layout.
    EXPECT_EQ(UIConfig::Get().emojies, m.GetEmoji());
    m.AddEmoji(0x1F600, "Test", "ignored");
    m.AddEmoji(0x1F601, "Test", "1f600");  // no item 1f601: nothing
    ASSERT_EQ(m.GetEmoji()->size(), 1u);
    EXPECT_EQ(m.GetEmoji()->Find(0x1F600)->url, "ui://Test/1f600");
    // The resource name is read as a hexadecimal code point and encoded as UTF-8: 1f600 becomes
    // the four bytes F0 9F 98 80.
    const std::string grin = EmojiMgr::GetEmojiByResName("1f600");
    EXPECT_EQ(grin, "\xF0\x9F\x98\x80");
    // Only the first code point is converted; the "abc" behind it is ignored.
    EXPECT_EQ(EmojiMgr::EmojiTo16String(grin + "abc"), "1f600");
    EXPECT_EQ(EmojiMgr::EmojiTo16String("A"), "41");
    EXPECT_EQ(EmojiMgr::GetEmojiByResName("41"), "A");
    // In turn: no digits, not hexadecimal, one past the last code point 10FFFF, and a surrogate,
    // which is no character by itself.
    for (const char* bad : {"", "xyz", "110000", "d800"}) EXPECT_THROW(EmojiMgr::GetEmojiByResName(bad), FormatError) << bad;
    EXPECT_THROW(EmojiMgr::EmojiTo16String(""), ArgumentError);

    // Rich text shows the code point as the package image; a text input gets it at its selection.
    auto rich = std::make_shared<UIRichTextField>();
    rich->SetText("hi " + grin + "!");
    ASSERT_EQ(rich->layout().images.size(), 1u);
    EXPECT_EQ(rich->layout().images[0].url, "ui://Test/1f600");
    auto input = std::make_shared<UITextInput>();
    input->SetText("ab");
    // Selects one character from index 1, the "b", which the emoji then replaces.
    input->SetSelection(1, 1);
    m.TextInputAddEmoji(*input, "1f600");
    EXPECT_EQ(input->text(), "a" + grin);
    // The caret counts code points, not bytes: "a" and the emoji make 2, though the text is five
    // bytes long.
    EXPECT_EQ(input->caretPosition(), 2);

    // Clear forgets the singleton; the next one installs an empty table in place of the old.
    EmojiMgr::Clear();
    EXPECT_EQ(UIConfig::Get().emojies->size(), 1u);
    EmojiMgr::getInstance();
    EXPECT_EQ(UIConfig::Get().emojies->size(), 0u);
}

TEST_F(Extensions, WithoutACurveAssetEveryEaseIsLinearAndLogged) {
    StartUI();
    UIAniCurveModel& m = UIAniCurveModel::Instance();
    EXPECT_EQ(m.name, "UI Animation Curve Model");
    EXPECT_TRUE(m.curveList().empty());
    EXPECT_FLOAT_EQ(Ease(EaseType::Custom, 0.25f, "Pop"), 0.25f);
    EXPECT_FLOAT_EQ(Ease(EaseType::Custom, 0.75f, "Pop"), 0.75f);
    // The warning comes once for each evaluation, not once for each name: two calls to Ease with
    // "Pop" give two entries.
    EXPECT_EQ(log.Count(LogType::Warning, "The specified curve was not found"), 2);
}

TEST_F(Extensions, CurvesFromTheAssetEaseTweens) {
    StartUI({}, {{"UIAniCurve/UIAniCurveModel.asset", kCurves}, {"UIAniCurve/Slow.asset", kSlow}});
    UIAniCurveModel& m = UIAniCurveModel::Instance();
    EXPECT_EQ(m.curveIndex(), 1);
    ASSERT_EQ(m.curveList().size(), 2u);
    EXPECT_EQ(m.curveList()[1].curveName, "Slow");
    const UIAniCurve* pop = m.GetCurve("Pop");
    ASSERT_TRUE(pop);
    // Comparing addresses, not values, shows that the second lookup returns the very same curve.
    EXPECT_EQ(m.GetCurve("Pop"), pop);  // cached
    EXPECT_EQ(m.GetCurve("Nope"), nullptr);
    EXPECT_FLOAT_EQ(pop->Evaluate(0.5f), 1.2f);
    // A tween with the custom ease follows the curve.
    auto obj = std::make_shared<UIGraph>();
    auto t = UITweenManager::Get().TweenMove(obj, {100, 0}, 1.0f);
    t->SetCustomEase("Pop");
    // 15 frames of 1/30 s are 0.5 s of the 1 s tween. Pop is 1.2 there, so x is 100 * 1.2 = 120,
    // beyond the tween's end point; the easing result is not clamped to 1.
    Tick(15, 1.0f / 30);  // half of the tween
    EXPECT_NEAR(obj->x(), 100 * pop->Evaluate(0.5f), 0.01f);
    EXPECT_FLOAT_EQ(obj->x(), 120);
    EXPECT_EQ(log.Count(LogType::Warning, "The specified curve was not found"), 0);
}

TEST_F(Extensions, DeleteCurveFileTakesOnlyCurveNames) {
    StartUI();
    UIAniCurveModel& m = UIAniCurveModel::Instance();
    const auto cwd = std::filesystem::current_path();
    // DeleteCurveFile works on a path relative to the current directory, so the test moves into
    // its temporary directory to keep the deletion away from the real source tree.
    std::filesystem::current_path(tmp.path());
    tmp.Write("Assets/BundleResources/UIAniCurve/Pop.asset", "{}");
    EXPECT_TRUE(m.DeleteCurveFile("Pop"));
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "Assets/BundleResources/UIAniCurve/Pop.asset"));
    // The file is already gone, which gives false; the malformed names below throw instead.
    EXPECT_FALSE(m.DeleteCurveFile("Pop"));
    for (const char* bad : {"../Pop", "a/b", "..", "", "a\\b"}) EXPECT_THROW(m.DeleteCurveFile(bad), ArgumentError) << bad;
    // The current directory belongs to the whole process, and this one is removed with the
    // fixture, so later tests need the old one back.
    std::filesystem::current_path(cwd);
}

}  // namespace
}  // namespace keel
