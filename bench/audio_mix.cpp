// Mixing: 32 playing voices rendered through the loopback path at 48 kHz stereo, in blocks of
// 1024 frames (target: at least 200x real time on one core). The floor, measured first in the
// same run, is an OpenAL Soft loopback device of its own playing 32 plain looping buffers.
//   realistic  16 positional mono voices at 22.05 kHz moving around the listener, 8 stereo at
//              44.1 kHz and 8 mono at 48 kHz, as event instances, with the event system's update
//   plain      32 flat mono 48 kHz event instances, the floor's voices through our path
// Each reports x_realtime (seconds of sound per second of work) and x_floor (its time per block
// over the floor's).
#include <benchmark/benchmark.h>

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "audio_fixture.h"
#include "platform/audio/EventSystem.h"

namespace {

using namespace keel;
using Clock = std::chrono::steady_clock;

constexpr int kBlock = 1024;
constexpr int kVoices = 32;
constexpr int kWarmUp = 200;  // blocks rendered before the clock starts
double g_floorNs = 0;

void Report(benchmark::State& state, Clock::time_point t0) {
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(state.iterations());
    state.counters["x_realtime"] = (1e9 * kBlock / Mixer::kRate) / ns;
    if (g_floorNs > 0) state.counters["x_floor"] = ns / g_floorNs;
}

void BM_Floor_RawLoopback32PlainLoopingBuffers(benchmark::State& state) {
    auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    auto render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    ALCdevice* dev = open(nullptr);
    const ALCint attrs[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT, ALC_FREQUENCY,
                            Mixer::kRate, ALC_HRTF_SOFT, ALC_FALSE, ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE, 0};
    ALCcontext* ctx = alcCreateContext(dev, attrs);
    alcMakeContextCurrent(ctx);
    std::vector<float> tone(Mixer::kRate);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.1f * std::sin(2 * 3.14159265f * 440 * static_cast<float>(i) / Mixer::kRate);
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO_FLOAT32, tone.data(), static_cast<ALsizei>(tone.size() * sizeof(float)), Mixer::kRate);
    ALuint sources[kVoices];
    alGenSources(kVoices, sources);
    for (ALuint s : sources) {
        alSourcei(s, AL_BUFFER, static_cast<ALint>(buffer));
        alSourcei(s, AL_LOOPING, AL_TRUE);
        alSourcei(s, AL_SOURCE_RELATIVE, AL_TRUE);
    }
    alSourcePlayv(kVoices, sources);
    std::vector<float> out(kBlock * 2);
    for (int i = 0; i < kWarmUp; ++i) render(dev, out.data(), kBlock);
    const auto t0 = Clock::now();
    for (auto _ : state) {
        render(dev, out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    g_floorNs = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(state.iterations());
    state.counters["x_realtime"] = (1e9 * kBlock / Mixer::kRate) / g_floorNs;
    alSourceStopv(kVoices, sources);
    alDeleteSources(kVoices, sources);
    alDeleteBuffers(1, &buffer);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(ctx);
    alcCloseDevice(dev);
}
BENCHMARK(BM_Floor_RawLoopback32PlainLoopingBuffers)->Unit(benchmark::kMicrosecond);

void Run(benchmark::State& state, bench::AudioWorld& w) {
    EventSystem& events = w.engine->service<EventSystem>();
    Mixer& m = w.mixer();
    const double dt = static_cast<double>(kBlock) / Mixer::kRate;
    for (int i = 0; i < kWarmUp; ++i) m.Advance(dt);
    m.ClearRendered();
    const auto t0 = Clock::now();
    for (auto _ : state) {
        m.Advance(dt);
        events.Update(static_cast<float>(dt));
        // The memory output keeps everything; a run this long would not fit.
        m.ClearRendered();
    }
    Report(state, t0);
}

void BM_Mix_32Voices_Realistic(benchmark::State& state) {
    bench::AudioWorld w;
    std::vector<Ref<SceneObject>> movers;
    for (int i = 0; i < 16; ++i) {
        movers.push_back(w.engine->CreateObject("Mover"));
        const float a = static_cast<float>(i) * 0.4f;
        movers.back()->transform().SetPosition({8 * std::cos(a), 0, 8 * std::sin(a)});
        w.ext().PlaySound3D(&movers.back()->transform(), "event:/Loop/Mono22", false, false);
    }
    for (int i = 0; i < 8; ++i) w.ext().PlaySound("event:/Loop/Stereo44", false, false);
    for (int i = 0; i < 8; ++i) w.ext().PlaySound("event:/Loop/Mono48", false, false);
    EventSystem& events = w.engine->service<EventSystem>();
    Mixer& m = w.mixer();
    const double dt = static_cast<double>(kBlock) / Mixer::kRate;
    float angle = 0;
    for (int i = 0; i < kWarmUp; ++i) m.Advance(dt);
    m.ClearRendered();
    const auto t0 = Clock::now();
    for (auto _ : state) {
        angle += 0.02f;
        for (std::size_t i = 0; i < movers.size(); ++i) {
            const float a = angle + static_cast<float>(i) * 0.4f;
            movers[i]->transform().SetPosition({8 * std::cos(a), 0, 8 * std::sin(a)});
        }
        w.ext().FrameUpdate(static_cast<float>(dt), 0);
        m.Advance(dt);
        events.Update(static_cast<float>(dt));
        m.ClearRendered();
    }
    Report(state, t0);
    state.counters["voices"] = static_cast<double>(m.voiceCount());
}
BENCHMARK(BM_Mix_32Voices_Realistic)->Unit(benchmark::kMicrosecond);

void BM_Mix_32Voices_Plain(benchmark::State& state) {
    bench::AudioWorld w;
    for (int i = 0; i < kVoices; ++i) w.ext().PlaySound("event:/Loop/Mono48", false, false);
    Run(state, w);
    state.counters["voices"] = static_cast<double>(w.mixer().voiceCount());
}
BENCHMARK(BM_Mix_32Voices_Plain)->Unit(benchmark::kMicrosecond);

}  // namespace
