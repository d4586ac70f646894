/*
 * Sends every call on to the Android bridge singleton and checks nothing itself; a null listener
 * or a missing activity is dealt with in the bridge.
 */
#include "sdk/VandorSDKImp.h"

#include <memory>

#include "sdk/SdkSingleton.h"
#include "sdk/VandorSupportAndroid.h"

namespace keel {

VandorSDKImp& VandorSDKImp::Instance() { return SdkSingleton<VandorSDKImp>(); }

void VandorSDKImp::setListener(VandorSDKListener* listener) { VandorSupportAndroid::Instance().setListener(listener); }

void VandorSDKImp::init(const std::string& platGameId, const std::string& platChannel, const std::string& operation,
                        const std::string& country_code_operation) {
    VandorSupportAndroid::Instance().init(platGameId, platChannel, operation, country_code_operation);
}

// The flag comes in as an argument because the engine is asked one layer up, in the facade's
// ISSupportASTC.
void VandorSDKImp::checkDeviceSupportASTC(bool supported) {
    VandorSupportAndroid::Instance().checkDeviceSupportASTC(supported);
}

void VandorSDKImp::exit() { VandorSupportAndroid::Instance().exit(); }

// Uses the imp and bridge columns of the same table, so an operation may carry a different name in
// each layer.
#define KEEL_VANDOR_DEFINE_IMP(R, facade, imp, bridge, java, params, args, jargs) \
    R VandorSDKImp::imp params { return VandorSupportAndroid::Instance().bridge args; }
KEEL_VANDOR_OPERATIONS(KEEL_VANDOR_DEFINE_IMP)
#undef KEEL_VANDOR_DEFINE_IMP

}  // namespace keel
