#pragma once
// Tweens: values moved from a start to an end over a duration along an easing, applied each
// frame by the stage's loop. A tween with a target object stops when the object is disposed.
// The custom ease asks UIConfig::customEase for the eased fraction by curve name.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Engine.h"
#include "platform/Math.h"

namespace keel {

class UIObject;

enum class EaseType {
    Linear,
    SineIn, SineOut, SineInOut,
    QuadIn, QuadOut, QuadInOut,
    CubicIn, CubicOut, CubicInOut,
    QuartIn, QuartOut, QuartInOut,
    QuintIn, QuintOut, QuintInOut,
    ExpoIn, ExpoOut, ExpoInOut,
    CircIn, CircOut, CircInOut,
    ElasticIn, ElasticOut, ElasticInOut,
    BackIn, BackOut, BackInOut,
    BounceIn, BounceOut, BounceInOut,
    Custom,
};
const char* EaseTypeName(EaseType e);
std::optional<EaseType> EaseTypeFromName(std::string_view name);
// The eased fraction of t in [0, 1].
float Ease(EaseType type, float t, const std::string& customName = {});

class UITweener : public std::enable_shared_from_this<UITweener> {
public:
    using Callback = std::function<void(UITweener&)>;

    std::uint64_t id() const { return id_; }
    UITweener& SetDelay(float seconds);
    UITweener& SetDuration(float seconds);
    UITweener& SetEase(EaseType e);
    // The custom ease with a curve name.
    UITweener& SetCustomEase(std::string curveName);
    // Plays `times` more times after the first (-1 for ever); yoyo plays every other one backwards.
    UITweener& SetRepeat(int times, bool yoyo = false);
    UITweener& SetTimeScale(float s);
    UITweener& SetIgnoreEngineTimeScale(bool ignore);
    UITweener& SetTarget(const Ref<UIObject>& target);
    UITweener& SetPaused(bool paused);
    UITweener& OnStart(Callback cb);
    UITweener& OnUpdate(Callback cb);
    UITweener& OnComplete(Callback cb);
    // Stops the tween; with complete it jumps to its end first (onComplete runs).
    void Kill(bool complete = false);

    EaseType easeType() const { return ease_; }
    const std::string& customEase() const { return customEase_; }
    float duration() const { return duration_; }
    float delay() const { return delay_; }
    // The current value (as many components as the tween has), and the start and end values.
    Vector4 value() const { return value_; }
    Vector4 startValue() const { return start_; }
    Vector4 endValue() const { return end_; }
    int valueSize() const { return size_; }
    // The eased progress of the current play, 0..1.
    float normalizedTime() const { return eased_; }
    bool completed() const { return completed_; }
    bool killed() const { return killed_; }
    bool paused() const { return paused_; }
    UIObject* target() const;

private:
    friend class UITweenManager;
    // Advances by dt; false once the tween is over.
    bool Update(float dt, float unscaledDt);
    void Apply();

    std::uint64_t id_ = 0;
    Vector4 start_{}, end_{}, value_{};
    int size_ = 1;
    float duration_ = 0, delay_ = 0, elapsed_ = 0, timeScale_ = 1, eased_ = 0;
    EaseType ease_ = EaseType::QuadOut;
    std::string customEase_;
    int repeat_ = 0;
    bool yoyo_ = false;
    bool ignoreTimeScale_ = false;
    bool paused_ = false, started_ = false, completed_ = false, killed_ = false;
    bool hasTarget_ = false;
    std::weak_ptr<Object> target_;
    std::function<void(const Vector4&)> setter_;
    Callback onStart_, onUpdate_, onComplete_;
};

class UITweenManager final : public EngineService {
public:
    explicit UITweenManager(Engine& engine);
    static UITweenManager& Get();

    Ref<UITweener> To(float start, float end, float duration);
    Ref<UITweener> To(Vector2 start, Vector2 end, float duration);
    Ref<UITweener> To(Vector4 start, Vector4 end, float duration, int size = 4);
    // Tweens of an object's properties from their current values.
    Ref<UITweener> TweenMove(const Ref<UIObject>& o, Vector2 end, float duration);
    Ref<UITweener> TweenScale(const Ref<UIObject>& o, Vector2 end, float duration);
    Ref<UITweener> TweenFade(const Ref<UIObject>& o, float end, float duration);
    Ref<UITweener> TweenResize(const Ref<UIObject>& o, Vector2 end, float duration);

    // Stops the tweens of a target (jumping them to their ends when asked).
    void Kill(const UIObject* target, bool complete = false);
    bool IsTweening(const UIObject* target) const;
    std::size_t runningCount() const { return tweens_.size(); }

    void Advance(float dt, float unscaledDt);
    // Stops and forgets every tween; none calls back.
    void Clean();

private:
    Ref<UITweener> Add(Ref<UITweener> t);
    Ref<UITweener> Property(const Ref<UIObject>& o, Vector4 start, Vector4 end, int size, float duration,
                            std::function<void(UIObject&, const Vector4&)> set);
    std::vector<Ref<UITweener>> tweens_;
    std::vector<Ref<UITweener>> adding_;
    bool updating_ = false;
    std::uint64_t nextId_ = 1;
};

}  // namespace keel
