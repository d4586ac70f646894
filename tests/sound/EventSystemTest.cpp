// The event audio middleware: banks, events by path, instances and their states, parameters and
// the listener, measured on the rendered signal where there is something to hear.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>
#include <thread>

#include "platform/SceneObject.h"
#include "platform/assets/SoundBank.h"
#include "platform/audio/AudioSource.h"
#include "sound/SoundFixture.h"

namespace keel {
namespace {

using test::ToneLevel;
using test::ToneWav;

// Plays events from compiled banks through a mixer whose output is rendered to memory, and judges
// them by tone level, playback state and log. The fixtures write tone clips, compile and load this
// bank with a strings bank that maps its paths, then hand out instances through EventSystem. The
// clips sound at 440 and 700 Hz, so the level at each frequency tells which one is heard. Time
// moves only as a test renders or ticks, and each measurement uses some of it up. Further fixtures
// cover a device that opens late and an engine without output.
constexpr const char* kBank = R"({
    "parameters": {
        "Intensity": {"min": 0, "max": 1, "default": 0, "seekSpeed": 2},
        "Area": {"labels": ["Town", "Cave", "Sea"]}
    },
    "events": {
        "event:/Tone": {"clips": ["Assets/Sound/a440.wav"]},
        "event:/Loop": {"clips": ["Assets/Sound/a440.wav"], "loop": true, "volume": 0.5},
        "event:/Layers": {"clips": ["Assets/Sound/a440.wav", {"clip": "Assets/Sound/b700.wav",
            "automation": [{"parameter": "Intensity", "target": "volume", "points": [[0, 0], [1, 1]]}]}],
            "loop": true},
        "event:/Sequence": {"clips": ["Assets/Sound/a440.wav", "Assets/Sound/b700.wav"], "mode": "sequence"},
        "event:/Random": {"clips": ["Assets/Sound/a440.wav", "Assets/Sound/b700.wav"], "mode": "random", "loop": true},
        "event:/Area": {"clips": ["Assets/Sound/a440.wav"], "loop": true,
            "automation": [{"parameter": "Area", "target": "volume", "points": [[0, 1], [2, 0]]}]}
    }})";

class Events : public test::SoundTest {
protected:
    // The base set-up comes first because the helpers below need its engine, and the clips come
    // before the bank because compiling it reads them.
    void SetUp() override {
        SoundTest::SetUp();
        Source("Assets/Sound/a440.wav", ToneWav(440, 0.5));
        Source("Assets/Sound/b700.wav", ToneWav(700, 0.5));
        LoadBank("Main", kBank);
    }
    // Uses EXPECT since a gtest ASSERT cannot be used in a function that returns a value. Dropping
    // the returned handle does not stop the sound.
    EventInstance Started(const char* path) {
        EventInstance in = events().CreateInstance(path);
        EXPECT_TRUE(in.start()) << path;
        return in;
    }
    // Skips the settle time, renders another 0.25 s and measures the left channel there. Each call
    // therefore moves time on, by 0.3 s with the default, and two calls in a row hear different
    // stretches of the sound.
    double Level(double freq, double settle = 0.05) {
        const double from = now() + settle;
        RenderTo(from + 0.25);
        return ToneLevel(out(), 0, freq, from);
    }
};

TEST_F(Events, EventsAreFoundByPathThroughAStringsBank) {
    EXPECT_TRUE(events().HasEvent("event:/Tone"));
    EXPECT_FALSE(events().HasEvent("event:/tone"));  // paths are compared as they are
    // An unknown path gives an invalid handle rather than an exception.
    EXPECT_FALSE(events().CreateInstance("event:/Nothing").isValid());
    EXPECT_EQ(events().loadedBanks(), (std::vector<std::string>{"MainPaths.strings", "Main"}));
    // Without the strings bank the events are still loaded, but no path reaches them.
    ASSERT_TRUE(events().UnloadBankByName("MainPaths.strings"));
    // Names live in the strings bank alone; the event bank knows its events only by id.
    EXPECT_FALSE(events().CreateInstance("event:/Tone").isValid());
}

