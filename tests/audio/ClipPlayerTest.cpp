// The clip player on the engine's audio sources: the shared source for exclusive clips, the
// pooled sources for overlapping ones, music, volumes and mutes, heard through the loopback
// output.
#include <gtest/gtest.h>

#include "audio/AudioFixture.h"
#include "audio/AudioManager.h"
#include "platform/Error.h"

namespace keel {
namespace {

using test::Onset;

class ClipPlayer : public test::AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        holder = engine->CreateObject("Player");
        holder->transform().SetPosition({2, 0, 0});
        player = holder->AddComponent<AudioManager>();
    }
    std::size_t idle() { return AudioManager::audioPool()->idleCount(); }
    int liveSources() {
        int n = 0;
        for (Transform* c : holder->transform().children())
            if (c->sceneObject().name() == AudioManager::kObjectName && c->sceneObject().GetComponent<AudioSource>()) ++n;
        return n;
    }
    Ref<SceneObject> holder;
    Ref<AudioManager> player;
};

TEST_F(ClipPlayer, CreationMakesTheMusicAndSharedSources) {
    EXPECT_EQ(AudioManager::getInstance(), player);
    EXPECT_EQ(&AudioManager::musicAudio()->sceneObject(), holder.get());
    const Ref<AudioSource> shared = AudioManager::clipAudio();
    EXPECT_EQ(shared->sceneObject().name(), "AudioObject");
    EXPECT_EQ(shared->transform().parent(), &holder->transform());
    EXPECT_EQ(shared->transform().position(), (Vector3{2, 0, 0}));
    EXPECT_EQ(idle(), 0u);
}

TEST_F(ClipPlayer, ExclusiveClipsReplaceEachOtherOnTheSharedSource) {
    player->PlayClip("Sound/c440.wav");
    const double one = Level(440, 0.02);
    ASSERT_GT(one, 0.2);
    player->PlayClip("Sound/c440.wav");  // starts over instead of adding a second copy
    EXPECT_NEAR(Level(440, 0.02) / one, 1, 0.02);
    player->PlayClip("Sound/c700.wav");
    EXPECT_LT(Level(440, 0.01), 0.01);
    EXPECT_TRUE(player->playingMutexAudios().empty());
    EXPECT_EQ(idle(), 0u);
}

TEST_F(ClipPlayer, TheOrderDecidesWhetherTheSharedSourceStopsFirst) {
    player->PlayClip("Sound/c440.wav", 5, true);  // _oldOrder 0 is below 5: no stop, kept
    EXPECT_EQ(player->oldOrder(), 0);
    player->PlayClip("Sound/c440.wav", 0, true);
    EXPECT_EQ(player->oldOrder(), 0);
    player->PlayClip("Sound/c440.wav", -3, true);
    EXPECT_EQ(player->oldOrder(), -3);
    player->PlayClip("Sound/c440.wav", 7, true);
    EXPECT_EQ(player->oldOrder(), -3);
}

TEST_F(ClipPlayer, OverlappingClipsHoldTheirNameUntilTheirLengthHasPassed) {
    player->PlayClip("Sound/c440.wav", 1, false);
    player->PlayClip("Sound/c700.wav", 1, false);
    EXPECT_EQ(player->playingMutexAudios().size(), 2u);
    const auto both = Tones({440, 700}, 0.02);
    EXPECT_GT(both[0], 0.2);
    EXPECT_GT(both[1], 0.2);
    player->PlayClip("Sound/c440.wav", 1, false);  // still registered: ignored
    EXPECT_EQ(liveSources(), 3);
    player->StopClip("Sound/c440.wav");
    player->PlayClip("Sound/c440.wav", 1, false);  // stopped but registered until its release step
    EXPECT_EQ(player->playingMutexAudios().count("Sound/c440.wav"), 1u);
    EXPECT_EQ(liveSources(), 3);
    EXPECT_LT(Level(440, 0.02, 0), 0.01);
    RenderTo(now() + 0.3);  // past the clips' length (0.5 s of game time)
    EXPECT_TRUE(player->playingMutexAudios().empty());
    EXPECT_EQ(idle(), 2u);
    player->PlayClip("Sound/c440.wav", 1, false);
    EXPECT_GT(Level(440, 0.02), 0.2);
    EXPECT_EQ(idle(), 1u);
}

