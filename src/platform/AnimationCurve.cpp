/*
 * Evaluates keyframed curves and converts them to and from JSON. Everything rests on one
 * invariant: the keys are finite and strictly increasing in time. The constructor sets it up by
 * sorting and checking, while FromJson demands it of its input and fills the key list directly.
 * Evaluate first lets WrapTime bring the time into the key range, then finds the surrounding pair
 * of keys by binary search and blends their values and tangents.
 */
#include "platform/AnimationCurve.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/Error.h"
#include "platform/Math.h"

namespace keel {

using nlohmann::json;

namespace {

[[noreturn]] void Bad(const std::string& at, const std::string& reason) { throw FormatError(at + ": " + reason); }

float Number(const json& v, const std::string& at) {
    if (!v.is_number()) Bad(at, "must be a number");
    const double d = v.get<double>();
    // The limit lies just below the largest float, about 3.4e38, so the cast cannot turn a large
    // double into infinity.
    if (!std::isfinite(d) || std::fabs(d) > 3.0e38) Bad(at, "must be a finite number");
    return static_cast<float>(d);
}

CurveWrapMode WrapFrom(const json& v, const std::string& at) {
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        if (s == "clamp") return CurveWrapMode::Clamp;
        if (s == "loop") return CurveWrapMode::Loop;
        if (s == "pingPong") return CurveWrapMode::PingPong;
    }
    // Reached for an unknown string as well as for a value that is not a string. Bad never
    // returns, so no result is needed here.
    Bad(at, "must be \"clamp\", \"loop\" or \"pingPong\"");
}

const char* WrapName(CurveWrapMode m) {
    switch (m) {
        case CurveWrapMode::Loop: return "loop";
        case CurveWrapMode::PingPong: return "pingPong";
        case CurveWrapMode::Clamp: break;
    }
    return "clamp";
}

}  // namespace

AnimationCurve::AnimationCurve(std::vector<Keyframe> keys) : keys_(std::move(keys)) {
    // Must run before the sort, because a NaN time would break the ordering that std::sort
    // requires.
    for (const Keyframe& k : keys_)
        if (!std::isfinite(k.time) || !std::isfinite(k.value) || !std::isfinite(k.inTangent) || !std::isfinite(k.outTangent))
            throw ArgumentError("A curve key holds a value that is not finite.");
    std::sort(keys_.begin(), keys_.end(), [](const Keyframe& a, const Keyframe& b) { return a.time < b.time; });
    // Sorting puts equal times side by side, so comparing neighbours finds every duplicate. Two
    // equal times would make dt zero in Evaluate.
    for (std::size_t i = 1; i < keys_.size(); ++i)
        if (keys_[i].time == keys_[i - 1].time) throw ArgumentError("Two curve keys share the time " + std::to_string(keys_[i].time) + ".");
}

AnimationCurve AnimationCurve::Linear(float t0, float v0, float t1, float v1) {
    // Equal times would divide by zero below and be rejected as duplicates by the constructor, so
    // the curve collapses to one key holding the end value.
    if (t0 == t1) return AnimationCurve({{t0, v1, 0, 0}});
    // With this slope as both inner tangents the cubic becomes a straight line. Linear(0, 0, 2,
    // 10) has slope 5, and at time 1 the terms are 0 + 1.25 + 5 - 1.25 = 5.
    const float slope = (v1 - v0) / (t1 - t0);
    return AnimationCurve({{t0, v0, 0, slope}, {t1, v1, slope, 0}});
}

AnimationCurve AnimationCurve::EaseInOut(float t0, float v0, float t1, float v1) {
    if (t0 == t1) return AnimationCurve({{t0, v1, 0, 0}});
    return AnimationCurve({{t0, v0, 0, 0}, {t1, v1, 0, 0}});
}

float AnimationCurve::WrapTime(float t) const {
    const float first = keys_.front().time;
    const float last = keys_.back().time;
    const float span = last - first;
    const CurveWrapMode mode = t < first ? preWrapMode : postWrapMode;
    if (span <= 0 || (t >= first && t <= last)) return t;
    switch (mode) {
        case CurveWrapMode::Clamp: return std::clamp(t, first, last);
        case CurveWrapMode::Loop: {
            // A negative remainder is raised by one span to land inside the range. With keys from
            // 1 to 3, a remainder of -0.5 becomes 1.5 and gives time 2.5.
            float r = Remainder(t - first, span);
            if (r < 0) r += span;
            return first + r;
        }
        case CurveWrapMode::PingPong: {
            // One period runs forward and back, hence twice the span. The second half is mirrored:
            // with first 0 and span 2, a remainder of 3 gives 4 - 3 = 1.
            float r = Remainder(t - first, 2 * span);
            if (r < 0) r += 2 * span;
            return first + (r <= span ? r : 2 * span - r);
        }
    }
    return t;
}

