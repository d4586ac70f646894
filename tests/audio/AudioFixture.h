#pragma once
// A real engine rendering its sound into memory, with the bundles of a small resource tree
// (banks and clips) built exactly as `keel bundle` builds them, the resource manager initialised,
// a main camera with the engine's listener, and the audio facade on a root object, initialised
// as the start-up does it, with the bank "Sfx" loaded as well.
//
// Tones (mono, 48 kHz, amplitude 0.5), so that every sound can be told apart in the output:
//   event:/Music/A       440 Hz, a looping event          event:/Music/B     700 Hz, looping
//   event:/Music/Once    440 Hz, 0.5 s, ends               event:/Sfx/Duck    1000 Hz, 0.5 s
//   event:/Sfx/Beep      300 Hz, 0.5 s                     event:/Sfx/Hum     300 Hz, looping
//   Sound/c440.wav, Sound/c700.wav  clips of 0.5 s for the clip player, Sound/long440.wav
//   and Sound/long700.wav of 2 s; Sound/s1.wav .. s7.wav quiet clips of 0.25 s
#include <filesystem>
#include <string>

#include "audio/AudioMgr.h"
#include "launcher/EntranceDefine.h"
#include "platform/SceneObject.h"
#include "platform/assets/BundleBuilder.h"
#include "platform/audio/AudioSource.h"
#include "platform/audio/Mixer.h"
#include "platform/physics/Camera.h"
#include "resources/ResMgr.h"
#include "support/AudioSignal.h"
#include "support/TestSupport.h"
#include "util/Util.h"

namespace keel::test {

class AudioTest : public EngineTest {
protected:
    // False: the facade is attached but not initialised (the calls-before-Init cases).
    virtual bool InitFacade() const { return true; }

    void SetUp() override {
        EngineTest::SetUp();
        EntranceDefine::ReadInnerOnly = false;
        ASSERT_TRUE(engine->service<Mixer>().Open(AudioOutput{AudioOutput::Kind::Memory, {}}));
        WriteTree();
        BuildOptions opts;
        opts.sourceRoot = tmp.path() / "src";
        opts.outputDir = appDir() + "/Bundles";
        opts.platformBundleName = ResMgr::GetBuildPlatformName();
        opts.bundleNameOf = [](const std::string& path) { return ResMgr::GetBundleName(path); };
        opts.bundleOffsetOf = [](const std::string& name) { return Util::BundleOffset(name); };
        const BuildResult r = BundleBuilder().Build(opts);
        ASSERT_TRUE(r.ok) << (r.errors.empty() ? "" : r.errors[0]);
        ResMgr::Instance().Init();

        camera = engine->CreateObject("Main Camera");
        camera->SetTag("MainCamera");
        camera->AddComponent<Camera>();
        camera->AddComponent<AudioListener>();
        root = engine->CreateObject("Root");
        facade = root->AddComponent<AudioMgr>();
        if (InitFacade()) {
            facade->Init();
            // The sounds' bank, as the game's scripts load it.
            facade->LoadBank("Sfx", false);
            events().FlushSampleLoading();
        }
    }
    void TearDown() override {
        EntranceDefine::ReadInnerOnly = false;
        EngineTest::TearDown();
    }

    void WriteTree() {
        const std::string s = "src/Assets/Sound/", r = "src/Assets/BundleResources/";
        tmp.Write(s + "a440.wav", ToneWav(440, 1));
        tmp.Write(s + "b700.wav", ToneWav(700, 1));
        tmp.Write(s + "once440.wav", ToneWav(440, 0.5));
        tmp.Write(s + "duck1000.wav", ToneWav(1000, 0.5));
        tmp.Write(s + "beep300.wav", ToneWav(300, 0.5));
        tmp.Write(s + "hum300.wav", ToneWav(300, 1));
        tmp.Write(r + "Sound/c440.wav", ToneWav(440, 0.5));
        tmp.Write(r + "Sound/c700.wav", ToneWav(700, 0.5));
        tmp.Write(r + "Sound/long440.wav", ToneWav(440, 2));
        tmp.Write(r + "Sound/long700.wav", ToneWav(700, 2));
        for (int i = 1; i <= 7; ++i) tmp.Write(r + "Sound/s" + std::to_string(i) + ".wav", ToneWav(300, 0.25, 0.05));
        tmp.Write(r + "SonixResources/Master.strings.bank",
                  std::string_view(R"({"strings": ["SonixResources/Master.bank", "SonixResources/Sfx.bank",
                                                    "SonixResources/Extra.bank"]})"));
        tmp.Write(r + "SonixResources/Master.bank", std::string_view(R"({
            "parameters": {"Area": {"labels": ["Town", "Cave"]}, "Intensity": {"seekSpeed": 1}},
            "events": {
                "event:/Music/A": {"clips": ["Assets/Sound/a440.wav"], "loop": true},
                "event:/Music/B": {"clips": ["Assets/Sound/b700.wav"], "loop": true},
                "event:/Music/Once": {"clips": ["Assets/Sound/once440.wav"]}
            }})"));
        tmp.Write(r + "SonixResources/Sfx.bank", std::string_view(R"({"events": {
                "event:/Sfx/Duck": {"clips": ["Assets/Sound/duck1000.wav"]},
                "event:/Sfx/Beep": {"clips": ["Assets/Sound/beep300.wav"]},
                "event:/Sfx/Hum": {"clips": ["Assets/Sound/hum300.wav"], "loop": true, "distance": [1, 50]}
            }})"));
        tmp.Write(r + "SonixResources/Extra.bank",
                  std::string_view(R"({"events": {"event:/Extra/X": {"clips": ["Assets/Sound/beep300.wav"]}}})"));
        // A bank cut off in the middle, shipped as it is.
        tmp.Write(r + "SonixResources/Broken.bytes", std::string_view("KBNK\x01\x00\x01\x00", 8));
    }

    EventAudioExtend& ext() { return facade->AudioExtend(); }
    Mixer& mixer() { return engine->service<Mixer>(); }
    EventSystem& events() { return engine->service<EventSystem>(); }
    const std::vector<float>& out() { return mixer().rendered(); }
    double now() { return static_cast<double>(mixer().clock()) / kOutRate; }
    void RenderTo(double seconds) {
        while (now() < seconds - 1e-9) Tick();
    }
    // The level of a tone over the quarter second that starts `settle` seconds from now.
    double Level(double freq, double settle = 0.05, int channel = 0) {
        const double from = now() + settle;
        RenderTo(from + 0.25);
        return ToneLevel(out(), channel, freq, from);
    }
    // The left-channel levels of several tones over the same quarter second.
    std::vector<double> Tones(std::initializer_list<double> freqs, double settle = 0.05) {
        const double from = now() + settle;
        RenderTo(from + 0.25);
        std::vector<double> v;
        for (double f : freqs) v.push_back(ToneLevel(out(), 0, f, from));
        return v;
    }
    // Left and right.
    std::pair<double, double> Levels(double freq, double settle = 0.05) {
        const double from = now() + settle;
        RenderTo(from + 0.25);
        return {ToneLevel(out(), 0, freq, from), ToneLevel(out(), 1, freq, from)};
    }

    Ref<SceneObject> camera, root;
    Ref<AudioMgr> facade;
};

}  // namespace keel::test