TEST_F(Events, AnInstanceStartsPlaysEndsAndIsReleased) {
    EventInstance in = events().CreateInstance("event:/Tone");
    ASSERT_TRUE(in.isValid());
    EXPECT_EQ(in.playbackState(), PlaybackState::Stopped);
    EXPECT_EQ(in.path(), "event:/Tone");
    ASSERT_TRUE(in.start());
    EXPECT_EQ(in.playbackState(), PlaybackState::Playing);  // the samples are in: no waiting
    EXPECT_GT(Level(440), 0.25);
    // RenderTo takes an absolute time. The clip lasts 0.5 s, so by 0.6 s it has ended by itself,
    // and the instance remains usable until it is released.
    RenderTo(0.6);
    EXPECT_EQ(in.playbackState(), PlaybackState::Stopped);
    EXPECT_TRUE(in.isValid());
    EXPECT_TRUE(in.start());  // again from the beginning
    EXPECT_GT(Level(440), 0.25);
    // Released while still playing: the handle stays valid until the sound ends, and rendering 0.6
    // s more passes the end of the 0.5 s clip.
    EXPECT_TRUE(in.release());  // goes once it has stopped
    EXPECT_TRUE(in.isValid());
    RenderTo(now() + 0.6);
    EXPECT_FALSE(in.isValid());
    // A stale handle does nothing, even when its slot serves another instance.
    EventInstance other = Started("event:/Loop");
    // Calls on a stale handle return false and its state reads as Stopped, while the new instance
    // plays on undisturbed.
    EXPECT_FALSE(in.start());
    EXPECT_FALSE(in.stop());
    EXPECT_FALSE(in.setVolume(1));
    EXPECT_EQ(in.playbackState(), PlaybackState::Stopped);
    EXPECT_EQ(other.playbackState(), PlaybackState::Playing);
    EXPECT_EQ(events().instanceCount(), 1u);
}

TEST_F(Events, StopPauseAndVolumeAreHeard) {
    EventInstance in = Started("event:/Loop");
    const double full = Level(440);
    // Two measurements in a row must agree, which shows that the loop holds a steady level and can
    // serve as the reference for the ratios below.
    EXPECT_NEAR(full / Level(440), 1, 0.01);
    in.setVolume(0.5f);
    EXPECT_NEAR(Level(440) / full, 0.5, 0.01);
    in.setPaused(true);
    EXPECT_EQ(in.playbackState(), PlaybackState::Paused);
    EXPECT_LT(Level(440), 1e-4);
    in.setPaused(false);
    EXPECT_EQ(in.playbackState(), PlaybackState::Playing);
    // The volume set before the pause still applies after it.
    EXPECT_NEAR(Level(440) / full, 0.5, 0.01);
    in.stop();
    EXPECT_EQ(in.playbackState(), PlaybackState::Stopped);
    EXPECT_LT(Level(440), 1e-4);
}

