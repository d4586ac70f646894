#pragma once
// A real engine whose mixer renders into memory, with banks built from descriptions by the same
// code as `keel bundle`.
#include <string>

#include "platform/assets/BankCompiler.h"
#include "platform/audio/EventSystem.h"
#include "platform/audio/Mixer.h"
#include "support/AudioSignal.h"
#include "support/TestSupport.h"

namespace keel::test {

class SoundTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_TRUE(mixer().Open(AudioOutput{AudioOutput::Kind::Memory, {}}));
    }
    Mixer& mixer() { return engine->service<Mixer>(); }
    EventSystem& events() { return engine->service<EventSystem>(); }
    const std::vector<float>& out() { return mixer().rendered(); }
    // Output time so far, in seconds.
    double now() { return static_cast<double>(mixer().clock()) / kOutRate; }

    // A file of the source tree (the folder holding Assets/BundleResources/).
    void Source(const std::string& rel, const Bytes& content) { tmp.Write("src/" + rel, content); }
    void Source(const std::string& rel, std::string_view content) { tmp.Write("src/" + rel, content); }
    // Writes a bank description below Assets/BundleResources/ and builds it.
    Bytes Bank(const std::string& resourcePath, std::string_view json) {
        Source("Assets/BundleResources/" + resourcePath, json);
        AssetCompiler compiler(tmp.path() / "src");
        return compiler.Compile(resourcePath).payload;
    }
    // Builds and loads a sound bank and a strings bank that lists it.
    void LoadBank(const std::string& name, std::string_view json) {
        const Bytes sound = Bank("SonixResources/" + name + ".bank", json);
        const Bytes strings = Bank("SonixResources/" + name + "Paths.strings.bank",
                                   "{\"strings\": [\"SonixResources/" + name + ".bank\"]}");
        ASSERT_EQ(events().LoadBank(strings, name + " strings"), EventSystem::LoadResult::Loaded);
        ASSERT_EQ(events().LoadBank(sound, name), EventSystem::LoadResult::Loaded);
        events().FlushSampleLoading();
    }
    // Renders whole frames of 1/30 s until at least `seconds` of output exist.
    void RenderTo(double seconds) {
        while (now() < seconds - 1e-9) Tick();
    }
};

}  // namespace keel::test
