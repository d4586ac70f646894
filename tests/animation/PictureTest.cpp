// The sample's sprite-sheet shader drawing players, headless: the frame the shader shows against
// the player's GetFrameNow, and golden images of effects and playback.
#include <gtest/gtest.h>

#include <cmath>

#include "animation/AnimationFixture.h"
#include "platform/Math.h"
#include "support/GoldenImage.h"

namespace keel {
namespace {

using test::AnimationTest;
using test::AnimType;
using test::json;

// The frame position the player's channels give now, to stay clear of frame boundaries where
// the shader's arithmetic and the CPU's may round to neighbouring frames.
float FramePosition(const EfficientAnimationPlayer& p, float t) {
    const float n = p._uv1.z + 1;
    if (p.loop) return Remainder(p._uv2.y + t * p._uv1.w, n);
    return std::clamp(p._uv2.w + (t - p._uv2.z) * p._uv1.w, 0.0f, n - 1);
}

TEST_F(AnimationTest, TheShaderShowsTheFrameThatGetFrameNowAnswers) {
    auto heroes = Collection(StandardRecord(1000));
    auto hero = Player(heroes, "hero", "idle", {-16, 0, 0});    // 4 x 4 grid, cells 0..7
    auto attack = Player(heroes, "hero", "attack_2", {16, 0, 0});  // cells 8..11
    auto slime = Player(heroes, "slime", "bounce", {0, 20, 0});  // 2 x 2 grid, second page
    attack->SetSpeedScale(0.7f);
    slime->SetLoopOffset(0.6f);
    int checked = 0;
    for (int step = 0; step < 60; ++step) {
        if (step == 20) {
            ASSERT_TRUE(hero->PlayAnimationOnce("idle", {}, 1.7f));
        }
        if (step == 30) attack->Pause();
        if (step == 38) attack->Resume();
        if (step == 44) hero->SetSpeedScale(2.3f);
        Tick(1, 0.0625f);
        const float t = graphics->shaderTime();
        const Bytes px = Picture();
        struct Probe {
            const EfficientAnimationPlayer* p;
            int x, y, firstCell;
        } probes[] = {{hero.get(), 16, 32, 0}, {attack.get(), 48, 32, 8}, {slime.get(), 32, 12, 0}};
        for (const Probe& pr : probes) {
            const float pos = FramePosition(*pr.p, t);
            if (std::fabs(pos - std::round(pos)) < 1e-3f) continue;
            SCOPED_TRACE("step " + std::to_string(step) + " at " + std::to_string(t) + " s");
            EXPECT_EQ(test::CellOf(At(px, pr.x, pr.y)) - pr.firstCell, pr.p->GetFrameNow());
            ++checked;
        }
    }
    EXPECT_GT(checked, 120);
    // Played once, it stays on its last frame.
    Tick(40, 0.125f);
    EXPECT_EQ(hero->GetFrameNow(), 7);
    EXPECT_EQ(CellAt(16, 32), 7);
}

TEST_F(AnimationTest, EachEffectMatchesItsGoldenImage) {
    engine->service<Screen>().SetSize(96, 64);
    camera->SetBackgroundColor({0.1f, 0.1f, 0.1f, 1});
    auto heroes = Collection(StandardRecord(1000));
    struct Sprite {
        const char* name;
        Vector3 pos;
        AnimType effect;
        int startFrame;  // the effect starts after this many ticks of 0.25 s
    } sprites[] = {
        {"base", {-32, 16, 0}, AnimType::Base, 0},         {"gray", {0, 16, 0}, AnimType::Gray, 0},
        // Each timed effect is half way through at the picture's time, 1 s.
        {"dissipation", {32, 16, 0}, AnimType::Dissipation, 1},  // 1.5 s from 0.25 s
        {"flash", {-32, -16, 0}, AnimType::Flash, 3},            // 0.5 s from 0.75 s
        {"scale", {0, -16, 0}, AnimType::Scale, 2},              // 1 s from 0.5 s: swollen by half
        {"tint", {32, -16, 0}, AnimType::Base, 0},
    };
    std::vector<Ref<EfficientAnimationPlayer>> players;
    int frame = 0;
    for (const Sprite& s : sprites) {
        auto p = Player(heroes, "hero", "idle", s.pos, s.name);
        p->SetLoopOffset(static_cast<float>(frame++) / 7);  // frames 0..5
        p->Pause();
        players.push_back(p);
    }
    players[5]->SetColorTint({1, 0.5f, 0.25f, 1}, 0.8f);
    for (int tick = 0; tick < 4; ++tick) {
        for (std::size_t i = 0; i < players.size(); ++i)
            if (sprites[i].effect != AnimType::Base && sprites[i].startFrame == tick) players[i]->PlayEffect(sprites[i].effect, false);
        Tick(1, 0.25f);
    }
    Bytes px;
    std::string why;
    ASSERT_TRUE(graphics->ReadPixels(0, 0, 96, 64, px, why)) << why;
    EXPECT_TRUE(test::MatchesGolden(px, 96, 64, "animation/golden/effects.png"));
}

TEST_F(AnimationTest, PlaybackAndSortingOrderMatchTheirGoldenImage) {
    auto heroes = Collection(StandardRecord(1000, 40), "heroes");
    auto others = Collection(StandardRecord(2000, 160), "others");
    // A loop at a known time, a play-once held at its last frame, and two collections overlapping.
    auto looping = Player(heroes, "hero", "idle", {-16, 16, 0}, "looping");
    looping->loopOffset = 0.25f;
    auto once = Player(heroes, "hero", "attack_2", {16, 16, 0}, "once");
    auto front = Player(others, "slime", "bounce", {4, -12, 0}, "front");   // firstId 2000: drawn later
    auto back = Player(heroes, "slime", "bounce", {-4, -16, 0}, "back");
    Tick(4, 0.125f);  // 0.5 s
    ASSERT_TRUE(looping->PlayAnimationLoop("idle"));  // from frame 2 at 0.5 s
    ASSERT_TRUE(once->PlayAnimationOnce("attack_2"));
    // 1.25 s later: a loop's phase follows the shader time itself, 2 + 1.75 x 10 = 19.5 -> frame
    // 3; the play-once has run past its 4 frames and holds the last.
    Tick(10, 0.125f);
    EXPECT_EQ(looping->GetFrameNow(), 3);
    EXPECT_EQ(once->GetFrameNow(), 3);
    EXPECT_EQ(front->meshRenderer()->sortingOrder(), -9998);
    EXPECT_EQ(back->meshRenderer()->sortingOrder(), -9999);
    const Bytes px = Picture();
    EXPECT_EQ(test::CellOf(At(px, 16, 16)), 3);
    EXPECT_EQ(test::CellOf(At(px, 48, 16)), 11);
    EXPECT_EQ(At(px, 32, 44).g, 160);  // the overlap shows the later collection
    EXPECT_TRUE(test::MatchesGolden(px, kW, kH, "animation/golden/playback.png"));
}

}  // namespace
}  // namespace keel