float AnimationCurve::Evaluate(float t) const {
    if (keys_.empty()) return 0;
    // A NaN or infinite time yields the first key's value, whatever the wrap modes say.
    if (keys_.size() == 1 || !std::isfinite(t)) return keys_.front().value;
    t = WrapTime(t);
    // These two exits leave t strictly between the first and last key, so the search below returns
    // neither begin nor end and both hi - 1 and hi can be read.
    if (t <= keys_.front().time) return keys_.front().value;
    if (t >= keys_.back().time) return keys_.back().value;
    // The segment whose end is the first key after t.
    auto hi = std::upper_bound(keys_.begin(), keys_.end(), t, [](float x, const Keyframe& k) { return x < k.time; });
    const Keyframe& a = *(hi - 1);
    const Keyframe& b = *hi;
    const float dt = b.time - a.time;
    const float u = (t - a.time) / dt;
    const float u2 = u * u, u3 = u2 * u;
    // Hermite weights: at u = 0 only h00 is 1 and at u = 1 only h01 is, so the curve passes
    // through its keys. Tangents are per time unit while u runs from 0 to 1, which is why they are
    // scaled by dt.
    const float h00 = 2 * u3 - 3 * u2 + 1;
    const float h10 = u3 - 2 * u2 + u;
    const float h01 = -2 * u3 + 3 * u2;
    const float h11 = u3 - u2;
    return h00 * a.value + h10 * a.outTangent * dt + h01 * b.value + h11 * b.inTangent * dt;
}

AnimationCurve AnimationCurve::FromJson(const json& j, const std::string& at) {
    if (!j.is_object()) Bad(at.empty() ? "/" : at, "a curve must be a JSON object");
    AnimationCurve c;
    std::vector<Keyframe> keys;
    // Absent members keep their defaults, so an empty object gives a curve without keys that
    // clamps on both sides.
    for (auto& [k, v] : j.items()) {
        const std::string here = at + "/" + k;
        if (k == "keys") {
            if (!v.is_array()) Bad(here, "must be an array of keys");
            for (std::size_t i = 0; i < v.size(); ++i) {
                const json& e = v[i];
                const std::string ke = here + "/" + std::to_string(i);
                Keyframe f;
                if (e.is_array()) {
                    if (e.size() != 4) Bad(ke, "a key is [time, value, inTangent, outTangent]");
                    f = {Number(e[0], ke + "/0"), Number(e[1], ke + "/1"), Number(e[2], ke + "/2"), Number(e[3], ke + "/3")};
                } else if (e.is_object()) {
                    if (!e.contains("time")) Bad(ke, "a key needs a \"time\"");
                    if (!e.contains("value")) Bad(ke, "a key needs a \"value\"");
                    for (auto& [fk, fv] : e.items()) {
                        const std::string fe = ke + "/" + fk;
                        if (fk == "time") f.time = Number(fv, fe);
                        else if (fk == "value") f.value = Number(fv, fe);
                        else if (fk == "inTangent") f.inTangent = Number(fv, fe);
                        else if (fk == "outTangent") f.outTangent = Number(fv, fe);
                        else Bad(fe, "unknown key \"" + fk + "\"");
                    }
                } else {
                    Bad(ke, "a key is an array or an object");
                }
                // Keys out of order are refused here, not sorted as in the constructor. The
                // pointer names the offending time in whichever form the key was written.
                if (!keys.empty() && f.time <= keys.back().time) Bad(ke + (e.is_array() ? "/0" : "/time"), "key times must increase");
                keys.push_back(f);
            }
        } else if (k == "preWrapMode") {
            c.preWrapMode = WrapFrom(v, here);
        } else if (k == "postWrapMode") {
            c.postWrapMode = WrapFrom(v, here);
        } else {
            Bad(here, "unknown key \"" + k + "\"");
        }
    }
    // Bypasses the constructor, since the loop has already ensured finite numbers and increasing
    // times. Any check added there must be repeated above.
    c.keys_ = std::move(keys);
    return c;
}

json AnimationCurve::ToJson() const {
    json keys = json::array();
    // Keys are written in the array form, even if they were read as objects.
    for (const Keyframe& k : keys_) keys.push_back({k.time, k.value, k.inTangent, k.outTangent});
    return {{"keys", std::move(keys)}, {"preWrapMode", WrapName(preWrapMode)}, {"postWrapMode", WrapName(postWrapMode)}};
}

}  // namespace keel
