/*
 * Plays sound through OpenAL Soft: voices hold queues of samples and are heard on an output
 * device, rendered into a WAV file or memory, or run as silent timelines when they have no source.
 * The output may still be opening on another thread; its outcome waits in pending_ until
 * TakePending gives the device to the samples made meanwhile. Load hands decoding jobs to a loader
 * thread, and Fill stages or uploads what they decode. Once per frame Advance moves the clock,
 * counted in output frames, starts delayed voices and lets Poll retire the ended ones. The output
 * has to be chosen before the first sample or voice exists.
 */
#include "platform/audio/Mixer.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "platform/Error.h"
#include "platform/LazyLibrary.h"
#include "platform/Math.h"
#include "platform/Log.h"
#include "platform/assets/AudioClip.h"
#include "platform/audio/SoundSystem.h"
#include "platform/audio/WavFile.h"

namespace keel {

namespace {

// OpenAL Soft is opened on first use, so a run without sound output never loads it, nor the
// system libraries it pulls in. These pointers hide the library's own prototypes in this file;
// they are set before the first output opens (LoadOpenAl), and every other call comes after.
#define KEEL_OPENAL_FUNCTIONS(X) X(alBufferData) X(alDeleteBuffers) X(alDeleteSources) X(alDistanceModel) \
    X(alGenBuffers) X(alGenSources) X(alGetBufferi) X(alGetSourcef) X(alGetSourcei) X(alIsBuffer) \
    X(alIsSource) X(alListenerfv) X(alSource3f) X(alSourcePause) X(alSourcePlay) X(alSourcePlayv) \
    X(alSourceQueueBuffers) X(alSourceRewind) X(alSourceStop) X(alSourcef) X(alSourcefv) X(alSourcei) \
    X(alcCloseDevice) X(alcCreateContext) X(alcDestroyContext) X(alcGetCurrentContext) X(alcGetProcAddress) \
    X(alcMakeContextCurrent) X(alcOpenDevice)
KEEL_LAZY_FUNCTIONS(KEEL_OPENAL_FUNCTIONS, LoadOpenAl, "libopenal.so.1")

constexpr float kMaxGain = 16;  // OpenAL Soft's own ceiling of a source's gain
// Four octaves down and four up, since each octave doubles the pitch.
constexpr float kMinPitch = 1.0f / 16, kMaxPitch = 16;
// The most frames rendered in one call, about 85 ms at 48 kHz; it keeps scratch_ at no more than
// 8192 floats in stereo.
constexpr std::uint64_t kRenderBlock = 4096;

using SetThreadContext = ALCboolean(ALC_APIENTRY*)(ALCcontext*);

// Shared by the probe that finds no sound output and the open that fails, so both report the same
// reason.
constexpr const char* kNoDevice = "no audio output device could be opened";

// Swallows the messages ALSA would print; QuietAlsaLibrary installs it as the library's error
// handler.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// Opening the default device on a machine without sound makes OpenAL Soft and the ALSA library
// print their failures; a missing device is an ordinary case here (the output falls back to none).
// The environment is set on the caller's thread (setenv beside a getenv elsewhere races).
void QuietDeviceProbe() { setenv("ALSOFT_LOGLEVEL", "0", 0); }

// The ALSA half, on the thread that opens the device: loading the library takes a while.
void QuietAlsaLibrary() {
    // The initialiser of a local static runs once even when several threads open devices together;
    // the others wait until it has finished.
    static const bool once = [] {
        // The handle is not closed, so the library stays loaded and keeps the handler set below.
        if (void* h = dlopen("libasound.so.2", RTLD_LAZY | RTLD_GLOBAL)) {
            using SetHandler = int (*)(void (*)(const char*, int, const char*, int, const char*, ...));
            if (auto set = reinterpret_cast<SetHandler>(dlsym(h, "snd_lib_error_set_handler"))) set(QuietAlsa);
        }
        return true;
    }();
    (void)once;
}

// Up to 32 AL names on the stack, more on the heap.
class AlNames {
public:
    // With 32 names data_ points at inline_, with 33 at the heap. The inline entries start
    // uninitialised, so a caller writes an entry before AL reads it.
    explicit AlNames(std::size_t n) {
        if (n > kInline) heap_.resize(n);
        data_ = n > kInline ? heap_.data() : inline_;
    }
    ALuint* data() { return data_; }
    ALuint& operator[](std::size_t i) { return data_[i]; }

private:
    static constexpr std::size_t kInline = 32;
    ALuint inline_[kInline];
    std::vector<ALuint> heap_;
    // May point into this same object, so the list is used where it was made and not copied or
    // moved.
    ALuint* data_;
};

// The engine's frame is left-handed (+z forward), OpenAL's right-handed (-z forward).
void ToAl(Vector3 v, float out[3]) {
    out[0] = v.x;
    out[1] = v.y;
    // Forward (0, 0, 1) becomes (0, 0, -1). Positions and directions take the same flip, so what
    // is on the listener's right stays there.
    out[2] = -v.z;
}

}  // namespace

namespace detail {

// Owns a device and its context. The mixer, its samples and the loader thread share it, so it
// closes when the last of them lets go. render is set for a loopback device only, and is also how
// the mixer tells one from a real device.
struct AlDevice {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    LPALCRENDERSAMPLESSOFT render = nullptr;
    SetThreadContext setThreadContext = nullptr;

