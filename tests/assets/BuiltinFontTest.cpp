// Built-in fonts: found by path without extension, checked at once, read when first used.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/TestSupport.h"
#include "platform/Engine.h"
#include "platform/assets/BuiltinResources.h"

namespace keel {
namespace {

TEST(BuiltinFont, FoundCheckedAtOnceAndReadOnFirstUse) {
    test::TempDir game;
    std::string font("\x00\x01\x00\x00", 4);
    for (int i = 0; i < 5000; ++i) font += static_cast<char>(i * 31);
    game.Write("Resources/fonts/Main.ttf", font);
    game.Write("Resources/fonts/Other.otf", std::string("OTTO") + std::string(20, 'x'));
    game.Write("Resources/fonts/Fake.ttf", std::string(64, 'x'));
    game.Write("Resources/fonts/Tiny.ttf", std::string("OTTO"));
    EngineConfig cfg;
    cfg.packedFilesPath = game.str();
    Engine engine(cfg);
    auto& builtin = engine.service<BuiltinResources>();

    const Ref<Font> main = builtin.LoadFont("fonts/Main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->name(), "main");  // asset names are lower case
    EXPECT_NE(builtin.LoadFont("fonts/Other"), nullptr) << ".otf is the second choice";
    for (const char* bad : {"fonts/Fake", "fonts/Tiny", "fonts/Missing", "../Resources/fonts/Main"})
        EXPECT_EQ(builtin.LoadFont(bad), nullptr) << bad;

    // The bytes are the file as it is when first asked for, and stay those.
    std::string changed = font;
    changed[10] = '!';
    game.Write("Resources/fonts/Main.ttf", changed);
    EXPECT_EQ(ToString(main->bytes()), changed);
    game.Write("Resources/fonts/Main.ttf", font);
    EXPECT_EQ(ToString(main->bytes()), changed);

    // A font whose file went before its first use has no bytes (its face then fails to load).
    const Ref<Font> gone = builtin.LoadFont("fonts/Other");
    ASSERT_TRUE(gone);
    std::filesystem::remove(game.str() + "/Resources/fonts/Other.otf");
    EXPECT_TRUE(gone->bytes().empty());
}

}  // namespace
}  // namespace keel
