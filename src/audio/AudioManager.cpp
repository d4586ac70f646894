/*
 * Plays clips by name as music, as exclusive clips on one shared source, or as overlapping clips
 * on pooled sources. The sources, the pool and the map of overlapping clips live in shared static
 * state that Awake fills; volumes, mutes and the order stay in the component. A play call loads
 * the clip and hands it to PlayOn with the current settings. Awake has to run before an
 * overlapping clip is played, since it creates the pool.
 */
#include "audio/AudioManager.h"

#include <algorithm>
#include <cmath>

#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/SceneObject.h"
#include "platform/Statics.h"
#include "platform/Task.h"
#include "resources/ResMgr.h"

namespace keel {

KEEL_REGISTER_COMPONENT(AudioManager)

namespace {

struct AudioManagerState {
    Ref<AudioManager> audioManager;
    Ref<AudioSource> musicAudio;
    Ref<AudioSource> clipAudio;
    std::unique_ptr<AudioPool<Ref<AudioSource>>> audioPool;
    // Lists the overlapping clips by clip name; exclusive clips, which play on clipAudio, get no
    // entry here.
    std::map<std::string, Ref<AudioSource>, std::less<>> playingMutexAudios;
};

AudioManagerState& State() { return Statics::Get<AudioManagerState>(); }

void PlayOn(const Ref<AudioSource>& source, Ref<AudioClip> clip, bool loop, float volume, bool mute, std::uint64_t delay) {
    if (!Alive(source)) return;
    source->SetClip(std::move(clip));
    source->SetLoop(loop);
    source->SetVolume(volume);
    source->SetMute(mute);
    source->Play(delay);
}

// Back into the pool once the clip's length of game time has passed.
Task<void> ReleaseAfter(float seconds, std::string clipName, Ref<AudioSource> source) {
    co_await Seconds(seconds);
    // The state is fetched after the wait, not before it, and the pool is tested because it may be
    // gone by then. A clip of 2.5 seconds gives back its source and its name after 2.5 seconds.
    AudioManagerState& st = State();
    if (st.audioPool) st.audioPool->PutObject(source);
    if (auto it = st.playingMutexAudios.find(clipName); it != st.playingMutexAudios.end()) st.playingMutexAudios.erase(it);
}

// Below 0 is 0, otherwise at most 1 (a NaN counts as 0).
float Clamp01(float v) { return std::isnan(v) || v < 0 ? 0 : std::min(v, 1.0f); }

}  // namespace

Ref<AudioManager> AudioManager::getInstance() {
    // The existence test lets a caller ask for the player without creating the state.
    return Statics::Exists<AudioManagerState>() ? State().audioManager : nullptr;
}
Ref<AudioSource> AudioManager::musicAudio() { return State().musicAudio; }
Ref<AudioSource> AudioManager::clipAudio() { return State().clipAudio; }
AudioPool<Ref<AudioSource>>* AudioManager::audioPool() { return State().audioPool.get(); }
const std::map<std::string, Ref<AudioSource>, std::less<>>& AudioManager::playingMutexAudios() {
    return State().playingMutexAudios;
}

Ref<AudioSource> AudioManager::NewSourceObject() {
    Ref<SceneObject> child = SceneObject::Create(kObjectName, &transform());
    return child->AddComponent<AudioSource>();
}

void AudioManager::Awake() {
    AudioManagerState& st = State();
    st.audioManager = std::static_pointer_cast<AudioManager>(shared_from_this());
    st.musicAudio = sceneObject().AddComponent<AudioSource>();
    st.clipAudio = NewSourceObject();
    std::weak_ptr<Object> self = weak_from_this();
    st.audioPool = std::make_unique<AudioPool<Ref<AudioSource>>>(
        [self]() -> Ref<AudioSource> {
            auto me = self.lock();
            // The shared state also holds a reference to the manager, so lock() can succeed after
            // the manager was destroyed; IsAlive covers that case.
            if (!me || !me->IsAlive()) throw NullReferenceError("The AudioManager is gone.");
            return static_cast<AudioManager*>(me.get())->NewSourceObject();
        },
        [](Ref<AudioSource> s) {
            // Destroys the child object that carries the source, not just the component, so no
            // empty child stays behind.
            if (Alive(s)) s->engine().Destroy(s->sceneObject());
        },
        kPoolLimit);
}

void AudioManager::SetMusicVolume(float volume) {
    musicVolume_ = Clamp01(volume);
    if (auto& m = State().musicAudio; Alive(m)) m->SetVolume(musicVolume_);
}

void AudioManager::SetSoundVolume(float volume) {
    soundVolume_ = Clamp01(volume);
    for (auto& [name, s] : State().playingMutexAudios)
        if (Alive(s)) s->SetVolume(soundVolume_);
}

void AudioManager::SetMusicMute(bool mute) {
    musicMute_ = mute;
    if (auto& m = State().musicAudio; Alive(m)) m->SetMute(mute);
}

void AudioManager::SetClipMute(bool mute) {
    clipMute_ = mute;
    for (auto& [name, s] : State().playingMutexAudios)
        if (Alive(s)) s->SetMute(mute);
}

void AudioManager::PlayMusic(std::string_view clipName, bool isloop, std::uint64_t delay) {
    Ref<AudioClip> clip = ResMgr::LoadClipSync(clipName);
    PlayOn(State().musicAudio, clip, isloop, musicVolume_, musicMute_, delay);
}

void AudioManager::PlayClip(std::string_view clipName) {
    try {
        PlayClip(clipName, 1000, true);
    } catch (const std::exception&) {
        Log::Warning("PlayClip error name:" + std::string(clipName));
    }
}

void AudioManager::PlayClip(std::string_view clipName, int order, bool mutex) {
    AudioManagerState& st = State();
    if (mutex && oldOrder_ >= order) {
        if (Alive(st.clipAudio)) st.clipAudio->Stop();
        oldOrder_ = order;
    }
    Ref<AudioClip> clip = ResMgr::LoadClipSync(clipName);
    if (mutex) {
        PlayOn(st.clipAudio, clip, false, soundVolume_, clipMute_, 0);
        return;
    }
    // A name that is still listed is not started again, so one clip never overlaps itself here,
    // while clips with different names do overlap.
    if (st.playingMutexAudios.find(clipName) != st.playingMutexAudios.end()) return;
    Ref<AudioSource> source = st.audioPool->GetObject();
    PlayOn(source, clip, false, soundVolume_, clipMute_, 0);
    // The clip's length is needed below, so a missing clip ends here. The source goes back first,
    // or the pool would lose it.
    if (!Alive(clip)) {
        st.audioPool->PutObject(source);
        throw NullReferenceError("PlayClip: the clip " + std::string(clipName) + " is not loaded.");
    }
    StartTask(ReleaseAfter(clip->length(), std::string(clipName), source));
    st.playingMutexAudios.emplace(std::string(clipName), source);
}

void AudioManager::StopClip(std::string_view clipName) {
    auto& map = State().playingMutexAudios;
    if (auto it = map.find(clipName); it != map.end() && Alive(it->second)) it->second->Stop();
}

void AudioManager::CleanAudios() {
    AudioManagerState& st = State();
    // Pending ReleaseAfter tasks have to end first. One left running would later return a source
    // that the loop below has already put back, and could remove a newer entry of the same name.
    StopAllTasks();
    if (Alive(st.musicAudio)) st.musicAudio->Stop();
    if (Alive(st.clipAudio)) st.clipAudio->Stop();
    oldOrder_ = 0;
    for (auto& [name, s] : st.playingMutexAudios) {
        if (Alive(s)) s->Stop();
        st.audioPool->PutObject(s);
    }
    st.playingMutexAudios = {};
    musicMute_ = false;
    if (Alive(st.musicAudio)) st.musicAudio->SetMute(false);
    // The map is already empty, so this call and SetSoundVolume below only reset the stored
    // values; pooled sources get them from PlayOn at their next clip.
    SetClipMute(false);
    musicVolume_ = 1;
    if (Alive(st.musicAudio)) st.musicAudio->SetVolume(1);
    SetSoundVolume(1);
}

}  // namespace keel
