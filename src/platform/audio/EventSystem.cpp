#include "platform/audio/EventSystem.h"

#include <algorithm>
#include <cmath>

#include "platform/Log.h"
#include "platform/assets/AudioClip.h"
#include "platform/assets/SoundBank.h"

namespace keel {

namespace {

// Live event systems by serial: a handle finds its system here, so a handle that outlives its
// system answers "invalid" instead of reaching freed memory.
struct Registry {
    std::vector<std::pair<std::uint32_t, EventSystem*>> live;
    std::uint32_t next = 1;
};
Registry& Systems() {
    static Registry r;
    return r;
}

}  // namespace

const char* PlaybackStateName(PlaybackState s) {
    switch (s) {
        case PlaybackState::Stopped: return "stopped";
        case PlaybackState::Starting: return "starting";
        case PlaybackState::Playing: return "playing";
        case PlaybackState::Paused: return "paused";
    }
    return "stopped";
}

struct EventSystem::Param {
    bank::Parameter def;
    float target = 0;
    float current = 0;
    int banks = 0;  // loaded banks that define it
    bool moved = false;
};

struct EventSystem::EventDef {
    const bank::Event* event = nullptr;
    LoadedBank* bank = nullptr;
    std::vector<Param*> eventParams;               // one per automation of the event
    std::vector<std::vector<Param*>> layerParams;  // one per automation of each layer
    bool automated = false;
};

struct EventSystem::LoadedBank {
    std::string source;
    std::shared_ptr<const Bytes> bytes;  // the clips' data point into it
    bank::Bank data;
    std::vector<Ref<Sample>> samples;    // per clip
    std::vector<EventDef> events;
    std::vector<Param*> params;          // per parameter of the bank
};

struct EventSystem::Instance {
    std::uint32_t generation = 1;
    bool live = false;
    bool inActive = false;
    const EventDef* def = nullptr;
    PlaybackState state = PlaybackState::Stopped;
    bool paused = false;
    bool released = false;
    float volume = 1;
    bool positional = false;
    Vector3 position{};
    std::uint32_t pick = 0;             // the layer a "random" event plays
    std::vector<Mixer::Voice> voices;
    std::vector<std::uint32_t> layers;  // the layer of each voice
};

EventSystem::EventSystem(Engine& engine) : engine_(engine), mixer_(engine.service<Mixer>()) {
    Registry& r = Systems();
    serial_ = r.next++;
    if (r.next == 0) r.next = 1;
    r.live.emplace_back(serial_, this);
    pump_ = engine_.AddFramePump([this] { Update(engine_.unscaledDeltaTime()); });
}

EventSystem::~EventSystem() {
    engine_.RemoveFramePump(pump_);
    for (auto& in : instances_) StopVoices(in);
    auto& live = Systems().live;
    std::erase_if(live, [this](const auto& e) { return e.second == this; });
    // Decoding jobs hold their banks' bytes and samples themselves; nothing here waits for them.
}

EventSystem* EventSystem::FromSerial(std::uint32_t serial) {
    if (serial == 0) return nullptr;
    for (auto& [s, sys] : Systems().live)
        if (s == serial) return sys;
    return nullptr;
}

// ---------------------------------------------------------------- banks

EventSystem::LoadResult EventSystem::LoadBank(ByteSpan bytes, std::string_view source) {
    std::string why;
    auto header = bank::PeekHeader(bytes, &why);
    if (!header) {
        Log::Error("load bank fail: " + std::string(source) + ": " + why);
        return LoadResult::Invalid;
    }
    for (auto& b : banks_)
        if (b->data.id == header->id) return LoadResult::AlreadyLoaded;
    auto copy = std::make_shared<const Bytes>(bytes.begin(), bytes.end());
    auto decoded = bank::Decode(*copy, &why);
    if (!decoded) {
        Log::Error("load bank fail: " + std::string(source) + ": " + why);
        return LoadResult::Invalid;
    }
    auto lb = std::make_unique<LoadedBank>();
    lb->source = std::string(source);
    lb->bytes = copy;
    lb->data = std::move(*decoded);
    for (const auto& def : lb->data.parameters) {
        auto it = params_.find(def.name);
        if (it == params_.end()) {
            auto p = std::make_unique<Param>();
            p->def = def;
            p->target = p->current = def.defaultValue;
            it = params_.emplace(def.name, std::move(p)).first;
        }
        ++it->second->banks;
        lb->params.push_back(it->second.get());
    }
    lb->events.reserve(lb->data.events.size());
    for (const auto& e : lb->data.events) {
        EventDef d;
        d.event = &e;
        d.bank = lb.get();
        for (const auto& a : e.automation) d.eventParams.push_back(lb->params[a.parameter]);
        for (const auto& l : e.layers) {
            std::vector<Param*> ps;
            for (const auto& a : l.automation) ps.push_back(lb->params[a.parameter]);
            d.layerParams.push_back(std::move(ps));
        }
        d.automated = !e.automation.empty() ||
                      std::any_of(e.layers.begin(), e.layers.end(), [](const auto& l) { return !l.automation.empty(); });
        lb->events.push_back(std::move(d));
    }
    for (const auto& c : lb->data.clips) {
        Ref<Sample> s = mixer_.CreateSample(c.channels, c.frequency, c.frames);
        lb->samples.push_back(s);
        if (s->ready()) continue;  // a silent output needs no data
        const std::string name = lb->data.name;
        Mixer* mixer = &mixer_;
        mixer_.Load([mixer, copy, s, data = c.data, name] {
            if (s->ready()) return;  // the output turned out silent before the job ran
            std::string reason;
            Ref<AudioClip> clip = AudioClip::FromEncoded(name, Bytes(data.begin(), data.end()), {}, false, &reason);
            std::vector<float> pcm(static_cast<std::size_t>(s->frames()) * static_cast<std::size_t>(s->channels()));
            if (!clip || clip->channels() != s->channels() || !clip->GetData(pcm, 0) || !mixer->Fill(*s, pcm)) {
                mixer->MarkFailed(*s);
                Log::Error("bank " + name + ": a clip does not decode" + (reason.empty() ? "" : ": " + reason));
            }
        });
    }
    banks_.push_back(std::move(lb));
    Reindex();
    return LoadResult::Loaded;
}

bool EventSystem::UnloadBank(ByteSpan bytes) {
    auto header = bank::PeekHeader(bytes);
    if (!header) return false;
    for (std::size_t i = 0; i < banks_.size(); ++i)
        if (banks_[i]->data.id == header->id) {
            Unload(i);
            return true;
        }
    return false;
}

bool EventSystem::UnloadBankByName(std::string_view name) {
    for (std::size_t i = 0; i < banks_.size(); ++i)
        if (banks_[i]->data.name == name) {
            Unload(i);
            return true;
        }
    return false;
}

void EventSystem::Unload(std::size_t index) {
    LoadedBank* b = banks_[index].get();
    for (std::uint32_t i = 0; i < instances_.size(); ++i)
        if (instances_[i].live && instances_[i].def->bank == b) Free(i);
    for (Param* p : b->params) {
        if (--p->banks > 0) continue;
        params_.erase(p->def.name);
    }
    banks_.erase(banks_.begin() + static_cast<std::ptrdiff_t>(index));
    Reindex();
}

void EventSystem::Reindex() {
    paths_.clear();
    events_.clear();
    for (auto& b : banks_) {
        for (const auto& s : b->data.strings)
            if (s.kind == bank::StringKind::Event) paths_.emplace(s.path, s.id);
        for (const auto& d : b->events) events_.emplace(d.event->id, &d);
    }
}

std::vector<std::string> EventSystem::loadedBanks() const {
    std::vector<std::string> out;
    for (auto& b : banks_) out.push_back(b->data.name);
    return out;
}

void EventSystem::FlushSampleLoading() { mixer_.WaitForLoads(); }

bool EventSystem::HasEvent(std::string_view path) const {
    auto p = paths_.find(path);
    return p != paths_.end() && events_.count(p->second) > 0;
}

// ---------------------------------------------------------------- parameters

bool EventSystem::SetParameter(std::string_view name, float value, bool ignoreSeekSpeed) {
    auto it = params_.find(name);
    if (it == params_.end() || !std::isfinite(value)) return false;
    Param& p = *it->second;
    value = std::clamp(value, p.def.min, p.def.max);
    if (!p.def.labels.empty()) value = std::round(value);
    p.target = value;
    if (ignoreSeekSpeed || p.def.seekSpeed <= 0) {
        if (p.current != value) {
            p.current = value;
            for (std::uint32_t idx : active_) {
                Instance& in = instances_[idx];
                if (in.live && in.def->automated) ApplyLevels(in);
            }
        }
    }
    return true;
}

bool EventSystem::SetParameterLabel(std::string_view name, std::string_view label, bool ignoreSeekSpeed) {
    auto it = params_.find(name);
    if (it == params_.end()) return false;
    const auto& labels = it->second->def.labels;
    auto l = std::find(labels.begin(), labels.end(), label);
    if (l == labels.end()) return false;
    return SetParameter(name, static_cast<float>(l - labels.begin()), ignoreSeekSpeed);
}

std::optional<EventSystem::ParameterValue> EventSystem::GetParameter(std::string_view name) const {
    auto it = params_.find(name);
    if (it == params_.end()) return std::nullopt;
    return ParameterValue{it->second->target, it->second->current};
}

void EventSystem::SetListener(Vector3 position, Vector3 forward, Vector3 up) { mixer_.SetListener(position, forward, up); }

// ---------------------------------------------------------------- instances

EventInstance EventSystem::CreateInstance(std::string_view path) {
    auto p = paths_.find(path);
    if (p == paths_.end()) return {};
    auto e = events_.find(p->second);
    if (e == events_.end()) return {};
    std::uint32_t index;
    if (!freeInstances_.empty()) {
        index = freeInstances_.back();
        freeInstances_.pop_back();
    } else {
        index = static_cast<std::uint32_t>(instances_.size());
        instances_.emplace_back();
    }
    Instance& in = instances_[index];
    in.live = true;
    in.def = e->second;
    in.state = PlaybackState::Stopped;
    in.paused = in.released = in.positional = false;
    in.volume = 1;
    in.pick = 0;
    ++live_;
    EventInstance h;
    h.system_ = serial_;
    h.index_ = index;
    h.generation_ = in.generation;
    return h;
}

EventSystem::Instance* EventSystem::Lookup(const EventInstance& h, EventSystem** system) {
    EventSystem* s = FromSerial(h.system_);
    if (system) *system = s;
    if (!s || h.index_ >= s->instances_.size()) return nullptr;
    Instance& in = s->instances_[h.index_];
    return in.live && in.generation == h.generation_ ? &in : nullptr;
}

void EventSystem::Free(std::uint32_t index) {
    Instance& in = instances_[index];
    if (!in.live) return;
    StopVoices(in);
    in.live = false;
    in.def = nullptr;
    in.state = PlaybackState::Stopped;
    if (++in.generation == 0) in.generation = 1;
    freeInstances_.push_back(index);
    --live_;
}

void EventSystem::StopVoices(Instance& in) {
    for (Mixer::Voice v : in.voices) mixer_.DestroyVoice(v);
    in.voices.clear();
    in.layers.clear();
}

void EventSystem::Begin(Instance& in) {
    mixer_.TakeOutput();  // the samples wait for the device being opened ahead
    const bank::Event& e = *in.def->event;
    const LoadedBank& b = *in.def->bank;
    const std::uint32_t first = e.mode == bank::Mode::Random ? in.pick : 0;
    const std::uint32_t count = e.mode == bank::Mode::Random ? 1 : static_cast<std::uint32_t>(e.layers.size());
    for (std::uint32_t l = first; l < first + count; ++l) {
        const Sample& s = *b.samples[e.layers[l].clip];
        if (s.failed()) {
            in.state = PlaybackState::Stopped;
            return;
        }
        if (!s.ready()) return;  // starting until the data arrive
    }
    Ref<Sample> queue[1];
    std::vector<Ref<Sample>> sequence;
    auto addVoice = [&](std::span<const Ref<Sample>> samples, std::uint32_t layer) {
        const Mixer::Voice v = mixer_.CreateVoice();
        mixer_.SetSamples(v, samples, e.loop);
        mixer_.SetSpatial(v, in.positional, in.position, e.minDistance, e.maxDistance);
        in.voices.push_back(v);
        in.layers.push_back(layer);
    };
    if (e.mode == bank::Mode::Sequence) {
        for (const auto& l : e.layers) sequence.push_back(b.samples[l.clip]);
        addVoice(sequence, 0);
    } else {
        for (std::uint32_t l = first; l < first + count; ++l) {
            queue[0] = b.samples[e.layers[l].clip];
            addVoice(queue, l);
        }
    }
    ApplyLevels(in);
    mixer_.PlayTogether(in.voices);
    if (in.paused)
        for (Mixer::Voice v : in.voices) mixer_.Pause(v, true);
    in.state = PlaybackState::Playing;
}

void EventSystem::ApplyLevels(Instance& in) {
    const EventDef& d = *in.def;
    const bank::Event& e = *d.event;
    float gain = e.volume * in.volume, pitch = 1;
    for (std::size_t k = 0; k < e.automation.size(); ++k) {
        const float f = e.automation[k].Evaluate(d.eventParams[k]->current);
        (e.automation[k].target == bank::Target::Volume ? gain : pitch) *= f;
    }
    for (std::size_t i = 0; i < in.voices.size(); ++i) {
        const std::uint32_t l = in.layers[i];
        const bank::Layer& layer = e.layers[l];
        float g = gain * layer.volume, p = pitch;
        for (std::size_t k = 0; k < layer.automation.size(); ++k) {
            const float f = layer.automation[k].Evaluate(d.layerParams[l][k]->current);
            (layer.automation[k].target == bank::Target::Volume ? g : p) *= f;
        }
        mixer_.SetGain(in.voices[i], g);
        mixer_.SetPitch(in.voices[i], p);
    }
}

void EventSystem::Update(float dt) {
    bool moved = false;
    for (auto& [name, p] : params_) {
        p->moved = false;
        if (p->current == p->target) continue;
        const float step = p->def.seekSpeed * std::max(dt, 0.0f);
        if (p->def.seekSpeed <= 0 || std::abs(p->target - p->current) <= step)
            p->current = p->target;
        else
            p->current += p->target > p->current ? step : -step;
        p->moved = moved = true;
    }
    std::size_t keep = 0;
    for (std::size_t i = 0; i < active_.size(); ++i) {
        const std::uint32_t idx = active_[i];
        Instance& in = instances_[idx];
        if (!in.live) {
            in.inActive = false;
            continue;
        }
        if (in.state == PlaybackState::Starting) {
            Begin(in);
        } else if (in.state == PlaybackState::Playing) {
            bool ended = true;
            for (Mixer::Voice v : in.voices) ended = ended && mixer_.State(v) == Mixer::VoiceState::Stopped;
            if (ended) {
                StopVoices(in);
                in.state = PlaybackState::Stopped;
            } else if (moved && in.def->automated) {
                ApplyLevels(in);
            }
        }
        if (in.state == PlaybackState::Stopped) {
            in.inActive = false;
            if (in.released) Free(idx);
            continue;
        }
        active_[keep++] = idx;
    }
    active_.resize(keep);
}

// ---------------------------------------------------------------- handles

bool EventInstance::isValid() const { return EventSystem::Lookup(*this) != nullptr; }

PlaybackState EventInstance::playbackState() const {
    EventSystem* s = nullptr;
    const EventSystem::Instance* in = EventSystem::Lookup(*this, &s);
    if (!in || in->state == PlaybackState::Stopped) return PlaybackState::Stopped;
    return in->paused ? PlaybackState::Paused : in->state;
}

bool EventInstance::start() {
    EventSystem* s = nullptr;
    EventSystem::Instance* in = EventSystem::Lookup(*this, &s);
    if (!in) return false;
    if (in->state != PlaybackState::Stopped) s->StopVoices(*in);
    const bank::Event& e = *in->def->event;
    in->pick = e.mode == bank::Mode::Random && e.layers.size() > 1
                   ? static_cast<std::uint32_t>(s->random_() % e.layers.size())
                   : 0;
    in->state = PlaybackState::Starting;
    if (!in->inActive) {
        in->inActive = true;
        s->active_.push_back(index_);
    }
    s->Begin(*in);
    return true;
}

bool EventInstance::stop() {
    EventSystem* s = nullptr;
    EventSystem::Instance* in = EventSystem::Lookup(*this, &s);
    if (!in) return false;
    s->StopVoices(*in);
    in->state = PlaybackState::Stopped;
    if (in->released) s->Free(index_);
    return true;
}

bool EventInstance::release() {
    EventSystem* s = nullptr;
    EventSystem::Instance* in = EventSystem::Lookup(*this, &s);
    if (!in) return false;
    in->released = true;
    if (in->state == PlaybackState::Stopped) s->Free(index_);
    return true;
}

bool EventInstance::setVolume(float volume) {
    EventSystem* s = nullptr;
    EventSystem::Instance* in = EventSystem::Lookup(*this, &s);
    if (!in) return false;
    in->volume = std::isfinite(volume) ? std::max(volume, 0.0f) : 0.0f;
    if (!in->voices.empty()) s->ApplyLevels(*in);
    return true;
}

float EventInstance::volume() const {
    EventSystem* s = nullptr;
    const EventSystem::Instance* in = EventSystem::Lookup(*this, &s);
    return in ? in->volume : 0.0f;
}

bool EventInstance::setPaused(bool paused) {
    EventSystem* s = nullptr;
    EventSystem::Instance* in = EventSystem::Lookup(*this, &s);
    if (!in) return false;
    in->paused = paused;
    for (Mixer::Voice v : in->voices) s->mixer_.Pause(v, paused);
    return true;
}

bool EventInstance::paused() const {
    EventSystem* s = nullptr;
    const EventSystem::Instance* in = EventSystem::Lookup(*this, &s);
    return in && in->paused;
}

bool EventInstance::set3DPosition(Vector3 position) {
    EventSystem* s = nullptr;
    EventSystem::Instance* in = EventSystem::Lookup(*this, &s);
    if (!in) return false;
    in->positional = true;
    in->position = position;
    const bank::Event& e = *in->def->event;
    for (Mixer::Voice v : in->voices) s->mixer_.SetSpatial(v, true, position, e.minDistance, e.maxDistance);
    return true;
}

double EventInstance::timelinePosition() const {
    EventSystem* s = nullptr;
    const EventSystem::Instance* in = EventSystem::Lookup(*this, &s);
    if (!in || in->voices.empty()) return 0;
    return s->mixer_.Offset(in->voices.front());
}

std::string EventInstance::path() const {
    EventSystem* s = nullptr;
    const EventSystem::Instance* in = EventSystem::Lookup(*this, &s);
    if (!in) return {};
    for (const auto& [p, id] : s->paths_)
        if (id == in->def->event->id) return p;
    return {};
}

}  // namespace keel
