/*
 * Turns play requests into work for pooled holders: music stays on one holder, while each sound
 * takes an available holder from the cache and is remembered in a list. Volumes are kept here and
 * pushed to the holders, so later requests start from the current values. Requests are addressed
 * by the holder's current id, which changes when the holder is reused. Init should come before the
 * first play, since holders are parented to the root it sets, and FrameUpdate must run each frame
 * for delays, following and finish actions to progress.
 */
#include "audio/EventAudioExtend.h"

#include <algorithm>

#include "platform/Engine.h"
#include "platform/SceneObject.h"
#include "platform/audio/AudioSource.h"
#include "platform/physics/Camera.h"

namespace keel {

EventAudioExtend::EventAudioExtend() : events_(&Engine::Get().service<EventSystem>()) {}

Ref<EventAudioBehaviour> EventAudioExtend::musicHolder() const { return Alive(music_) ? music_ : nullptr; }

// Makes the slot usable on demand, replacing a holder that was destroyed. Even a pause or stop
// takes a holder when there is none; musicHolder() is the query that does not.
Ref<EventAudioBehaviour> EventAudioExtend::Music() {
    if (!Alive(music_)) music_ = EventAudioBehaviourCache::Get();
    return music_;
}

// ---------------------------------------------------------------- volumes

void EventAudioExtend::SetMusicVolume(float volume) {
    musicVolume_ = volume;
    if (Alive(music_)) music_->SetVolume(volume);
}

void EventAudioExtend::SetSoundVolume(float volume) {
    // Kept even when no holder is listed, because FinishSound applies it to each new sound.
    soundVolume_ = volume;
    for (auto& h : sounds_)
        if (Alive(h)) h->SetVolume(volume);
}

void EventAudioExtend::SetMusicMute(bool mute) {
    musicMute_ = mute;
    if (!Alive(music_)) return;
    if (mute) {
        lastMusicVolume_ = musicVolume_;
        musicVolume_ = 0;
        musicSaved_ = true;
    } else if (musicSaved_) {
        musicVolume_ = lastMusicVolume_;
        musicSaved_ = false;
    }
    music_->SetVolume(musicVolume_);
}

void EventAudioExtend::SetSoundMute(bool mute) {
    soundMute_ = mute;
    if (mute) {
        // Must be saved before SetSoundVolume(0), which overwrites soundVolume_.
        lastSoundVolume_ = soundVolume_;
        soundSaved_ = true;
        SetSoundVolume(0);
    } else if (soundSaved_) {
        soundSaved_ = false;
        SetSoundVolume(lastSoundVolume_);
    }
}

// ---------------------------------------------------------------- set-up

void EventAudioExtend::Init(Transform* audioRoot, const std::vector<Ref<TextAsset>>& banks, float reduceVolume) {
    // Only holders made from now on get this parent; existing ones are not moved.
    EventAudioBehaviourCache::SetAudioRoot(audioRoot);
    reduceMusic_ = reduceVolume;
    // The middleware's listener rides on the main camera in place of the engine's own.
    if (Camera* cam = Camera::main()) {
        SceneObject& o = cam->sceneObject();
        if (auto own = o.GetComponent<AudioListener>()) o.engine().Destroy(*own);
        // Added only when absent, so running Init again on the same camera does not add a second
        // one.
        if (!o.GetComponent<EventListener>()) o.AddComponent<EventListener>();
    }
    for (const auto& b : banks) LoadBank(b);
    events_->FlushSampleLoading();
}

void EventAudioExtend::LoadBank(const Ref<TextAsset>& asset) {
    if (!Alive(asset)) return;
    // The bank is labelled with its resource path, or with the asset name when that path is empty.
    events_->LoadBank(asset->bytes(), asset->resourcePath().empty() ? asset->name() : asset->resourcePath());
}

void EventAudioExtend::UnloadBank(const Ref<TextAsset>& asset) {
    if (Alive(asset)) events_->UnloadBank(asset->bytes());
}

void EventAudioExtend::SetParameter(std::string_view name, std::string_view label) {
    events_->SetParameterLabel(name, label, false);
}

void EventAudioExtend::SetParameter(std::string_view name, float value) { events_->SetParameter(name, value, false); }

void EventAudioExtend::CleanAudios() {
    // Stopping comes first because music_ and sounds_ are how the holders are reached. The holders
    // themselves stay in the pool for reuse.
    StopAllAudio();
    music_.reset();
    sounds_.clear();
}

void EventAudioExtend::Release() {
    // Emptied before the pool is destroyed: a destroyed holder runs its finish action, and a
    // ducking one then finds no music holder to restore.
    music_.reset();
    sounds_.clear();
    EventAudioBehaviourCache::Release();
}

void EventAudioExtend::FrameUpdate(float elapseSeconds, float) { EventAudioBehaviourCache::FrameUpdate(elapseSeconds); }

// ---------------------------------------------------------------- music

int EventAudioExtend::PlayMusic(std::string_view path, bool isLoop, float delay) {
    Ref<EventAudioBehaviour> m = Music();
    m->PlayMusic(path, isLoop, delay);
    // InitData may already have started the instance, so this corrects its volume; the holder also
    // stores the value for a start that is still delayed.
    m->SetVolume(musicVolume_);
    return m->Uuid;
}

int EventAudioExtend::PlayMusic3D(Transform* target, std::string_view path, bool isLoop, float delay) {
    Ref<EventAudioBehaviour> m = Music();
    m->PlayMusic3D(target, path, isLoop, delay);
    m->SetVolume(musicVolume_);
    return m->Uuid;
}

int EventAudioExtend::PlayMusic3D(Vector3 position, std::string_view path, bool isLoop, float delay) {
    Ref<EventAudioBehaviour> m = Music();
    m->PlayMusic3D(position, path, isLoop, delay);
    m->SetVolume(musicVolume_);
    return m->Uuid;
}

bool EventAudioExtend::PauseMusic(int musicId, bool pause) {
    Ref<EventAudioBehaviour> m = Music();
    // An id from an earlier request no longer matches and is ignored, yet the result is still
    // true. If request 3 was replaced by request 4, pausing 3 changes nothing.
    if (musicId == m->Uuid) m->SetPaused(pause);
    return true;
}

bool EventAudioExtend::PauseAllMusic(bool pause) {
    // A paused holder also stops counting its start delay, so delayed music waits until it is
    // resumed.
    Music()->SetPaused(pause);
    return true;
}

bool EventAudioExtend::StopMusic(int musicId) {
    Ref<EventAudioBehaviour> m = Music();
    if (musicId == m->Uuid) m->Stop();
    return true;
}

bool EventAudioExtend::StopAllMusic() {
    Music()->Stop();
    return true;
}

// ---------------------------------------------------------------- sounds

Ref<EventAudioBehaviour> EventAudioExtend::SoundHolder(std::string_view path, bool mutex) {
    // With mutex set, sounds of the same path that have not stopped are ended first, and their
    // finish actions run. This happens before Get, so a holder freed here can be the one handed
    // out.
    if (mutex) {
        for (const auto& h : sounds_) {
            if (!Alive(h) || h->AudioId() != path) continue;
            const EventInstance& in = h->instance();
            if (in.isValid() && in.playbackState() != PlaybackState::Stopped) h->Stop();
        }
    }
    Ref<EventAudioBehaviour> h = EventAudioBehaviourCache::Get();
    // The pool reuses holders, so this one may be listed already; a second entry would make the
    // list grow with every sound.
    if (std::find(sounds_.begin(), sounds_.end(), h) == sounds_.end()) sounds_.push_back(h);
    return h;
}

int EventAudioExtend::FinishSound(EventAudioBehaviour& h, std::string_view path, bool isReduceMusic) {
    h.InitData(path, false, 0);
    h.SetVolume(soundVolume_);
    // A reused holder still carries the finish action of its previous sound, which must not run
    // for this one.
    h.PlayFinishCallBack(nullptr);
    if (isReduceMusic) {
        Ref<EventAudioBehaviour> m = Music();
        // With musicVolume_ 1 and reduceMusic_ 0.4 the music drops to 0.6; with 0.3 the difference
        // is negative and is clamped to 0. musicVolume_ itself is untouched, so it remains the
        // value to return to.
        m->SetVolume(std::max(musicVolume_ - reduceMusic_, 0.0f));
        // The music comes back when this sound is found finished, is stopped, or its holder goes.
        std::weak_ptr<EventAudioExtend> self = weak_from_this();
        // The weak reference keeps a pooled holder from prolonging the back end's life. The volume
        // is read when the action runs, so a change made during the sound is respected.
        h.PlayFinishCallBack([self] {
            if (auto back = self.lock(); back && Alive(back->music_)) back->music_->SetVolume(back->musicVolume_);
        });
    }
    return h.Uuid;
}

int EventAudioExtend::PlaySound(std::string_view path, bool isReduceMusic, bool mutex) {
    Ref<EventAudioBehaviour> h = SoundHolder(path, mutex);
    // Clears the 3D flag that an earlier request may have left on this holder.
    h->Flat();
    return FinishSound(*h, path, isReduceMusic);
}

int EventAudioExtend::PlaySound3D(Transform* target, std::string_view path, bool isReduceMusic, bool mutex) {
    Ref<EventAudioBehaviour> h = SoundHolder(path, mutex);
    // Has to precede FinishSound, which starts the instance at once: Play passes a position only
    // when the holder is already marked spatial.
    h->Follow(target);
    return FinishSound(*h, path, isReduceMusic);
}

int EventAudioExtend::PlaySound3D(Vector3 position, std::string_view path, bool isReduceMusic, bool mutex) {
    Ref<EventAudioBehaviour> h = SoundHolder(path, mutex);
    h->PlaceAt(position);
    return FinishSound(*h, path, isReduceMusic);
}

// Finds a sound by its holder's current request, so an id stops matching once its holder serves
// another request. The returned pointer is borrowed, not owned.
EventAudioBehaviour* EventAudioExtend::FindSound(int id) const {
    for (const auto& h : sounds_)
        if (Alive(h) && h->Uuid == id) return h.get();
    return nullptr;
}

bool EventAudioExtend::PauseSound(int soundId, bool pause) {
    EventAudioBehaviour* h = FindSound(soundId);
    if (h) h->SetPaused(pause);
    return h != nullptr;
}

bool EventAudioExtend::PauseAllSound(bool pause) {
    for (auto& h : sounds_)
        if (Alive(h)) h->SetPaused(pause);
    return true;
}

bool EventAudioExtend::StopSound(int soundId) {
    EventAudioBehaviour* h = FindSound(soundId);
    // The id stays on the holder after the stop, so a repeated call still finds it and runs its
    // finish action again, until the holder is reused.
    if (h) h->Stop();
    return h != nullptr;
}

bool EventAudioExtend::StopAllSound() {
    // A finish action may play again and so grow the list: only the holders listed now stop.
    const std::vector<Ref<EventAudioBehaviour>> listed = sounds_;
    for (auto& h : listed)
        if (Alive(h)) h->Stop();
    return true;
}

bool EventAudioExtend::PauseAllAudio(bool pause) {
    PauseAllMusic(pause);
    PauseAllSound(pause);
    return true;
}

bool EventAudioExtend::StopAllAudio() {
    StopAllMusic();
    StopAllSound();
    return true;
}

}  // namespace keel
