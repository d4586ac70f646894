#pragma once
// The mixer: every voice of the game (an event instance's clip, an audio source) is an OpenAL
// Soft source fed from decoded sample data. The output is chosen when the mixer is opened:
//   device     the default output device, which OpenAL Soft feeds in real time;
//   wav:FILE   OpenAL Soft's loopback device (ALC_SOFT_loopback), rendered in step with the
//              engine's frames: each frame renders its own delta (the frame's unscaled time, not
//              the wall clock) at the start of the next frame, so the file holds exactly what the
//              listener heard, as 48 kHz stereo 32-bit float samples;
//   memory     the same rendering, kept in memory (tests measure it);
//   none       no OpenAL at all, the default: voices are timelines that run out after their
//              length, nothing is decoded, and a headless run costs nothing.
//
// Coordinates are the engine's (+x right, +y up, +z forward); positional voices attenuate with
// the inverse-distance model, clamped between their min and max distance. Non-positional voices
// play as they are: mono in the middle, stereo channels straight to the speakers.
//
// Main thread, except Fill/MarkFailed and the jobs given to Load (the loader thread).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/Engine.h"
#include "platform/Math.h"

namespace keel {

class AudioClip;
class WavFileWriter;

namespace detail {
struct AlDevice;
}

// The default output device, opened ahead on a thread of its own: loading the system's sound
// libraries and probing for a device takes as long as the rest of a start-up, so a client starts
// it first and hands it to Mixer::Open. Destroying it unused waits for the thread.
class DeviceOpening {
public:
    DeviceOpening() = default;
    static DeviceOpening Start();
    // The same, but on a machine without any sound hardware, sound server or configured output
    // (MayHaveSoundOutput) it ends at once with no device, as OpenAL Soft would after loading
    // and trying every back end.
    static DeviceOpening StartIfAnyOutput();
    // An opening that ends when `outcome` is set: true gives a loopback device rendering into
    // memory (as the memory output) in place of the default device, false no device. Tests use it
    // to decide when the opening ends.
    static DeviceOpening Later(std::future<bool> outcome);
    bool started() const { return result_.valid(); }
    // The outcome is there: taking it does not wait.
    bool done() const;

    struct Result {
        std::shared_ptr<detail::AlDevice> device;
        std::string why;  // when there is none
    };

private:
    friend class Mixer;
    std::future<Result> result_;
};

struct AudioOutput {
    enum class Kind { None, Device, Wav, Memory };
    Kind kind = Kind::None;
    std::string file;  // wav

    // "device", "wav:FILE" or "none"; ArgumentError for anything else.
    static AudioOutput Parse(std::string_view text);
    std::string ToString() const;
};

// Sample data in the form the output plays. Made by the mixer and filled once, on any thread.
class Sample {
public:
    ~Sample();
    Sample(const Sample&) = delete;
    Sample& operator=(const Sample&) = delete;

    int channels() const { return channels_; }
    int frequency() const { return frequency_; }
    std::uint32_t frames() const { return frames_; }
    double length() const { return frequency_ > 0 ? static_cast<double>(frames_) / frequency_ : 0.0; }
    // The data can play (always, with a silent output).
    bool ready() const { return state_.load(std::memory_order_acquire) == kReady; }
    bool failed() const { return state_.load(std::memory_order_acquire) == kFailed; }

private:
    friend class Mixer;
    enum : int { kPending = 0, kReady = 1, kFailed = 2 };
    // Without a device the sample is ready at once, unless it waits for the output to be known.
    Sample(std::shared_ptr<detail::AlDevice> device, int channels, int frequency, std::uint32_t frames,
           bool awaitOutput = false);

    std::shared_ptr<detail::AlDevice> device_;
    unsigned buffer_ = 0;
    int channels_;
    int frequency_;
    std::uint32_t frames_;
    std::atomic<int> state_{kPending};
    // Made while the device was still being opened (guarded by the mixer's stage lock): the data,
    // once decoded, are kept here until the output is known.
    bool awaitingOutput_ = false;
    std::vector<float> staged_;
};

class Mixer final : public EngineService {
public:
    static constexpr int kRate = 48000;
    // OpenAL sources; voices beyond them run as silent timelines.
    static constexpr int kMaxSources = 256;

    using Voice = std::uint32_t;  // 0: no voice
    enum class VoiceState { Stopped, Playing, Paused };  // Playing includes a start still waiting for its delay

    explicit Mixer(Engine& engine);
    ~Mixer() override;

    // Opens the output, before any sample or voice is made (InvalidOperationError after). False
    // with a reason when the device or the file cannot be opened; the mixer then stays silent.
    bool Open(const AudioOutput& output, std::string* reason = nullptr);
    // The same with a device output whose opening was started ahead (or not: then it opens here).
    bool Open(const AudioOutput& output, DeviceOpening ahead, std::string* reason = nullptr);
    // The default device being opened ahead, taken when its opening has ended (looked at every
    // frame) or when a sound must play (a voice, a clip's sample, TakeOutput), so the start-up goes
    // on meanwhile; logs whether it opened. Without one the mixer stays silent, as with none.
    // Samples made before then decode meanwhile and are handed to the output when it is known.
    void OpenWhenNeeded(DeviceOpening ahead);
    // Takes the device being opened ahead now, waiting for it: a sound is about to play.
    void TakeOutput() {
        if (pending_.started()) TakePending();
    }
    const AudioOutput& output() const { return output_; }
    // An OpenAL output: samples decode and voices sound.
    bool audible() const {
        if (pending_.started()) const_cast<Mixer*>(this)->TakePending();
        return device_ != nullptr;
    }

