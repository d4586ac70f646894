/*
 * Turns typed C++ calls into calls of named Java methods on a single activity object. An operation
 * packs its arguments with Args, Forward<R> chooses the Java return type to ask for, Invoke makes
 * the call, and Forward turns the JavaValue back into R. The activity is stored by the constructor
 * and not replaced afterwards, so a bridge made while there is none skips its operations for good.
 */
#include "sdk/VandorSupportAndroid.h"

#include <array>

#include "platform/Engine.h"
#include "platform/Log.h"
#include "platform/SceneObject.h"
#include "sdk/SdkSingleton.h"
#include "sdk/CurrentActivity.h"
#include "sdk/VandorSDKListener.h"

namespace keel {

namespace {

// False is "2", not "0".
std::string Flag(bool b) { return b ? "1" : "2"; }

template <class... A>
std::array<JavaValue, sizeof...(A)> Args(const A&... a) {
    // The array is a temporary that lives until the end of the calling statement, long enough for
    // the Forward call it is passed to.
    return {JavaValue(a)...};
}

}  // namespace

VandorSupportAndroid& VandorSupportAndroid::Instance() { return SdkSingleton<VandorSupportAndroid>(); }

VandorSupportAndroid::VandorSupportAndroid()
    : bridge_(&Engine::Get().service<JavaBridge>()), activity_(ReadCurrentActivity("VandorSupportAndroid")) {}

// The one way to Java for every operation, so the check for a missing activity covers them all.
JavaValue VandorSupportAndroid::Invoke(const char* method, JavaType::Kind result, JavaArgs args) {
    if (activity_.isNull()) {
        Log::Error(std::string("VandorSupportAndroid: the current activity is null; ") + method + " is skipped.");
        return {};
    }
    return bridge_->Call(activity_, method, JavaType::Of(result), args);
}

// Forward has no general definition, only these specialisations: a table row with another return
// type needs its own here, placed before the macro below uses it.
template <>
void VandorSupportAndroid::Forward<void>(const char* method, JavaArgs args) {
    Invoke(method, JavaType::Void, args);
}

template <>
bool VandorSupportAndroid::Forward<bool>(const char* method, JavaArgs args) {
    const JavaValue v = Invoke(method, JavaType::Boolean, args);
    // get_if gives null for a value that is not a bool, so an unexpected result reads as false
    // instead of throwing.
    const bool* b = std::get_if<bool>(&v);
    return b && *b;
}

template <>
std::optional<std::string> VandorSupportAndroid::Forward<std::optional<std::string>>(const char* method, JavaArgs args) {
    JavaValue v = Invoke(method, JavaType::String, args);
    // An empty string from Java stays an empty string; only a result that holds no string becomes
    // nullopt.
    if (auto* s = std::get_if<std::string>(&v)) return std::move(*s);
    return std::nullopt;
}

void VandorSupportAndroid::setListener(VandorSDKListener* listener) {
    if (!listener || !listener->IsAlive()) {  // a destroyed listener is a missing one
        Log::Error("set VandorSDKListener error, listener is null");
        return;
    }
    // The name is read at this moment, so after a rename of the scene object setListener has to be
    // called again.
    const std::string name = listener->sceneObject().name();
    Log::Info("VandorSDK listener object: " + name);
    // Tested before Forward so that the log shows this message instead of Invoke's.
    if (activity_.isNull()) {
        Log::Error("setListener error, current activity is null");
        return;
    }
    Forward<void>("setVentroGameObjectName", Args(name));
}

void VandorSupportAndroid::init(const std::string& platGameId, const std::string& platChannel,
                                const std::string& operation, const std::string& country_code_operation) {
    // An exception from one of these calls leaves the later ones unsent.
    Forward<void>("requestCountryCode", Args(country_code_operation));
    Forward<void>("requestABServer", Args(operation));
    Forward<void>("requestInit", Args(platGameId, platChannel));
}

void VandorSupportAndroid::checkDeviceSupportASTC(bool supported) { Forward<void>("supportASTC", Args(supported)); }

void VandorSupportAndroid::exit() { Forward<void>("requestExit", {}); }

std::optional<std::string> VandorSupportAndroid::getConfigValue(const std::optional<std::string>& key) {
    if (!key || key->empty()) return std::nullopt;
    return Forward<std::optional<std::string>>("getConfigValue", Args(*key));
}

#define KEEL_VANDOR_DEFINE_BRIDGE(R, facade, imp, bridge, java, params, args, jargs) \
    R VandorSupportAndroid::bridge params { return Forward<R>(java, Args jargs); }
KEEL_VANDOR_OPERATIONS(KEEL_VANDOR_DEFINE_BRIDGE)
#undef KEEL_VANDOR_DEFINE_BRIDGE

}  // namespace keel
