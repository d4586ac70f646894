// The audio facade and the event audio back end, heard through the loopback output: ducking,
// mute, pause, delays, mutual exclusion, 3D, loops, and every pause and stop with its result.
#include <gtest/gtest.h>

#include "audio/AudioFixture.h"

namespace keel {
namespace {

using test::Onset;
using test::ToneLevel;

class EventAudio : public test::AudioTest {};

TEST_F(EventAudio, StartUpLoadsTheMasterBanksAndPutsTheListenerOnTheCamera) {
    EXPECT_EQ(events().loadedBanks(), (std::vector<std::string>{"Master.strings", "Master", "Sfx"}));
    EXPECT_FLOAT_EQ(ext().reduceMusic(), 0.4f);
    EXPECT_EQ(EventAudioBehaviourCache::AudioRoot(), &root->transform());
    Tick();  // the engine's own listener goes at the end of the frame
    EXPECT_NE(camera->GetComponent<EventListener>(), nullptr);
    EXPECT_EQ(camera->GetComponent<AudioListener>(), nullptr);
    // Holders are children of the audio root, named after their kind.
    ext().PlayMusic("event:/Music/A", true, 0);
    ASSERT_NE(ext().musicHolder(), nullptr);
    EXPECT_EQ(ext().musicHolder()->transform().parent(), &root->transform());
    EXPECT_EQ(ext().musicHolder()->sceneObject().name(), "EventAudioBehaviour");
}

TEST_F(EventAudio, IdsCountFromOneAcrossMusicAndSounds) {
    EXPECT_EQ(facade->PlayMusic("event:/Music/A"), 1);
    EXPECT_EQ(facade->PlaySound("event:/Sfx/Beep"), 2);
    EXPECT_EQ(ext().PlaySound("event:/No/Such", false, false), 3);  // an unknown path still gets an id
    EXPECT_EQ(ext().PlayMusic("event:/Music/B", true, 2), 4);
}

TEST_F(EventAudio, DuckingLowersTheMusicToSixTenthsUntilTheSoundEnds) {
    facade->PlayMusic("event:/Music/A");
    const double full = Level(440);
    ASSERT_GT(full, 0.2);
    const double t = now();
    ext().PlaySound("event:/Sfx/Duck", true, false);
    EXPECT_GT(Level(1000), 0.2);
    EXPECT_NEAR(ToneLevel(out(), 0, 440, t + 0.05) / full, 0.6, 0.01);
    EXPECT_FLOAT_EQ(ext().MusicVolume(), 1);  // the setting itself is not touched
    RenderTo(t + 0.6);  // the sound is over and found finished
    EXPECT_NEAR(Level(440) / full, 1, 0.01);
    // A ducking sound that has ended but is not yet found finished keeps its holder, so the
    // music's restoring is not lost to the next sound.
    ext().PlaySound("event:/Sfx/Duck", true, false);
    const Ref<EventAudioBehaviour> ducking = ext().soundHolders().back();
    mixer().Advance(0.6);
    events().Update(0.6f);
    ASSERT_TRUE(ducking->isActive());
    ASSERT_TRUE(ducking->IsFree());
    ext().PlaySound("event:/Sfx/Beep", false, false);
    EXPECT_NE(ext().soundHolders().back(), ducking);
    ext().FrameUpdate(0, 0);
    EXPECT_NEAR(Level(440) / full, 1, 0.01);
    // Below the ducking amount the music goes silent while the sound plays.
    facade->SetMusicVolume(0.3f);
    ext().PlaySound("event:/Sfx/Duck", true, false);
    EXPECT_LT(Level(440), 1e-3);
    RenderTo(now() + 0.4);
    EXPECT_NEAR(Level(440) / full, 0.3, 0.01);
}

TEST_F(EventAudio, MuteSilencesAndUnmuteRestoresTheLevel) {
    // Music mute before any music holder only stores the switch.
    ext().SetMusicMute(true);
    EXPECT_TRUE(ext().MusicMute());
    facade->PlayMusic("event:/Music/A");
    const double music = Level(440);
    EXPECT_GT(music, 0.2);
    // Nothing was saved by a mute, so this unmute leaves the level alone.
    ext().SetMusicMute(false);
    EXPECT_NEAR(Level(440) / music, 1, 0.01);
    ext().SetMusicMute(true);
    EXPECT_FLOAT_EQ(ext().MusicVolume(), 0);
    EXPECT_LT(Level(440), 1e-4);
    ext().SetMusicMute(false);
    EXPECT_NEAR(Level(440) / music, 1, 0.01);

    ext().SetSoundVolume(0.8f);
    facade->PlaySound("event:/Sfx/Hum");
    const double hum = Level(300);
    ext().SetSoundMute(false);  // applying "not muted" from the settings
    EXPECT_NEAR(Level(300) / hum, 1, 0.01);
    ext().SetSoundMute(true);
    EXPECT_LT(Level(300), 1e-4);
    ext().SetSoundMute(false);
    EXPECT_FLOAT_EQ(ext().SoundVolume(), 0.8f);
    EXPECT_NEAR(Level(300) / hum, 1, 0.01);
    // Muting twice saves 0 the second time: the unmute after it restores silence.
    ext().SetSoundMute(true);
    ext().SetSoundMute(true);
    ext().SetSoundMute(false);
    EXPECT_FLOAT_EQ(ext().SoundVolume(), 0);
    EXPECT_LT(Level(300), 1e-4);
}

TEST_F(EventAudio, PauseStopsTheSignalAndResumeContinuesIt) {
    const int music = facade->PlayMusic("event:/Music/A");
    const int sound = facade->PlaySound("event:/Sfx/Hum");
    const double a = Level(440), h = Level(300, 0);
    facade->PauseMusic(music);
    EXPECT_LT(Level(440), 1e-4);
    EXPECT_NEAR(Level(300, 0) / h, 1, 0.01);  // sounds go on
    EXPECT_FALSE(ext().musicHolder()->IsFree());  // a paused instance is not free
    facade->ResumeMusic(music);
    EXPECT_NEAR(Level(440) / a, 1, 0.01);
    facade->AudioSuspend();
    EXPECT_LT(Level(440), 1e-4);
    EXPECT_LT(Level(300, 0), 1e-4);
    EXPECT_TRUE(ext().PauseSound(sound, false));
    EXPECT_NEAR(Level(300) / h, 1, 0.01);
    facade->AudioResume();
    EXPECT_NEAR(Level(440) / a, 1, 0.01);
}

TEST_F(EventAudio, DelayedMusicStartsWithinOneFrameOfItsDelay) {
    // Alone: the onset, to the sample.
    Tick();
    const double asked = now();
    ext().PlayMusic("event:/Music/A", true, 0.5f);
    RenderTo(asked + 0.8);
    const double onset = Onset(out(), asked);
    EXPECT_GE(onset, asked + 0.5);
    EXPECT_LE(onset, asked + 0.5 + 1.0 / 30 + 1e-3);

    // Over an earlier music: that one plays on through the delay, then gives way at once.
    const int first = ext().musicHolder()->Uuid;
    const double t = now();
    const int second = ext().PlayMusic("event:/Music/B", true, 0.5f);
    EXPECT_EQ(second, first + 1);
    ext().StopMusic(first);  // the id is the new one at once: this stops nothing
    RenderTo(t + 0.9);
    EXPECT_GT(ToneLevel(out(), 0, 440, t + 0.1), 0.2);
    EXPECT_LT(ToneLevel(out(), 0, 700, t + 0.1), 0.01);
    EXPECT_LT(ToneLevel(out(), 0, 440, t + 0.6), 0.01);
    EXPECT_GT(ToneLevel(out(), 0, 700, t + 0.6), 0.2);
    EXPECT_EQ(ext().musicHolder()->Uuid, second);
}

TEST_F(EventAudio, PausingAWaitingMusicHoldsItsDelay) {
    facade->PlayMusic("event:/Music/A");
    const int id = ext().PlayMusic("event:/Music/B", true, 0.3f);
    Tick(3);
    ext().PauseMusic(id, true);  // the earlier music still playing pauses with it
    Tick(30);
    EXPECT_LT(Level(440), 1e-4);
    EXPECT_LT(Level(700, 0), 1e-4);
    EXPECT_FLOAT_EQ(ext().musicHolder()->waited(), 0.1f);
    ext().PauseMusic(id, false);
    RenderTo(now() + 0.4);
    EXPECT_GT(Level(700), 0.2);
}

// A music waiting for its delay is not lost: stopping it cancels its start, and a sound never
// takes its holder meanwhile.
TEST_F(EventAudio, AWaitingMusicIsStoppedOrKeptAsAsked) {
    const int id = ext().PlayMusic("event:/Music/B", true, 0.3f);
    const Ref<EventAudioBehaviour> music = ext().musicHolder();
    EXPECT_TRUE(music->IsFree());  // no instance yet
    facade->PlaySound("event:/Sfx/Beep");
    EXPECT_NE(ext().soundHolders().back(), music);
    EXPECT_EQ(music->Uuid, id);
    EXPECT_GT(Level(700, 0.3), 0.2);
    ext().StopMusic(id);
    ext().PlayMusic("event:/Music/A", true, 0.3f);
    ext().StopAllMusic();
    RenderTo(now() + 0.5);
    EXPECT_LT(Level(440, 0), 1e-4);
    EXPECT_LT(Level(700, 0), 1e-4);
}

TEST_F(EventAudio, AMutexSoundStopsTheEarlierCopyOnly) {
    facade->PlaySound("event:/Sfx/Beep");
    const double one = Level(300);
    RenderTo(now() + 0.3);
    // Two copies 0.1 s apart are in phase at 300 Hz: without mutex they add up.
    facade->PlaySound("event:/Sfx/Beep");
    Tick(3);
    facade->PlaySound("event:/Sfx/Beep");
    EXPECT_NEAR(Level(300, 0.02) / one, 2, 0.05);
    RenderTo(now() + 0.6);

    ext().PlaySound("event:/Sfx/Duck", false, true);
    ext().PlaySound("event:/Sfx/Beep", false, true);
    Tick(3);
    ext().PlaySound("event:/Sfx/Beep", false, true);
    const double from = now() + 0.02;
    RenderTo(from + 0.25);
    EXPECT_NEAR(ToneLevel(out(), 0, 300, from) / one, 1, 0.05);
    EXPECT_GT(ToneLevel(out(), 0, 1000, from), 0.2);  // another path plays on
}

TEST_F(EventAudio, AThreeDSoundOnTheListenersRightIsLouderOnTheRight) {
    auto drone = engine->CreateObject("Drone");
    drone->transform().SetPosition({4, 0, 0});
    ext().PlaySound3D(&drone->transform(), "event:/Sfx/Hum", false, false);
    const auto [l, r] = Levels(300);
    EXPECT_GT(r, 3 * l);
    // It follows its target every frame: gone to the left, it is heard there.
    drone->transform().SetPosition({-4, 0, 0});
    const auto [l2, r2] = Levels(300);
    EXPECT_GT(l2, 3 * r2);
    // The listener is the camera's: turned around, left and right swap.
    camera->transform().SetEulerAngles({0, 180, 0});
    const auto [l3, r3] = Levels(300);
    EXPECT_GT(r3, 3 * l3);
    // A plain request on a holder that served a 3D one plays as it is.
    ext().CleanAudios();
    ext().PlaySound("event:/Sfx/Hum", false, false);
    const auto [l4, r4] = Levels(300);
    EXPECT_NEAR(l4, r4, 1e-3);
    EXPECT_GT(l4, 0.2);
}

TEST_F(EventAudio, LoopingMusicRestartsUnderTheSameIdAfterItsFinishAction) {
    const int id = ext().PlayMusic("event:/Music/Once", true, 0);
    // Counters the holders share: their actions run again when the engine goes.
    auto finished = std::make_shared<int>(0);
    ext().musicHolder()->PlayFinishCallBack([finished] { ++*finished; });
    RenderTo(0.7);
    EXPECT_EQ(*finished, 1);
    EXPECT_EQ(ext().musicHolder()->Uuid, id);
    EXPECT_GT(Level(440, 0), 0.2);
    EXPECT_TRUE(ext().musicHolder()->isActive());
    // A music that does not loop ends and stays ended.
    ext().PlayMusic("event:/Music/Once", false, 0);
    RenderTo(now() + 0.7);
    EXPECT_LT(Level(440, 0), 1e-4);
    EXPECT_TRUE(ext().musicHolder()->IsFree());
}

TEST_F(EventAudio, EveryPauseAndStopAnswersAsDocumented) {
    const int music = ext().PlayMusic("event:/Music/A", true, 0);
    const int sound = ext().PlaySound("event:/Sfx/Hum", false, false);
    auto musicDone = std::make_shared<int>(0), soundDone = std::make_shared<int>(0);
    ext().musicHolder()->PlayFinishCallBack([musicDone] { ++*musicDone; });
    ext().soundHolders()[0]->PlayFinishCallBack([soundDone] { ++*soundDone; });
    struct Case {
        const char* call;
        bool result;
    };
    const Case cases[] = {
        {"PauseMusic stale", ext().PauseMusic(music + 100, true)},
        {"StopMusic stale", ext().StopMusic(music + 100)},
        {"PauseSound unknown", ext().PauseSound(sound + 100, true)},
        {"StopSound unknown", ext().StopSound(sound + 100)},
        {"PauseSound", ext().PauseSound(sound, true)},
        {"PauseAllMusic", ext().PauseAllMusic(true)},
        {"PauseAllSound", ext().PauseAllSound(false)},
        {"PauseAllAudio", ext().PauseAllAudio(false)},
    };
    const bool expected[] = {true, true, false, false, true, true, true, true};
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].result, expected[i]) << cases[i].call;
    EXPECT_GT(Level(440), 0.2);  // nothing stale touched the music
    EXPECT_EQ(*musicDone + *soundDone, 0);
    // Stopping all audio runs the finish actions of the music and of every listed sound.
    EXPECT_TRUE(facade->AudioExtend().StopAllAudio());
    EXPECT_EQ(*musicDone, 1);
    EXPECT_EQ(*soundDone, 1);
    EXPECT_LT(Level(440), 1e-4);
    EXPECT_LT(Level(300, 0), 1e-4);
    EXPECT_TRUE(ext().StopMusic(music));
    EXPECT_EQ(*musicDone, 2);  // the action stays set
    EXPECT_TRUE(ext().StopSound(sound));
    EXPECT_FALSE(ext().StopSound(0));
}