TEST_F(Events, ModesPlayLayersSequencesAndRandomPicks) {
    // The third argument skips the seek speed. Intensity starts at 0, where the second layer is
    // silent, and would otherwise take half a second to reach 1.
    events().SetParameter("Intensity", 1, true);
    EventInstance layers = Started("event:/Layers");
    // Both tones are measured over the same stretch to show that the layers sound together; two
    // calls of Level would look at different times.
    const double from = now() + 0.05;
    RenderTo(from + 0.25);
    EXPECT_GT(ToneLevel(out(), 0, 440, from), 0.25);
    EXPECT_GT(ToneLevel(out(), 0, 700, from), 0.25);
    layers.stop();

    const double seq = now();
    EventInstance sequence = Started("event:/Sequence");
    // The clips last 0.5 s each: 440 Hz fills the first half second and 700 Hz the second.
    // Measuring from 0.1 and 0.6 s stays clear of the change, and by 1.1 s the sequence is over.
    RenderTo(seq + 1.1);
    EXPECT_GT(ToneLevel(out(), 0, 440, seq + 0.1), 0.25);
    EXPECT_LT(ToneLevel(out(), 0, 700, seq + 0.1), 0.01);
    EXPECT_GT(ToneLevel(out(), 0, 700, seq + 0.6), 0.25);
    EXPECT_EQ(sequence.playbackState(), PlaybackState::Stopped);

    // Each start picks one clip; over a few starts both come up, one at a time.
    std::set<int> picked;
    EventInstance random = events().CreateInstance("event:/Random");
    for (int i = 0; i < 8; ++i) {
        // Starting an instance that is still playing begins anew with a fresh pick. The two
        // measurements take 0.3 and 0.25 s, longer than the 0.5 s clip, so the event has to loop
        // to be heard in both.
        random.start();
        const double a = Level(440), b = Level(700, 0);
        // Exactly one of the two tones may be present: neither both nor none.
        EXPECT_TRUE((a > 0.25) != (b > 0.25)) << a << " " << b;
        picked.insert(a > 0.25 ? 440 : 700);
    }
    EXPECT_EQ(picked.size(), 2u);
}

TEST_F(Events, ParametersMoveAtTheirSeekSpeedAndShapeTheLevel) {
    EventInstance in = Started("event:/Layers");
    EXPECT_LT(Level(700), 0.01);  // Intensity 0: the second layer is silent
    ASSERT_TRUE(events().SetParameter("Intensity", 1));
    // SetParameter moves the target at once, while the current value follows tick by tick: 2 units
    // per second for 1/30 s gives about 0.067.
    Tick();  // 1/30 s at 2 units per second
    auto v = events().GetParameter("Intensity");
    ASSERT_TRUE(v);
    EXPECT_FLOAT_EQ(v->target, 1);
    EXPECT_NEAR(v->current, 2.0 / 30, 1e-5);
    // The full way from 0 to 1 takes 0.5 s, or 15 ticks; with the one above there are 16, so the
    // value has arrived and must not overshoot.
    Tick(15);
    EXPECT_FLOAT_EQ(events().GetParameter("Intensity")->current, 1);
    // The first layer has no automation, so its level serves as the reference and the ratio shows
    // the second layer's volume directly.
    EXPECT_NEAR(Level(700) / Level(440, 0), 1, 0.02);
    events().SetParameter("Intensity", 0.5f, true);  // ignoring the seek speed: at once
    EXPECT_FLOAT_EQ(events().GetParameter("Intensity")->current, 0.5f);
    EXPECT_NEAR(Level(700) / Level(440, 0), 0.5, 0.02);
    events().SetParameter("Intensity", 7, true);  // kept in range
    EXPECT_FLOAT_EQ(events().GetParameter("Intensity")->current, 1);
    EXPECT_FALSE(events().SetParameter("Nothing", 1));
    // The next event plays the same 440 Hz clip, so this one must be silent before its level is
    // measured.
    in.stop();

    // Labels name values; Area has no seek speed, so it jumps.
    Started("event:/Area");
    // Area starts at "Town", value 0, where the curve gives full volume. "Cave" is value 1,
    // halfway from (0, 1) to (2, 0), so the level halves.
    const double town = Level(440);
    ASSERT_TRUE(events().SetParameterLabel("Area", "Cave"));
    EXPECT_FLOAT_EQ(events().GetParameter("Area")->current, 1);
    EXPECT_NEAR(Level(440) / town, 0.5, 0.02);
    // An unknown label is refused, and so is a label for a parameter that has none.
    EXPECT_FALSE(events().SetParameterLabel("Area", "Moon"));
    EXPECT_FALSE(events().SetParameterLabel("Intensity", "Cave"));
}

