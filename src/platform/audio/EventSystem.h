#pragma once
// The event audio middleware: banks (platform/assets/SoundBank.h), events found by path through
// the loaded strings banks, event instances, global parameters and the listener, on the mixer.
//
// Banks load from their bytes (copied, so the asset may go). Loading reads the metadata at once;
// the sample data decode on the mixer's loader thread, so a bank load never waits for them
// ("without preloading"). FlushSampleLoading blocks until every bank's sample data has decoded;
// after that nothing is decoded or read on the main thread. An instance started before its
// samples are ready is "starting" and begins when they are.
//
// An instance plays its event's clips on mixer voices: all of them at once (layers), one after
// the other on one voice (sequence), or one picked at each start (random). Its level is the
// event's volume x the instance's volume x the clip's volume x every volume automation at the
// current parameter values; automations of pitch multiply the pitch. Once given a 3D position
// the instance is heard from there; until then it plays as it is.
//
// Global parameters come from the loaded sound banks that define them. Setting one sets its
// target; its value moves there at the parameter's seek speed, once per update, unless the seek
// speed is ignored or 0. A labelled parameter is set by label too.
//
// Main thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Engine.h"
#include "platform/Math.h"
#include "platform/audio/Mixer.h"

namespace keel {

namespace bank {
struct Bank;
struct Event;
}  // namespace bank

class EventSystem;

enum class PlaybackState { Stopped, Starting, Playing, Paused };
const char* PlaybackStateName(PlaybackState s);

// A handle to an event instance: a small value that any number of holders may copy. It turns
// invalid when the instance is released and gone, when its bank is unloaded, or when the event
// system it came from is destroyed; every operation on an invalid handle does nothing and
// answers false (or Stopped, 0).
class EventInstance {
public:
    EventInstance() = default;

    bool isValid() const;
    PlaybackState playbackState() const;
    // Starts from the beginning (again, when it plays).
    bool start();
    // Stops at once.
    bool stop();
    // Lets the instance go once it has stopped; the handle turns invalid then.
    bool release();
    bool setVolume(float volume);
    float volume() const;
    bool setPaused(bool paused);
    bool paused() const;
    // Places the instance in the scene (world space): it is heard from there from now on.
    bool set3DPosition(Vector3 position);
    // Seconds since the start (0 when stopped).
    double timelinePosition() const;
    std::string path() const;

    friend bool operator==(const EventInstance&, const EventInstance&) = default;

private:
    friend class EventSystem;
    std::uint32_t system_ = 0;
    std::uint32_t index_ = 0;
    std::uint32_t generation_ = 0;
};

class EventSystem final : public EngineService {
public:
    enum class LoadResult { Loaded, AlreadyLoaded, Invalid };

    explicit EventSystem(Engine& engine);
    ~EventSystem() override;

    // Loads a bank from its bytes. A bank that cannot be read is logged as the error
    // "load bank fail: " + source + ": " + the reason, and nothing is loaded.
    LoadResult LoadBank(ByteSpan bytes, std::string_view source);
    // Unloads the loaded bank with the id of the bank in bytes (or with that name). Its
    // instances stop and their handles turn invalid.
    bool UnloadBank(ByteSpan bytes);
    bool UnloadBankByName(std::string_view name);
    std::vector<std::string> loadedBanks() const;
    // Blocks until the sample data of every loaded bank have decoded.
    void FlushSampleLoading();

    bool HasEvent(std::string_view path) const;
    // A new, stopped instance of the event at path; an invalid handle when no loaded strings
    // bank knows the path or no loaded sound bank holds its event.
    EventInstance CreateInstance(std::string_view path);
    std::size_t instanceCount() const { return live_; }

    bool SetParameter(std::string_view name, float value, bool ignoreSeekSpeed = false);
    // False for an unknown parameter or label.
    bool SetParameterLabel(std::string_view name, std::string_view label, bool ignoreSeekSpeed = false);
    struct ParameterValue {
        float target = 0;  // the value set
        float current = 0; // where it stands now, moving at the seek speed
    };
    std::optional<ParameterValue> GetParameter(std::string_view name) const;

    void SetListener(Vector3 position, Vector3 forward, Vector3 up);
    // The seed of the random picks of "random" events.
    void SetRandomSeed(std::uint32_t seed) { random_.seed(seed); }

    Mixer& mixer() { return mixer_; }

    // One step: parameters seek, instances whose samples arrived begin, ended instances stop,
    // released ones go. The engine's frame pump calls it every frame, after the mixer's.
    void Update(float dt);

private:
    friend class EventInstance;
    struct Param;
    struct LoadedBank;
    struct EventDef;
    struct Instance;
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };

    static EventSystem* FromSerial(std::uint32_t serial);
    // The live instance a handle names, and its system.
    static Instance* Lookup(const EventInstance& h, EventSystem** system = nullptr);
    void Begin(Instance& in);
    void StopVoices(Instance& in);
    void ApplyLevels(Instance& in);
    void Free(std::uint32_t index);
    void Reindex();
    void Unload(std::size_t bankIndex);

    Engine& engine_;
    Mixer& mixer_;
    std::uint32_t serial_;
    std::uint64_t pump_ = 0;
    std::vector<std::unique_ptr<LoadedBank>> banks_;
    std::unordered_map<std::string, std::unique_ptr<Param>, StringHash, std::equal_to<>> params_;
    std::unordered_map<std::string, std::uint64_t, StringHash, std::equal_to<>> paths_;
    std::unordered_map<std::uint64_t, const EventDef*> events_;
    std::vector<Instance> instances_;
    std::vector<std::uint32_t> freeInstances_;
    std::vector<std::uint32_t> active_;  // instances starting, playing or paused
    std::size_t live_ = 0;
    std::minstd_rand random_{1};
};

}  // namespace keel
