#pragma once
// Audio clips: WAV (PCM 8/16/24/32-bit, 32/64-bit float) and Ogg Vorbis. The header is read when
// the clip is made, so channels, frequency and length are known at once; the samples are decoded
// on first use (or at once when asked) into interleaved floats in [-1, 1].
#include <span>
#include <vector>

#include "platform/Bytes.h"
#include "platform/assets/Asset.h"

namespace keel {

class AudioClip final : public Asset {
public:
    static constexpr AssetKind kKind = AssetKind::AudioClip;
    enum class Format { Pcm, Wav, Vorbis };
    enum class LoadState { Unloaded, Loaded, Failed };

    // Null with a reason when the bytes are not a supported WAV or Ogg Vorbis file.
    static Ref<AudioClip> FromEncoded(std::string name, Bytes encoded, std::string resourcePath = {},
                                      bool decodeNow = false, std::string* reason = nullptr);
    // A silent clip made at run time; ArgumentError for sizes below 1.
    static Ref<AudioClip> Create(std::string name, int samples, int channels, int frequency);

    Format format() const { return format_; }
    int channels() const { return channels_; }
    int frequency() const { return frequency_; }
    // Sample frames per channel.
    int samples() const { return samples_; }
    float length() const { return frequency_ > 0 ? static_cast<float>(samples_) / static_cast<float>(frequency_) : 0.0f; }
    LoadState loadState() const { return state_; }

    // Decodes the samples; true when they are available.
    bool LoadAudioData();
    // Drops decoded samples of an encoded clip (they decode again on next use).
    void UnloadAudioData();
    // Copies interleaved samples starting at frame offsetSamples; false when the samples cannot
    // be decoded or the range does not fit.
    bool GetData(std::span<float> out, int offsetSamples);
    bool SetData(std::span<const float> in, int offsetSamples);

    AudioClip(std::string name, std::string resourcePath);

private:
    void ReleaseData() override;
    bool Decode();

    Format format_ = Format::Pcm;
    int channels_ = 0;
    int frequency_ = 0;
    int samples_ = 0;
    LoadState state_ = LoadState::Unloaded;
    Bytes encoded_;
    // WAV sample layout, read from the header.
    std::size_t dataOffset_ = 0;
    int bits_ = 0;
    bool float_ = false;
    std::vector<float> data_;
};

}  // namespace keel