TEST_F(Events, PlacedInstancesPanFromTheListener) {
    auto cam = engine->CreateObject("Camera");
    cam->AddComponent<EventListener>();
    EventInstance in = Started("event:/Loop");
    // Four units along x from a listener that has not been turned: the sound belongs on the right,
    // which is channel 1.
    in.set3DPosition({4, 0, 0});
    double from = now() + 0.05;
    RenderTo(from + 0.25);
    EXPECT_GT(ToneLevel(out(), 1, 440, from), 3 * ToneLevel(out(), 0, 440, from));
    // The listener turns with its object: facing back, the sound is on its left.
    cam->transform().SetEulerAngles({0, 180, 0});
    Tick();
    // Taken anew after the tick, so the measured stretch holds only sound from after the turn.
    from = now() + 0.05;
    RenderTo(from + 0.25);
    EXPECT_GT(ToneLevel(out(), 0, 440, from), 3 * ToneLevel(out(), 1, 440, from));
}

TEST_F(Events, UnloadingABankEndsItsInstances) {
    EventInstance in = Started("event:/Loop");
    // Compiled again from the same description, not loaded. The system recognises the bank
    // although these are other bytes under another label, so they also serve to unload it.
    const Bytes again = Bank("SonixResources/Main.bank", kBank);
    EXPECT_EQ(events().LoadBank(again, "again"), EventSystem::LoadResult::AlreadyLoaded);
    ASSERT_TRUE(events().UnloadBank(again));
    EXPECT_FALSE(in.isValid());
    // The strings bank is still loaded, but a path counts only while the bank with its event is
    // there too.
    EXPECT_FALSE(events().HasEvent("event:/Loop"));
    EXPECT_FALSE(events().GetParameter("Intensity"));
    EXPECT_LT(Level(440), 1e-4);
    EXPECT_FALSE(events().UnloadBank(again));
    // Loaded again, everything is back.
    ASSERT_EQ(events().LoadBank(again, "again"), EventSystem::LoadResult::Loaded);
    // LoadBank returns before the samples are decoded; without the flush the start below could
    // find them not ready.
    events().FlushSampleLoading();
    Started("event:/Loop");
    // The limit is lower than for the other tones because this event plays at volume 0.5.
    EXPECT_GT(Level(440), 0.1);
}

TEST_F(Events, ABankThatCannotBeReadIsLoggedAndLeftOut) {
    const Bytes good = Bank("SonixResources/Other.bank", R"({"events": {"event:/Other": {"clips": ["Assets/Sound/a440.wav"]}}})");
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    };
    Bytes flipped = good;
    // Changes one byte in the middle and keeps the size, so the bank is refused as damaged and not
    // as truncated.
    flipped[flipped.size() / 2] ^= 0x5A;
    const Case cases[] = {
        {"missing", {}, "not a bank"},
        {"truncated", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)), "truncated bank"},
        {"damaged", flipped, "damaged"},
        {"text", ToBytes("{\"events\": {}}"), "not a bank"},
    };
    for (const auto& c : cases) {
        // Cleared for each case so that exactly one error must come from this load.
        log.Clear();
        EXPECT_EQ(events().LoadBank(c.bytes, std::string("SonixResources/") + c.name + ".bytes"), EventSystem::LoadResult::Invalid);
        const auto errors = log.messages(LogType::Error);
        ASSERT_EQ(errors.size(), 1u) << c.name;
        // Searching backwards from position 0 finds only a match at the very start, so this checks
        // the prefix: the label given to LoadBank, then the reason.
        EXPECT_EQ(errors[0].rfind(std::string("load bank fail: SonixResources/") + c.name + ".bytes: ", 0), 0u) << errors[0];
        EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
    }
    // The two banks from the set-up are untouched by the failed loads, and their events still
    // play.
    EXPECT_EQ(events().loadedBanks().size(), 2u);
    EXPECT_TRUE(Started("event:/Tone").isValid());
}

