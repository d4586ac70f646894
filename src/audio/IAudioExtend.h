/*
 * Defines the abstract contract for playing, pausing, stopping and muting music and sounds. Play
 * calls return an int id, which the single-item pause and stop calls take back, while the "All"
 * calls need none. Init supplies the parent transform, the banks and the ducking amount, and
 * FrameUpdate drives the running state.
 */
#pragma once
// The event audio back end's interface, in slot order. EventAudioExtend is its implementation.
#include <string_view>
#include <vector>

#include "platform/Math.h"
#include "platform/Object.h"

namespace keel {

// Declared rather than included, as the signatures only mention these types through pointers and
// Ref.
class TextAsset;
class Transform;

class IAudioExtend {
public:
    // Virtual so that deleting through this interface runs the implementation's destructor.
    virtual ~IAudioExtend() = default;

    virtual float MusicVolume() const = 0;
    virtual void SetMusicVolume(float volume) = 0;
    virtual float SoundVolume() const = 0;
    virtual void SetSoundVolume(float volume) = 0;
    virtual bool MusicMute() const = 0;
    virtual void SetMusicMute(bool mute) = 0;
    virtual bool SoundMute() const = 0;
    virtual void SetSoundMute(bool mute) = 0;
    // In EventAudioExtend, reduceVolume is subtracted from the music volume, not multiplied.
    virtual void Init(Transform* audioRoot, const std::vector<Ref<TextAsset>>& banks, float reduceVolume) = 0;
    virtual void Release() = 0;
    virtual int PlayMusic(std::string_view path, bool isLoop, float delay) = 0;
    virtual int PlayMusic3D(Transform* target, std::string_view path, bool isLoop, float delay) = 0;
    virtual int PlayMusic3D(Vector3 position, std::string_view path, bool isLoop, float delay) = 0;
    virtual bool PauseMusic(int musicId, bool pause) = 0;
    virtual bool PauseAllMusic(bool pause) = 0;
    virtual bool StopMusic(int musicId) = 0;
    virtual bool StopAllMusic() = 0;
    virtual int PlaySound(std::string_view path, bool isReduceMusic, bool mutex) = 0;
    virtual int PlaySound3D(Transform* target, std::string_view path, bool isReduceMusic, bool mutex) = 0;
    virtual int PlaySound3D(Vector3 position, std::string_view path, bool isReduceMusic, bool mutex) = 0;
    // EventAudioExtend returns false here for an unknown id, whereas its PauseMusic returns true.
    virtual bool PauseSound(int soundId, bool pause) = 0;
    virtual bool PauseAllSound(bool pause) = 0;
    virtual bool StopSound(int soundId) = 0;
    virtual bool StopAllSound() = 0;
    virtual bool PauseAllAudio(bool pause) = 0;
    virtual bool StopAllAudio() = 0;
    virtual void CleanAudios() = 0;
    virtual void FrameUpdate(float elapseSeconds, float realElapseSeconds) = 0;
};

}  // namespace keel