    // --- samples
    Ref<Sample> CreateSample(int channels, int frequency, std::uint32_t frames);
    // Fills a sample from interleaved floats (channels x frames values); any thread. A silent
    // output keeps nothing. False (and the sample failed) when the output refuses the data.
    bool Fill(Sample& sample, std::span<const float> interleaved);
    void MarkFailed(Sample& sample);
    // The sample of a clip, decoded now on first use and kept while the clip lives; null for a
    // clip that does not decode or is not mono or stereo.
    Ref<Sample> SampleOf(const Ref<AudioClip>& clip);
    // Runs job on the loader thread (at once on this thread with a silent output).
    void Load(std::function<void()> job);
    // Blocks until every job queued so far has run (their samples still wait for a device that
    // is being opened), or until the device being opened turns out to be missing.
    void WaitForLoads();
    // Jobs given to Load so far.
    std::uint64_t loadsQueued() const { return loadsQueued_; }

    // --- voices
    Voice CreateVoice();
    void DestroyVoice(Voice v);
    // What the voice plays: the samples one after the other (they share channels and rate), the
    // whole queue looping when loop is set. Stops the voice first. False, leaving it empty, when
    // a sample is not ready.
    bool SetSamples(Voice v, std::span<const Ref<Sample>> queue, bool loop);
    void SetLoop(Voice v, bool loop);
    void SetGain(Voice v, float gain);
    void SetPitch(Voice v, float pitch);
    void SetSpatial(Voice v, bool positional, Vector3 position, float minDistance, float maxDistance);
    // Starts from the beginning, after delaySeconds of output time (sample-accurate with a
    // loopback output, at the next frame with a device).
    void Play(Voice v, double delaySeconds = 0);
    // Starts voices on the same output sample.
    void PlayTogether(std::span<const Voice> voices);
    void Pause(Voice v, bool pause);
    void Stop(Voice v);
    VoiceState State(Voice v) const;
    // Seconds into the queue.
    double Offset(Voice v) const;
    void SetOffset(Voice v, double seconds);
    std::size_t voiceCount() const;

    // --- listener (world space)
    void SetListener(Vector3 position, Vector3 forward, Vector3 up);

    // Output frames (48 kHz) rendered or elapsed so far.
    std::uint64_t clock() const { return clock_; }
    // Memory output: the interleaved stereo samples rendered so far.
    const std::vector<float>& rendered() const { return rendered_; }
    void ClearRendered() { rendered_.clear(); }

    // One step of dt seconds of output: renders (loopback outputs), starts voices whose delay
    // ran out, and finds the voices that ended. The engine's frame pump calls it at the start of
    // every frame with the frame's unscaled delta.
    void Advance(double dt);

private:
    struct VoiceRec;
    void Bind() const;
    VoiceRec* Find(Voice v);
    const VoiceRec* Find(Voice v) const;
    void StartNow(VoiceRec& r);
    void RenderFrames(std::uint64_t frames);
    void Poll(double dt);
    void ApplySpatial(VoiceRec& r);
    void Detach(VoiceRec& r);
    void LoaderMain();
    void TakePending();
    void ApplyListener();

    Engine& engine_;
    std::uint64_t pump_ = 0;
    AudioOutput output_;
    std::shared_ptr<detail::AlDevice> device_;
    std::unique_ptr<WavFileWriter> wav_;
    std::vector<float> scratch_;
    std::vector<float> rendered_;
    std::uint64_t clock_ = 0;
    double target_ = 0;  // output frames due, fractional

    std::vector<VoiceRec> voices_;
    std::vector<Voice> freeVoices_;
    std::vector<unsigned> freeSources_;
    unsigned sourcesMade_ = 0;
    std::vector<Voice> active_;  // voices that may be playing, polled each step
    bool madeAnything_ = false;
    DeviceOpening pending_;
    // While the device is being opened: the samples made meanwhile (their data staged under
    // stageMutex_), and the last listener pose.
    std::vector<std::weak_ptr<Sample>> awaiting_;
    std::mutex stageMutex_;
    struct ListenerPose {
        Vector3 position, forward, up;
    };
    std::optional<ListenerPose> listener_;

    struct ClipSample {
        std::weak_ptr<AudioClip> clip;
        Ref<Sample> sample;
    };
    std::unordered_map<const AudioClip*, ClipSample> clipSamples_;

    std::mutex loadMutex_;
    std::condition_variable loadWake_, loadDone_;
    std::deque<std::function<void()>> loads_;
    std::size_t loadsRunning_ = 0;
    std::uint64_t loadsQueued_ = 0;
    bool loaderStop_ = false;
    std::shared_ptr<detail::AlDevice> loaderDevice_;  // the device whose context the loader takes
    std::thread loader_;
};

}  // namespace keel