TEST_F(EventAudio, HoldersArePooledNewestFirstAndCleanKeepsThem) {
    ext().PlaySound("event:/Sfx/Beep", false, false);
    ext().PlaySound("event:/Sfx/Beep", false, false);
    EXPECT_EQ(EventAudioBehaviourCache::Count(), 2u);
    RenderTo(0.7);
    // Both are free again: the newest is handed out first.
    const Ref<EventAudioBehaviour> newest = EventAudioBehaviourCache::Get();
    ext().PlaySound("event:/Sfx/Beep", false, false);
    EXPECT_EQ(ext().soundHolders().size(), 2u);  // each holder listed once
    EXPECT_EQ(EventAudioBehaviourCache::Count(), 2u);
    EXPECT_EQ(newest->AudioId(), "event:/Sfx/Beep");
    EXPECT_GT(newest->Uuid, 2);
    // The music holder is not reserved: the free one serves it.
    facade->PlayMusic("event:/Music/A");
    EXPECT_EQ(EventAudioBehaviourCache::Count(), 2u);
    ext().CleanAudios();
    EXPECT_EQ(ext().musicHolder(), nullptr);
    EXPECT_TRUE(ext().soundHolders().empty());
    EXPECT_EQ(EventAudioBehaviourCache::Count(), 2u);
    EXPECT_LT(Level(440), 1e-4);
    ext().Release();
    EXPECT_EQ(EventAudioBehaviourCache::Count(), 0u);
    Tick();
    EXPECT_EQ(root->transform().childCount(), 0);
}

