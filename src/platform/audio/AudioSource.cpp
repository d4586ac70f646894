#include "platform/audio/AudioSource.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/Engine.h"
#include "platform/SceneObject.h"
#include "platform/assets/AssetRef.h"
#include "platform/audio/EventSystem.h"
#include "platform/physics/Fields.h"

namespace keel {

KEEL_REGISTER_COMPONENT(AudioSource)
KEEL_REGISTER_COMPONENT(AudioListener)
KEEL_REGISTER_COMPONENT(EventListener)

namespace {

struct Pose {
    Vector3 position, forward, up;
};
Pose PoseOf(const Transform& t) {
    const Quaternion q = t.rotation();
    return {t.position(), q * Vector3{0, 0, 1}, q * Vector3{0, 1, 0}};
}

}  // namespace

Mixer& AudioSource::mixer() {
    if (!mixer_) mixer_ = &engine().service<Mixer>();
    return *mixer_;
}

void AudioSource::SetClip(Ref<AudioClip> clip) {
    if (clip == clip_) return;
    Stop();
    clip_ = std::move(clip);
    sample_.reset();
    loaded_ = false;
}

void AudioSource::SetLoop(bool loop) {
    loop_ = loop;
    if (voice_) mixer().SetLoop(voice_, loop);
}

void AudioSource::SetVolume(float volume) {
    volume_ = std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 0.0f;
    ApplyLevel();
}

void AudioSource::SetMute(bool mute) {
    mute_ = mute;
    ApplyLevel();
}

void AudioSource::SetPitch(float pitch) {
    pitch_ = std::isfinite(pitch) && pitch > 0 ? pitch : 1.0f;
    if (voice_) mixer().SetPitch(voice_, pitch_);
}

void AudioSource::SetSpatialBlend(float blend) {
    spatialBlend_ = std::isfinite(blend) ? std::clamp(blend, 0.0f, 1.0f) : 0.0f;
    ApplySpatial();
}

void AudioSource::SetMinDistance(float d) {
    minDistance_ = std::isfinite(d) && d > 0 ? d : minDistance_;
    maxDistance_ = std::max(maxDistance_, minDistance_);
    ApplySpatial();
}

void AudioSource::SetMaxDistance(float d) {
    maxDistance_ = std::isfinite(d) ? std::max(d, minDistance_) : maxDistance_;
    ApplySpatial();
}

void AudioSource::ApplyLevel() {
    if (voice_) mixer().SetGain(voice_, mute_ ? 0.0f : volume_);
}

void AudioSource::ApplySpatial() {
    if (voice_) mixer().SetSpatial(voice_, spatialBlend_ > 0, transform().position(), minDistance_, maxDistance_);
}

void AudioSource::PlayDelayed(float seconds) {
    if (!Alive(clip_) || !IsActiveAndEnabled()) return;
    Mixer& m = mixer();
    if (!voice_) voice_ = m.CreateVoice();
    if (!loaded_) {
        if (!sample_) sample_ = m.SampleOf(clip_);
        if (!sample_) return;
        const Ref<Sample> queue[] = {sample_};
        m.SetSamples(voice_, queue, loop_);
        loaded_ = true;
    }
    m.SetLoop(voice_, loop_);
    m.SetPitch(voice_, pitch_);
    ApplyLevel();
    ApplySpatial();
    m.Play(voice_, std::isfinite(seconds) && seconds > 0 ? seconds : 0.0);
}

void AudioSource::Play() { PlayDelayed(0); }

void AudioSource::Play(std::uint64_t delay) { PlayDelayed(static_cast<float>(static_cast<double>(delay) / kDelayRate)); }

void AudioSource::Stop() {
    if (voice_) mixer().Stop(voice_);
}

void AudioSource::Pause() {
    if (voice_) mixer().Pause(voice_, true);
}

void AudioSource::UnPause() {
    if (voice_) mixer().Pause(voice_, false);
}

bool AudioSource::isPlaying() const {
    return voice_ && mixer_ && mixer_->State(voice_) == Mixer::VoiceState::Playing;
}

float AudioSource::time() const { return voice_ && mixer_ ? static_cast<float>(mixer_->Offset(voice_)) : 0.0f; }

void AudioSource::SetTime(float seconds) {
    if (voice_) mixer().SetOffset(voice_, seconds);
}

void AudioSource::Start() {
    if (playOnAwake) Play();
}

void AudioSource::LateUpdate() {
    if (voice_ && spatialBlend_ > 0 && mixer().State(voice_) != Mixer::VoiceState::Stopped) ApplySpatial();
}

void AudioSource::OnDisable() { Stop(); }

void AudioSource::OnDestroy() {
    if (voice_) mixer().DestroyVoice(voice_);
    voice_ = 0;
    loaded_ = false;
}

void AudioSource::LoadFields(const nlohmann::json& f) {
    using physics_fields::Read;
    if (!f.is_object()) throw FormatError("AudioSource fields must be an object");
    if (auto it = f.find("clip"); it != f.end()) SetClip(ResolveAssetRef<AudioClip>(*it));
    bool loop = loop_, mute = mute_;
    float volume = volume_, pitch = pitch_, blend = spatialBlend_, minD = minDistance_, maxD = maxDistance_;
    Read(f, "AudioSource", "loop", loop);
    Read(f, "AudioSource", "mute", mute);
    Read(f, "AudioSource", "playOnAwake", playOnAwake);
    Read(f, "AudioSource", "volume", volume);
    Read(f, "AudioSource", "pitch", pitch);
    Read(f, "AudioSource", "spatialBlend", blend);
    Read(f, "AudioSource", "minDistance", minD);
    Read(f, "AudioSource", "maxDistance", maxD);
    loop_ = loop;
    mute_ = mute;
    SetVolume(volume);
    SetPitch(pitch);
    SetSpatialBlend(blend);
    SetMinDistance(minD);
    SetMaxDistance(maxD);
}

void AudioSource::SaveFields(nlohmann::json& f) const {
    f["clip"] = SaveAssetRef(clip_);
    f["loop"] = loop_;
    f["mute"] = mute_;
    f["playOnAwake"] = playOnAwake;
    f["volume"] = volume_;
    f["pitch"] = pitch_;
    f["spatialBlend"] = spatialBlend_;
    f["minDistance"] = minDistance_;
    f["maxDistance"] = maxDistance_;
}

void AudioListener::LateUpdate() {
    const Pose p = PoseOf(transform());
    engine().service<Mixer>().SetListener(p.position, p.forward, p.up);
}

void EventListener::LateUpdate() {
    const Pose p = PoseOf(transform());
    engine().service<EventSystem>().SetListener(p.position, p.forward, p.up);
}

}  // namespace keel
