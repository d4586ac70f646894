/*
 * Animates one to four floats over time and hands each new value to a setter. UITweenManager
 * creates the tweeners, and its Advance calls Update on the running ones: Update finds the
 * position in the current cycle, Ease bends it, and Apply blends start and end and calls the
 * setter. Kill only flags a tween, which stays listed until the next Advance drops it. Tweens
 * added while Advance runs wait in a second list, so callbacks may start new ones without
 * disturbing the loop.
 */
#include "platform/ui/UITween.h"

#include <algorithm>
#include <cmath>

#include "platform/Error.h"
#include "platform/ui/UIConfig.h"
#include "platform/ui/UIObject.h"
#include "platform/ui/UIStage.h"

namespace keel {

namespace {

constexpr float kPi = 3.14159265358979f;

struct EaseName {
    EaseType type;
    const char* name;
};
// Searched in both directions by the two functions below. A type without an entry here reads as
// "Linear" and its name cannot be parsed.
constexpr EaseName kEaseNames[] = {
    {EaseType::Linear, "Linear"},       {EaseType::SineIn, "SineIn"},         {EaseType::SineOut, "SineOut"},
    {EaseType::SineInOut, "SineInOut"}, {EaseType::QuadIn, "QuadIn"},         {EaseType::QuadOut, "QuadOut"},
    {EaseType::QuadInOut, "QuadInOut"}, {EaseType::CubicIn, "CubicIn"},       {EaseType::CubicOut, "CubicOut"},
    {EaseType::CubicInOut, "CubicInOut"}, {EaseType::QuartIn, "QuartIn"},     {EaseType::QuartOut, "QuartOut"},
    {EaseType::QuartInOut, "QuartInOut"}, {EaseType::QuintIn, "QuintIn"},     {EaseType::QuintOut, "QuintOut"},
    {EaseType::QuintInOut, "QuintInOut"}, {EaseType::ExpoIn, "ExpoIn"},       {EaseType::ExpoOut, "ExpoOut"},
    {EaseType::ExpoInOut, "ExpoInOut"}, {EaseType::CircIn, "CircIn"},         {EaseType::CircOut, "CircOut"},
    {EaseType::CircInOut, "CircInOut"}, {EaseType::ElasticIn, "ElasticIn"},   {EaseType::ElasticOut, "ElasticOut"},
    {EaseType::ElasticInOut, "ElasticInOut"}, {EaseType::BackIn, "BackIn"},   {EaseType::BackOut, "BackOut"},
    {EaseType::BackInOut, "BackInOut"}, {EaseType::BounceIn, "BounceIn"},     {EaseType::BounceOut, "BounceOut"},
    {EaseType::BounceInOut, "BounceInOut"}, {EaseType::Custom, "Custom"},
};

float PowIn(float t, int n) { return std::pow(t, static_cast<float>(n)); }
float PowOut(float t, int n) { return 1 - std::pow(1 - t, static_cast<float>(n)); }
float PowInOut(float t, int n) {
    return t < 0.5f ? std::pow(2.0f, static_cast<float>(n - 1)) * std::pow(t, static_cast<float>(n))
                    : 1 - std::pow(-2 * t + 2, static_cast<float>(n)) / 2;
}
float BounceOut(float t) {
    constexpr float n1 = 7.5625f, d1 = 2.75f;
    if (t < 1 / d1) return n1 * t * t;
    if (t < 2 / d1) {
        t -= 1.5f / d1;
        return n1 * t * t + 0.75f;
    }
    if (t < 2.5f / d1) {
        t -= 2.25f / d1;
        return n1 * t * t + 0.9375f;
    }
    t -= 2.625f / d1;
    return n1 * t * t + 0.984375f;
}

}  // namespace

const char* EaseTypeName(EaseType e) {
    for (const auto& n : kEaseNames)
        if (n.type == e) return n.name;
    return "Linear";
}

// The match is exact and case-sensitive; an unknown name gives nullopt, leaving the fallback to
// the caller.
std::optional<EaseType> EaseTypeFromName(std::string_view name) {
    for (const auto& n : kEaseNames)
        if (name == n.name) return n.type;
    return std::nullopt;
}

float Ease(EaseType type, float t, const std::string& customName) {
    // Besides bounding the result, this keeps the square roots of the circular curves from getting
    // negative arguments.
    t = std::clamp(t, 0.0f, 1.0f);
    constexpr float c1 = 1.70158f, c2 = c1 * 1.525f, c3 = c1 + 1, c4 = 2 * kPi / 3, c5 = 2 * kPi / 4.5f;
    switch (type) {
        case EaseType::Linear: return t;
        case EaseType::SineIn: return 1 - std::cos(t * kPi / 2);
        case EaseType::SineOut: return std::sin(t * kPi / 2);
        case EaseType::SineInOut: return -(std::cos(kPi * t) - 1) / 2;
        case EaseType::QuadIn: return PowIn(t, 2);
        case EaseType::QuadOut: return PowOut(t, 2);
        case EaseType::QuadInOut: return PowInOut(t, 2);
        case EaseType::CubicIn: return PowIn(t, 3);
        case EaseType::CubicOut: return PowOut(t, 3);
        case EaseType::CubicInOut: return PowInOut(t, 3);
        case EaseType::QuartIn: return PowIn(t, 4);
        case EaseType::QuartOut: return PowOut(t, 4);
        case EaseType::QuartInOut: return PowInOut(t, 4);
        case EaseType::QuintIn: return PowIn(t, 5);
        case EaseType::QuintOut: return PowOut(t, 5);
        case EaseType::QuintInOut: return PowInOut(t, 5);
        // The bare power would give 2^-10, about 0.001, at t = 0, so the end point is returned
        // exactly. The other exponential and elastic curves have such tests for the same reason.
        case EaseType::ExpoIn: return t == 0 ? 0 : std::pow(2.0f, 10 * t - 10);
        case EaseType::ExpoOut: return t == 1 ? 1 : 1 - std::pow(2.0f, -10 * t);
        case EaseType::ExpoInOut:
            if (t == 0 || t == 1) return t;
            return t < 0.5f ? std::pow(2.0f, 20 * t - 10) / 2 : (2 - std::pow(2.0f, -20 * t + 10)) / 2;
        case EaseType::CircIn: return 1 - std::sqrt(1 - t * t);
        case EaseType::CircOut: return std::sqrt(1 - (t - 1) * (t - 1));
        case EaseType::CircInOut:
            return t < 0.5f ? (1 - std::sqrt(1 - 4 * t * t)) / 2 : (std::sqrt(1 - (-2 * t + 2) * (-2 * t + 2)) + 1) / 2;
        case EaseType::ElasticIn:
            if (t == 0 || t == 1) return t;
            return -std::pow(2.0f, 10 * t - 10) * std::sin((t * 10 - 10.75f) * c4);
        case EaseType::ElasticOut:
            if (t == 0 || t == 1) return t;
            return std::pow(2.0f, -10 * t) * std::sin((t * 10 - 0.75f) * c4) + 1;
        case EaseType::ElasticInOut:
            if (t == 0 || t == 1) return t;
            return t < 0.5f ? -(std::pow(2.0f, 20 * t - 10) * std::sin((20 * t - 11.125f) * c5)) / 2
                            : (std::pow(2.0f, -20 * t + 10) * std::sin((20 * t - 11.125f) * c5)) / 2 + 1;
        // Dips below 0 before rising: at t = 0.5 it gives about -0.088. Setters must therefore
        // cope with values outside the range from start to end, as with the elastic curves.
        case EaseType::BackIn: return c3 * t * t * t - c1 * t * t;
        case EaseType::BackOut: return 1 + c3 * std::pow(t - 1, 3.0f) + c1 * std::pow(t - 1, 2.0f);
        case EaseType::BackInOut:
            return t < 0.5f ? (std::pow(2 * t, 2.0f) * ((c2 + 1) * 2 * t - c2)) / 2
                            : (std::pow(2 * t - 2, 2.0f) * ((c2 + 1) * (t * 2 - 2) + c2) + 2) / 2;
        case EaseType::BounceIn: return 1 - BounceOut(1 - t);
        case EaseType::BounceOut: return BounceOut(t);
        case EaseType::BounceInOut: return t < 0.5f ? (1 - BounceOut(1 - 2 * t)) / 2 : (1 + BounceOut(2 * t - 1)) / 2;
        case EaseType::Custom: {
            // Without a hook the custom ease falls back to linear, and the name is ignored.
            const auto& hook = UIConfig::Get().customEase;
            return hook ? hook(customName, t) : t;
        }
    }
    return t;
}

// ---------------------------------------------------------------- UITweener

UITweener& UITweener::SetDelay(float s) { delay_ = std::max(0.0f, s); return *this; }
UITweener& UITweener::SetDuration(float s) { duration_ = std::max(0.0f, s); return *this; }
UITweener& UITweener::SetEase(EaseType e) { ease_ = e; return *this; }
UITweener& UITweener::SetCustomEase(std::string name) {
    ease_ = EaseType::Custom;
    customEase_ = std::move(name);
    return *this;
}
// Any negative count is stored as -1, meaning no end. The count is of extra runs, so 0 plays once
// and 2 plays three times.
UITweener& UITweener::SetRepeat(int times, bool yoyo) {
    repeat_ = times < 0 ? -1 : times;
    yoyo_ = yoyo;
    return *this;
}
UITweener& UITweener::SetTimeScale(float s) { timeScale_ = s; return *this; }
UITweener& UITweener::SetIgnoreEngineTimeScale(bool i) { ignoreTimeScale_ = i; return *this; }
UITweener& UITweener::SetTarget(const Ref<UIObject>& t) {
    target_ = t ? t->weak_from_this() : std::weak_ptr<Object>();
    // Kept beside the weak pointer to tell a tween that never had a target, which runs on, from
    // one whose target has gone, which must stop.
    hasTarget_ = t != nullptr;
    return *this;
}
UITweener& UITweener::SetPaused(bool p) { paused_ = p; return *this; }
UITweener& UITweener::OnStart(Callback cb) { onStart_ = std::move(cb); return *this; }
UITweener& UITweener::OnUpdate(Callback cb) { onUpdate_ = std::move(cb); return *this; }
UITweener& UITweener::OnComplete(Callback cb) { onComplete_ = std::move(cb); return *this; }

// Null both when the object has been freed and when it still exists but is no longer alive. The
// pointer holds no reference, so it should be used at once and not stored.
UIObject* UITweener::target() const {
    auto t = target_.lock();
    return t && t->IsAlive() ? static_cast<UIObject*>(t.get()) : nullptr;
}

void UITweener::Apply() {
    // Treats the vector as an array of floats, which relies on x being first and the other
    // components following it without gaps.
    const float* s = &start_.x;
    const float* e = &end_.x;
    float* v = &value_.x;
    // Components beyond size_ keep the start value that Add copied in.
    for (int i = 0; i < size_; ++i) v[i] = s[i] + (e[i] - s[i]) * eased_;
    if (setter_) setter_(value_);
}

void UITweener::Kill(bool complete) {
    // A finished tween does not finish again, so onComplete runs at most once.
    if (killed_ || completed_) {
        killed_ = true;
        return;
    }
    if (complete) {
        // An odd number of yoyo repeats ends on a backward run: with one repeat the value goes to
        // the end and back, so completing must land on the start. An endless tween completes at
        // its end value.
        const bool endsBack = yoyo_ && repeat_ > 0 && repeat_ % 2 == 1;
        eased_ = Ease(ease_, endsBack ? 0.0f : 1.0f, customEase_);
        if (!hasTarget_ || target()) Apply();
        // Both flags are set before the callback, so a Kill made from inside it returns at once.
        completed_ = true;
        killed_ = true;
        if (onComplete_) onComplete_(*this);
        return;
    }
    killed_ = true;
}

bool UITweener::Update(float dt, float unscaledDt) {
    if (killed_ || completed_) return false;
    if (hasTarget_ && !target()) {
        killed_ = true;
        return false;
    }
    if (paused_) return true;
    // The delay runs on this same clock, so with a time scale of 2 a delay of 1 passes in half a
    // second.
    elapsed_ += (ignoreTimeScale_ ? unscaledDt : dt) * timeScale_;
    if (elapsed_ < delay_) return true;
    if (!started_) {
        started_ = true;
        if (onStart_) onStart_(*this);
        // onStart may kill the tween; leaving here keeps the setter from being called afterwards.
        if (killed_) return false;
    }
    const float t = elapsed_ - delay_;
    float ratio = 1;
    bool done = false;
    // A zero duration jumps to the end value on the first update after the delay, whatever the
    // repeat and yoyo settings.
    if (duration_ <= 0) {
        done = true;
    } else {
        long cycle = static_cast<long>(std::floor(t / duration_));
        float frac = (t - static_cast<float>(cycle) * duration_) / duration_;
        // A large step can pass the end, so the last cycle is pinned at its finish. With duration
        // 2, one yoyo repeat and t = 4.5, the cycle is 2, which becomes 1 with frac 1; that run
        // goes backwards, so the ratio is 0.
        if (repeat_ >= 0 && cycle > repeat_) {
            cycle = repeat_;
            frac = 1;
            done = true;
        } else if (repeat_ >= 0 && cycle == repeat_ && frac >= 1) {
            done = true;
        }
        const bool backwards = yoyo_ && (cycle % 2 == 1);
        ratio = backwards ? 1 - frac : frac;
    }
    eased_ = Ease(ease_, ratio, customEase_);
    Apply();
    if (onUpdate_) onUpdate_(*this);
    // onUpdate may have killed the tween, in which case onComplete is not raised.
    if (done && !killed_) {
        completed_ = true;
        if (onComplete_) onComplete_(*this);
        return false;
    }
    return !killed_;
}

// ---------------------------------------------------------------- UITweenManager

UITweenManager::UITweenManager(Engine& engine) {
    // The stage's loop advances the tweens.
    engine.service<UIStage>();
}

UITweenManager& UITweenManager::Get() { return Engine::Get().service<UITweenManager>(); }

// The setter is not called here, so the target keeps its current state until the first update
// after the delay.
Ref<UITweener> UITweenManager::Add(Ref<UITweener> t) {
    t->id_ = nextId_++;
    t->value_ = t->start_;
    (updating_ ? adding_ : tweens_).push_back(t);
    return t;
}

Ref<UITweener> UITweenManager::To(float start, float end, float duration) {
    return To(Vector4{start, 0, 0, 0}, Vector4{end, 0, 0, 0}, duration, 1);
}

Ref<UITweener> UITweenManager::To(Vector2 start, Vector2 end, float duration) {
    return To(Vector4{start.x, start.y, 0, 0}, Vector4{end.x, end.y, 0, 0}, duration, 2);
}

Ref<UITweener> UITweenManager::To(Vector4 start, Vector4 end, float duration, int size) {
    auto t = std::make_shared<UITweener>();
    t->start_ = start;
    t->end_ = end;
    // Apply walks this many floats of a Vector4, so more than 4 would run past its end.
    t->size_ = std::clamp(size, 1, 4);
    t->duration_ = std::max(0.0f, duration);
    return Add(t);
}

Ref<UITweener> UITweenManager::Property(const Ref<UIObject>& o, Vector4 start, Vector4 end, int size, float d,
                                        std::function<void(UIObject&, const Vector4&)> set) {
    Ref<UITweener> t = To(start, end, d, size);
    t->SetTarget(o);
    // The value lands on the target while it lives.
    std::weak_ptr<Object> w = o ? o->weak_from_this() : std::weak_ptr<Object>();
    // The lambda holds the object weakly, so a running tween does not keep it in memory, and the
    // value is dropped once the object is gone.
    t->setter_ = [w, set = std::move(set)](const Vector4& v) {
        if (auto p = w.lock(); p && p->IsAlive()) set(*static_cast<UIObject*>(p.get()), v);
    };
    return t;
}

Ref<UITweener> UITweenManager::TweenMove(const Ref<UIObject>& o, Vector2 end, float d) {
    if (!o) throw NullReferenceError("UITween.TweenMove: the object is null.");
    // The start is read now, not when a delay ends. If the object moves in the meantime, the tween
    // still begins from the position it had here. The scale, fade and resize tweens work the same
    // way.
    return Property(o, {o->x(), o->y(), 0, 0}, {end.x, end.y, 0, 0}, 2, d,
                         [](UIObject& x, const Vector4& v) { x.SetXY(v.x, v.y); });
}

Ref<UITweener> UITweenManager::TweenScale(const Ref<UIObject>& o, Vector2 end, float d) {
    if (!o) throw NullReferenceError("UITween.TweenScale: the object is null.");
    return Property(o, {o->scaleX(), o->scaleY(), 0, 0}, {end.x, end.y, 0, 0}, 2, d,
                         [](UIObject& x, const Vector4& v) { x.SetScale(v.x, v.y); });
}

Ref<UITweener> UITweenManager::TweenFade(const Ref<UIObject>& o, float end, float d) {
    if (!o) throw NullReferenceError("UITween.TweenFade: the object is null.");
    return Property(o, {o->alpha(), 0, 0, 0}, {end, 0, 0, 0}, 1, d,
                         [](UIObject& x, const Vector4& v) { x.SetAlpha(v.x); });
}

Ref<UITweener> UITweenManager::TweenResize(const Ref<UIObject>& o, Vector2 end, float d) {
    if (!o) throw NullReferenceError("UITween.TweenResize: the object is null.");
    return Property(o, {o->width(), o->height(), 0, 0}, {end.x, end.y, 0, 0}, 2, d,
                         [](UIObject& x, const Vector4& v) { x.SetSize(v.x, v.y); });
}

// Tweens without a target are passed over, even when null is given. With complete set, the final
// value is applied and onComplete runs inside this call.
void UITweenManager::Kill(const UIObject* target, bool complete) {
    for (auto* list : {&tweens_, &adding_})
        for (const auto& t : *list)
            if (t->hasTarget_ && t->target() == target) t->Kill(complete);
}

// Tweens still waiting in their delay, paused or not yet merged from the second list count too;
// flagged ones do not, even while still listed.
bool UITweenManager::IsTweening(const UIObject* target) const {
    for (const auto* list : {&tweens_, &adding_})
        for (const auto& t : *list)
            if (!t->killed_ && !t->completed_ && t->hasTarget_ && t->target() == target) return true;
    return false;
}

void UITweenManager::Advance(float dt, float unscaledDt) {
    updating_ = true;
    std::size_t keep = 0;
    for (std::size_t i = 0; i < tweens_.size(); ++i) {
        // A copy of the reference, so the tweener outlives its own callbacks even if they release
        // the others.
        Ref<UITweener> t = tweens_[i];
        bool alive = false;
        try {
            alive = t->Update(dt, unscaledDt);
        } catch (...) {
            t->killed_ = true;
            updating_ = false;
            // A failing callback ends its tween; the others go on.
            if (Engine* e = Engine::TryGet()) e->ReportException("UI tween", std::current_exception());
            updating_ = true;
        }
        // Closes the gaps in place and keeps the order: if the second of three ends, the third
        // moves to slot 1 and the list shrinks to 2. The write position never passes the read
        // position.
        if (alive) tweens_[keep++] = std::move(t);
    }
    tweens_.resize(keep);
    updating_ = false;
    // Tweens created by callbacks join only now, so their first update comes with the next
    // Advance.
    for (auto& t : adding_) tweens_.push_back(std::move(t));
    adding_.clear();
}

// Stops the tweens without applying final values or raising onComplete. The flag matters to
// callers that still hold a tweener, since a later Kill with complete set then does nothing.
void UITweenManager::Clean() {
    for (auto* list : {&tweens_, &adding_})
        for (const auto& t : *list) t->killed_ = true;
    tweens_.clear();
    adding_.clear();
}

}  // namespace keel
