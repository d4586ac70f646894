// The audio classes as scripts see them. Optional trailing arguments take the defaults of the
// facade's own calls (no loop, no delay, no ducking, no mutex).
#include "audio/AudioLua.h"

#include "audio/AudioManager.h"
#include "audio/AudioMgr.h"
#include "lua/bind/Bind.h"
#include "lua/bind/CoreTypesLua.h"
#include "resources/ResMgrLua.h"

namespace keel {

namespace {

using Extend = EventAudioExtend;
using OptBool = std::optional<bool>;
using OptFloat = std::optional<float>;

// Describes the event audio to scripts: the facade, its back end and the holder of one event
// instance. Default arguments are not part of a C++ function pointer's type, so methods with
// optional trailing arguments go through lambdas that take optionals and fill the gaps with
// value_or; the others bind the member pointer itself. A nullptr in the setter's place leaves the
// property without a setter.
void DescribeEventAudio() {
    using lua::Class;
    // Instance and GetInstance run the same lookup. The isdyna flag takes part in choosing the
    // bank's path and a missing one counts as false, so a bank loaded with true has to be unloaded
    // with true as well. PlaySound takes just a path here; ducking, mutual exclusion and 3D
    // positions are reached through AudioExtend.
    Class<AudioMgr>("AudioMgr", "The audio facade: banks, music, sounds, volumes and global parameters.")
        .Base<Component>()
        .StaticProperty("Instance", [] { return AudioMgr::GetInstance(); }, nullptr, "The facade (nil before it is attached)")
        .Static("GetInstance", [] { return AudioMgr::GetInstance(); }, "", "The facade")
        .Property("AudioExtend", [](AudioMgr& m) { return m.AudioExtendRef(); }, nullptr,
                  "The back end, with delays, 3D, ducking, mutual exclusion and mute")
        .Method("Init", &AudioMgr::Init, "", "Loads the master banks and initialises the back end (the start-up does this)")
        .Method("LoadBank", [](AudioMgr& m, std::string_view name, OptBool dyna) { m.LoadBank(name, dyna.value_or(false)); },
                "name, isdyna", "Loads SonixResources/<name>.bytes (DynamicRes/SonixResources/ when isdyna)")
        .Method("UnloadBank", [](AudioMgr& m, std::string_view name, OptBool dyna) { m.UnloadBank(name, dyna.value_or(false)); },
                "bankName, isdyna", "Unloads the bank at that path")
        .Method("SetGameVolume", &AudioMgr::SetGameVolume, "volume", "The music volume")
        .Method("SetMusicVolume", &AudioMgr::SetMusicVolume, "volume", "The music volume")
        .Method("SetSoundVolume", &AudioMgr::SetSoundVolume, "volume", "The sound volume")
        .Method("PlayMusic", &AudioMgr::PlayMusic, "path", "Looping music at once; its id")
        .Method("StopMusic", &AudioMgr::StopMusic, "musicId", "Stops the music when musicId is the current one")
        .Method("PauseMusic", &AudioMgr::PauseMusic, "musicId", "Pauses the music when musicId is the current one")
        .Method("ResumeMusic", &AudioMgr::ResumeMusic, "musicId", "Resumes the music when musicId is the current one")
        .Method("PauseAllMusic", &AudioMgr::PauseAllMusic, "", "Pauses the music")
        .Method("ResumeAllMusic", &AudioMgr::ResumeAllMusic, "", "Resumes the music")
        .Method("PlaySound", &AudioMgr::PlaySound, "path", "A sound (no ducking, no mutex); its id")
        .Method("StopSound", &AudioMgr::StopSound, "soundId", "Stops that sound")
        .Method("PauseAllSound", &AudioMgr::PauseAllSound, "", "Pauses every sound")
        .Method("ResumeAllSound", &AudioMgr::ResumeAllSound, "", "Resumes every sound")
        .Method("AudioSuspend", &AudioMgr::AudioSuspend, "", "Pauses the music and every sound")
        .Method("AudioResume", &AudioMgr::AudioResume, "", "Resumes the music and every sound")
        .Method("StopAllSound", &AudioMgr::StopAllSound, "", "Stops the music and every sound")
        .Method("SetParameter", &AudioMgr::SetParameter, "name, label", "A global parameter to the value of a label")
        .Method("SetParameterByValue", &AudioMgr::SetParameterByValue, "name, value", "A global parameter to a value")
        .Method("PauseAndDelayPlayMusic", &AudioMgr::PauseAndDelayPlayMusic, "delay", "Does nothing")
        .Method("CleanAudios", &AudioMgr::CleanAudios, "", "Empties the path map (nothing audible)");

    // A method with one callable has it ahead of the argument names and the help text; one with
    // overloads lists its callables last. The 3D methods choose by a transform or a position as
    // first argument, SetParameter by a label or a number as second. Release destroys the holders,
    // while CleanAudios keeps them pooled.
    Class<Extend>("EventAudioExtend", "The event audio back end: music, sounds, ducking, mutex, mute, delays, 3D.")
        .Property("MusicVolume", &Extend::MusicVolume, &Extend::SetMusicVolume, "Music volume")
        .Property("SoundVolume", &Extend::SoundVolume, &Extend::SetSoundVolume, "Sound volume")
        .Property("MusicMute", &Extend::MusicMute, &Extend::SetMusicMute, "Music mute switch")
        .Property("SoundMute", &Extend::SoundMute, &Extend::SetSoundMute, "Sound mute switch")
        .Method("Init",
                [](Extend& x, Transform* root, std::optional<std::vector<Ref<TextAsset>>> banks, OptFloat reduce) {
                    // A call with just a root becomes Init(root, empty list, 0). Because value_or
                    // is used on a named optional, the bank list is copied here and not moved.
                    x.Init(root, banks.value_or(std::vector<Ref<TextAsset>>{}), reduce.value_or(0));
                },
                "audioRoot, banks, reduceVolume", "Sets the holders' parent, the listener, loads the banks and waits for their samples")
        .Method("Release", &Extend::Release, "", "Forgets every holder and destroys them")
        .Method("PlayMusic",
                [](Extend& x, std::string_view path, OptBool loop, OptFloat delay) {
                    // Without isLoop the music plays once, unlike the facade's PlayMusic, which
                    // loops. PlayMusic(path, true) arrives as (path, true, 0): looping, without
                    // delay.
                    return x.PlayMusic(path, loop.value_or(false), delay.value_or(0));
                },
                "path, isLoop, delay", "Music on the music holder, after delay seconds; its id")
        .Method("PlayMusic3D", "target or position, path, isLoop, delay", "Music following a transform, or at a position",
                [](Extend& x, Transform* target, std::string_view path, OptBool loop, OptFloat delay) {
                    // The transform is passed on as a plain pointer, which does not by itself keep
                    // it alive. Each optional falls back on its own, so an empty loop with a delay
                    // of 2 gives (target, path, false, 2).
                    return x.PlayMusic3D(target, path, loop.value_or(false), delay.value_or(0));
                },
                [](Extend& x, Vector3 position, std::string_view path, OptBool loop, OptFloat delay) {
                    // The position is a value taken at the time of the call, so moving the object
                    // it was read from does not move the music.
                    return x.PlayMusic3D(position, path, loop.value_or(false), delay.value_or(0));
                })
        .Method("PauseMusic", &Extend::PauseMusic, "musicId, pause", "Pauses or resumes the current music; true")
        .Method("PauseAllMusic", &Extend::PauseAllMusic, "pause", "Pauses or resumes the music holder; true")
        .Method("StopMusic", &Extend::StopMusic, "musicId", "Stops the current music; true")
        .Method("StopAllMusic", &Extend::StopAllMusic, "", "Stops the music holder; true")
        .Method("PlaySound",
                [](Extend& x, std::string_view path, OptBool reduce, OptBool mutex) {
                    // The two flags are independent: PlaySound(path, true) arrives as (path, true,
                    // false) and ducks the music without stopping earlier copies of the sound.
                    return x.PlaySound(path, reduce.value_or(false), mutex.value_or(false));
                },
                "path, isReduceMusic, mutex", "A sound; ducks the music or stops earlier copies when asked; its id")
        .Method("PlaySound3D", "target or position, path, isReduceMusic, mutex", "A sound following a transform, or at a position",
                [](Extend& x, Transform* target, std::string_view path, OptBool reduce, OptBool mutex) {
                    return x.PlaySound3D(target, path, reduce.value_or(false), mutex.value_or(false));
                },
                [](Extend& x, Vector3 position, std::string_view path, OptBool reduce, OptBool mutex) {
                    return x.PlaySound3D(position, path, reduce.value_or(false), mutex.value_or(false));
                })
        .Method("PauseSound", &Extend::PauseSound, "soundId, pause", "Pauses or resumes a sound; false for an unknown id")
        .Method("PauseAllSound", &Extend::PauseAllSound, "pause", "Every listed sound; true")
        .Method("StopSound", &Extend::StopSound, "soundId", "Stops a sound; false for an unknown id")
        .Method("StopAllSound", &Extend::StopAllSound, "", "Every listed sound; true")
        .Method("PauseAllAudio", &Extend::PauseAllAudio, "pause", "The music and every sound; true")
        .Method("StopAllAudio", &Extend::StopAllAudio, "", "The music and every sound; true")
        .Method("CleanAudios", &Extend::CleanAudios, "", "Stops everything and forgets the holders (they stay pooled)")
        .Method("FrameUpdate",
                [](Extend& x, float elapse, OptFloat real) { x.FrameUpdate(elapse, real.value_or(0)); },
                "elapseSeconds, realElapseSeconds", "Updates every holder (the facade does this each frame)")
        .Method("LoadBank", &Extend::LoadBank, "asset", "Loads a bank from a text asset")
        .Method("UnloadBank", &Extend::UnloadBank, "asset", "Unloads the bank loaded from that asset")
        .Method("SetParameter", "name, label or value", "A global parameter, by label or by value",
                [](Extend& x, std::string_view name, std::string_view label) { x.SetParameter(name, label); },
                [](Extend& x, std::string_view name, float value) { x.SetParameter(name, value); })
        .Method("GetParameter",
                [](Extend& x, std::string_view name) -> std::tuple<std::optional<float>, std::optional<float>> {
                    // An unknown name is an ordinary result here, not an error. Both places of the
                    // tuple are then empty, so testing the first one is enough.
                    auto v = x.events().GetParameter(name);
                    if (!v) return {std::nullopt, std::nullopt};
                    // The target comes first: a parameter set to 1 that has reached 0.4 so far
                    // gives 1, then 0.4.
                    return {v->target, v->current};
                },
                "name", "The value set and the value reached so far (nil for an unknown parameter)");

    // Uuid, AudioId and IsFree have no setter, so scripts can watch a request but not rewrite it.
    // The finish callback is moved into the holder, and Stop runs it too, so it must expect to be
    // called for a sound that was cut short.
    Class<EventAudioBehaviour>("EventAudioBehaviour", "A holder of one event instance.")
        .Base<Component>()
        .Property("Uuid", [](EventAudioBehaviour& h) { return h.Uuid; }, nullptr, "Id of the current request")
        .Property("AudioId", [](EventAudioBehaviour& h) { return h.AudioId(); }, nullptr, "Event path of the current request")
        .Property("IsFree", &EventAudioBehaviour::IsFree, nullptr, "No live instance, or a stopped one")
        .Method("SetVolume", &EventAudioBehaviour::SetVolume, "volume", "The holder's volume")
        .Method("SetPaused", &EventAudioBehaviour::SetPaused, "pause", "Pauses or resumes")
        .Method("PlayFinishCallBack",
                [](EventAudioBehaviour& h, std::function<void()> fn) { h.PlayFinishCallBack(std::move(fn)); },
                "callback", "The finish action")
        .Method("Stop", &EventAudioBehaviour::Stop, "", "Stops at once and runs the finish action");
}

// Describes the clip side: audio sources, both listeners and the AudioManager that plays named
// clips on such sources. EventListener belongs to the event audio but is described here, next to
// AudioListener.
void DescribeClipAudio() {
    using lua::Class;
    // The two delays use different units: Play(22050) waits 22050 / 44100 = 0.5 seconds, the same
    // as PlayDelayed(0.5). isPlaying is also true during that wait, so it does not tell that the
    // clip can be heard yet. playOnAwake is a plain field without accessor methods, hence its two
    // lambdas.
    Class<AudioSource>("AudioSource", "Plays one clip.")
        .Base<Component>()
        .Property("clip", [](AudioSource& s) { return s.clip(); },
                  [](AudioSource& s, Ref<AudioClip> c) { s.SetClip(std::move(c)); }, "The clip")
        .Property("loop", &AudioSource::loop, &AudioSource::SetLoop, "Loops")
        .Property("volume", &AudioSource::volume, &AudioSource::SetVolume, "0 to 1")
        .Property("mute", &AudioSource::mute, &AudioSource::SetMute, "Muted")
        .Property("pitch", &AudioSource::pitch, &AudioSource::SetPitch, "Playback rate")
        .Property("spatialBlend", &AudioSource::spatialBlend, &AudioSource::SetSpatialBlend,
                  "0: as it is; above 0: heard from the object's position")
        .Property("minDistance", &AudioSource::minDistance, &AudioSource::SetMinDistance, "Full level up to here")
        .Property("maxDistance", &AudioSource::maxDistance, &AudioSource::SetMaxDistance, "No further roll-off past here")
        .Property("playOnAwake", [](AudioSource& s) { return s.playOnAwake; },
                  [](AudioSource& s, bool v) { s.playOnAwake = v; }, "Plays when it starts")
        .Property("isPlaying", &AudioSource::isPlaying, nullptr, "Playing or waiting for its delay")
        .Property("time", &AudioSource::time, &AudioSource::SetTime, "Seconds into the clip")
        .Method("Play", "delay", "Starts now, or after delay samples at 44.1 kHz",
                [](AudioSource& s) { s.Play(); }, [](AudioSource& s, std::uint64_t delay) { s.Play(delay); })
        .Method("PlayDelayed", &AudioSource::PlayDelayed, "seconds", "Starts after seconds")
        .Method("Stop", &AudioSource::Stop, "", "Stops")
        .Method("Pause", &AudioSource::Pause, "", "Pauses")
        .Method("UnPause", &AudioSource::UnPause, "", "Resumes");
    // Both listeners are described with their base class alone, so scripts get no settings
    // specific to them.
    Class<AudioListener>("AudioListener", "The engine's listener: hears from its object.").Base<Component>();
    Class<EventListener>("EventListener", "The event audio listener: hears from its object.").Base<Component>();

    // getInstance gives nil while no manager has been attached, so scripts have to test it. The
    // two PlayClip forms differ on failure: with a name alone the exception is caught and logged
    // as a warning, with three arguments it leaves the call. The second form takes order and mutex
    // as plain values, not as optionals.
    Class<AudioManager>("AudioManager", "The clip player: music, exclusive clips and overlapping clips on audio sources.")
        .Base<Component>()
        .Static("getInstance", [] { return AudioManager::getInstance(); }, "", "The player (nil before one is attached)")
        .Property("MusicVolume", &AudioManager::MusicVolume, &AudioManager::SetMusicVolume, "0 to 1")
        .Property("SoundVolume", &AudioManager::SoundVolume, &AudioManager::SetSoundVolume, "0 to 1")
        .Property("MusicMute", &AudioManager::MusicMute, &AudioManager::SetMusicMute, "Music mute switch")
        .Property("ClipMute", &AudioManager::ClipMute, &AudioManager::SetClipMute, "Clip mute switch")
        .Method("PlayMusic", "clipName, isloop, delay", "Music (looping, at once, unless told otherwise)",
                [](AudioManager& m, std::string_view name) { m.PlayMusic(name); },
                [](AudioManager& m, std::string_view name, bool loop, std::optional<std::uint64_t> delay) {
                    // Only the delay is optional in this form: PlayMusic(name, false) arrives as
                    // (name, false, 0) and plays once. The delay counts samples, so 44100 waits
                    // one second.
                    m.PlayMusic(name, loop, delay.value_or(0));
                })
        .Method("PlayClip", "clipName, order, mutex", "A clip: exclusive on the shared source, or overlapping on a pooled one",
                [](AudioManager& m, std::string_view name) { m.PlayClip(name); },
                [](AudioManager& m, std::string_view name, int order, bool mutex) { m.PlayClip(name, order, mutex); })
        .Method("StopClip", &AudioManager::StopClip, "clipName", "Stops the pooled source playing that clip")
        .Method("CleanAudios", &AudioManager::CleanAudios, "", "Stops everything and resets volumes and mutes");
}

}  // namespace

void DescribeAudioLua() {
    // The audio classes name Component as their base and take Transform and Vector3 arguments, so
    // the platform types come ahead of them.
    lua::DescribePlatformTypes();
    DescribeAssetsLua();
    // The two calls above stand outside this block and are made each time the function runs; both
    // local groups share the one block.
    KEEL_LUA_ONCE({
        DescribeEventAudio();
        DescribeClipAudio();
    });
}

}  // namespace keel
