/*
 * Loads named UI animation curves from JSON and serves them to the UI's custom easing hook. Each
 * FromJson runs its Check first, so parsing starts from a known shape, and the same checks are
 * registered for the data records. The first Instance call loads the set and installs the hook,
 * which looks curves up by name through GetCurve. The loaded set and the lookup cache live
 * together in one CurveState held by Statics.
 */
#include "ui/UIAniCurveModel.h"

#include <filesystem>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/Statics.h"
#include "platform/assets/AssetRef.h"
#include "platform/assets/DataAsset.h"
#include "platform/ui/UIConfig.h"
#include "resources/ResMgr.h"

namespace keel {

using nlohmann::json;

namespace {

struct CurveState {
    std::unique_ptr<UIAniCurveModel> instance;
    // The transparent comparator allows lookup by string_view without building a string. Map nodes
    // don't move on insertion, so pointers handed out by GetCurve survive later additions.
    std::map<std::string, UIAniCurve, std::less<>> curveCache;
};

// An empty path means the document root and prints as "/", giving for example "/: a curve set must
// be a JSON object".
[[noreturn]] void Bad(const std::string& at, const std::string& reason) { throw FormatError((at.empty() ? "/" : at) + ": " + reason); }

}  // namespace

void UIAniCurve::Check(const json& j, const std::string& at) {
    if (!j.is_object()) Bad(at, "a curve must be a JSON object");
    for (auto& [k, v] : j.items()) {
        if (k == "curveName") {
            if (!v.is_string()) Bad(at + "/curveName", "must be a string");
        } else if (k == "curve") {
            // Parsed only to validate; the result is dropped. Passing the path makes a nested
            // error read like "/curves/2/curve".
            AnimationCurve::FromJson(v, at + "/curve");
        } else {
            Bad(at + "/" + k, "unknown key \"" + k + "\"");
        }
    }
    // Only the name is required; without "curve" the record keeps its default-constructed curve.
    if (!j.contains("curveName")) Bad(at, "a curve needs a \"curveName\"");
}

UIAniCurve UIAniCurve::FromJson(const json& j) {
    Check(j);
    UIAniCurve c;
    c.curveName = j["curveName"].get<std::string>();
    if (auto it = j.find("curve"); it != j.end()) c.curve = AnimationCurve::FromJson(*it, "/curve");
    return c;
}

void UIAniCurveModel::Check(const json& j) {
    if (!j.is_object()) Bad("", "a curve set must be a JSON object");
    for (auto& [k, v] : j.items()) {
        if (k == "curveIndex") {
            if (!v.is_number_integer()) Bad("/curveIndex", "must be an integer");
        } else if (k == "curves") {
            if (!v.is_array()) Bad("/curves", "must be an array of curves");
            for (std::size_t i = 0; i < v.size(); ++i) {
                const std::string at = "/curves/" + std::to_string(i);
                // References are accepted unopened here; FromJson resolves them and tests their
                // type.
                if (IsAssetRef(v[i])) continue;
                UIAniCurve::Check(v[i], at);
            }
        } else {
            Bad("/" + k, "unknown key \"" + k + "\"");
        }
    }
}

UIAniCurveModel UIAniCurveModel::FromJson(const json& j) {
    Check(j);
    UIAniCurveModel m;
    m._curveIndex = j.value("curveIndex", 0);
    if (auto it = j.find("curves"); it != j.end())
        for (const json& e : *it) {
            if (!IsAssetRef(e)) {
                m._curveList.push_back(UIAniCurve::FromJson(e));
                continue;
            }
            // A curve kept in its own data asset beside the set.
            Ref<DataAsset> a = ResolveAssetRef<DataAsset>(e);
            // A reference that doesn't resolve is skipped silently, one of another type with a
            // warning. Neither leaves a placeholder: if entry 0 fails, entry 1 becomes
            // _curveList[0].
            if (const UIAniCurve* c = a ? a->As<UIAniCurve>() : nullptr)
                m._curveList.push_back(*c);
            else if (a)
                Log::Warning("UIAniCurveModel: " + e.value("$ref", std::string()) + " is not a UIAniCurve");
        }
    return m;
}

KEEL_REGISTER_DATA_RECORD(UIAniCurve, "UIAniCurve")
KEEL_REGISTER_DATA_RECORD(UIAniCurveModel, "UIAniCurveModel")

namespace {
[[maybe_unused]] const bool kChecksRegistered = [] {
    DataRecordTypes::RegisterCheck("UIAniCurve", [](const json& r) { UIAniCurve::Check(r); });
    DataRecordTypes::RegisterCheck("UIAniCurveModel", [](const json& r) { UIAniCurveModel::Check(r); });
    return true;
}();
}  // namespace

UIAniCurveModel& UIAniCurveModel::Instance() {
    CurveState& st = Statics::Get<CurveState>();
    if (st.instance) return *st.instance;
    Ref<DataAsset> a = ResMgr::LoadScriptObj(kAssetPath);
    if (const UIAniCurveModel* m = a ? a->As<UIAniCurveModel>() : nullptr) {
        st.instance = std::make_unique<UIAniCurveModel>(*m);
        st.instance->name = a->name();
    } else {
        // The empty set is stored too, so a failed load is not retried while this state lives.
        st.instance = std::make_unique<UIAniCurveModel>();
        st.instance->name = kEmptyName;
    }
    // Captures nothing and fetches the instance on each call. An unknown name falls back to linear
    // easing: t = 0.25 returns 0.25.
    UIConfig::Get().customEase = [](const std::string& curveName, float t) {
        if (const UIAniCurve* c = Instance().GetCurve(curveName)) return c->Evaluate(t);
        Log::Warning("The specified curve was not found");
        return t;
    };
    return *st.instance;
}

// Returns null for an unknown name, and misses are not cached. With duplicate names the first in
// the list wins. A hit is copied into the cache, so later edits to _curveList don't affect a name
// already looked up.
const UIAniCurve* UIAniCurveModel::GetCurve(std::string_view curveName) {
    auto& cache = Statics::Get<CurveState>().curveCache;
    if (auto it = cache.find(curveName); it != cache.end()) return &it->second;
    for (const UIAniCurve& c : _curveList)
        if (c.curveName == curveName) return &cache.emplace(std::string(curveName), c).first->second;
    return nullptr;
}

// Returns false when the file doesn't exist and turns filesystem errors into IoError. The explicit
// length 3 keeps the NUL in the forbidden set, since a plain C string would end before it. Curves
// already loaded or cached stay usable after deletion.
bool UIAniCurveModel::DeleteCurveFile(const std::string& curveName) {
    // Scripts name a curve, not a path: nothing outside the curve folder can be reached.
    if (curveName.empty() || curveName == "." || curveName == ".." ||
        curveName.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        throw ArgumentError("DeleteCurveFile: \"" + curveName + "\" is not a curve name.");
    namespace fs = std::filesystem;
    const fs::path file = fs::path(path) / (curveName + ".asset");
    try {
        const bool existed = fs::exists(file);
        if (existed) fs::remove(file);
        return existed;
    } catch (const fs::filesystem_error& e) {
        throw IoError("DeleteCurveFile: " + std::string(e.what()));
    }
}

}  // namespace keel
