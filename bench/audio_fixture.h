#pragma once
// The audio benchmarks' world: an engine whose mixer renders into memory (OpenAL Soft's loopback
// device), banks built from descriptions by the same code as `keel bundle`, and the event audio
// back end initialised on a root object as the facade does it.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "audio/AudioMgr.h"
#include "platform/Engine.h"
#include "platform/SceneObject.h"
#include "platform/assets/BankCompiler.h"
#include "platform/assets/TextAsset.h"
#include "platform/audio/Mixer.h"
#include "support/AudioSignal.h"

namespace keel::bench {

namespace fs = std::filesystem;

// Clips: mono 48 kHz and 22.05 kHz, stereo 44.1 kHz, one to three seconds, looping events.
inline constexpr const char* kBankJson = R"({"events": {
    "event:/Loop/Mono48": {"clips": ["Assets/Sound/m48.wav"], "loop": true},
    "event:/Loop/Mono22": {"clips": ["Assets/Sound/m22.wav"], "loop": true},
    "event:/Loop/Stereo44": {"clips": ["Assets/Sound/s44.wav"], "loop": true},
    "event:/Sfx/Shot": {"clips": ["Assets/Sound/m48.wav"]}
}})";

class AudioWorld {
public:
    explicit AudioWorld(AudioOutput::Kind output = AudioOutput::Kind::Memory) {
        dir_ = fs::temp_directory_path() / ("keel-bench-audio-" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "app");
        EngineConfig cfg;
        cfg.persistentDataPath = (dir_ / "data").string();
        cfg.packedFilesPath = (dir_ / "app").string();
        engine = std::make_unique<Engine>(cfg);
        engine->service<Mixer>().Open(AudioOutput{output, {}});
        Write("Assets/Sound/m48.wav", test::ToneWav(440, 1, 0.1));
        Write("Assets/Sound/m22.wav", test::ToneWav(300, 2, 0.1, 22050));
        Write("Assets/Sound/s44.wav", test::ToneWav(500, 3, 0.1, 44100, 2));
        Write("Assets/BundleResources/S/Bench.bank", ToBytes(kBankJson));
        Write("Assets/BundleResources/S/Bench.strings.bank", ToBytes(R"({"strings": ["S/Bench.bank"]})"));
        AssetCompiler compiler(dir_);
        std::vector<Ref<TextAsset>> banks;
        for (const char* p : {"S/Bench.strings.bank", "S/Bench.bank"})
            banks.push_back(std::make_shared<TextAsset>("bank", compiler.Compile(p).payload, p));
        root = engine->CreateObject("Root");
        facade = root->AddComponent<AudioMgr>();
        facade->AudioExtend().Init(&root->transform(), banks, 0.4f);
    }
    ~AudioWorld() {
        facade.reset();
        root.reset();
        engine.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    EventAudioExtend& ext() { return facade->AudioExtend(); }
    Mixer& mixer() { return engine->service<Mixer>(); }

    std::unique_ptr<Engine> engine;
    Ref<SceneObject> root;
    Ref<AudioMgr> facade;

private:
    void Write(const std::string& rel, const Bytes& b) {
        fs::create_directories((dir_ / rel).parent_path());
        std::ofstream(dir_ / rel, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    fs::path dir_;
};

}  // namespace keel::bench