// Loading never waits for the samples; the flush does, and after it nothing is left to decode.
TEST_F(Events, FlushingWaitsForTheSampleData) {
    // Twenty seconds of sound give the decoder real work, so the early start may come before the
    // samples are ready.
    Source("Assets/Sound/long.wav", ToneWav(300, 20));
    const Bytes b = Bank("SonixResources/Long.bank", R"({"events": {"event:/Long": {"clips": ["Assets/Sound/long.wav"]}}})");
    const Bytes s = Bank("SonixResources/Long.strings.bank", R"({"strings": ["SonixResources/Long.bank"]})");
    ASSERT_EQ(events().LoadBank(s, "s"), EventSystem::LoadResult::Loaded);
    ASSERT_EQ(events().LoadBank(b, "b"), EventSystem::LoadResult::Loaded);
    EventInstance early = events().CreateInstance("event:/Long");
    early.start();
    const PlaybackState before = early.playbackState();
    // Decoding runs alongside the test, so either state is correct here. Only after the flush and
    // a tick is Playing certain.
    EXPECT_TRUE(before == PlaybackState::Starting || before == PlaybackState::Playing);
    events().FlushSampleLoading();
    // Read after the flush, so that a later rise could only come from playing and not from
    // loading.
    const std::uint64_t loads = mixer().loadsQueued();
    Tick();
    EXPECT_EQ(early.playbackState(), PlaybackState::Playing);
    EventInstance late = Started("event:/Long");
    EXPECT_EQ(mixer().loadsQueued(), loads);  // playing decodes nothing
    EXPECT_EQ(late.playbackState(), PlaybackState::Playing);
    EXPECT_GT(Level(300), 0.25);
}

// Banks loaded while the default device is still being opened neither wait for it nor lose their
// data: the clips decode meanwhile and reach the device when it opens; without one the events run
// silently. The outcome is logged once.
class EventsWhileTheDeviceOpens : public test::SoundTest {
protected:
    void SetUp() override {
        SoundTest::SetUp();
        // The mixer gets a future that stays open until the test sets the promise. This has to
        // come before LoadBank so that the clips are decoded while the device is still missing.
        mixer().OpenWhenNeeded(DeviceOpening::Later(outcome.get_future()));
        Source("Assets/Sound/a440.wav", ToneWav(440, 0.5));
        Source("Assets/Sound/b700.wav", ToneWav(700, 0.5));
        LoadBank("Main", kBank);  // flushes: waits for the decoding, not for the device
    }
    // Counts the ordinary log messages that begin with "audio: ", the form in which the outcome of
    // the opening is reported.
    std::size_t AudioLines() {
        const auto said = log.messages(LogType::Log);
        return static_cast<std::size_t>(
            std::count_if(said.begin(), said.end(), [](const std::string& m) { return m.starts_with("audio: "); }));
    }
    double Level440() {
        const double from = now() + 0.05;
        RenderTo(from + 0.25);
        return ToneLevel(out(), 0, 440, from);
    }
    test::LogCapture log;
    // Each test sets this once, true for a device that opened and false for none; a second
    // set_value would throw.
    std::promise<bool> outcome;
};

TEST_F(EventsWhileTheDeviceOpens, DecodedClipsPlayAtOnceWhenTheDeviceOpens) {
    EXPECT_EQ(AudioLines(), 0u);
    // The output already counts as a device while the opening is undecided.
    EXPECT_EQ(mixer().output().kind, AudioOutput::Kind::Device);
    const std::uint64_t loads = mixer().loadsQueued();
    // The clips were queued for decoding before a device existed; the same count at the end shows
    // that they were not decoded a second time for it.
    EXPECT_GT(loads, 0u);
    outcome.set_value(true);
    EventInstance in = events().CreateInstance("event:/Tone");
    ASSERT_TRUE(in.start());
    EXPECT_EQ(in.playbackState(), PlaybackState::Playing);  // the data went to the device with it
    EXPECT_TRUE(log.Contains("audio: memory"));
    EXPECT_GT(Level440(), 0.25);
    EXPECT_EQ(mixer().loadsQueued(), loads);  // nothing decoded twice
    EXPECT_EQ(AudioLines(), 1u);
}

