// The mixer measured on its rendered signal: levels per channel, onsets, what a silent output
// keeps track of, and the WAV file it writes.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/Error.h"
#include "platform/assets/AudioClip.h"
#include "sound/SoundFixture.h"

namespace keel {
namespace {

using test::Onset;
using test::ToneLevel;
using test::ToneWav;

// Runs on SoundTest, whose SetUp opens a Memory output, so each test here can read back the
// samples it made. Tests follow one path: Tone makes a sample, Start plays it on a new voice,
// RenderTo or Measure moves the clock on, and the checks read out().
class MixerOut : public test::SoundTest {
protected:
    // A negative `right` gives the second channel the same amplitude as the first; it has no
    // effect on a mono tone.
    Ref<Sample> Tone(double freq, double seconds, double amp = 0.5, int rate = 48000, int channels = 1,
                     double right = -1) {
        auto clip = AudioClip::FromEncoded("tone", ToneWav(freq, seconds, amp, rate, channels, right));
        return mixer().SampleOf(clip);
    }
    // The queue holds one sample, so looping repeats just that sample. The delay is in seconds of
    // output time, counted from this call.
    Mixer::Voice Start(const Ref<Sample>& s, bool loop = true, double delay = 0) {
        const Mixer::Voice v = mixer().CreateVoice();
        const Ref<Sample> q[] = {s};
        EXPECT_TRUE(mixer().SetSamples(v, q, loop));
        mixer().Play(v, delay);
        return v;
    }
    // The level of a tone in both channels over the quarter second after `settle` seconds from
    // now (gain changes glide for a moment), rendering what that needs.
    std::pair<double, double> Measure(double freq, double settle = 0.05) {
        // The window starts at the present clock, so earlier output never enters the result.
        // Rendering must reach its end before ToneLevel reads it, because ToneLevel answers -1 for
        // a window that runs past the samples.
        const double from = now() + settle;
        RenderTo(from + 0.25);
        return {ToneLevel(out(), 0, freq, from), ToneLevel(out(), 1, freq, from)};
    }
};

// Levels after the first are compared as ratios to `l`, so the checks don't depend on how loud a
// centred mono voice is. The voice has to loop, since the steps together take longer than the
// tone's one second.
TEST_F(MixerOut, FlatVoicesFollowGainPauseAndStop) {
    const Mixer::Voice v = Start(Tone(440, 1));
    const auto [l, r] = Measure(440);
    EXPECT_NEAR(l, r, 1e-3);  // mono plays in the middle
    EXPECT_GT(l, 0.25);
    mixer().SetGain(v, 0.5f);
    EXPECT_NEAR(Measure(440).first / l, 0.5, 0.01);
    mixer().Pause(v, true);
    EXPECT_EQ(mixer().State(v), Mixer::VoiceState::Paused);
    EXPECT_LT(Measure(440).first, 1e-4);
    const double offset = mixer().Offset(v);
    mixer().Pause(v, false);
    EXPECT_NEAR(Measure(440).first / l, 0.5, 0.01);
    // About 0.6 s have played at the pause and 0.9 s here. That is still inside the 1 s tone, so
    // the offset has not wrapped to a smaller number.
    EXPECT_GT(mixer().Offset(v), offset);
    mixer().Stop(v);
    EXPECT_LT(Measure(440).first, 1e-4);
    EXPECT_EQ(mixer().State(v), Mixer::VoiceState::Stopped);
}

// The channels carry different amplitudes, 0.5 and 0.1, and are checked as absolute levels, so
// swapping, mixing or scaling them would show.
TEST_F(MixerOut, StereoPlaysStraightToTheSpeakers) {
    Start(Tone(440, 1, 0.5, 48000, 2, 0.1));
    const auto [l, r] = Measure(440);
    EXPECT_NEAR(l, 0.5, 0.01);
    EXPECT_NEAR(r, 0.1, 0.01);
}

// Two frequencies let one mix be measured voice by voice: a quarter second holds 110 cycles of 440
// Hz and 175 of 700 Hz, so neither tone leaks into the other's level.
TEST_F(MixerOut, AVoiceEndsAfterItsLengthUnlessItLoops) {
    const Mixer::Voice once = Start(Tone(440, 0.2), false);
    const Mixer::Voice looped = Start(Tone(700, 0.2), true);
    RenderTo(0.5);
    EXPECT_EQ(mixer().State(once), Mixer::VoiceState::Stopped);
    EXPECT_EQ(mixer().State(looped), Mixer::VoiceState::Playing);
    // The window runs from 0.25 to 0.5 s, past the 0.2 s end of both samples, so what still sounds
    // there comes from looping.
    EXPECT_LT(ToneLevel(out(), 0, 440, 0.25), 1e-4);
    EXPECT_GT(ToneLevel(out(), 0, 700, 0.25), 0.2);
}

TEST_F(MixerOut, DelayedStartLandsOnItsSampleAndAPauseHoldsTheDelay) {
    // One frame goes by first, so t0 is not zero and a delay counted from the start of the output
    // would land in the wrong place.
    Tick();
    const double t0 = now();
    const Mixer::Voice v = Start(Tone(440, 1), true, 0.3);
    // A voice still waiting out its delay already reports Playing.
    EXPECT_EQ(mixer().State(v), Mixer::VoiceState::Playing);
    RenderTo(t0 + 0.5);
    // A sine begins at zero, so the threshold is crossed shortly after the true start; three
    // samples of tolerance cover that.
    EXPECT_NEAR(Onset(out(), t0), t0 + 0.3, 3.0 / 48000);

    const double t1 = now();
    const Mixer::Voice w = Start(Tone(700, 1), true, 0.2);
    mixer().Stop(v);
    Tick(3);  // 0.1 s of the delay
    mixer().Pause(w, true);
    Tick(6);
    mixer().Pause(w, false);
    const double resumed = now();
    RenderTo(resumed + 0.3);
    // Of the 0.2 s delay, 0.1 s ran before the pause, so 0.1 s is left on resuming. That puts the
    // onset at t1 + 0.4; a delay that ran on through the pause would have ended at t1 + 0.2. The
    // search starts 0.05 s after t1 to pass over the end of the stopped voice `v`.
    EXPECT_NEAR(Onset(out(), t1 + 0.05), resumed + 0.1, 3.0 / 48000);
}

TEST_F(MixerOut, PositionalVoicesPanAndAttenuate) {
    // The listener faces +z with +y up, which puts +x on its right.
    mixer().SetListener({0, 0, 0}, {0, 0, 1}, {0, 1, 0});
    const Mixer::Voice v = Start(Tone(440, 1));
    // Moves the same voice each time. Measure's settling time keeps the change from the previous
    // position out of the result.
    auto place = [&](Vector3 p) {
        mixer().SetSpatial(v, true, p, 1, 100);
        return Measure(440);
    };
    const auto right = place({3, 0, 0});
    EXPECT_GT(right.second, 3 * right.first);
    const auto left = place({-3, 0, 0});
    EXPECT_GT(left.first, 3 * left.second);
    // Both points lie straight ahead, so panning is equal and the ratio shows distance alone: at
    // min distance 1, going from 1 to 4 leaves 1/4 of the level.
    const auto near = place({0, 0, 1});
    const auto far = place({0, 0, 4});
    EXPECT_NEAR(far.first / near.first, 0.25, 0.01);  // inverse distance past the min distance
    // Turned around, the listener hears the right-hand voice on its left.
    mixer().SetListener({0, 0, 0}, {0, 0, -1}, {0, 1, 0});
    const auto turned = place({3, 0, 0});
    EXPECT_GT(turned.first, 3 * turned.second);
}

TEST_F(MixerOut, QueuedSamplesPlayInTurnAndLoopTogether) {
    const Mixer::Voice v = mixer().CreateVoice();
    const Ref<Sample> q[] = {Tone(440, 0.5), Tone(700, 0.5)};
    ASSERT_TRUE(mixer().SetSamples(v, q, true));
    mixer().Play(v);
    RenderTo(1.5);
    EXPECT_GT(ToneLevel(out(), 0, 440, 0.1), 0.25);
    EXPECT_LT(ToneLevel(out(), 0, 700, 0.1), 0.01);
    EXPECT_GT(ToneLevel(out(), 0, 700, 0.6), 0.25);
    EXPECT_GT(ToneLevel(out(), 0, 440, 1.1), 0.25);
}

// Starts two voices more than kMaxSources. The last must report Playing after one frame, and each
// must end after its 0.2 s whether or not it got a source.
TEST_F(MixerOut, VoicesBeyondTheSourcesStillKeepTime) {
    const Ref<Sample> s = Tone(440, 0.2);
    std::vector<Mixer::Voice> voices;
    for (int i = 0; i < Mixer::kMaxSources + 2; ++i) {
        voices.push_back(Start(s, false));
        mixer().SetGain(voices.back(), 0.001f);
    }
    Tick();
    EXPECT_EQ(mixer().State(voices.back()), Mixer::VoiceState::Playing);
    RenderTo(0.3);
    for (Mixer::Voice v : voices) EXPECT_EQ(mixer().State(v), Mixer::VoiceState::Stopped);
}

// Music has no single known frequency, so the overall level is measured instead of a tone. The
// format is asserted first, so that the Vorbis path is what gets tested.
TEST_F(MixerOut, OggVorbisClipsPlay) {
    const std::string ogg = test::ReadFile(test::SourceDir() + "/sample/Assets/Sound/Music/battle.ogg");
    auto clip = AudioClip::FromEncoded("battle", ToBytes(ogg));
    ASSERT_TRUE(clip);
    ASSERT_EQ(clip->format(), AudioClip::Format::Vorbis);
    Start(mixer().SampleOf(clip));
    RenderTo(0.5);
    EXPECT_GT(test::Rms(out(), 0, 0.1, 0.4), 0.02);
    EXPECT_GT(test::Rms(out(), 1, 0.1, 0.4), 0.02);
}

// Creating a voice is enough to fix the output, even though nothing has been played.
TEST_F(MixerOut, TheOutputIsChosenBeforeAnySound) {
    mixer().CreateVoice();
    EXPECT_THROW(mixer().Open(AudioOutput{}), InvalidOperationError);
}

TEST(AudioOutputSpec, ParsesTheThreeChoices) {
    EXPECT_EQ(AudioOutput::Parse("none").kind, AudioOutput::Kind::None);
    EXPECT_EQ(AudioOutput::Parse("device").kind, AudioOutput::Kind::Device);
    const AudioOutput w = AudioOutput::Parse("wav:out/run.wav");
    EXPECT_EQ(w.kind, AudioOutput::Kind::Wav);
    EXPECT_EQ(w.file, "out/run.wav");
    EXPECT_EQ(w.ToString(), "wav:out/run.wav");
    // Names are case-sensitive, and "wav:" without a path is refused.
    for (const char* bad : {"", "wav:", "speakers", "Device"}) EXPECT_THROW(AudioOutput::Parse(bad), ArgumentError) << bad;
}

// Starts from the plain engine fixture, without the Memory output, so each test picks its own
// output or leaves the mixer without one.
class MixerFile : public test::EngineTest {};

TEST_F(MixerFile, WavOutputHoldsExactlyWhatWasRendered) {
    const std::string path = tmp.str() + "/run.wav";
    Mixer& m = engine->service<Mixer>();
    ASSERT_TRUE(m.Open(AudioOutput::Parse("wav:" + path)));
    const Mixer::Voice v = m.CreateVoice();
    const Ref<Sample> q[] = {m.SampleOf(AudioClip::FromEncoded("t", ToneWav(440, 1, 0.5, 48000, 2)))};
    m.SetSamples(v, q, true);
    m.Play(v);
    Tick(15);  // half a second
    // The clock is read before the engine goes, since `m` must not be used afterwards. Fifteen
    // frames of 1/30 s make 24000 sample frames, and the file must hold the same number as the
    // clock.
    const std::uint64_t frames = m.clock();
    engine.reset();
    auto clip = AudioClip::FromEncoded("run", ToBytes(test::ReadFile(path)), {}, true);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->channels(), 2);
    EXPECT_EQ(clip->frequency(), 48000);
    EXPECT_EQ(static_cast<std::uint64_t>(clip->samples()), frames);
    // GetData fills interleaved samples, so the buffer needs two floats per sample frame.
    std::vector<float> data(static_cast<std::size_t>(clip->samples()) * 2);
    ASSERT_TRUE(clip->GetData(data, 0));
    EXPECT_NEAR(ToneLevel(data, 0, 440, 0.1), 0.5, 0.01);
}

// The failure comes back as false with a reason in `why`, not as an exception, and leaves the
// mixer inaudible.
TEST_F(MixerFile, AWavFileThatCannotBeWrittenIsRefused) {
    std::string why;
    EXPECT_FALSE(engine->service<Mixer>().Open(AudioOutput::Parse("wav:" + tmp.str() + "/no/such/dir/a.wav"), &why));
    EXPECT_NE(why.find("cannot write"), std::string::npos) << why;
    EXPECT_FALSE(engine->service<Mixer>().audible());
}

// The default output opened ahead ends as the same output as opening the device at once (a
// device, or silence where there is none), decided and logged once, at the first sound.
TEST_F(MixerFile, ADeviceOpenedAheadIsTakenAtTheFirstSound) {
    Mixer& m = engine->service<Mixer>();
    // Opening the device directly first shows what this machine can do, which is the expected
    // result below. The log capture starts after it, so its messages are not counted.
    const bool hasDevice = m.Open(AudioOutput::Parse("device"));
    test::LogCapture log;
    m.OpenWhenNeeded(DeviceOpening::Start());
    // Until a sound is needed the output still reads as Device, whatever the opening will find.
    EXPECT_EQ(m.output().kind, AudioOutput::Kind::Device);
    EXPECT_TRUE(log.messages().empty());
    // This is the first need for sound: it settles the pending opening, and the kind may change to
    // None.
    const Mixer::Voice v = m.CreateVoice();
    EXPECT_EQ(m.audible(), hasDevice);
    EXPECT_EQ(m.output().kind, hasDevice ? AudioOutput::Kind::Device : AudioOutput::Kind::None);
    const Ref<Sample> q[] = {m.SampleOf(AudioClip::FromEncoded("t", ToneWav(440, 0.2)))};
    ASSERT_TRUE(m.SetSamples(v, q, false));
    m.Play(v);
    Tick(3);
    EXPECT_EQ(m.State(v), Mixer::VoiceState::Playing);
    const auto said = log.messages(LogType::Log);
    ASSERT_EQ(std::count_if(said.begin(), said.end(), [](const std::string& s) { return s.starts_with("audio: "); }), 1);
    EXPECT_THROW(m.OpenWhenNeeded(DeviceOpening::Start()), InvalidOperationError);
}

// No output: nothing decodes, and voices are timelines that end after their length.
TEST_F(MixerFile, ASilentOutputKeepsTimeWithoutDecoding) {
    Mixer& m = engine->service<Mixer>();
    auto clip = AudioClip::FromEncoded("t", ToneWav(440, 0.5));
    const Ref<Sample> q[] = {m.SampleOf(clip)};
    EXPECT_EQ(clip->loadState(), AudioClip::LoadState::Unloaded);
    const Mixer::Voice once = m.CreateVoice(), fast = m.CreateVoice(), looped = m.CreateVoice(),
                       late = m.CreateVoice();
    for (Mixer::Voice v : {once, fast, late}) m.SetSamples(v, q, false);
    m.SetSamples(looped, q, true);
    m.SetPitch(fast, 2);
    for (Mixer::Voice v : {once, fast, looped}) m.Play(v);
    m.Play(late, 0.3);
    Tick(9);  // 0.3 s
    EXPECT_NEAR(m.Offset(once), 0.3, 1e-3);
    // At pitch 2 the 0.5 s sample lasts 0.25 s, so it is over by 0.3 s.
    EXPECT_EQ(m.State(fast), Mixer::VoiceState::Stopped);
    // The 0.3 s delay has just run out, so the offset is still at zero.
    EXPECT_NEAR(m.Offset(late), 0, 1e-3);
    Tick(9);
    EXPECT_EQ(m.State(once), Mixer::VoiceState::Stopped);
    EXPECT_EQ(m.State(looped), Mixer::VoiceState::Playing);
    // After 0.6 s the 0.5 s loop has wrapped once, leaving 0.1 s; the late voice has played 0.6 -
    // 0.3 = 0.3 s.
    EXPECT_NEAR(m.Offset(looped), 0.1, 1e-3);
    EXPECT_NEAR(m.Offset(late), 0.3, 1e-3);
    EXPECT_TRUE(m.rendered().empty());
}

}  // namespace
}  // namespace keel
