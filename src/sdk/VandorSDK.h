#pragma once
// The publisher SDK's facade for the scripts, with its constant tables (VandorSDK's account
// types, ad states and stages; ZephEvent's result names). Each operation goes through the
// dispatcher (VandorSDKImp) to the Android bridge (VandorSupportAndroid), which calls one Java
// method on the current activity; the table of operations is VandorOps.h. Results come back
// later, as "ZephNativeBack" messages to the listener's scene object.
//
// The operations of other platforms (openURL, set_ios_af_params, the store-kit and game-centre
// ones, saveEmailToFirebase, SDKGetCountry) have no effect here: the facade makes the
// dispatcher and returns (false for openURL, "" for SDKGetCountry).
#include <cstdint>
#include <optional>
#include <string>

#include "platform/JavaBridge.h"
#include "sdk/VandorOps.h"

namespace keel {

class VandorSDKListener;

class VandorSDK {
public:
    // Account types.
    static constexpr const char* FACEBOOK = "facebook";
    static constexpr const char* GOOGLE = "google";
    static constexpr const char* APPLE = "apple";
    static constexpr const char* LINE = "line";
    static constexpr const char* VK = "vk";
    static constexpr const char* GPG = "gpg";
    static constexpr const char* TOURIST = "tourist";
    static constexpr const char* GAMECENTER = "gamecenter";
    static constexpr const char* HUAWEI = "huawei";
    static constexpr const char* TWITTER = "twitter";
    // Reward-ad states.
    static constexpr const char* LOADING = "loading";
    static constexpr const char* LOADED = "loaded";
    static constexpr const char* LOAD_FAILED = "load_failed";
    static constexpr const char* PLAY_CLOSE = "play_close";
    static constexpr const char* PLAY_END = "play_end";
    static constexpr const char* PLAY_FAILED = "play_failed";
    static constexpr const char* PLAY_SUCCESS = "play_success";
    // Stages (the operation string of init).
    static constexpr const char* RELEASE = "Release";
    static constexpr const char* BETA = "Beta";
    static constexpr const char* FORMAL = "formal";
    static constexpr const char* ADVANCE = "advance";

    // The facade, created on first use.
    static VandorSDK& getInstance();

    // Logs "set VandorSDKListener error, listener is null" for a null listener; otherwise the
    // Java side learns the name of the listener's scene object.
    void setListener(VandorSDKListener* listener);
    // "requestCountryCode"(country_code_operation), "requestABServer"(operation), then
    // "requestInit"(platGameId, platChannel).
    void init(const std::string& platGameId, const std::string& platChannel, const std::string& operation,
              const std::string& country_code_operation);
    // Reports ISSupportASTC() with "supportASTC".
    void checkDeviceSupportASTC();
    // True only when the engine supports every ASTC block size, 4x4 to 12x12.
    bool ISSupportASTC();
    KEEL_VANDOR_OPERATIONS(KEEL_VANDOR_DECLARE_FACADE)

    // No effect on Android.
    bool openURL(const std::string& url);
    void set_ios_af_params(const std::string& af_dev_key, const std::string& af_app_id);
    void initStoreKitConversion(const std::string& configString);
    void changeStoreKitConversion(const std::string& type, const std::string& value);
    void saveEmailToFirebase(const std::string& email);
    std::string SDKGetCountry();
    void saveScoreToGameCenter(const std::string& identifier, std::int32_t score);
    void saveAchievmentToGameCenter(const std::string& identifier, double percentComplete);
};

// The names of the results that the Java side reports inside "ZephNativeBack".
struct ZephEvent {
    static constexpr const char* INITSUCCESS = "onInitSuccess";
    static constexpr const char* INITFAILED = "onInitFailed";
    static constexpr const char* LOGINSUCCESS = "onZephLoginSuccess";
    static constexpr const char* LOGINFAILED = "onZephLoginFailed";
    static constexpr const char* CANCELLOGIN = "onZephCancelLogin";
    static constexpr const char* BINDSUCCESS = "onZephBindSuccess";
    static constexpr const char* BINDFAILED = "onZephBindFailed";
    static constexpr const char* BINDCANCEL = "onZephBindCancel";
    static constexpr const char* UNBINDFAILED = "unbindZephFailed";
    static constexpr const char* UNBINDSUCCESS = "unbindZephSuccess";
    static constexpr const char* UNBINDCANCEL = "onZephUnBindCancel";
    static constexpr const char* FIREBASETOKEN = "fireBaseToken";
    static constexpr const char* REWARDADLOADSTATECHANGED = "onRewardLoadStateChanged";
    static constexpr const char* REWARDADPLAYSTATECHANGED = "onRewardPlayStateChanged";
    static constexpr const char* VERIFYRESULT = "verifyResult";
    static constexpr const char* SIMPEHEAD = "customHead";
    static constexpr const char* BINDINFO = "loadBindInfo";
    static constexpr const char* QUESTIONINFO = "loadQuestionDataForResult";
    static constexpr const char* FINISHQUESTION = "finishExamine";
    static constexpr const char* DIAGNOSISNETWORKEND = "OnNetDiagnoFinished";
    static constexpr const char* GET_EMAIL_CODE = "getEmailCode";
    static constexpr const char* CHECK_BIND_STATUS = "checkBindStatus";
    static constexpr const char* VERIFY_EMAIL_CODE = "verifyEmailCode";
    static constexpr const char* UPDATE_PWD_RESULT = "updatePwdResult";
    static constexpr const char* DELETE_ACCOUNT_RESULT = "deleteResult";
    static constexpr const char* CHECK_BIND_ACCOUNT_STATUS = "checkBindAccountStatus";
    static constexpr const char* UNREAD_MESSGE_NUM = "zephUnReadMessage";
};

}  // namespace keel
