/*
 * Holds audio as interleaved float samples, made either from scratch or from WAV or Ogg Vorbis
 * bytes. FromEncoded reads only the format and length and keeps the encoded bytes; LoadAudioData
 * decodes them on demand, and GetData and SetData call it first. The load state ties these
 * together: UnloadAudioData drops the samples but can be undone by decoding again, while a failed
 * decode or ReleaseData leaves the clip in the Failed state, from which it does not load.
 */
#include "platform/assets/AudioClip.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

#include "platform/Error.h"
#include "platform/assets/StbApi.h"

namespace keel {

namespace {

// Assembled byte by byte as little-endian, so neither the host's byte order nor the alignment of p
// matters.
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

struct WavInfo {
    int channels = 0;
    int frequency = 0;
    int bits = 0;
    bool isFloat = false;
    // In bytes from the start of the file.
    std::size_t dataOffset = 0;
    // One frame holds one sample for each channel.
    std::size_t frames = 0;
};

// Walks the chunks until the first data chunk, which must come after a fmt chunk; unknown chunks
// are skipped. On failure w may be partly filled.
bool ParseWav(ByteSpan b, WavInfo& w, std::string& reason) {
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
        reason = "not a RIFF/WAVE file";
        return false;
    }
    bool haveFmt = false;
    int blockAlign = 0;
    std::size_t pos = 12;
    while (pos + 8 <= b.size()) {
        const std::uint8_t* id = b.data() + pos;
        const std::size_t size = U32(b.data() + pos + 4);
        const std::size_t body = pos + 8;
        const std::size_t avail = b.size() - body;
        if (std::memcmp(id, "fmt ", 4) == 0) {
            if (size < 16 || size > avail) {
                reason = "bad fmt chunk";
                return false;
            }
            const std::uint8_t* f = b.data() + body;
            std::uint16_t tag = U16(f);
            w.channels = U16(f + 2);
            // Clamped before the cast, so a huge rate cannot turn negative.
            w.frequency = static_cast<int>(std::min<std::uint32_t>(U32(f + 4), INT_MAX));
            blockAlign = U16(f + 12);
            w.bits = U16(f + 14);
            if (tag == 0xFFFE) {
                if (size < 40) {
                    reason = "bad extensible fmt chunk";
                    return false;
                }
                // The size check above keeps this read inside the chunk.
                tag = U16(f + 24);  // first two bytes of the sub-format GUID
            }
            if (tag == 1) {
                w.isFloat = false;
                if (w.bits != 8 && w.bits != 16 && w.bits != 24 && w.bits != 32) {
                    reason = "unsupported PCM sample size " + std::to_string(w.bits);
                    return false;
                }
            } else if (tag == 3) {
                w.isFloat = true;
                if (w.bits != 32 && w.bits != 64) {
                    reason = "unsupported float sample size " + std::to_string(w.bits);
                    return false;
                }
            } else {
                reason = "unsupported WAV encoding " + std::to_string(tag);
                return false;
            }
            // For 16-bit stereo the block must be 2 * (16 / 8) = 4 bytes. This also guarantees a
            // non-zero blockAlign for the division in the data branch.
            if (w.channels < 1 || w.frequency < 1 || blockAlign != w.channels * (w.bits / 8)) {
                reason = "inconsistent WAV format";
                return false;
            }
            haveFmt = true;
        } else if (std::memcmp(id, "data", 4) == 0) {
            if (!haveFmt) {
                reason = "data chunk before fmt chunk";
                return false;
            }
            // Writers that stream often leave the size unset; take what the file holds.
            const std::size_t bytes = std::min(size, avail);
            w.dataOffset = body;
            // A trailing partial frame is dropped: 10 bytes in blocks of 4 give 2 frames.
            w.frames = bytes / static_cast<std::size_t>(blockAlign);
            // The clip stores its length as an int.
            if (w.frames > static_cast<std::size_t>(INT_MAX)) {
                reason = "WAV data too long";
                return false;
            }
            return true;
        }
        if (size > avail) break;
        // Chunks are padded to an even length, so a body of 5 bytes puts the next header 6 bytes
        // on.
        pos = body + size + (size & 1);
    }
    reason = haveFmt ? "no data chunk" : "no fmt chunk";
    return false;
}

// Integer samples are scaled to -1 up to just below 1; float samples pass through without
// clamping.
float WavSample(const std::uint8_t* p, int bits, bool isFloat) {
    if (isFloat) {
        if (bits == 32) {
            float f;
            std::uint32_t u = U32(p);
            std::memcpy(&f, &u, 4);
            return f;
        }
        std::uint64_t u = static_cast<std::uint64_t>(U32(p)) | (static_cast<std::uint64_t>(U32(p + 4)) << 32);
        double d;
        std::memcpy(&d, &u, 8);
        return static_cast<float>(d);
    }
    switch (bits) {
        // 8-bit WAV samples are unsigned with silence at 128: 0 gives -1, 192 gives 0.5.
        case 8: return (static_cast<int>(p[0]) - 128) / 128.0f;
        case 16: return static_cast<std::int16_t>(U16(p)) / 32768.0f;
        case 24: {
            // The three bytes go into the top of the word, so that the shift back by 8 extends the
            // sign: 00 00 80 becomes -8388608, which scales to -1.
            std::int32_t v = static_cast<std::int32_t>((static_cast<std::uint32_t>(p[0]) << 8) |
                                                       (static_cast<std::uint32_t>(p[1]) << 16) |
                                                       (static_cast<std::uint32_t>(p[2]) << 24)) >> 8;
            return static_cast<float>(v) / 8388608.0f;
        }
        default: return static_cast<float>(static_cast<std::int32_t>(U32(p))) / 2147483648.0f;
    }
}

bool LooksLikeOgg(ByteSpan b) { return b.size() >= 4 && std::memcmp(b.data(), "OggS", 4) == 0; }

}  // namespace

