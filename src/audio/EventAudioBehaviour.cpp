#include "audio/EventAudioBehaviour.h"

#include <algorithm>

#include "platform/Engine.h"
#include "platform/SceneObject.h"
#include "platform/Statics.h"

namespace keel {

KEEL_REGISTER_COMPONENT(EventAudioBehaviour)

namespace {

struct CacheState {
    std::weak_ptr<Object> root;
    std::vector<Ref<EventAudioBehaviour>> pool;  // in creation order
    int uuid = 0;
};

CacheState& Cache() { return Statics::Get<CacheState>(); }

Transform* LiveTransform(const std::weak_ptr<Object>& w) {
    auto o = w.lock();
    return o && o->IsAlive() ? static_cast<Transform*>(o.get()) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- holder

void EventAudioBehaviour::Awake() { Prepare(); }

// At creation; or at first use, for a holder made while its object's wake-up waits (a template
// being built).
void EventAudioBehaviour::Prepare() {
    if (own_) return;
    own_ = &transform();
    events_ = &engine().service<EventSystem>();
}

void EventAudioBehaviour::OnDestroy() { Stop(); }

bool EventAudioBehaviour::IsFree() const {
    return !instance_.isValid() || instance_.playbackState() == PlaybackState::Stopped;
}

bool EventAudioBehaviour::Available() const {
    return IsFree() && !isActive_ && !(delay_ > 0 && !delayFinish_);
}

void EventAudioBehaviour::SetVolume(float volume) {
    volume_ = volume;
    instance_.setVolume(volume);
}

void EventAudioBehaviour::SetPaused(bool pause) {
    pauseAudio_ = pause;
    instance_.setPaused(pause);
}

void EventAudioBehaviour::Follow(Transform* target) {
    followTrans_ = target ? target->weak_from_this() : std::weak_ptr<Object>();
    follow_ = true;
    spatial_ = true;
}

void EventAudioBehaviour::PlaceAt(Vector3 position) {
    Prepare();
    own_->SetPosition(position);
    follow_ = false;
    spatial_ = true;
}

void EventAudioBehaviour::PlayMusic(std::string_view path, bool loop, float delay) {
    Flat();
    InitData(path, loop, delay);
}

void EventAudioBehaviour::PlayMusic3D(Transform* target, std::string_view path, bool loop, float delay) {
    Follow(target);
    InitData(path, loop, delay);
}

void EventAudioBehaviour::PlayMusic3D(Vector3 position, std::string_view path, bool loop, float delay) {
    PlaceAt(position);
    InitData(path, loop, delay);
}

void EventAudioBehaviour::InitData(std::string_view path, bool loop, float delay) {
    Uuid = EventAudioBehaviourCache::NextUuid();
    delayFinish_ = false;
    dataTime_ = 0;
    delay_ = delay;
    isLoop_ = loop;
    audioId_.assign(path);
    // With a delay, the current instance keeps playing until the delay has run.
    if (delay <= 0) Play();
}

void EventAudioBehaviour::Play() {
    // The old instance goes without its finish action.
    if (instance_.isValid()) {
        instance_.stop();
        instance_.release();
    }
    Prepare();
    instance_ = events_->CreateInstance(audioId_);
    if (!instance_.isValid()) return;
    isActive_ = true;
    if (spatial_) instance_.set3DPosition(own_->position());
    instance_.setVolume(volume_);
    instance_.start();
}

void EventAudioBehaviour::Stop() {
    // A stopped request stays stopped: a start still waiting for its delay is cancelled.
    if (delay_ > 0 && !delayFinish_) delayFinish_ = true;
    isActive_ = false;
    if (instance_.isValid()) {
        instance_.stop();
        instance_.release();
    }
    if (finish_) {
        const Callback f = finish_;  // the action may replace itself
        f();
    }
}

void EventAudioBehaviour::Position() {
    if (spatial_ && own_) instance_.set3DPosition(own_->position());
}

void EventAudioBehaviour::UpdateTime(float elapsed) {
    if (delay_ > 0 && !delayFinish_ && !pauseAudio_) {
        const float t = dataTime_ + elapsed;
        if (dataTime_ < delay_ && delay_ <= t) {
            Play();
            delayFinish_ = true;
        }
        dataTime_ = t;
    }
    if (follow_) {
        Prepare();
        if (Transform* target = LiveTransform(followTrans_)) own_->SetPosition(target->position());
        Position();
    }
    if (isActive_ && (!instance_.isValid() || instance_.playbackState() == PlaybackState::Stopped)) {
        isActive_ = false;
        if (instance_.isValid()) {
            instance_.stop();
            instance_.release();
        }
        if (finish_) {
            const Callback f = finish_;
            f();
        }
        if (isLoop_) Play();
    }
}

// ---------------------------------------------------------------- pool

Transform* EventAudioBehaviourCache::AudioRoot() { return LiveTransform(Cache().root); }

void EventAudioBehaviourCache::SetAudioRoot(Transform* root) {
    Cache().root = root ? root->weak_from_this() : std::weak_ptr<Object>();
}

int EventAudioBehaviourCache::NextUuid() { return ++Cache().uuid; }

std::size_t EventAudioBehaviourCache::Count() { return Cache().pool.size(); }

Ref<EventAudioBehaviour> EventAudioBehaviourCache::Get() {
    CacheState& st = Cache();
    // A holder whose object was destroyed (a scene change took it before it had a parent) is
    // never handed out, nor one with a request still pending (see Available).
    for (std::size_t i = st.pool.size(); i-- > 0;) {
        const Ref<EventAudioBehaviour>& h = st.pool[i];
        if (Alive(h) && h->Available()) return h;
    }
    Ref<SceneObject> obj = SceneObject::Create(EventAudioBehaviour::kObjectName, AudioRoot());
    Ref<EventAudioBehaviour> h = obj->AddComponent<EventAudioBehaviour>();
    st.pool.push_back(h);
    return h;
}

void EventAudioBehaviourCache::FrameUpdate(float elapsed) {
    CacheState& st = Cache();
    std::erase_if(st.pool, [](const Ref<EventAudioBehaviour>& h) { return !Alive(h); });
    // Finish actions may take holders (appended, updated from the next frame on) or destroy them.
    for (std::size_t i = st.pool.size(); i-- > 0;) {
        if (i >= st.pool.size()) continue;
        Ref<EventAudioBehaviour> h = st.pool[i];
        if (Alive(h)) h->UpdateTime(elapsed);
    }
}

void EventAudioBehaviourCache::Release() {
    std::vector<Ref<EventAudioBehaviour>> pool;
    pool.swap(Cache().pool);
    for (std::size_t i = pool.size(); i-- > 0;)
        if (Alive(pool[i])) pool[i]->engine().Destroy(pool[i]->sceneObject());
}

}  // namespace keel
