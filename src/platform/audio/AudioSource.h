#pragma once
// The engine's audio sources and listeners.
//
// AudioSource plays one clip on a mixer voice. Its clip decodes on the first play (once per clip,
// shared by every source that plays it). With spatialBlend 0 (the default) it plays as it is;
// above 0 it is heard from its object's position, which it follows every frame. A delayed start
// counts samples at 44.1 kHz (the customary unit of a delayed start), or seconds with
// PlayDelayed; the delay runs in output time. Disabling the source or destroying it stops it.
//
// AudioListener (the engine's) and EventListener (the event audio middleware's, which a camera
// carries instead) put the listener at their object's position and orientation every frame.
//
// Serialised fields of AudioSource: "clip" (an asset reference), "loop", "mute", "playOnAwake"
// (booleans), "volume", "pitch", "spatialBlend", "minDistance", "maxDistance" (numbers).
#include <cstdint>

#include "platform/Component.h"
#include "platform/assets/AudioClip.h"
#include "platform/audio/Mixer.h"

namespace keel {

class AudioSource final : public Component {
    KEEL_COMPONENT(AudioSource, Component)
public:
    static constexpr int kDelayRate = 44100;

    AudioSource() = default;

    const Ref<AudioClip>& clip() const { return clip_; }
    // Stops the source when the clip changes.
    void SetClip(Ref<AudioClip> clip);
    bool loop() const { return loop_; }
    void SetLoop(bool loop);
    // 0 to 1 (clamped).
    float volume() const { return volume_; }
    void SetVolume(float volume);
    bool mute() const { return mute_; }
    void SetMute(bool mute);
    float pitch() const { return pitch_; }
    void SetPitch(float pitch);
    float spatialBlend() const { return spatialBlend_; }
    void SetSpatialBlend(float blend);
    float minDistance() const { return minDistance_; }
    void SetMinDistance(float d);
    float maxDistance() const { return maxDistance_; }
    void SetMaxDistance(float d);
    bool playOnAwake = false;

    void Play();
    // delay: samples at 44.1 kHz.
    void Play(std::uint64_t delay);
    void PlayDelayed(float seconds);
    void Stop();
    void Pause();
    void UnPause();
    // Playing, or waiting for its delay (not paused).
    bool isPlaying() const;
    // Seconds into the clip.
    float time() const;
    void SetTime(float seconds);

    void Start() override;
    void LateUpdate() override;
    void OnDisable() override;
    void OnDestroy() override;
    void LoadFields(const nlohmann::json& fields) override;
    void SaveFields(nlohmann::json& fields) const override;

private:
    Mixer& mixer();
    void ApplyLevel();
    void ApplySpatial();

    Mixer* mixer_ = nullptr;
    Mixer::Voice voice_ = 0;
    Ref<AudioClip> clip_;
    Ref<Sample> sample_;  // the clip's, once played
    bool loaded_ = false; // the voice holds the clip's sample
    bool loop_ = false;
    float volume_ = 1;
    bool mute_ = false;
    float pitch_ = 1;
    float spatialBlend_ = 0;
    float minDistance_ = 1;
    float maxDistance_ = 500;
};

class AudioListener final : public Component {
    KEEL_COMPONENT(AudioListener, Component)
public:
    AudioListener() = default;
    void LateUpdate() override;
};

class EventListener final : public Component {
    KEEL_COMPONENT(EventListener, Component)
public:
    EventListener() = default;
    void LateUpdate() override;
};

}  // namespace keel
