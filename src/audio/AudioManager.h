#pragma once
// The clip audio player: plain clips, loaded by name through the resource manager, on the
// engine's audio sources, apart from the event audio. One music source (on the manager's own
// object), one shared source for exclusive ("mutex") clips, and a pool of extra sources for clips
// that may overlap, each returning to the pool once its clip's length of game time has passed.
// Every extra source and the shared one sit on their own child object "AudioObject". Whoever
// uses the player attaches it; the scripts reach it through getInstance().
//
// The delay of PlayMusic is the audio source's delayed start: samples at 44.1 kHz.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "audio/AudioPool.h"
#include "platform/Component.h"
#include "platform/audio/AudioSource.h"

namespace keel {

using AudioCallBack = std::function<void()>;

class AudioManager final : public Component {
    KEEL_COMPONENT(AudioManager, Component)
public:
    static constexpr int kPoolLimit = 5;
    static constexpr const char* kObjectName = "AudioObject";

    AudioManager() = default;

    static Ref<AudioManager> getInstance();

    float MusicVolume() const { return musicVolume_; }
    void SetMusicVolume(float volume);
    float SoundVolume() const { return soundVolume_; }
    void SetSoundVolume(float volume);
    bool MusicMute() const { return musicMute_; }
    void SetMusicMute(bool mute);
    bool ClipMute() const { return clipMute_; }
    void SetClipMute(bool mute);

    void PlayMusic(std::string_view clipName) { PlayMusic(clipName, true, 0); }
    void PlayMusic(std::string_view clipName, bool isloop, std::uint64_t delay);
    // PlayClip(clipName, 1000, true); a failure is logged as "PlayClip error name:" + clipName.
    void PlayClip(std::string_view clipName);
    // NullReferenceError for an overlapping clip that cannot be loaded (its source goes back to
    // the pool).
    void PlayClip(std::string_view clipName, int order, bool mutex);
    void StopClip(std::string_view clipName);
    void CleanAudios();

    // The sources, for inspection.
    static Ref<AudioSource> musicAudio();
    static Ref<AudioSource> clipAudio();
    static AudioPool<Ref<AudioSource>>* audioPool();
    static const std::map<std::string, Ref<AudioSource>, std::less<>>& playingMutexAudios();
    int oldOrder() const { return oldOrder_; }

    void Awake() override;

private:
    Ref<AudioSource> NewSourceObject();

    float musicVolume_ = 1;
    float soundVolume_ = 1;
    int oldOrder_ = 0;
    bool musicMute_ = false;
    bool clipMute_ = false;
};

}  // namespace keel
