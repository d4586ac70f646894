// A play request: PlaySound of a loaded event on the main thread (target: under 5 us), with 64
// pooled holders of which 16 play, as in a game. Measured in batches of 8 plays; the stops that
// free the holders again run between the timed batches. Beside it: a play and stop together, and
// the floor, the OpenAL work a play needs at the least (alSourcePlay and alSourceStop on a
// prepared source). loads_during counts sample loads started while playing: none, since the
// samples decoded when the bank loaded.
#include <benchmark/benchmark.h>

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <chrono>

#include "audio_fixture.h"

namespace {

using namespace keel;
using Clock = std::chrono::steady_clock;

double g_floorNs = 0;

void BM_Floor_AlSourcePlayStop(benchmark::State& state) {
    bench::AudioWorld w;  // its loopback context is current
    std::vector<float> tone(4800, 0.1f);
    ALuint b = 0, s = 0;
    alGenBuffers(1, &b);
    alBufferData(b, AL_FORMAT_MONO_FLOAT32, tone.data(), static_cast<ALsizei>(tone.size() * sizeof(float)), Mixer::kRate);
    alGenSources(1, &s);
    alSourcei(s, AL_BUFFER, static_cast<ALint>(b));
    const auto t0 = Clock::now();
    for (auto _ : state) {
        alSourcePlay(s);
        alSourceStop(s);
    }
    g_floorNs = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(state.iterations());
    alSourcei(s, AL_BUFFER, 0);
    alDeleteSources(1, &s);
    alDeleteBuffers(1, &b);
}
BENCHMARK(BM_Floor_AlSourcePlayStop);

void Populate(bench::AudioWorld& w) {
    std::vector<int> stop;
    for (int i = 0; i < 64; ++i) {
        const int id = w.ext().PlaySound("event:/Loop/Mono22", false, false);
        if (i >= 16) stop.push_back(id);
    }
    for (int id : stop) w.ext().StopSound(id);
}

void BM_PlaySound_64Holders16Playing(benchmark::State& state) {
    bench::AudioWorld w;
    Populate(w);
    const std::uint64_t loads = w.mixer().loadsQueued();
    int ids[8];
    double ns = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int& id : ids) id = w.ext().PlaySound("event:/Sfx/Shot", false, false);
        ns += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        state.PauseTiming();
        for (int id : ids) w.ext().StopSound(id);
        state.ResumeTiming();
    }
    const double perPlay = ns / static_cast<double>(state.iterations() * 8);
    state.counters["ns_per_play"] = perPlay;
    state.counters["loads_during"] = static_cast<double>(w.mixer().loadsQueued() - loads);
    if (g_floorNs > 0) state.counters["x_floor"] = perPlay / g_floorNs;
}
BENCHMARK(BM_PlaySound_64Holders16Playing);

void BM_PlaySoundAndStop_64Holders16Playing(benchmark::State& state) {
    bench::AudioWorld w;
    Populate(w);
    for (auto _ : state) w.ext().StopSound(w.ext().PlaySound("event:/Sfx/Shot", false, false));
}
BENCHMARK(BM_PlaySoundAndStop_64Holders16Playing);

}  // namespace