TEST_F(EventAudio, TheFacadeUsesItsFixedArguments) {
    // SetGameVolume is SetMusicVolume: the sound volume is not touched.
    facade->SetSoundVolume(0.7f);
    facade->SetGameVolume(0.5f);
    EXPECT_FLOAT_EQ(ext().MusicVolume(), 0.5f);
    EXPECT_FLOAT_EQ(ext().SoundVolume(), 0.7f);
    facade->SetMusicVolume(1);
    // PlayMusic loops and starts at once; PlaySound neither ducks nor stops an earlier copy.
    const int music = facade->PlayMusic("event:/Music/Once");
    EXPECT_TRUE(ext().musicHolder()->isLoop());
    const double full = Level(440);
    facade->PlaySound("event:/Sfx/Duck");
    EXPECT_NEAR(Level(440, 0) / full, 1, 0.01);
    // Pausing an earlier music changes nothing.
    const int later = facade->PlayMusic("event:/Music/A");
    facade->PauseMusic(music);
    EXPECT_GT(Level(440), 0.2);
    facade->PauseMusic(later);
    EXPECT_LT(Level(440), 1e-4);
    facade->ResumeAllMusic();
    // Neither of these is heard.
    facade->PauseAndDelayPlayMusic(3);
    facade->CleanAudios();
    EXPECT_NEAR(Level(440) / full, 1, 0.02);
    // StopAllSound also stops the music.
    facade->StopAllSound();
    EXPECT_LT(Level(440), 1e-4);
}