    AlDevice() = default;
    AlDevice(const AlDevice&) = delete;
    AlDevice& operator=(const AlDevice&) = delete;
    ~AlDevice() {
        // The context goes before its device, and is made non-current first, because a current
        // context cannot be destroyed. After an opening that failed halfway, the part that is
        // still null is skipped.
        if (context) {
            if (alcGetCurrentContext() == context) alcMakeContextCurrent(nullptr);
            alcDestroyContext(context);
        }
        if (device) alcCloseDevice(device);
    }
    // Makes the context current for this thread's AL calls. Another mixer (a second engine, a
    // benchmark's own device) may have made its context current since.
    void Bind() const {
        // On a thread with its own context, alcGetCurrentContext answers that one, so a loader
        // thread that has set it leaves the process-wide context alone.
        if (alcGetCurrentContext() != context) alcMakeContextCurrent(context);
    }
};

}  // namespace detail

namespace {

// Loads OpenAL Soft and makes an empty device record; null, with the reason in r.why, when the
// library cannot be loaded.
std::shared_ptr<detail::AlDevice> NewDevice(DeviceOpening::Result& r) {
    try {
        // A library that does not load arrives as an exception and becomes a reason, so it ends
        // like a missing device and not as an error of the caller.
        LoadOpenAl();
    } catch (const std::exception& e) {
        r.why = e.what();
        return nullptr;
    }
    auto dev = std::make_shared<detail::AlDevice>();
    // An optional extension: the pointer may be null and is tested before each use.
    dev->setThreadContext = reinterpret_cast<SetThreadContext>(alcGetProcAddress(nullptr, "alcSetThreadContext"));
    return dev;
}

// The opened device's context with the given attributes, and with it the result.
DeviceOpening::Result WithContext(std::shared_ptr<detail::AlDevice> dev, const ALCint* attrs) {
    DeviceOpening::Result r;
    dev->context = alcCreateContext(dev->device, attrs);
    if (!dev->context) {
        // dev is the only owner at this point, so returning also closes the device.
        r.why = "the audio device refused a context";
        return r;
    }
    r.device = std::move(dev);
    return r;
}

// Any thread: OpenAL Soft loads its system backends on the first call.
DeviceOpening::Result OpenDefaultDevice() {
    DeviceOpening::Result r;
    // Comes before the open, because the open is what makes ALSA print.
    QuietAlsaLibrary();
    auto dev = NewDevice(r);
    if (!dev) return r;
    dev->device = alcOpenDevice(nullptr);
    if (!dev->device) {
        r.why = kNoDevice;
        return r;
    }
    // Mono and stereo sources together ask for kMaxSources, the same limit CreateVoice keeps to.
    const ALCint attrs[] = {ALC_FREQUENCY, Mixer::kRate, ALC_MONO_SOURCES, Mixer::kMaxSources - 16,
                            ALC_STEREO_SOURCES, 16, 0};
    return WithContext(std::move(dev), attrs);
}

// OpenAL Soft's loopback device, rendered by the mixer itself at 48 kHz in stereo floats.
DeviceOpening::Result OpenLoopback() {
    DeviceOpening::Result r;
    auto dev = NewDevice(r);
    if (!dev) return r;
    auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    auto supported = reinterpret_cast<LPALCISRENDERFORMATSUPPORTEDSOFT>(
        alcGetProcAddress(nullptr, "alcIsRenderFormatSupportedSOFT"));
    dev->render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    // The three functions belong to extensions and are looked up by name; with one of them missing
    // there is no way to render.
    if (!open || !supported || !dev->render) {
        r.why = "OpenAL Soft's loopback device is not available";
        return r;
    }
    dev->device = open(nullptr);
    if (!dev->device) {
        r.why = "the loopback device does not open";
        return r;
    }
    // A loopback device takes its format from the context's attributes, so the same rate, channels
    // and type are asked about before a context is made with them.
    if (!supported(dev->device, Mixer::kRate, ALC_STEREO_SOFT, ALC_FLOAT_SOFT)) {
        r.why = "the loopback device cannot render 48 kHz stereo floats";
        return r;
    }
    // Plain stereo panning: no head-related filters, no limiter bending the levels.
    const ALCint attrs[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                            ALC_FREQUENCY, Mixer::kRate, ALC_HRTF_SOFT, ALC_FALSE, ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE,
                            ALC_MONO_SOURCES, Mixer::kMaxSources - 16, ALC_STEREO_SOURCES, 16, 0};
    return WithContext(std::move(dev), attrs);
}

}  // namespace

// ---------------------------------------------------------------- output spec

AudioOutput AudioOutput::Parse(std::string_view text) {
    AudioOutput o;
    if (text == "none") return o;
    if (text == "device") {
        o.kind = Kind::Device;
        return o;
    }
    // "wav:out.wav" gives the file out.wav; "wav:" alone names no file and falls through to the
    // error.
    if (text.starts_with("wav:") && text.size() > 4) {
        o.kind = Kind::Wav;
        o.file = std::string(text.substr(4));
        return o;
    }
    throw ArgumentError("The audio output is device, wav:FILE or none, not " + std::string(text) + ".");
}

// For none, device and wav this is the text Parse reads back. "memory" is for display only: Parse
// refuses it.
std::string AudioOutput::ToString() const {
    switch (kind) {
        case Kind::None: return "none";
        case Kind::Device: return "device";
        case Kind::Wav: return "wav:" + file;
        case Kind::Memory: return "memory";
    }
    return "none";
}

// ---------------------------------------------------------------- samples

Sample::Sample(std::shared_ptr<detail::AlDevice> device, int channels, int frequency, std::uint32_t frames,
               bool awaitOutput)
    : device_(std::move(device)), channels_(channels), frequency_(frequency), frames_(frames) {
    // With no device, and none to wait for, no data will be needed and the sample is ready at
    // once. Otherwise it stays pending until Fill or TakePending settles it.
    if (!device_ && !awaitOutput) state_.store(kReady, std::memory_order_release);
}

// The sample's own reference to the device keeps the context alive until its buffer is deleted,
// even when the mixer is gone first. AL refuses to delete a buffer that a source still holds,
// which is why voices keep references to their samples until Detach.
Sample::~Sample() {
    if (buffer_ && device_) {
        device_->Bind();
        alDeleteBuffers(1, &buffer_);
    }
}

// ---------------------------------------------------------------- voices

struct Mixer::VoiceRec {
    // False while the id waits in freeVoices_; Find answers null for it then.
    bool used = false;
    bool inActive = false;  // listed in active_
    ALuint source = 0;      // 0: a silent timeline
    // These references keep the buffers alive while the source plays from them.
    std::vector<Ref<Sample>> queue;
    // Seconds of the whole queue at pitch 1.
    double length = 0;
    int channels = 1;
    bool loop = false;
    float gain = 1, pitch = 1;
    VoiceState state = VoiceState::Stopped;
    // Set while a start is still to come: the state already reads Playing or Paused, but the
    // source has not begun.
    bool scheduled = false;
    std::uint64_t startAt = 0;     // output frame of a delayed start
    std::uint64_t delayLeft = 0;   // frames of delay left while paused
    double position = 0;           // timelines: seconds into the queue
    bool positional = false;
    Vector3 where{};
    float minDistance = 1, maxDistance = 50;
    // -1 stands for nothing sent yet, so the first ApplySpatial of a new record sends the whole
    // layout, also to a source that served another voice before.
    int sentLayout = -1;           // what the source was last told: 0 flat, 1 positional
};

Mixer::Mixer(Engine& engine) : engine_(engine) {
    pump_ = engine_.AddFramePump([this] { Advance(engine_.unscaledDeltaTime()); });
}

Mixer::~Mixer() {
    // The pump calls into this object, so it goes before anything it uses is taken down.
    engine_.RemoveFramePump(pump_);
    {
        std::lock_guard lock(loadMutex_);
        loaderStop_ = true;
        // Jobs not yet begun are dropped. One that is running is waited for by the join below, so
        // it can still use the mixer until then.
        loads_.clear();
    }
    loadWake_.notify_all();
    if (loader_.joinable()) loader_.join();
    if (device_) {
        Bind();
        // Sources let go of their buffers before any sample is released, since an attached buffer
        // cannot be deleted.
        for (auto& r : voices_) Detach(r);
        for (auto& r : voices_)
            if (r.source) alDeleteSources(1, &r.source);
        if (!freeSources_.empty()) alDeleteSources(static_cast<ALsizei>(freeSources_.size()), freeSources_.data());
    }
    voices_.clear();
    clipSamples_.clear();
    if (wav_) wav_->Close();
}

void Mixer::Bind() const {
    if (device_) device_->Bind();
}

// The result comes from std::async, so dropping an opening that nobody took waits until it has
// finished.
DeviceOpening DeviceOpening::Start() {
    QuietDeviceProbe();
    DeviceOpening d;
    d.result_ = std::async(std::launch::async, OpenDefaultDevice);
    return d;
}

DeviceOpening DeviceOpening::StartIfAnyOutput() {
    QuietDeviceProbe();
    DeviceOpening d;
    // The view of the sound system is captured on the caller's thread and judged on the new one.
    // When it shows no output, OpenAL is not even loaded.
    d.result_ = std::async(std::launch::async, [view = SoundSystemView::Current()] {
        return MayHaveSoundOutput(view) ? OpenDefaultDevice() : Result{nullptr, kNoDevice};
    });
    return d;
}

// Takes as long as the caller withholds the outcome. True gives a loopback device, which
// TakePending turns into the memory output; false ends as on a machine without a device.
DeviceOpening DeviceOpening::Later(std::future<bool> outcome) {
    setenv("ALSOFT_DRIVERS", "null", 0);
    DeviceOpening d;
    d.result_ = std::async(std::launch::async, [outcome = std::move(outcome)]() mutable {
        if (outcome.get()) return OpenLoopback();
        return Result{nullptr, kNoDevice};
    });
    return d;
}

// A wait of zero seconds only asks and does not block. An opening that was not started answers
// false and its future is left untouched.
bool DeviceOpening::done() const {
    return started() && result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Passes an opening that was not started, so a device is opened on the calling thread and the call
// waits for it.
bool Mixer::Open(const AudioOutput& out, std::string* reason) { return Open(out, DeviceOpening{}, reason); }

bool Mixer::Open(const AudioOutput& out, DeviceOpening ahead, std::string* reason) {
    // Samples keep the device they were made with and voices a source of its context, so a later
    // change would leave them on the old one.
    if (madeAnything_) throw InvalidOperationError("The audio output is chosen before any sound is made.");
    // Puts the mixer back to no output, so after a false answer it still works, with voices
    // running as silent timelines.
    auto fail = [&](std::string why) {
        if (reason) *reason = std::move(why);
        output_ = AudioOutput{};
        device_.reset();
        wav_.reset();
        return false;
    };
    pending_ = DeviceOpening{};
    device_.reset();
    wav_.reset();
    output_ = out;
    if (out.kind == AudioOutput::Kind::None) return true;

    // The loopback device needs no system backend. OpenAL Soft sets up its backends on its
    // first call, and PulseAudio's would start a thread and may try to spawn a sound server:
    // unless told otherwise, a process that renders by itself loads none of them.
    if (out.kind != AudioOutput::Kind::Device) setenv("ALSOFT_DRIVERS", "null", 0);
    std::shared_ptr<detail::AlDevice> dev;
    if (out.kind == AudioOutput::Kind::Device) {
        if (!ahead.started()) QuietDeviceProbe();
        // With an opening begun ahead this waits only for what is left of it.
        DeviceOpening::Result r = ahead.started() ? ahead.result_.get() : OpenDefaultDevice();
        if (!r.device) return fail(std::move(r.why));
        dev = std::move(r.device);
    } else {
        DeviceOpening::Result r = OpenLoopback();
        if (!r.device) return fail(std::move(r.why));
        dev = std::move(r.device);
    }
    dev->Bind();
    // The level falls as the minimum distance over the distance, held between the two limits. With
    // 1 and 50 a voice 4 away plays at 1/4, and from 50 on it stays at 1/50.
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    if (out.kind == AudioOutput::Kind::Wav) {
        wav_ = std::make_unique<WavFileWriter>();
        std::string why;
        if (!wav_->Open(out.file, kRate, 2, &why)) return fail(why);
    }
    // Set last: a WAV file that cannot be opened has returned by now with device_ empty, and dev
    // closes its device on the way out.
    device_ = std::move(dev);
    return true;
}

void Mixer::OpenWhenNeeded(DeviceOpening ahead) {
    if (madeAnything_) throw InvalidOperationError("The audio output is chosen before any sound is made.");
    device_.reset();
    wav_.reset();
    // Names the device before it is known to open; TakePending corrects this to none or memory
    // when the outcome says so.
    output_ = AudioOutput{AudioOutput::Kind::Device, {}};
    pending_ = std::move(ahead);
    if (!pending_.started()) pending_ = DeviceOpening::Start();
}

// Takes the outcome of the opening and waits for it if it is not there yet. Callers that must not
// wait ask done() first; CreateVoice asks started() and so accepts the wait.
void Mixer::TakePending() {
    DeviceOpening::Result r = pending_.result_.get();
    pending_ = DeviceOpening{};
    if (!r.device) {
        output_ = AudioOutput{};
        Log::Info("audio: " + r.why + "; the game plays silently");
    } else {
        device_ = std::move(r.device);
        // A loopback device stands in for the default one (DeviceOpening::Later) as the memory output.
        if (device_->render) output_ = AudioOutput{AudioOutput::Kind::Memory, {}};
        device_->Bind();
        alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
        Log::Info("audio: " + std::string(device_->render ? "memory" : "output device"));
    }
    {
        // The loader thread reads loaderDevice_ under this mutex, and takes its context from there
        // before its next job.
        std::lock_guard lock(loadMutex_);
        loaderDevice_ = device_;
    }
    // What waited for the outcome: samples take the device, and those decoded meanwhile go to it
    // now (a silent output keeps nothing); the listener is placed.
    std::vector<std::pair<Ref<Sample>, std::vector<float>>> decoded;
    {
        // Held while all the waiting samples switch over. A Fill on the loader thread thus sees a
        // sample either still waiting, and stages its data, or with its device already set, and
        // uploads.
        std::lock_guard lock(stageMutex_);
        for (const auto& w : awaiting_) {
            Ref<Sample> s = w.lock();
            if (!s) continue;
            s->awaitingOutput_ = false;
            if (!device_) {
                s->staged_ = {};
                // A sample that failed while waiting stays failed, even on a silent output.
                if (!s->failed()) s->state_.store(Sample::kReady, std::memory_order_release);
                continue;
            }
            s->device_ = device_;
            // Only collected here: Fill locks stageMutex_ itself, so it has to run after this
            // block.
            if (!s->staged_.empty()) decoded.emplace_back(s, std::move(s->staged_));
        }
    }
    awaiting_.clear();
    for (auto& [s, data] : decoded) Fill(*s, data);
    ApplyListener();
}

Ref<Sample> Mixer::CreateSample(int channels, int frequency, std::uint32_t frames) {
    if (pending_.done()) TakePending();
    madeAnything_ = true;
    // A finished opening was taken above, so this one is still running. The sample is made without
    // a device and joins awaiting_, where TakePending finds it.
    if (pending_.started()) {
        Ref<Sample> s(new Sample(nullptr, channels, frequency, frames, true));
        s->awaitingOutput_ = true;  // not seen by another thread before it is returned
        // Expired entries are swept only when the size is a power of two from 64 on: 64 & 63 is 0,
        // 65 & 64 is not. Growing the list therefore doesn't scan it at every sample.
        if (awaiting_.size() >= 64 && (awaiting_.size() & (awaiting_.size() - 1)) == 0)
            std::erase_if(awaiting_, [](const auto& w) { return w.expired(); });
        awaiting_.push_back(s);
        return s;
    }
    return Ref<Sample>(new Sample(device_, channels, frequency, frames));
}

// Runs on the loader thread or the caller's. It ends in one of three ways: data staged for a
// device still being opened, sample ready, or sample failed.
bool Mixer::Fill(Sample& s, std::span<const float> data) {
    const std::size_t want = static_cast<std::size_t>(s.frames_) * static_cast<std::size_t>(s.channels_);
    const std::size_t bytes = want * sizeof(float);
    // The byte count must fit AL's signed 32-bit size. In stereo, at 8 bytes a frame, that allows
    // 268435455 frames, about 93 minutes at 48 kHz.
    const bool fits = s.state_.load(std::memory_order_acquire) == Sample::kPending && data.size() == want &&
                      want > 0 && (s.channels_ == 1 || s.channels_ == 2) &&
                      bytes <= static_cast<std::size_t>(INT32_MAX);
    {
        std::lock_guard lock(stageMutex_);
        if (s.awaitingOutput_) {
            // Data of the wrong size, or a second fill while the first is still staged, fails the
            // sample.
            if (!fits || !s.staged_.empty()) {
                MarkFailed(s);
                return false;
            }
            s.staged_.assign(data.begin(), data.end());
            return true;
        }
    }
    // On a silent output the data is dropped unread. The sample still counts as ready, so a voice
    // can run a timeline from its length.
    if (!s.device_) {
        s.state_.store(Sample::kReady, std::memory_order_release);
        return true;
    }
    if (!fits) {
        MarkFailed(s);
        return false;
    }
    s.device_->Bind();
    ALuint b = 0;
    alGenBuffers(1, &b);
    if (!b || !alIsBuffer(b)) {
        MarkFailed(s);
        return false;
    }
    // AL copies the data during the call, so the caller's buffer may go afterwards.
    alBufferData(b, s.channels_ == 2 ? AL_FORMAT_STEREO_FLOAT32 : AL_FORMAT_MONO_FLOAT32, data.data(),
                 static_cast<ALsizei>(bytes), s.frequency_);
    // The error state is shared by every thread of the context, so the buffer is asked instead.
    ALint size = 0;
    alGetBufferi(b, AL_SIZE, &size);
    if (size <= 0) {
        alDeleteBuffers(1, &b);
        MarkFailed(s);
        return false;
    }
    s.buffer_ = b;
    // Stored after buffer_ with release order, so a thread that reads kReady with an acquire load
    // also sees the buffer's name.
    s.state_.store(Sample::kReady, std::memory_order_release);
    return true;
}

void Mixer::MarkFailed(Sample& s) { s.state_.store(Sample::kFailed, std::memory_order_release); }

// One sample per clip, shared by everyone who asks. The answer is null for a clip that is gone,
// has more than two channels or cannot be read or uploaded.
Ref<Sample> Mixer::SampleOf(const Ref<AudioClip>& clip) {
    if (!Alive(clip)) return nullptr;
    if (auto it = clipSamples_.find(clip.get()); it != clipSamples_.end()) {
        if (it->second.clip.lock() == clip) return it->second.sample;
        clipSamples_.erase(it);  // a new clip at the address of one that is gone
    }
    if (clip->channels() < 1 || clip->channels() > 2) return nullptr;
    Ref<Sample> s = CreateSample(clip->channels(), clip->frequency(), static_cast<std::uint32_t>(clip->samples()));
    if (audible()) {
        // The whole clip is decoded on the calling thread, so a long one holds up its caller.
        std::vector<float> data(static_cast<std::size_t>(clip->samples()) * static_cast<std::size_t>(clip->channels()));
        if (!clip->GetData(data, 0) || !Fill(*s, data)) return nullptr;
    }
    // Entries of clips that are gone are dropped as the table grows.
    if (clipSamples_.size() >= 64 && (clipSamples_.size() & (clipSamples_.size() - 1)) == 0)
        std::erase_if(clipSamples_, [](const auto& e) { return e.second.clip.expired(); });
    // The entry only observes the clip but owns the sample, so the sample outlives the clip until
    // a sweep or a new clip at that address removes the entry.
    clipSamples_[clip.get()] = {clip, s};
    return s;
}

// Without a device or an opening under way the job runs here, before Load returns, and its
// exceptions reach the caller. On the loader thread they are logged instead.
void Mixer::Load(std::function<void()> job) {
    ++loadsQueued_;
    if (pending_.done()) TakePending();
    // While the device is being opened the job decodes ahead; its sample keeps the data.
    if (!device_ && !pending_.started()) {
        job();
        return;
    }
    {
        std::lock_guard lock(loadMutex_);
        loaderDevice_ = device_;
        loads_.push_back(std::move(job));
        // The thread starts with the first queued job, so a run without output has none.
        if (!loader_.joinable()) loader_ = std::thread([this] { LoaderMain(); });
    }
    loadWake_.notify_one();
}

void Mixer::WaitForLoads() {
    if (pending_.done()) TakePending();
    std::unique_lock lock(loadMutex_);
    // Both parts are needed: the queue is already empty while the last job still runs.
    const auto idle = [&] { return loads_.empty() && loadsRunning_ == 0; };
    // While the device is being opened, the wait also ends when the probe does and finds none:
    // a silent output needs none of the data still decoding (the jobs left skip their samples).
    while (pending_.started()) {
        // Waits in slices of 1 ms, because the end of the opening does not signal loadDone_.
        if (loadDone_.wait_for(lock, std::chrono::milliseconds(1), idle)) return;
        if (!pending_.done()) continue;
        // TakePending locks loadMutex_ itself, so keeping it here would deadlock.
        lock.unlock();
        TakePending();
        if (!device_) return;
        lock.lock();
    }
    loadDone_.wait(lock, idle);
}

void Mixer::LoaderMain() {
    // The device's context is taken for this thread once there is one (jobs may start while it
    // is still being opened).
    std::shared_ptr<detail::AlDevice> dev;
    std::unique_lock lock(loadMutex_);
    for (;;) {
        loadWake_.wait(lock, [&] { return loaderStop_ || !loads_.empty(); });
        // Stopping goes before any jobs left in the queue.
        if (loaderStop_) break;
        if (!dev && loaderDevice_) {
            dev = loaderDevice_;
            // Gives this thread its own current context, so uploads here do not change the one the
            // main thread uses. Without the extension, Bind in Fill makes the context current for
            // the whole process.
            if (dev->setThreadContext) dev->setThreadContext(dev->context);
        }
        std::function<void()> job = std::move(loads_.front());
        loads_.pop_front();
        // Counted under the lock that took the job off the queue, so WaitForLoads cannot see an
        // empty queue and no running job in between.
        ++loadsRunning_;
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            Log::Error(std::string("audio loader: ") + e.what());
        }
        // What the job captured is destroyed outside the lock and before the count drops, so it is
        // gone by the time WaitForLoads returns.
        job = nullptr;
        lock.lock();
        --loadsRunning_;
        if (loads_.empty() && loadsRunning_ == 0) loadDone_.notify_all();
    }
    lock.unlock();
    loadDone_.notify_all();
    // Lets go of the context before dev drops its reference, which may be the last one.
    if (dev && dev->setThreadContext) dev->setThreadContext(nullptr);
}

// ---------------------------------------------------------------- voices

std::size_t Mixer::voiceCount() const { return voices_.size() - freeVoices_.size(); }

// An id is the index plus one, so 0 names no voice. Ids are used again after DestroyVoice, so a
// holder has to forget the id it destroyed.
Mixer::VoiceRec* Mixer::Find(Voice v) {
    if (v == 0 || v > voices_.size()) return nullptr;
    VoiceRec& r = voices_[v - 1];
    return r.used ? &r : nullptr;
}

const Mixer::VoiceRec* Mixer::Find(Voice v) const { return const_cast<Mixer*>(this)->Find(v); }

Mixer::Voice Mixer::CreateVoice() {
    // Waits for an opening still under way: whether this voice gets a source is decided here and
    // not again later.
    if (pending_.started()) TakePending();
    madeAnything_ = true;
    Voice id;
    if (!freeVoices_.empty()) {
        id = freeVoices_.back();
        freeVoices_.pop_back();
    } else {
        voices_.emplace_back();
        id = static_cast<Voice>(voices_.size());
    }
    VoiceRec& r = voices_[id - 1];
    // active_ may still list this id from its last use, until the next Poll. Losing the flag would
    // let Play list it twice, and a timeline would then advance twice per step.
    const bool listed = r.inActive;
    const ALuint keep = r.source;
    r = VoiceRec{};
    r.used = true;
    r.inActive = listed;
    r.source = keep;
    // A source comes from the pool, or is generated while fewer than kMaxSources exist. A voice
    // that gets none keeps 0 and runs as a silent timeline.
    if (device_ && !r.source) {
        Bind();
        if (!freeSources_.empty()) {
            r.source = freeSources_.back();
            freeSources_.pop_back();
        } else if (sourcesMade_ < static_cast<unsigned>(kMaxSources)) {
            ALuint s = 0;
            alGenSources(1, &s);
            if (s && alIsSource(s)) {
                ++sourcesMade_;
                r.source = s;
                // AL's default maximum is 1, which would cut off every gain above it.
                alSourcef(s, AL_MAX_GAIN, kMaxGain);
            }
        }
    }
    if (r.source) {
        // A pooled source still has the settings of its last voice. They must match the fresh
        // record, because SetGain, SetPitch and SetLoop skip values the record already holds.
        alSourcef(r.source, AL_GAIN, 1);
        alSourcef(r.source, AL_PITCH, 1);
        alSourcei(r.source, AL_LOOPING, AL_FALSE);
    }
    return id;
}

// The source returns to the pool and is not deleted. The entry in active_ stays until Poll drops
// it.
void Mixer::DestroyVoice(Voice v) {
    VoiceRec* r = Find(v);
    if (!r) return;
    if (r->source) {
        Bind();
        Detach(*r);
        freeSources_.push_back(r->source);
        r->source = 0;
    }
    r->queue.clear();
    r->used = false;
    r->state = VoiceState::Stopped;
    r->scheduled = false;
    freeVoices_.push_back(v);
}

void Mixer::Detach(VoiceRec& r) {
    if (r.source) {
        // The source is stopped first because AL refuses to change the buffers of a playing one;
        // buffer 0 then empties its queue. Only after that may the references go. The caller has
        // bound the context.
        alSourceStop(r.source);
        alSourcei(r.source, AL_BUFFER, 0);
    }
    r.queue.clear();
}

bool Mixer::SetSamples(Voice v, std::span<const Ref<Sample>> queue, bool loop) {
    VoiceRec* r = Find(v);
    if (!r) return false;
    Bind();
    Detach(*r);
    r->state = VoiceState::Stopped;
    r->scheduled = false;
    r->position = 0;
    r->length = 0;
    // All samples are checked before one is queued, so a false answer leaves the voice stopped
    // with an empty queue, which Play ignores.
    for (const auto& s : queue)
        if (!s || !s->ready()) return false;
    if (queue.empty()) return true;
    // AL queues only buffers of one format together, so the first sample speaks for all.
    r->channels = queue.front()->channels();
    for (const auto& s : queue) r->length += s->length();
    r->loop = loop;
    if (r->source) {
        AlNames list(queue.size());
        for (std::size_t i = 0; i < queue.size(); ++i) list[i] = queue[i]->buffer_;
        alSourceQueueBuffers(r->source, static_cast<ALsizei>(queue.size()), list.data());
        // On a queue, looping repeats all of it and not just the last buffer.
        alSourcei(r->source, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
    }
    r->queue.assign(queue.begin(), queue.end());
    // The channel count may have changed, and the direct-to-speaker setting depends on it.
    ApplySpatial(*r);
    return true;
}

void Mixer::SetLoop(Voice v, bool loop) {
    VoiceRec* r = Find(v);
    if (!r || r->loop == loop) return;
    r->loop = loop;
    if (r->source) {
        Bind();
        alSourcei(r->source, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
    }
}

void Mixer::SetGain(Voice v, float gain) {
    VoiceRec* r = Find(v);
    if (!r) return;
    // A gain that is not finite becomes silence; it is tested first because clamp would pass NaN
    // through. -0.5 becomes 0 and 20 becomes 16.
    gain = std::clamp(std::isfinite(gain) ? gain : 0.0f, 0.0f, kMaxGain);
    if (r->gain == gain) return;
    r->gain = gain;
    if (r->source) {
        Bind();
        alSourcef(r->source, AL_GAIN, gain);
    }
}

void Mixer::SetPitch(Voice v, float pitch) {
    VoiceRec* r = Find(v);
    if (!r) return;
    // A pitch that is not finite falls back to 1, the natural speed. 0.01 is raised to 0.0625.
    pitch = std::clamp(std::isfinite(pitch) ? pitch : 1.0f, kMinPitch, kMaxPitch);
    if (r->pitch == pitch) return;
    r->pitch = pitch;
    if (r->source) {
        Bind();
        alSourcef(r->source, AL_PITCH, pitch);
    }
}

void Mixer::SetSpatial(Voice v, bool positional, Vector3 position, float minDistance, float maxDistance) {
    VoiceRec* r = Find(v);
    if (!r) return;
    // A flat voice ignores position and distances, so changes to them alone send nothing.
    if (r->positional == positional && (!positional || (r->where == position && r->minDistance == minDistance &&
                                                        r->maxDistance == maxDistance)))
        return;
    r->positional = positional;
    r->where = position;
    // A minimum of 0 or less becomes 1, and the maximum is never below the minimum: 5 and 2 become
    // 5 and 5.
    r->minDistance = minDistance > 0 ? minDistance : 1;
    r->maxDistance = std::max(maxDistance, r->minDistance);
    ApplySpatial(*r);
}

void Mixer::ApplySpatial(VoiceRec& r) {
    if (!r.source) return;
    Bind();
    const int layout = r.positional ? 1 : 0;
    if (r.sentLayout != layout) {
        r.sentLayout = layout;
        // A flat voice sits at the listener's own position with no rolloff, so it sounds the same
        // wherever the listener goes.
        alSourcei(r.source, AL_SOURCE_RELATIVE, r.positional ? AL_FALSE : AL_TRUE);
        alSourcei(r.source, AL_SOURCE_SPATIALIZE_SOFT, r.positional ? AL_TRUE : AL_FALSE);
        alSourcef(r.source, AL_ROLLOFF_FACTOR, r.positional ? 1.0f : 0.0f);
        if (!r.positional) alSource3f(r.source, AL_POSITION, 0, 0, 0);
    }
    // Stereo plays straight to the speakers unless it is placed in the scene.
    alSourcei(r.source, AL_DIRECT_CHANNELS_SOFT, !r.positional && r.channels == 2 ? AL_TRUE : AL_FALSE);
    if (r.positional) {
        float p[3];
        ToAl(r.where, p);
        alSourcefv(r.source, AL_POSITION, p);
        alSourcef(r.source, AL_REFERENCE_DISTANCE, r.minDistance);
        alSourcef(r.source, AL_MAX_DISTANCE, r.maxDistance);
    }
}

void Mixer::StartNow(VoiceRec& r) {
    r.scheduled = false;
    r.position = 0;
    r.state = VoiceState::Playing;
    if (r.source) {
        Bind();
        // Playing a source that already plays starts it over from its first buffer, which is how
        // Play restarts a voice.
        alSourcePlay(r.source);
    }
}

void Mixer::Play(Voice v, double delaySeconds) {
    VoiceRec* r = Find(v);
    if (!r || r->queue.empty()) return;
    // The flag keeps each voice in active_ once, however often it is played.
    if (!r->inActive) {
        r->inActive = true;
        active_.push_back(v);
    }
    // Written as a negation so that NaN starts at once too, like 0 and negative delays.
    if (!(delaySeconds > 0)) {
        StartNow(*r);
        return;
    }
    if (r->source) {
        Bind();
        // Silences a voice that is still playing while its new start is awaited.
        alSourceRewind(r->source);
    }
    r->state = VoiceState::Playing;
    r->position = 0;
    r->scheduled = true;
    // A delay of 0.5 s starts 24000 frames after the clock. The cap of 1e7 seconds keeps the
    // product, 4.8e11 frames, well inside 64 bits, and infinity lands on it too.
    r->startAt = clock_ + static_cast<std::uint64_t>(std::llround(std::min(delaySeconds, 1e7) * kRate));
}

void Mixer::PlayTogether(std::span<const Voice> voices) {
    AlNames list(voices.size());
    ALsizei n = 0;
    for (Voice v : voices) {
        VoiceRec* r = Find(v);
        if (!r || r->queue.empty()) continue;
        if (!r->inActive) {
            r->inActive = true;
            active_.push_back(v);
        }
        r->scheduled = false;
        r->position = 0;
        r->state = VoiceState::Playing;
        // Only voices with a source go into the list; the others run as timelines from the same
        // step.
        if (r->source) list[static_cast<std::size_t>(n++)] = r->source;
    }
    if (n > 0) {
        Bind();
        // One call starts all the sources on the same output sample; separate calls could fall
        // into different mixing periods of the device.
        alSourcePlayv(n, list.data());
    }
}

void Mixer::Pause(Voice v, bool pause) {
    VoiceRec* r = Find(v);
    if (!r) return;
    if (pause && r->state == VoiceState::Playing) {
        r->state = VoiceState::Paused;
        if (r->scheduled) {
            // The clock runs on during a pause, so the frames left are kept instead of the start.
            // Due at 48000 and paused at 30000 leaves 18000; resumed at 100000, it starts at
            // 118000.
            r->delayLeft = r->startAt > clock_ ? r->startAt - clock_ : 0;
        } else if (r->source) {
            Bind();
            alSourcePause(r->source);
        }
    } else if (!pause && r->state == VoiceState::Paused) {
        r->state = VoiceState::Playing;
        if (r->scheduled) {
            r->startAt = clock_ + r->delayLeft;
        } else if (r->source) {
            Bind();
            alSourcePlay(r->source);
        }
    }
}

// The queue stays, so Play can start the voice again. The next Poll takes it off active_.
void Mixer::Stop(Voice v) {
    VoiceRec* r = Find(v);
    if (!r) return;
    r->state = VoiceState::Stopped;
    r->scheduled = false;
    r->position = 0;
    if (r->source) {
        Bind();
        alSourceStop(r->source);
    }
}

// The end of a sound is noticed by Poll, so a voice that has run out reads Playing until the next
// step.
Mixer::VoiceState Mixer::State(Voice v) const {
    const VoiceRec* r = Find(v);
    return r ? r->state : VoiceState::Stopped;
}

double Mixer::Offset(Voice v) const {
    const VoiceRec* r = Find(v);
    if (!r || r->state == VoiceState::Stopped || r->scheduled) return 0;
    if (!r->source) return r->position;
    Bind();
    ALfloat s = 0;
    // Measured from the start of the whole queue, not of the current buffer.
    alGetSourcef(r->source, AL_SEC_OFFSET, &s);
    return s;
}

void Mixer::SetOffset(Voice v, double seconds) {
    VoiceRec* r = Find(v);
    if (!r || r->queue.empty()) return;
    // Kept just short of the end, which AL would reject as out of range: 5 in a queue of 2 seconds
    // becomes 1.999999.
    seconds = std::clamp(std::isfinite(seconds) ? seconds : 0.0, 0.0, std::max(0.0, r->length - 1e-6));
    r->position = seconds;
    if (r->source) {
        Bind();
        alSourcef(r->source, AL_SEC_OFFSET, static_cast<ALfloat>(seconds));
    }
}

void Mixer::SetListener(Vector3 position, Vector3 forward, Vector3 up) {
    // Remembered even without a device, so TakePending can place the listener once there is one.
    listener_ = ListenerPose{position, forward, up};
    if (pending_.done()) TakePending();
    ApplyListener();
}

void Mixer::ApplyListener() {
    if (!device_ || !listener_) return;
    Bind();
    float p[3], o[6];
    ToAl(listener_->position, p);
    // AL takes the orientation as six floats, forward first and then up.
    ToAl(listener_->forward, o);
    ToAl(listener_->up, o + 3);
    alListenerfv(AL_POSITION, p);
    alListenerfv(AL_ORIENTATION, o);
}

// ---------------------------------------------------------------- stepping

void Mixer::Advance(double dt) {
    if (pending_.done()) TakePending();
    // Also catches NaN; a step without time renders nothing and moves no voice.
    if (!(dt > 0)) return;
    // target_ keeps the fractions of frames. Steps of 0.0001 s are 4.8 frames each: the first
    // advances the clock by 4, the second by 5, and nothing is lost over time.
    target_ += dt * kRate;
    const auto end = static_cast<std::uint64_t>(std::floor(target_));
    const std::uint64_t frames = end > clock_ ? end - clock_ : 0;
    if (device_ && device_->render) {
        RenderFrames(frames);
    } else {
        // A device (or no output) starts delayed voices at the step their delay runs out in.
        for (Voice v : active_) {
            VoiceRec& r = voices_[v - 1];
            if (r.used && r.scheduled && r.state == VoiceState::Playing && r.source && r.startAt <= end) StartNow(r);
        }
        clock_ = end;
    }
    // Runs after the clock has moved, because delays of silent timelines are compared with it.
    Poll(static_cast<double>(frames) / kRate);
}

void Mixer::RenderFrames(std::uint64_t frames) {
    Bind();
    const std::uint64_t end = clock_ + frames;
    while (clock_ < end) {
        // Render up to the next delayed start, then start it on its own sample.
        std::uint64_t next = std::min(end, clock_ + kRenderBlock);
        // In a step of 5000 frames with a start due at 1000, this renders 1000 frames, starts the
        // voice and renders the other 4000. A voice due right now makes n 0; it is started below
        // without rendering, and the next pass moves on.
        for (Voice v : active_) {
            const VoiceRec& r = voices_[v - 1];
            if (r.used && r.scheduled && r.state == VoiceState::Playing && r.source && r.startAt >= clock_ &&
                r.startAt < next)
                next = std::max(r.startAt, clock_);
        }
        const std::uint64_t n = next - clock_;
        if (n > 0) {
            // Two floats per frame, sized exactly, since the whole of scratch_ is written out
            // below.
            scratch_.resize(static_cast<std::size_t>(n) * 2);
            device_->render(device_->device, scratch_.data(), static_cast<ALCsizei>(n));
            if (wav_) wav_->Write(scratch_);
            if (output_.kind == AudioOutput::Kind::Memory) rendered_.insert(rendered_.end(), scratch_.begin(), scratch_.end());
            clock_ = next;
        }
        for (Voice v : active_) {
            VoiceRec& r = voices_[v - 1];
            if (r.used && r.scheduled && r.state == VoiceState::Playing && r.source && r.startAt <= clock_) StartNow(r);
        }
    }
}

// Drops ended, stopped and destroyed voices from active_, moving the rest forward in place and in
// order. dt is the time the clock has just moved.
void Mixer::Poll(double dt) {
    if (active_.empty()) return;
    bool bound = false;
    std::size_t keep = 0;
    for (std::size_t i = 0; i < active_.size(); ++i) {
        const Voice v = active_[i];
        VoiceRec& r = voices_[v - 1];
        if (!r.used || r.state == VoiceState::Stopped) {
            r.inActive = false;
            continue;
        }
        if (r.state == VoiceState::Playing) {
            if (r.scheduled && !r.source) {
                // A silent timeline whose delay ends inside this step starts where it would be by now.
                if (r.startAt <= clock_) {
                    r.scheduled = false;
                    // Due at frame 1000 with the clock at 1480 and pitch 2, it stands at 480 /
                    // 48000 x 2 = 0.02 s.
                    r.position = static_cast<double>(clock_ - r.startAt) / kRate * r.pitch;
                }
            } else if (r.source && !r.scheduled) {
                if (!bound) {
                    Bind();
                    bound = true;
                }
                // Set beforehand, so a query that fails leaves the voice playing.
                ALint st = AL_PLAYING;
                alGetSourcei(r.source, AL_SOURCE_STATE, &st);
                if (st == AL_STOPPED) r.state = VoiceState::Stopped;
            } else if (!r.source) {
                r.position += dt * r.pitch;
                if (r.position >= r.length) {
                    // A queue of length 0 has nothing to wrap around in and ends even when it
                    // loops.
                    if (r.loop && r.length > 0) r.position = Remainder(r.position, r.length);
                    else r.state = VoiceState::Stopped;
                }
            }
        }
        if (r.state == VoiceState::Stopped) {
            r.inActive = false;
            r.position = 0;
            continue;
        }
        active_[keep++] = v;
    }
    active_.resize(keep);
}

}  // namespace keel
