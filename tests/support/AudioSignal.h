#pragma once
// Test clips and measurements of rendered sound: tones made as WAV files, and the level of one
// frequency in one channel of interleaved stereo output.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/Bytes.h"

namespace keel::test {

constexpr int kOutRate = 48000;

// A sine tone as a 16-bit PCM WAV file. Tones of whole cycles per second loop without a seam.
inline Bytes ToneWav(double freq, double seconds, double amplitude = 0.5, int rate = kOutRate, int channels = 1,
                     double rightAmplitude = -1) {
    const auto frames = static_cast<std::uint32_t>(std::llround(seconds * rate));
    const std::uint32_t dataBytes = frames * static_cast<std::uint32_t>(channels) * 2;
    Bytes b;
    auto put = [&](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    b.reserve(44 + dataBytes);
    auto tag = [&](const char* t) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(t[i]));
    };
    tag("RIFF");
    put(36 + dataBytes, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2);
    put(static_cast<std::uint32_t>(channels), 2);
    put(static_cast<std::uint32_t>(rate), 4);
    put(static_cast<std::uint32_t>(rate * channels * 2), 4);
    put(static_cast<std::uint32_t>(channels * 2), 2);
    put(16, 2);
    tag("data");
    put(dataBytes, 4);
    const double pi = std::acos(-1.0);
    for (std::uint32_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double a = c == 1 && rightAmplitude >= 0 ? rightAmplitude : amplitude;
            const double v = a * std::sin(2 * pi * freq * i / rate);
            put(static_cast<std::uint32_t>(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767)))), 2);
        }
    }
    return b;
}

// The amplitude of the frequency in one channel (0 left, 1 right) over [start, start + seconds)
// of interleaved stereo samples. Windows of a quarter second hold whole cycles of every tone the
// tests use (300, 440, 700, 1000 Hz), so a pure tone measures its own amplitude.
inline double ToneLevel(const std::vector<float>& stereo, int channel, double freq, double start,
                        double seconds = 0.25) {
    const auto first = static_cast<std::size_t>(std::llround(start * kOutRate));
    const auto n = static_cast<std::size_t>(std::llround(seconds * kOutRate));
    if ((first + n) * 2 > stereo.size() || n == 0) return -1;
    const double pi = std::acos(-1.0);
    double re = 0, im = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = stereo[(first + i) * 2 + static_cast<std::size_t>(channel)];
        const double ph = 2 * pi * freq * static_cast<double>(first + i) / kOutRate;
        re += x * std::cos(ph);
        im += x * std::sin(ph);
    }
    return 2 * std::sqrt(re * re + im * im) / static_cast<double>(n);
}

// The root-mean-square level of one channel over [start, start + seconds).
inline double Rms(const std::vector<float>& stereo, int channel, double start, double seconds) {
    const auto first = static_cast<std::size_t>(std::llround(start * kOutRate));
    const auto n = static_cast<std::size_t>(std::llround(seconds * kOutRate));
    if ((first + n) * 2 > stereo.size() || n == 0) return -1;
    double s = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = stereo[(first + i) * 2 + static_cast<std::size_t>(channel)];
        s += x * x;
    }
    return std::sqrt(s / static_cast<double>(n));
}

// The time of the first sample at or after `from`, in either channel, above the threshold; -1
// for none.
inline double Onset(const std::vector<float>& stereo, double from = 0, float threshold = 0.01f) {
    for (std::size_t i = static_cast<std::size_t>(std::llround(from * kOutRate)) * 2; i < stereo.size(); ++i)
        if (std::fabs(stereo[i]) > threshold) return static_cast<double>(i / 2) / kOutRate;
    return -1;
}

}  // namespace keel::test