TEST_F(EventAudio, BanksFollowThePathRuleAndBadOnesAreLoggedAndSkipped) {
    EXPECT_EQ(AudioMgr::GetBankPath("Sfx", false), "SonixResources/Sfx.bytes");
    EXPECT_EQ(AudioMgr::GetBankPath("Sfx", true), "DynamicRes/SonixResources/Sfx.bytes");
    facade->UnloadBank("Sfx", false);
    EXPECT_EQ(events().loadedBanks().size(), 2u);
    facade->LoadBank("Sfx", false);
    EXPECT_EQ(events().loadedBanks().back(), "Sfx");
    events().FlushSampleLoading();
    EXPECT_GT(ext().PlaySound("event:/Sfx/Beep", false, false), 0);
    EXPECT_GT(Level(300), 0.2);
    RenderTo(now() + 0.3);

    log.Clear();
    facade->LoadBank("Extra", true);
    facade->LoadBank("Broken", false);
    std::vector<std::string> errors;
    for (auto& e : log.messages(LogType::Error))
        if (e.starts_with("load bank fail: ")) errors.push_back(e);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "load bank fail: DynamicRes/SonixResources/Extra.bytes: no such asset");
    EXPECT_EQ(errors[1].rfind("load bank fail: SonixResources/Broken.bytes: truncated bank", 0), 0u) << errors[1];
    // The game goes on: an event of a bank that is not there gets an id and plays nothing.
    const int id = ext().PlaySound("event:/Extra/X", true, false);
    EXPECT_GT(id, 0);
    EXPECT_FALSE(ext().soundHolders().back()->instance().isValid());
    EXPECT_LT(Level(300), 1e-4);
}

