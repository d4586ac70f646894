#pragma once
// The engine's animation curves: keyframes joined by cubic Hermite segments, each key with an
// incoming and an outgoing tangent (value units per time unit), and what the curve does before
// its first key and after its last one.
//
// A curve in JSON (data assets use it):
//   {"keys": [key, ...], "preWrapMode": mode, "postWrapMode": mode}
// where a key is [time, value, inTangent, outTangent] or
// {"time": t, "value": v, "inTangent": a (0), "outTangent": b (0)}, and a mode is "clamp"
// (the default), "loop" or "pingPong". Keys need strictly increasing times.
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace keel {

struct Keyframe {
    float time = 0;
    float value = 0;
    float inTangent = 0;
    float outTangent = 0;
    friend bool operator==(const Keyframe&, const Keyframe&) = default;
};

enum class CurveWrapMode { Clamp, Loop, PingPong };

class AnimationCurve {
public:
    AnimationCurve() = default;
    // Keys are sorted by time; ArgumentError for two keys at the same time or a value that is not finite.
    explicit AnimationCurve(std::vector<Keyframe> keys);

    // A straight line from (t0, v0) to (t1, v1), and a smooth start and stop between them.
    static AnimationCurve Linear(float t0, float v0, float t1, float v1);
    static AnimationCurve EaseInOut(float t0, float v0, float t1, float v1);

    // The curve's value at time t: 0 without keys, the key's value with one key.
    float Evaluate(float t) const;

    const std::vector<Keyframe>& keys() const { return keys_; }
    int length() const { return static_cast<int>(keys_.size()); }
    CurveWrapMode preWrapMode = CurveWrapMode::Clamp;
    CurveWrapMode postWrapMode = CurveWrapMode::Clamp;

    // Reads the JSON form. FormatError "<pointer>: reason", the pointer starting with `at`.
    static AnimationCurve FromJson(const nlohmann::json& j, const std::string& at = "");
    nlohmann::json ToJson() const;

private:
    float WrapTime(float t) const;
    std::vector<Keyframe> keys_;
};

}  // namespace keel
