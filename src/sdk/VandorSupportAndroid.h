#pragma once
// The publisher SDK's Android bridge: each operation is one call of a named Java method on the
// current activity (the table in VandorOps.h), read once from the player class when the bridge
// is made. Without an activity an operation is skipped with an error logged and answers false
// or null; the listener set-up has its own two error lines. Failures of the Java call
// propagate to the caller.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/JavaBridge.h"
#include "sdk/VandorOps.h"

namespace keel {

class VandorSDKListener;

class VandorSupportAndroid {
public:
    // The bridge, created on first use; its construction reads the current activity.
    static VandorSupportAndroid& Instance();
    VandorSupportAndroid();

    const JavaObject& activity() const { return activity_; }

    // Hands the Java side the name of the listener's scene object ("setVentroGameObjectName").
    void setListener(VandorSDKListener* listener);
    // "requestCountryCode", "requestABServer", then "requestInit".
    void init(const std::string& platGameId, const std::string& platChannel, const std::string& operation,
              const std::string& country_code_operation);
    void checkDeviceSupportASTC(bool supported);
    void exit();
    // Null for a null or empty key, otherwise the result of "getConfigValue".
    std::optional<std::string> getConfigValue(const std::optional<std::string>& key);
    KEEL_VANDOR_OPERATIONS(KEEL_VANDOR_DECLARE_BRIDGE)

private:
    JavaValue Invoke(const char* method, JavaType::Kind result, JavaArgs args);
    template <class R>
    R Forward(const char* method, JavaArgs args);

    JavaBridge* bridge_;  // the engine's; this bridge dies with the engine's static state
    JavaObject activity_;
};

}  // namespace keel