TEST_F(EventAudio, GlobalParametersTakeLabelsAndValues) {
    facade->SetParameter("Area", "Cave");
    EXPECT_FLOAT_EQ(events().GetParameter("Area")->current, 1);
    facade->SetParameterByValue("Intensity", 1);
    EXPECT_FLOAT_EQ(events().GetParameter("Intensity")->target, 1);
    Tick(15);  // at one unit per second
    EXPECT_NEAR(events().GetParameter("Intensity")->current, 0.5, 1e-4);
}

// Before Init: volumes 1, no ducking amount, holders without a parent.
class EventAudioBeforeInit : public test::AudioTest {
protected:
    bool InitFacade() const override { return false; }
};

TEST_F(EventAudioBeforeInit, OperationsWorkOnDefaults) {
    EXPECT_FLOAT_EQ(ext().MusicVolume(), 1);
    EXPECT_FLOAT_EQ(ext().SoundVolume(), 1);
    EXPECT_FLOAT_EQ(ext().reduceMusic(), 0);
    facade->LoadBank("Master.strings", false);
    facade->LoadBank("Master", false);
    facade->LoadBank("Sfx", false);
    events().FlushSampleLoading();
    facade->PlayMusic("event:/Music/A");
    EXPECT_EQ(ext().musicHolder()->transform().parent(), nullptr);
    const double full = Level(440);
    ext().PlaySound("event:/Sfx/Duck", true, false);
    EXPECT_NEAR(Level(440) / full, 1, 0.01);  // a ducking amount of 0
}

}  // namespace
}  // namespace keel
