/*
 * Streams float samples to disk behind a fixed 58-byte header whose sizes are patched in place.
 * Open writes that header with zero sizes, Write appends samples and counts frames, and
 * UpdateSizes rewrites the three size fields from that count. Open must succeed before Write
 * accepts samples; Close is harmless on a closed writer, so both Open and the destructor call it
 * first.
 */
#include "platform/audio/WavFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace keel {

namespace {

constexpr long kFactFrames = 46;  // offset of the fact chunk's frame count
constexpr long kDataSize = 54;    // offset of the data chunk's size
constexpr std::uint32_t kHeaderBytes = 58;

void Put16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

WavFileWriter::~WavFileWriter() { Close(); }

bool WavFileWriter::Open(const std::string& path, int rate, int channels, std::string* reason) {
    Close();
    f_ = std::fopen(path.c_str(), "wb");
    if (!f_) {
        if (reason) *reason = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    rate_ = rate;
    channels_ = channels;
    frames_ = framesAtUpdate_ = 0;
    unsigned char h[kHeaderBytes] = {};
    // Bytes in one frame, at 4 per sample: stereo gives 8, so at 48000 Hz the byte rate below is
    // 384000.
    const auto blockAlign = static_cast<std::uint16_t>(channels * 4);
    std::memcpy(h, "RIFF", 4);
    Put32(h + 4, kHeaderBytes - 8);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 18);
    Put16(h + 20, 3);  // IEEE float
    Put16(h + 22, static_cast<std::uint16_t>(channels));
    Put32(h + 24, static_cast<std::uint32_t>(rate));
    Put32(h + 28, static_cast<std::uint32_t>(rate) * blockAlign);
    Put16(h + 32, blockAlign);
    Put16(h + 34, 32);
    Put16(h + 36, 0);  // no extension
    std::memcpy(h + 38, "fact", 4);
    Put32(h + 42, 4);
    Put32(h + 46, 0);
    std::memcpy(h + 50, "data", 4);
    Put32(h + 54, 0);
    if (std::fwrite(h, 1, sizeof h, f_) != sizeof h) {
        if (reason) *reason = "cannot write " + path;
        Close();
        return false;
    }
    return true;
}

bool WavFileWriter::Write(std::span<const float> samples) {
    if (!f_ || samples.empty()) return f_ != nullptr;
    // Samples are stored little-endian, as the machine holds them here.
    static_assert(std::numeric_limits<float>::is_iec559);
    // A short write returns before frames_ grows, so the header never counts samples from a failed
    // call.
    if (std::fwrite(samples.data(), sizeof(float), samples.size(), f_) != samples.size()) return false;
    frames_ += samples.size() / static_cast<std::size_t>(channels_);
    if (frames_ - framesAtUpdate_ >= static_cast<std::uint64_t>(rate_)) UpdateSizes();
    return true;
}

void WavFileWriter::UpdateSizes() {
    framesAtUpdate_ = frames_;
    const std::uint64_t bytes = frames_ * static_cast<std::uint64_t>(channels_) * 4;
    // A RIFF file cannot say more than 4 GiB; past that the sizes stay at their largest.
    const auto data = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFull - kHeaderBytes));
    unsigned char b[4];
    // Patching moves the file position, so the end is kept and restored; otherwise the next
    // samples would overwrite the audio after the header.
    const long end = std::ftell(f_);
    Put32(b, data + kHeaderBytes - 8);
    std::fseek(f_, 4, SEEK_SET);
    std::fwrite(b, 1, 4, f_);
    Put32(b, static_cast<std::uint32_t>(std::min<std::uint64_t>(frames_, 0xFFFFFFFFull)));
    std::fseek(f_, kFactFrames, SEEK_SET);
    std::fwrite(b, 1, 4, f_);
    Put32(b, data);
    std::fseek(f_, kDataSize, SEEK_SET);
    std::fwrite(b, 1, 4, f_);
    std::fseek(f_, end, SEEK_SET);
    std::fflush(f_);
}

void WavFileWriter::Close() {
    if (!f_) return;
    // The final patch needs the file still open, and covers the frames written since the last
    // periodic one.
    UpdateSizes();
    std::fclose(f_);
    f_ = nullptr;
}

}  // namespace keel
