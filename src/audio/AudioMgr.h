#pragma once
// The audio facade: the framework's single entry point for event audio. A component that the
// core start-up attaches to the root object and initialises right after the resource manager;
// it owns one back end (EventAudioExtend), made on first need by every operation, and drives it
// from its update. The restart leaves it, its back end, the holders and the banks as they are.
//
// Banks are raw-bytes assets at "SonixResources/" + name + ".bytes", or below
// "DynamicRes/SonixResources/" for the dynamic tree. A bank that cannot be loaded is logged as
// the error "load bank fail: " + its path + ": " + why, and the game goes on without it.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "audio/EventAudioExtend.h"
#include "platform/Component.h"

namespace keel {

class AudioMgr final : public Component {
    KEEL_COMPONENT(AudioMgr, Component)
public:
    static constexpr const char* kMasterStrings = "SonixResources/Master.strings.bytes";
    static constexpr const char* kMaster = "SonixResources/Master.bytes";
    static constexpr float kReduceVolume = 0.4f;

    AudioMgr() = default;

    // Set when the component is made, never cleared (null before).
    static Ref<AudioMgr> GetInstance();
    static AudioMgr* Instance();

    // The back end (made if missing).
    EventAudioExtend& AudioExtend();
    const std::shared_ptr<EventAudioExtend>& AudioExtendRef();

    // Loads the master banks and initialises the back end; the core start-up calls it once.
    void Init();
    void LoadBank(std::string_view name, bool isdyna);
    void UnloadBank(std::string_view bankName, bool isdyna);
    void SetGameVolume(float volume) { SetMusicVolume(volume); }
    void SetMusicVolume(float volume) { AudioExtend().SetMusicVolume(volume); }
    void SetSoundVolume(float volume) { AudioExtend().SetSoundVolume(volume); }
    int PlayMusic(std::string_view path) { return AudioExtend().PlayMusic(path, true, 0); }
    void StopMusic(int musicId) { AudioExtend().StopMusic(musicId); }
    void PauseMusic(int musicId) { AudioExtend().PauseMusic(musicId, true); }
    void ResumeMusic(int musicId) { AudioExtend().PauseMusic(musicId, false); }
    void PauseAllMusic() { AudioExtend().PauseAllMusic(true); }
    void ResumeAllMusic() { AudioExtend().PauseAllMusic(false); }
    int PlaySound(std::string_view path) { return AudioExtend().PlaySound(path, false, false); }
    void StopSound(int soundId) { AudioExtend().StopSound(soundId); }
    void PauseAllSound() { AudioExtend().PauseAllSound(true); }
    void ResumeAllSound() { AudioExtend().PauseAllSound(false); }
    void AudioSuspend() { AudioExtend().PauseAllAudio(true); }
    void AudioResume() { AudioExtend().PauseAllAudio(false); }
    void StopAllSound() { AudioExtend().StopAllAudio(); }
    void SetParameter(std::string_view name, std::string_view label) { AudioExtend().SetParameter(name, label); }
    void SetParameterByValue(std::string_view name, float value) { AudioExtend().SetParameter(name, value); }
    void PauseAndDelayPlayMusic(float) {}
    void CleanAudios() { pathMap_.clear(); }

    // "SonixResources/" + name + ".bytes", or "DynamicRes/SonixResources/" + name + ".bytes".
    static std::string GetBankPath(std::string_view name, bool isdyna);

    void Awake() override;
    void Update() override;

private:
    std::shared_ptr<EventAudioExtend> extend_;
    std::unordered_map<std::string, std::string> pathMap_;  // audio full path -> file name
};

}  // namespace keel
