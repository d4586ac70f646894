#pragma once
// The event audio back end: one music slot (the music holder) and any number of sounds, each
// play request under a fresh id, ducking, mutual exclusion by event path, music and sound
// volumes with mute switches, delayed music. Owned by the audio facade (AudioMgr), reachable by
// the scripts as AudioMgr.AudioExtend.
//
// Unmuting restores the volume the last mute saved; with nothing saved it changes nothing.
//
// The sound list holds every holder handed out for a sound since the last clean, once each, in
// the order they were first handed out: every listed operation reaches every such holder, and
// the list stays as long as the pool instead of growing with every sound.
#include <memory>
#include <string_view>
#include <vector>

#include "audio/EventAudioBehaviour.h"
#include "audio/IAudioExtend.h"
#include "platform/assets/TextAsset.h"

namespace keel {

class EventAudioExtend final : public IAudioExtend, public std::enable_shared_from_this<EventAudioExtend> {
public:
    EventAudioExtend();

    float MusicVolume() const override { return musicVolume_; }
    void SetMusicVolume(float volume) override;
    float SoundVolume() const override { return soundVolume_; }
    void SetSoundVolume(float volume) override;
    bool MusicMute() const override { return musicMute_; }
    void SetMusicMute(bool mute) override;
    bool SoundMute() const override { return soundMute_; }
    void SetSoundMute(bool mute) override;
    void Init(Transform* audioRoot, const std::vector<Ref<TextAsset>>& banks, float reduceVolume) override;
    void Release() override;
    int PlayMusic(std::string_view path, bool isLoop, float delay) override;
    int PlayMusic3D(Transform* target, std::string_view path, bool isLoop, float delay) override;
    int PlayMusic3D(Vector3 position, std::string_view path, bool isLoop, float delay) override;
    bool PauseMusic(int musicId, bool pause) override;
    bool PauseAllMusic(bool pause) override;
    bool StopMusic(int musicId) override;
    bool StopAllMusic() override;
    int PlaySound(std::string_view path, bool isReduceMusic, bool mutex) override;
    int PlaySound3D(Transform* target, std::string_view path, bool isReduceMusic, bool mutex) override;
    int PlaySound3D(Vector3 position, std::string_view path, bool isReduceMusic, bool mutex) override;
    bool PauseSound(int soundId, bool pause) override;
    bool PauseAllSound(bool pause) override;
    bool StopSound(int soundId) override;
    bool StopAllSound() override;
    bool PauseAllAudio(bool pause) override;
    bool StopAllAudio() override;
    void CleanAudios() override;
    void FrameUpdate(float elapseSeconds, float realElapseSeconds) override;

    // The middleware's bank load (sample data not preloaded) and unload; a missing asset is
    // skipped.
    void LoadBank(const Ref<TextAsset>& asset);
    void UnloadBank(const Ref<TextAsset>& asset);
    // Global parameters, by label or by value, moving at their seek speed.
    void SetParameter(std::string_view name, std::string_view label);
    void SetParameter(std::string_view name, float value);

    // The state, for inspection.
    float reduceMusic() const { return reduceMusic_; }
    float lastMusicVolume() const { return lastMusicVolume_; }
    float lastSoundVolume() const { return lastSoundVolume_; }
    // The music holder, or null (a destroyed one counts as none).
    Ref<EventAudioBehaviour> musicHolder() const;
    const std::vector<Ref<EventAudioBehaviour>>& soundHolders() const { return sounds_; }
    EventSystem& events() { return *events_; }

private:
    Ref<EventAudioBehaviour> Music();
    Ref<EventAudioBehaviour> SoundHolder(std::string_view path, bool mutex);
    int FinishSound(EventAudioBehaviour& h, std::string_view path, bool isReduceMusic);
    EventAudioBehaviour* FindSound(int id) const;

    EventSystem* events_;
    std::vector<Ref<EventAudioBehaviour>> sounds_;
    float reduceMusic_ = 0;
    Ref<EventAudioBehaviour> music_;
    float musicVolume_ = 1;
    float soundVolume_ = 1;
    float lastMusicVolume_ = 0;
    bool musicMute_ = false;
    float lastSoundVolume_ = 0;
    bool soundMute_ = false;
    // A mute saved the volume: only then does an unmute restore it (an unmute with nothing saved,
    // such as applying "not muted" from the settings, leaves the volume as it is).
    bool musicSaved_ = false;
    bool soundSaved_ = false;
};

}  // namespace keel
