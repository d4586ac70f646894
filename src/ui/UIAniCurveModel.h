#pragma once
// Named animation curves for UI tweens: the data asset "UIAniCurve/UIAniCurveModel" holds the
// curve set, and its first access installs the toolkit's custom easing, which evaluates the
// curve of a tween's ease name at the tween's time.
//
// Data assets (AssetCompiler.h), checked when built:
//   {"type": "UIAniCurveModel", "record": {"curveIndex": integer (0),
//                                          "curves": [curve or {"$ref": "UIAniCurve/Name.asset"}, ...]}}
//   {"type": "UIAniCurve", "record": curve}
// where a curve is {"curveName": string, "curve": {"keys": [[time, value, inTangent,
// outTangent], ...], "preWrapMode": ..., "postWrapMode": ...}} (AnimationCurve.h).
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/AnimationCurve.h"

namespace keel {

struct UIAniCurve {
    std::string curveName;
    AnimationCurve curve;
    float Evaluate(float t) const { return curve.Evaluate(t); }

    static UIAniCurve FromJson(const nlohmann::json& record);
    // FormatError "<pointer>: reason", the pointer starting with `at`.
    static void Check(const nlohmann::json& record, const std::string& at = "");
};

class UIAniCurveModel {
public:
    static inline const std::string path = "Assets/BundleResources/UIAniCurve/";
    static constexpr const char* kAssetPath = "UIAniCurve/UIAniCurveModel";
    static constexpr const char* kEmptyName = "UI Animation Curve Model";

    // The curve set: the data asset, or an empty set when there is none; the first access
    // installs the custom easing.
    static UIAniCurveModel& Instance();

    std::string name;
    int curveIndex() const { return _curveIndex; }
    void SetCurveIndex(int i) { _curveIndex = i; }
    std::vector<UIAniCurve>& curveList() { return _curveList; }

    // The first curve of that name (cached once found; a missing one is searched again).
    const UIAniCurve* GetCurve(std::string_view curveName);
    // Deletes path + name + ".asset" below the working directory; whether it existed. The name
    // is a plain file name: ArgumentError for one with a directory part.
    bool DeleteCurveFile(const std::string& curveName);
    // Nothing at run time.
    void SaveObject() {}

    static UIAniCurveModel FromJson(const nlohmann::json& record);
    static void Check(const nlohmann::json& record);

private:
    int _curveIndex = 0;
    std::vector<UIAniCurve> _curveList;
};

}  // namespace keel