AudioClip::AudioClip(std::string name, std::string resourcePath)
    : Asset(kKind, std::move(name), std::move(resourcePath)) {}

// The clip starts silent and already Loaded. It has no encoded bytes, so its samples exist only in
// data_.
Ref<AudioClip> AudioClip::Create(std::string name, int samples, int channels, int frequency) {
    if (samples < 1 || channels < 1 || frequency < 1) throw ArgumentError("Audio clip sizes must be positive.");
    auto c = std::make_shared<AudioClip>(std::move(name), std::string());
    c->format_ = Format::Pcm;
    c->channels_ = channels;
    c->frequency_ = frequency;
    c->samples_ = samples;
    c->data_.assign(static_cast<std::size_t>(samples) * static_cast<std::size_t>(channels), 0.0f);
    c->state_ = LoadState::Loaded;
    return c;
}

// Data without the Ogg signature is taken as WAV. Returns null on failure and fills reason if one
// was given. Without decodeNow, a fault in the sample data shows only at the first load.
Ref<AudioClip> AudioClip::FromEncoded(std::string name, Bytes encoded, std::string resourcePath, bool decodeNow,
                                      std::string* reason) {
    auto c = std::make_shared<AudioClip>(std::move(name), std::move(resourcePath));
    std::string why;
    if (LooksLikeOgg(encoded)) {
        // The decoder takes the length as an int.
        if (encoded.size() > static_cast<std::size_t>(INT_MAX)) {
            if (reason) *reason = "Ogg data too large";
            return nullptr;
        }
        // Has to succeed before the first stb_vorbis call below.
        if (!StbLoaded(reason)) return nullptr;
        int err = 0;
        stb_vorbis* v = stb_vorbis_open_memory(encoded.data(), static_cast<int>(encoded.size()), &err, nullptr);
        if (!v) {
            if (reason) *reason = "not a valid Ogg Vorbis stream (error " + std::to_string(err) + ")";
            return nullptr;
        }
        const stb_vorbis_info info = stb_vorbis_get_info(v);
        // Counted per channel, like the frames of a WAV file. The stream is opened only for these
        // figures and closed again; Decode opens its own.
        const unsigned len = stb_vorbis_stream_length_in_samples(v);
        stb_vorbis_close(v);
        if (info.channels < 1 || info.sample_rate < 1 || len > static_cast<unsigned>(INT_MAX)) {
            if (reason) *reason = "unsupported Ogg Vorbis stream";
            return nullptr;
        }
        c->format_ = Format::Vorbis;
        c->channels_ = info.channels;
        c->frequency_ = static_cast<int>(info.sample_rate);
        c->samples_ = static_cast<int>(len);
    } else {
        WavInfo w;
        if (!ParseWav(encoded, w, why)) {
            if (reason) *reason = why;
            return nullptr;
        }
        c->format_ = Format::Wav;
        c->channels_ = w.channels;
        c->frequency_ = w.frequency;
        c->samples_ = static_cast<int>(w.frames);
        c->bits_ = w.bits;
        c->float_ = w.isFloat;
        c->dataOffset_ = w.dataOffset;
    }
    // Moved in before the load below, because Decode reads from encoded_.
    c->encoded_ = std::move(encoded);
    if (decodeNow && !c->LoadAudioData()) {
        if (reason) *reason = "cannot decode the audio data";
        return nullptr;
    }
    return c;
}

