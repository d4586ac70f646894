#pragma once
// EventAudioBehaviour: a holder of at most one live event instance, one per scene object (a
// child of the audio root named "EventAudioBehaviour"). EventAudioBehaviourCache: the
// process-wide pool of every holder made, which hands out free holders and updates all of them
// once per frame (the holders have no engine callbacks of their own).
//
// A holder given a 3D request (following a target, or standing at a position) passes its
// position to its instances, so they pan and attenuate; a plain request plays as it is, even on a
// holder that served a 3D request before.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/Component.h"
#include "platform/Math.h"
#include "platform/audio/EventSystem.h"

namespace keel {

class EventAudioBehaviour final : public Component {
    KEEL_COMPONENT(EventAudioBehaviour, Component)
public:
    using Callback = std::function<void()>;
    static constexpr const char* kObjectName = "EventAudioBehaviour";

    EventAudioBehaviour() = default;
    unsigned callbacks() const override { return 0; }

    // The id of the current request (0 before the first); ids come from one counter shared by
    // every holder, starting at 1.
    int Uuid = 0;
    const std::string& AudioId() const { return audioId_; }
    // The instance is not valid, or it has stopped.
    bool IsFree() const;
    // Free, and nothing pending: no start waiting for its delay (handing the holder out would
    // lose it) and no end the update has yet to handle (that would lose its finish action, a
    // ducking sound's restoring of the music among them). The pool hands out only these.
    bool Available() const;
    void SetVolume(float volume);
    void SetPaused(bool pause);
    void PlayFinishCallBack(Callback callback) { finish_ = std::move(callback); }
    void PlayMusic(std::string_view path, bool loop, float delay);
    void PlayMusic3D(Transform* target, std::string_view path, bool loop, float delay);
    void PlayMusic3D(Vector3 position, std::string_view path, bool loop, float delay);
    // Stops the instance at once, cancels a start still waiting for its delay, and runs the
    // finish action (which stays set).
    void Stop();
    void UpdateTime(float elapseSeconds);

    // The state, for inspection.
    const EventInstance& instance() const { return instance_; }
    bool isActive() const { return isActive_; }
    bool isLoop() const { return isLoop_; }
    bool paused() const { return pauseAudio_; }
    bool following() const { return follow_; }
    float volume() const { return volume_; }
    float delay() const { return delay_; }
    float waited() const { return dataTime_; }
    bool delayFinished() const { return delayFinish_; }
    bool hasFinishAction() const { return static_cast<bool>(finish_); }

    // Request set-up (the 3D part) for the back end's music and sound requests.
    void Follow(Transform* target);
    void PlaceAt(Vector3 position);
    void Flat() { spatial_ = false; }
    // A fresh id for a request of path; plays at once when delay <= 0.
    void InitData(std::string_view path, bool loop, float delay);

    void Awake() override;
    void OnDestroy() override;

private:
    void Prepare();
    void Play();
    void Position();

    EventSystem* events_ = nullptr;
    EventInstance instance_;
    Transform* own_ = nullptr;
    std::string audioId_;
    bool isLoop_ = false;
    float delay_ = 0;
    bool pauseAudio_ = false;
    bool follow_ = false;
    std::weak_ptr<Object> followTrans_;
    float dataTime_ = 0;
    bool isActive_ = false;
    Callback finish_;
    float volume_ = 1;
    bool delayFinish_ = false;
    bool spatial_ = false;  // the instance is heard from the holder's position
};

class EventAudioBehaviourCache {
public:
    // Parent of every new holder (set by the back end's Init); null until then.
    static Transform* AudioRoot();
    static void SetAudioRoot(Transform* root);
    // The most recently made available holder, or a new one under the audio root.
    static Ref<EventAudioBehaviour> Get();
    // UpdateTime on every holder, newest first.
    static void FrameUpdate(float elapseSeconds);
    // Destroys every holder's scene object (each holder stops as it goes) and empties the pool.
    static void Release();
    static std::size_t Count();
    // The next request id (shared by every holder).
    static int NextUuid();
};

}  // namespace keel
