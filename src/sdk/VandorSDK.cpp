/*
 * Holds no state and does almost no work of its own: each method fetches the dispatcher with
 * VandorSDKImp::Instance() and passes its arguments on unchanged, and the table macro writes one
 * such method per row of VandorOps.h. The exception is the ASTC check, which asks the engine's
 * DeviceInfo instead of Java and sends its answer down the same path.
 */
#include "sdk/VandorSDK.h"

#include <memory>

#include "platform/DeviceInfo.h"
#include "platform/Engine.h"
#include "sdk/SdkSingleton.h"
#include "sdk/VandorSDKImp.h"

namespace keel {

VandorSDK& VandorSDK::getInstance() { return SdkSingleton<VandorSDK>(); }

void VandorSDK::setListener(VandorSDKListener* listener) { VandorSDKImp::Instance().setListener(listener); }

void VandorSDK::init(const std::string& platGameId, const std::string& platChannel, const std::string& operation,
                     const std::string& country_code_operation) {
    VandorSDKImp::Instance().init(platGameId, platChannel, operation, country_code_operation);
}

void VandorSDK::checkDeviceSupportASTC() { VandorSDKImp::Instance().checkDeviceSupportASTC(ISSupportASTC()); }

bool VandorSDK::ISSupportASTC() {
    // Fetched only so that the dispatcher exists after this call; the check does not use it.
    VandorSDKImp::Instance();
    const DeviceInfo& device = Engine::Get().service<DeviceInfo>();
    // One missing size is enough for false: a device with 4x4 to 10x10 but without 12x12 reports
    // no ASTC support.
    for (const char* format : {"ASTC_4x4", "ASTC_5x5", "ASTC_6x6", "ASTC_8x8", "ASTC_10x10", "ASTC_12x12"})
        if (!device.SupportsTextureFormat(format)) return false;
    return true;
}

// The return value passes straight through. Rows with R = void work too, since C++ lets a void
// function return a void call.
#define KEEL_VANDOR_DEFINE_FACADE(R, facade, imp, bridge, java, params, args, jargs) \
    R VandorSDK::facade params { return VandorSDKImp::Instance().imp args; }
KEEL_VANDOR_OPERATIONS(KEEL_VANDOR_DEFINE_FACADE)
#undef KEEL_VANDOR_DEFINE_FACADE

bool VandorSDK::openURL(const std::string&) {
    VandorSDKImp::Instance();
    return false;
}
void VandorSDK::set_ios_af_params(const std::string&, const std::string&) { VandorSDKImp::Instance(); }
void VandorSDK::initStoreKitConversion(const std::string&) { VandorSDKImp::Instance(); }
void VandorSDK::changeStoreKitConversion(const std::string&, const std::string&) { VandorSDKImp::Instance(); }
void VandorSDK::saveEmailToFirebase(const std::string&) { VandorSDKImp::Instance(); }
std::string VandorSDK::SDKGetCountry() {
    VandorSDKImp::Instance();
    return "";
}
void VandorSDK::saveScoreToGameCenter(const std::string&, std::int32_t) { VandorSDKImp::Instance(); }
void VandorSDK::saveAchievmentToGameCenter(const std::string&, double) { VandorSDKImp::Instance(); }

}  // namespace keel