// Failure is final: a clip in the Failed state is not decoded again, so repeated calls stay cheap.
bool AudioClip::LoadAudioData() {
    if (state_ == LoadState::Loaded) return true;
    if (state_ == LoadState::Failed || !IsAlive()) return false;
    state_ = Decode() ? LoadState::Loaded : LoadState::Failed;
    return state_ == LoadState::Loaded;
}

void AudioClip::UnloadAudioData() {
    // A Pcm clip has nothing to decode from, so unloading would lose its samples. For the other
    // formats, changes made through SetData are lost here, as the next load decodes the original
    // bytes.
    if (format_ == Format::Pcm || state_ != LoadState::Loaded) return;
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<float>().swap(data_);
    state_ = LoadState::Unloaded;
}

bool AudioClip::Decode() {
    // Counts floats, not frames: 1000 stereo frames need 2000.
    const std::size_t total = static_cast<std::size_t>(samples_) * static_cast<std::size_t>(channels_);
    if (format_ == Format::Wav) {
        const std::size_t step = static_cast<std::size_t>(bits_ / 8);
        if (dataOffset_ + total * step > encoded_.size()) return false;
        data_.resize(total);
        const std::uint8_t* p = encoded_.data() + dataOffset_;
        for (std::size_t i = 0; i < total; ++i, p += step) data_[i] = WavSample(p, bits_, float_);
        return true;
    }
    if (format_ == Format::Vorbis) {
        LoadStb();  // loaded already: the clip was made from this stream
        int err = 0;
        stb_vorbis* v = stb_vorbis_open_memory(encoded_.data(), static_cast<int>(encoded_.size()), &err, nullptr);
        if (!v) return false;
        // Zero-filled first, so a stream that ends early leaves silence in the rest and still
        // counts as loaded.
        data_.assign(total, 0.0f);
        std::size_t got = 0;
        while (got < total) {
            // Counted in floats over all channels, and capped so that it fits the int parameter.
            const std::size_t room = std::min<std::size_t>(total - got, 1u << 20);
            const int n = stb_vorbis_get_samples_float_interleaved(v, channels_, data_.data() + got,
                                                                   static_cast<int>(room));
            if (n <= 0) break;
            // The decoder returns samples per channel: 512 from a stereo stream advance got by
            // 1024.
            got += static_cast<std::size_t>(n) * static_cast<std::size_t>(channels_);
        }
        stb_vorbis_close(v);
        return true;
    }
    return true;
}

// The offset counts frames while the span counts floats: offset 100 in a stereo clip starts at
// float 200. A range that runs past the end copies nothing and returns false.
bool AudioClip::GetData(std::span<float> out, int offsetSamples) {
    if (offsetSamples < 0 || !LoadAudioData()) return false;
    const std::size_t start = static_cast<std::size_t>(offsetSamples) * static_cast<std::size_t>(channels_);
    // The first test keeps the subtraction from wrapping below zero; comparing against the
    // remainder avoids an overflowing sum.
    if (start > data_.size() || out.size() > data_.size() - start) return false;
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(start), out.size(), out.begin());
    return true;
}

// Writes to the decoded samples only and leaves encoded_ as it was; the range rules are those of
// GetData.
bool AudioClip::SetData(std::span<const float> in, int offsetSamples) {
    if (offsetSamples < 0 || !LoadAudioData()) return false;
    const std::size_t start = static_cast<std::size_t>(offsetSamples) * static_cast<std::size_t>(channels_);
    if (start > data_.size() || in.size() > data_.size() - start) return false;
    std::copy(in.begin(), in.end(), data_.begin() + static_cast<std::ptrdiff_t>(start));
    return true;
}

void AudioClip::ReleaseData() {
    Bytes().swap(encoded_);
    std::vector<float>().swap(data_);
    // Failed rather than Unloaded, so that a later LoadAudioData does not try to decode the
    // emptied buffer.
    state_ = LoadState::Failed;
}

}  // namespace keel
