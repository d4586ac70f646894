// Bundle naming, short names and bundle offsets.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>

#include "platform/Error.h"
#include "platform/assets/Bundle.h"
#include "platform/assets/BundleFormat.h"
#include "resources/ResFixture.h"
#include "util/Util.h"

namespace keel {
namespace {

namespace fs = std::filesystem;
using BundleOffsets = test::ResTest;

std::string Md5(std::string_view s) { return Util::md5str(s); }

TEST(BundleName, MapsEveryRuleAndEdge) {
    const std::string longName(300, 'x');
    const struct {
        std::string path;
        std::string bundle;
    } cases[] = {
        // UI packages: description and resource bundles, no hashing.
        {"UI/Bag_uidef.bytes", "ui/bag_uidef"},
        {"UI/Bag_uidef.BYTES", "ui/bag_uidef"},
        {"UI/Pkg.v2/Bag_uidef.x.bytes", "ui/pkg.v2/bag_uidef.x"},  // cut at the last "."
        {"UI/Bag_atlas0.png", "ui/bag_res"},
        {"UI/Bag_atlas0_1.png", "ui/bag_res"},
        {"UI/Common/Btn_ok.png", "ui/common/btn_res"},
        {"UI/A/B_c/d.png", "ui/a/b_res"},                         // the first underscore anywhere
        {"UI/_x.png", "ui/_res"},
        {"UI/Logo.png", "ui/logo.png"},                           // no underscore: unchanged
        {"uI/x_Y.png", "ui/x_res"},
        // Lua chunks: up to six components.
        {"LDt/Init.txt", Md5("ldt")},
        {"LDt/ui/bag/BagView.txt", Md5("ldt/ui/bag")},
        {"LDt/a/b/c/d/e/f/g.txt", Md5("ldt/a/b/c/d/e")},
        {"LDt/a/b/c/d/e/f.txt", Md5("ldt/a/b/c/d/e")},
        {"LDT/Game/Main.txt", Md5("ldt/game")},
        // Atlases: everything before the first ".".
        {"Atlas/Common.spriteatlas", Md5("atlas/common")},
        {"Atlas/Hero.old/Icons.png", Md5("atlas/hero")},
        {"Atlas/Sub/Icons", Md5("atlas/sub/icons")},
        // Dynamic atlases and single images.
        {"DynamicRes/Atlas/Hero_01.png", "dynamicres/" + Md5("atlas/hero_01")},
        {"DynamicRes/Atlas/Hero_01.spriteatlas", "dynamicres/" + Md5("atlas/hero_01")},
        {"DynamicRes/SI/Item/Sword.png", "dynamicres/" + Md5("si/item/sword")},
        // Other dynamic resources: up to three components, "dynamicres" included and hashed.
        {"DynamicRes/Model/Hero/a.obj", "dynamicres/" + Md5("dynamicres/model/hero")},
        {"DynamicRes/Model/Hero/Deep/a.obj", "dynamicres/" + Md5("dynamicres/model/hero")},
        {"DynamicRes/Fx/a.png", "dynamicres/" + Md5("dynamicres/fx")},
        {"DynamicRes/Bg.png", "dynamicres/" + Md5("dynamicres/bg.png")},
        // Everything else: up to three components.
        {"Model/UI/Item/Cell.obj", "919cd1d43834604db328f5bf42532366"},
        {"Model/a.obj", "20f35e630daf44dbfa4c3f68f5399d8c"},
        {"Effect/Fx/Hit/Blood/a.obj", Md5("effect/fx/hit")},
        {"Model/UI/", Md5("model/ui")},
        {"Sound.wav", Md5("sound.wav")},
        {"DynamicRes", Md5("dynamicres")},
        {"DynamicResX/a/b.png", Md5("dynamicresx/a")},  // prefixes need their "/"
        {"UIX/a_b.png", Md5("uix")},
        {"", Md5("")},
        // Invariant lower-casing beyond ASCII.
        {"Model/ÄÖÜ/Straße/x.obj", Md5("model/äöü/straße")},
        {"UI/ЖУК_Σ.png", "ui/жук_res"},
        {"Data/ΣΑΣ/Ｘ.txt", Md5("data/σασ")},
        // Long and non-ASCII paths take another way through the rules and must agree.
        {"Model/UI/Item/Cellé.obj", "919cd1d43834604db328f5bf42532366"},
        {"Model/UI/Item/" + longName + ".obj", "919cd1d43834604db328f5bf42532366"},
        {"LDt/a/b/c/d/e/f/g/h/Ü.txt", Md5("ldt/a/b/c/d/e")},
        {"DynamicRes/Model/Hero/Deep/é.obj", "dynamicres/" + Md5("dynamicres/model/hero")},
        {"DynamicRes/Atlas/Hé.ro.png", "dynamicres/" + Md5("atlas/hé")},
        {"UI/Bag_uidef." + longName, "ui/bag_uidef"},
        {"Atlas/" + longName, Md5("atlas/" + longName)},
        // A non-ASCII character only in the last, partial eight characters, or in a path shorter
        // than eight, is still seen.
        {"Atlas/ÇÉ", Md5("atlas/çé")},
        {"Atlas/Item/É", Md5("atlas/item/é")},
        {"UI/Ç", "ui/ç"},
        {"Ç", Md5("ç")},
    };
    for (const auto& c : cases) EXPECT_EQ(ResMgr::GetBundleName(c.path), c.bundle) << c.path;
}

// The rules as the naming contract writes them, with regular expressions, against the fast path
// on generated ASCII paths: letters at every place of a word of eight, the characters next to
// the letter ranges, separators anywhere.
std::string ByTheRules(const std::string& path) {
    std::string v = path;
    for (char& c : v)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    auto group = [&](const char* pattern) {
        std::smatch m;
        return std::regex_match(v, m, std::regex(pattern)) ? m[1].str() : v;
    };
    if (v.starts_with("ui/")) {
        if (v.find("_uidef") != std::string::npos) return v.substr(0, v.rfind('.'));
        std::smatch m;
        return std::regex_match(v, m, std::regex("^([^_]*)_.*$")) ? m[1].str() + "_res" : v;
    }
    if (v.starts_with("ldt/")) return Md5(group("^(([^/]*/){0,5}[^/]*)/.*$"));
    if (v.starts_with("atlas/")) return Md5(group("^([^\\.]*).*$"));
    if (v.starts_with("dynamicres/atlas/") || v.starts_with("dynamicres/si/"))
        return "dynamicres/" + Md5(group("^dynamicres/([^\\.]*).*$"));
    if (v.starts_with("dynamicres/")) return "dynamicres/" + Md5(group("^(dynamicres/([^/]*/){0,1}[^/]*)/.*$"));
    return Md5(group("^(([^/]*/){0,2}[^/]*)/.*$"));
}

// count paths of a rule prefix and up to maxTail more characters.
void ExpectTheRulesOnGeneratedPaths(unsigned seed, std::size_t maxTail, int count) {
    const char* prefixes[] = {"", "UI/", "Ui/", "LDt/", "Atlas/", "DynamicRes/Atlas/", "DynamicRes/SI/", "DynamicRes/", "dynamicres/x/"};
    const std::string alphabet = "AaZzMm@[`{/._0-";
    std::mt19937 rng(seed);
    for (int i = 0; i < count; ++i) {
        std::string path = prefixes[rng() % std::size(prefixes)];
        const std::size_t n = rng() % (maxTail + 1);
        for (std::size_t k = 0; k < n; ++k) path += alphabet[rng() % alphabet.size()];
        EXPECT_EQ(ResMgr::GetBundleName(path), ByTheRules(path)) << path;
    }
}

TEST(BundleName, AgreesWithTheRulesOnGeneratedPaths) { ExpectTheRulesOnGeneratedPaths(11, 40, 3000); }

// Hashed texts of up to 55 characters are lowered straight into one MD5 block, longer ones take
// the general digest: generated paths on both sides of that limit.
TEST(BundleName, AgreesWithTheRulesAcrossTheOneBlockDigest) { ExpectTheRulesOnGeneratedPaths(12, 90, 3000); }

TEST(BundleName, UidefWithoutExtensionIsAnArgumentError) {
    EXPECT_THROW(ResMgr::GetBundleName("UI/Bag_uidef"), ArgumentError);
    EXPECT_THROW(ResMgr::GetBundleName("ui/sub/bag_uidef_more"), ArgumentError);
    // A "." anywhere in the path is enough: the cut is at the last one.
    EXPECT_EQ(ResMgr::GetBundleName("UI/Pkg.v/Bag_uidef"), "ui/pkg");
}

TEST(ShortName, IsTheLowerCasedFileStem) {
    const struct {
        const char* path;
        const char* shortName;
    } cases[] = {
        {"Model/UI/Item/Cell.obj", "cell"}, {"LDt/Game/Main.txt", "main"}, {"a.b.c", "a.b"},
        {"Dir.v/File", "file"},             {"Sound.wav", "sound"},        {"X/.hidden", ""},
        {"Data/Ärger.txt", "ärger"},
    };
    for (const auto& c : cases) EXPECT_EQ(pathToAbName(c.path), c.shortName) << c.path;
}

// The builder's filler and the loader's offset are the same number; any other offset is refused.
TEST_F(BundleOffsets, BundlesLoadAtTheirNameDerivedOffsetOnly) {
    for (const std::string& name : {b.item, b.hero, b.textures, std::string("ui/bag_res"), b.dyAtlas}) {
        const std::string file = bundlesDir() + "/" + name;
        const int offset = ResMgr::BundleOffset(name);
        EXPECT_EQ(offset, Util::BundleOffset(name));
        EXPECT_EQ(static_cast<std::size_t>(offset), Util::NameBytes(name).size());
        ASSERT_GE(offset, 0);
        ASSERT_LT(offset, static_cast<int>(name.size()));
        // The data starts right after the filler.
        const std::string bytes = test::ReadFile(file);
        ASSERT_GT(bytes.size(), static_cast<std::size_t>(offset) + 8);
        EXPECT_EQ(bytes.substr(static_cast<std::size_t>(offset), 8), "KEELBNDL") << name;

        for (int wrong : {offset - 1, offset + 1}) {
            if (wrong < 0) continue;
            log.Clear();
            EXPECT_EQ(Bundle::LoadFromFile(file, 0, static_cast<std::uint64_t>(wrong)), nullptr) << name << " at " << wrong;
            EXPECT_TRUE(log.Contains("Failed to load bundle")) << name;
        }
        Ref<Bundle> ok = ResMgr::LoadSingleBundleSync(name);
        ASSERT_NE(ok, nullptr) << name;
        EXPECT_EQ(ok->name(), name);
        ok->Unload(true);
    }
}

}  // namespace
}  // namespace keel
