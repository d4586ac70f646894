#include "sdk/VandorSupportAndroid.h"

#include <memory>

#include "platform/Engine.h"
#include "platform/Log.h"
#include "platform/SceneObject.h"
#include "platform/Statics.h"
#include "sdk/CurrentActivity.h"
#include "sdk/VandorSDKListener.h"

namespace keel {

namespace {

struct BridgeState {
    std::unique_ptr<VandorSupportAndroid> instance;
};

std::string Flag(bool b) { return b ? "1" : "2"; }

template <class... A>
std::vector<JavaValue> JavaArgs(const A&... a) {
    return {JavaValue(a)...};
}

}  // namespace

VandorSupportAndroid& VandorSupportAndroid::Instance() {
    auto& st = Statics::Get<BridgeState>();
    if (!st.instance) st.instance = std::make_unique<VandorSupportAndroid>();
    return *st.instance;
}

VandorSupportAndroid::VandorSupportAndroid() { activity_ = ReadCurrentActivity("VandorSupportAndroid"); }

JavaValue VandorSupportAndroid::Invoke(const char* method, JavaType::Kind result, std::vector<JavaValue> args) {
    if (activity_.isNull()) {
        Log::Error(std::string("VandorSupportAndroid: the current activity is null; ") + method + " is skipped.");
        return {};
    }
    return Engine::Get().service<JavaBridge>().Call(activity_, method, JavaType::Of(result), std::move(args));
}

template <>
void VandorSupportAndroid::Forward<void>(const char* method, std::vector<JavaValue> args) {
    Invoke(method, JavaType::Void, std::move(args));
}

template <>
bool VandorSupportAndroid::Forward<bool>(const char* method, std::vector<JavaValue> args) {
    const JavaValue v = Invoke(method, JavaType::Boolean, std::move(args));
    const bool* b = std::get_if<bool>(&v);
    return b && *b;
}

template <>
std::optional<std::string> VandorSupportAndroid::Forward<std::optional<std::string>>(const char* method,
                                                                                     std::vector<JavaValue> args) {
    JavaValue v = Invoke(method, JavaType::String, std::move(args));
    if (auto* s = std::get_if<std::string>(&v)) return std::move(*s);
    return std::nullopt;
}

void VandorSupportAndroid::setListener(VandorSDKListener* listener) {
    if (!listener || !listener->IsAlive()) {  // a destroyed listener is a missing one
        Log::Error("set VandorSDKListener error, listener is null");
        return;
    }
    const std::string name = listener->sceneObject().name();
    Log::Info("VandorSDK listener object: " + name);
    if (activity_.isNull()) {
        Log::Error("setListener error, current activity is null");
        return;
    }
    Forward<void>("setVentroGameObjectName", JavaArgs(name));
}

void VandorSupportAndroid::init(const std::string& platGameId, const std::string& platChannel,
                                const std::string& operation, const std::string& country_code_operation) {
    Forward<void>("requestCountryCode", JavaArgs(country_code_operation));
    Forward<void>("requestABServer", JavaArgs(operation));
    Forward<void>("requestInit", JavaArgs(platGameId, platChannel));
}

void VandorSupportAndroid::checkDeviceSupportASTC(bool supported) { Forward<void>("supportASTC", JavaArgs(supported)); }

void VandorSupportAndroid::exit() { Forward<void>("requestExit", {}); }

std::optional<std::string> VandorSupportAndroid::getConfigValue(const std::optional<std::string>& key) {
    if (!key || key->empty()) return std::nullopt;
    return Forward<std::optional<std::string>>("getConfigValue", JavaArgs(*key));
}

#define KEEL_VANDOR_DEFINE_BRIDGE(R, facade, imp, bridge, java, params, args, jargs) \
    R VandorSupportAndroid::bridge params { return Forward<R>(java, JavaArgs jargs); }
KEEL_VANDOR_OPERATIONS(KEEL_VANDOR_DEFINE_BRIDGE)
#undef KEEL_VANDOR_DEFINE_BRIDGE

}  // namespace keel