TEST_F(ClipPlayer, SevenOverlappingClipsLeaveSixSourcesIdleAndOneDestroyed) {
    for (int i = 1; i <= 7; ++i) player->PlayClip("Sound/s" + std::to_string(i) + ".wav", 1, false);
    EXPECT_EQ(liveSources(), 8);  // seven pooled and the shared one
    EXPECT_EQ(player->playingMutexAudios().size(), 7u);
    Tick(9);  // past their 0.25 s
    EXPECT_TRUE(player->playingMutexAudios().empty());
    EXPECT_EQ(idle(), 6u);
    EXPECT_EQ(liveSources(), 7);
}

TEST_F(ClipPlayer, VolumesAreClampedAndApplyToTheRegisteredSources) {
    player->SetMusicVolume(1.5f);
    EXPECT_FLOAT_EQ(player->MusicVolume(), 1);
    player->SetMusicVolume(-0.2f);
    EXPECT_FLOAT_EQ(player->MusicVolume(), 0);
    player->SetMusicVolume(1);

    player->PlayClip("Sound/long700.wav");            // exclusive, on the shared source
    player->PlayClip("Sound/long440.wav", 1, false);  // overlapping, registered
    const auto before = Tones({700, 440}, 0.02);
    player->SetSoundVolume(0.5f);
    player->SetClipMute(false);
    // The registered clip takes the new volume; the exclusive one keeps what it started with.
    const auto after = Tones({700, 440}, 0.02);
    EXPECT_NEAR(after[1] / before[1], 0.5, 0.02);
    EXPECT_NEAR(after[0] / before[0], 1, 0.02);
    player->SetClipMute(true);
    EXPECT_LT(Level(440), 1e-4);
}

TEST_F(ClipPlayer, MusicMuteAndCleanAudios) {
    player->PlayMusic("Sound/c440.wav");  // loops
    const double full = Level(440);
    RenderTo(now() + 0.6);
    EXPECT_NEAR(Level(440) / full, 1, 0.02);
    player->SetMusicMute(true);
    EXPECT_LT(Level(440), 1e-4);
    player->SetMusicVolume(0.5f);
    player->PlayClip("Sound/c700.wav", 1, false);
    player->CleanAudios();
    EXPECT_FALSE(player->MusicMute());
    EXPECT_FLOAT_EQ(player->MusicVolume(), 1);
    EXPECT_FLOAT_EQ(player->SoundVolume(), 1);
    EXPECT_EQ(player->oldOrder(), 0);
    EXPECT_TRUE(player->playingMutexAudios().empty());
    EXPECT_EQ(idle(), 1u);
    EXPECT_EQ(player->RunningTaskCount(), 0u);
    EXPECT_LT(Level(440), 1e-4);
    EXPECT_LT(Level(700, 0), 1e-4);
}

// The delay is the audio source's: samples at 44.1 kHz, to the output sample.
TEST_F(ClipPlayer, DelayedMusicStartsOnItsSample) {
    Tick();
    const double asked = now();
    player->PlayMusic("Sound/c440.wav", false, 44100 / 2);
    RenderTo(asked + 0.8);
    EXPECT_NEAR(Onset(out(), asked), asked + 0.5, 3.0 / 48000);
}

TEST_F(ClipPlayer, ClipsThatDoNotLoad) {
    // The exclusive path hears nothing.
    player->PlayClip("Sound/c440.wav");
    player->PlayClip("Sound/none.wav");
    EXPECT_LT(Level(440, 0.01), 1e-4);
    EXPECT_EQ(log.Count(LogType::Warning, "PlayClip error name:Sound/none.wav"), 0);
    // The overlapping path fails before registering, and its source goes back to the pool.
    EXPECT_THROW(player->PlayClip("Sound/none.wav", 1, false), NullReferenceError);
    EXPECT_TRUE(player->playingMutexAudios().empty());
    EXPECT_EQ(idle(), 1u);
}

TEST(AudioPoolOf, ChecksItsActionsAndKeepsUpToOneMoreThanItsLimit) {
    EXPECT_THROW(AudioPool<int>(nullptr, [](int) {}, 5), ArgumentError);
    try {
        AudioPool<int>([] { return 1; }, nullptr, 5);
        FAIL();
    } catch (const ArgumentError& e) {
        EXPECT_NE(std::string(e.what()).find("objectDestroy"), std::string::npos);
    }
    int made = 0, destroyed = 0;
    AudioPool<int> pool([&] { return ++made; }, [&](int) { ++destroyed; }, 5);
    std::vector<int> out;
    for (int i = 0; i < 7; ++i) out.push_back(pool.GetObject());
    for (int x : out) pool.PutObject(x);
    EXPECT_EQ(made, 7);
    EXPECT_EQ(pool.idleCount(), 6u);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(pool.GetObject(), 1);  // first in, first out
}

}  // namespace
}  // namespace keel
