#pragma once
// The publisher SDK's platform dispatcher: every operation goes to the Android bridge, created
// on first use.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/JavaBridge.h"
#include "sdk/VandorOps.h"

namespace keel {

class VandorSDKListener;

class VandorSDKImp {
public:
    static VandorSDKImp& Instance();

    void setListener(VandorSDKListener* listener);
    void init(const std::string& platGameId, const std::string& platChannel, const std::string& operation,
              const std::string& country_code_operation);
    void checkDeviceSupportASTC(bool supported);
    // "requestExit".
    void exit();
    KEEL_VANDOR_OPERATIONS(KEEL_VANDOR_DECLARE_IMP)
};

}  // namespace keel
