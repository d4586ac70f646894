#pragma once
// A WAV file written as it goes: 32-bit float samples (WAVE_FORMAT_IEEE_FLOAT with its fact
// chunk). The sizes in the header are brought up to date about once a second of audio and when
// the file is closed, so a run that is cut short still leaves a readable file.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace keel {

class WavFileWriter {
public:
    WavFileWriter() = default;
    ~WavFileWriter();
    WavFileWriter(const WavFileWriter&) = delete;
    WavFileWriter& operator=(const WavFileWriter&) = delete;

    // Creates (or replaces) the file; false with a reason when it cannot be written.
    bool Open(const std::string& path, int rate, int channels, std::string* reason = nullptr);
    // Interleaved samples, a whole number of frames.
    bool Write(std::span<const float> samples);
    void Close();
    bool isOpen() const { return f_ != nullptr; }
    std::uint64_t frames() const { return frames_; }

private:
    void UpdateSizes();

    std::FILE* f_ = nullptr;
    int rate_ = 0;
    int channels_ = 0;
    std::uint64_t frames_ = 0;
    std::uint64_t framesAtUpdate_ = 0;
};

}  // namespace keel