TEST_F(EventsWhileTheDeviceOpens, WithoutADeviceTheEventsRunSilently) {
    outcome.set_value(false);
    EXPECT_FALSE(mixer().audible());
    EXPECT_TRUE(log.Contains("audio: no audio output device could be opened; the game plays silently"));
    EventInstance in = events().CreateInstance("event:/Tone");
    ASSERT_TRUE(in.start());
    EXPECT_EQ(in.playbackState(), PlaybackState::Playing);
    // 16 ticks of 1/30 s make about 0.53 s, just past the end of the 0.5 s clip: time runs on
    // without a device.
    Tick(16);
    EXPECT_EQ(in.playbackState(), PlaybackState::Stopped);
    EXPECT_EQ(AudioLines(), 1u);
}

// A sound started before the opening ends waits for it, then plays.
TEST_F(EventsWhileTheDeviceOpens, AnEventStartedMeanwhileWaitsForTheDevice) {
    // The outcome arrives from another thread, so start may run before or after it. Both orders
    // must lead to the same result.
    std::thread opens([&] { outcome.set_value(true); });
    EventInstance in = events().CreateInstance("event:/Tone");
    ASSERT_TRUE(in.start());
    // Joined before the checks, so the outcome is known to be set and the thread no longer uses
    // the fixture.
    opens.join();
    EXPECT_EQ(in.playbackState(), PlaybackState::Playing);
    EXPECT_GT(Level440(), 0.25);
    EXPECT_EQ(AudioLines(), 1u);
}

TEST_F(Events, HandlesOutliveTheirSystemSafely) {
    EventInstance in = Started("event:/Loop");
    // Destroys the event system while the instance plays. The handle has to notice this by itself
    // and behave like any stale one.
    engine.reset();
    EXPECT_FALSE(in.isValid());
    EXPECT_FALSE(in.stop());
    EXPECT_EQ(in.playbackState(), PlaybackState::Stopped);
}

// With no output the events still run their course in time, without a sample decoded.
class SilentEvents : public test::EngineTest {};

TEST_F(SilentEvents, InstancesEndAfterTheirLength) {
    tmp.Write("src/Assets/Sound/a.wav", ToneWav(440, 0.5));
    AssetCompiler compiler(tmp.path() / "src");
    // Both descriptions are written before either is compiled, because the strings bank reads
    // M.bank to learn its event paths.
    tmp.Write("src/Assets/BundleResources/S/M.bank", std::string_view(R"({"events": {"event:/A": {"clips": ["Assets/Sound/a.wav"]}}})"));
    tmp.Write("src/Assets/BundleResources/S/M.strings.bank", std::string_view(R"({"strings": ["S/M.bank"]})"));
    EventSystem& ev = engine->service<EventSystem>();
    ev.LoadBank(compiler.Compile("S/M.strings.bank").payload, "s");
    ev.LoadBank(compiler.Compile("S/M.bank").payload, "m");
    EventInstance in = ev.CreateInstance("event:/A");
    in.start();
    EXPECT_EQ(in.playbackState(), PlaybackState::Playing);
    // 12 ticks of 1/30 s bring the position to 0.4 s, still inside the 0.5 s clip; four more reach
    // 0.53 s and end it. The length comes from the bank, since nothing is rendered.
    Tick(12);
    EXPECT_EQ(in.playbackState(), PlaybackState::Playing);
    EXPECT_NEAR(in.timelinePosition(), 0.4, 1e-3);
    Tick(4);
    EXPECT_EQ(in.playbackState(), PlaybackState::Stopped);
}

}  // namespace
}  // namespace keel
