/*
 * Holds the operations as a macro table that generates nothing until another macro is handed to it
 * as X. Each row is then expanded once per use, so the layers' declarations cannot drift apart: a
 * changed parameter list or a new row shows up wherever the table is expanded. The three macros at
 * the end turn a row into a member declaration, each picking the name of its own layer. Since all
 * of this is plain text substitution, names such as JavaValue and Flag are looked up only where
 * the table is expanded and have to be visible there.
 */
#pragma once
// The publisher SDK's regular operations, one row each, in one table that the three layers
// (VandorSDK -> VandorSDKImp -> VandorSupportAndroid) and the scripts' face are built from:
//
//   X(result, facade name, dispatcher name, bridge name, Java method, (parameters),
//     (arguments passed down), (Java arguments))
//
// Every layer passes the arguments through unchanged; the bridge turns them into the Java
// arguments of the last column and makes one call of the Java method on the current activity,
// void, boolean or String as the result says. Flag(b) is "1" for true and "2" for false.
// Operations with their own rules (setListener, init, checkDeviceSupportASTC) and the ones with
// no effect on Android are written out in the classes.
#include <cstdint>
#include <optional>
#include <string>

// The inner parentheses keep a list with commas together as one macro argument, so even an empty
// list is written (). For example, selectPic(true) goes down as selectPic, then selectImage, and
// calls Java's "selectImage" with "1"; needShowLoginLoading instead passes a real boolean, so not
// every bool goes through Flag. Some rows share a Java method and differ only in arguments: share
// sends an integer and two strings to "share", Share a string, an integer and two strings. The
// quoted names are not checked by the C++ compiler. Every row but the last must end in a
// backslash.
#define KEEL_VANDOR_OPERATIONS(X)                                                                                    \
    X(bool, isBindFacebook, isBindFacebook, isBindFacebook, "requestIsBindFaceBook", (), (), ())                     \
    X(bool, isBindGoogle, isBindGoogle, isBindGoogle, "requestIsBindGoogle", (), (), ())                             \
    X(void, showAd, showAd, showAd, "showAd", (const std::string& adunitID), (adunitID), (adunitID))                 \
    X(bool, isReady, isReady, isReady, "isReady", (const std::string& adunitID), (adunitID), (adunitID))             \
    X(void, selectPic, selectPic, selectImage, "selectImage", (bool isCamera), (isCamera), (Flag(isCamera)))         \
    X(void, selectCustomPic, selectCustomPic, selectCustomImage, "selectCustomImage",                                \
      (bool isCamera, std::int32_t width, std::int32_t height), (isCamera, width, height),                           \
      (Flag(isCamera), width, height))                                                                               \
    X(bool, copyData, copyData, copy, "copy", (const std::string& content), (content), (content))                    \
    X(void, setOperation, setOperation, setOperation, "requestABServer", (const std::string& operation),             \
      (operation), (operation))                                                                                      \
    X(void, setPackName, setPackName, setPackName, "setPackageName", (const std::string& packName), (packName),      \
      (packName))                                                                                                    \
    X(void, firebaseEvent, firebaseEvent, firebaseEvent, "requestFireBaseEvent",                                     \
      (const std::string& eventName, const std::string& key, const std::string& values), (eventName, key, values),   \
      (eventName, key, values))                                                                                      \
    X(void, firebaseEventMoreAttribute, firebaseEventMoreAttribute, firebaseEventMoreAttribute,                      \
      "requestFireBaseEvent", (const std::string& eventName, const std::string& jsonValues),                         \
      (eventName, jsonValues), (eventName, jsonValues))                                                              \
    X(void, setDeviceId, setDeviceId, setDeviceId, "setChatDeviceId", (const std::string& deviceId), (deviceId),     \
      (deviceId))                                                                                                    \
    X(void, loadBindInfo, loadBindInfo, loadBindInfo, "requestBindInfo", (const std::string& account_id),           \
      (account_id), (account_id))                                                                                    \
    X(void, setDebug, setDebug, setDebug, "requestDebug", (bool isDebug), (isDebug), (Flag(isDebug)))                \
    X(void, login, login, login, "requestLogin", (const std::string& channel), (channel), (channel))                 \
    X(void, needShowLoginLoading, needShowLoginLoading, needShowLoginLoading, "needShowLoginLoading",                \
      (bool showLoading), (showLoading), (showLoading))                                                              \
    X(void, deleteAccount, deleteAccount, deleteAccount, "deleteAccount", (), (), ())                                \
    X(void, enterGame, enterGame, enterGame, "enterGame", (const std::string& channel), (channel), (channel))        \
    X(void, verifyAccount, verifyAccount, verifyAccount, "verifyAccount", (const std::string& channel), (channel),   \
      (channel))                                                                                                     \
    X(void, showForum, showForum, showForum, "showCommunity",                                                        \
      (std::int32_t topMargin, std::int32_t marginLeft, std::int32_t marginRight, std::int32_t marginBottom,         \
       const std::string& url),                                                                                      \
      (topMargin, marginLeft, marginRight, marginBottom, url), (topMargin, marginLeft, marginRight, marginBottom, url)) \
    X(void, closeForum, closeForum, closeForum, "dismissCommunity", (), (), ())                                      \
    X(void, loginNewAccount, loginNewAccount, loginNewAccount, "requestLoginNewAccount", (), (), ())                 \
    X(void, bind, bind, bind, "requestBind", (const std::string& channel), (channel), (channel))                     \
    X(void, unbind, unbind, unbind, "requestUnBind", (const std::string& channel), (channel), (channel))             \
    X(void, showToast, showToast, showMsg, "showMsg", (const std::string& msg), (msg), (msg))                        \
    X(void, shareAttribution, shareAttribution, shareAttribution, "uploadShareParams",                               \
      (const std::string& serverId, const std::string& roleId), (serverId, roleId), (serverId, roleId))              \
    X(void, share, share, share, "share", (std::int32_t activityId, const std::string& serverId,                     \
      const std::string& roleId), (activityId, serverId, roleId), (activityId, serverId, roleId))                    \
    X(void, getFireBaseToken, getFireBaseToken, getFireBaseToken, "getFireBaseToken", (), (), ())                    \
    X(bool, isBindGPG, isBindGPG, isBindGPG, "requestIsBindGPG", (), (), ())                                         \
    X(bool, isBindThird, isBindThird, isBindThird, "requestIsBind", (const std::string& channel), (channel),         \
      (channel))                                                                                                     \
    X(void, StartAuthRealName, StartAuthRealName, StartAuthRealName, "startAuthRealName", (const std::string& url),  \
      (url), (url))                                                                                                  \
    X(void, trackEventMoreAttribute, trackEventMoreAttribute, trackEventMoreAttribute, "trackEvent",                 \
      (const std::string& eventName, const std::string& eventInfo), (eventName, eventInfo), (eventName, eventInfo))  \
    X(bool, isWindowPlatform, isWindowPlatform, isWindowPlatform, "isWindowsPlatForm", (), (), ())                   \
    X(void, trackEvent, trackEvent, trackEvent, "trackEvent",                                                        \
      (const std::string& eventName, const std::string& eventKey, const std::string& eventValue),                    \
      (eventName, eventKey, eventValue), (eventName, eventKey, eventValue))                                          \
    X(bool, isBindVK, isBindVK, isBindVK, "requestIsBindVK", (), (), ())                                             \
    X(void, uploadFile, uploadFile, uploadFile, "uploadFile", (const std::string& filePath), (filePath), (filePath)) \
    X(void, initAdSDK, initAdSDK, initAdSDK, "requestInitAdSDK", (), (), ())                                         \
    X(void, openQuesitonWeb, openQuesitonWeb, openQuesitonWeb, "requestOpenWebView", (), (), ())                     \
    X(void, loadQuestionData, loadQuestionData, loadQuestionData, "loadQuestionData", (const std::string& queJson),  \
      (queJson), (queJson))                                                                                          \
    X(std::optional<std::string>, getOpenAppUrl, getOpenAppUrl, getOpenAppUrl, "getOpenByUrl", (), (), ())           \
    X(std::optional<std::string>, userId, userId, userId, "getUserId", (), (), ())                                   \
    X(std::optional<std::string>, getDeviceId, getDeviceId, getDeviceId, "getDeviceID", (), (), ())                  \
    X(std::optional<std::string>, getDeviceManuf, getDeviceManuf, getDeviceManuf, "requestDeviceManuf", (), (), ())  \
    X(std::optional<std::string>, getAdId, getAdId, getAdId, "getAdId", (), (), ())                                  \
    X(std::optional<std::string>, getDeviceModel, getDeviceModel, getDeviceModel, "requestDeviceModel", (), (), ())  \
    X(std::optional<std::string>, getDeviceLanguage, getDeviceLanguage, getDeviceLanguage, "requestDeviceLanguage",  \
      (), (), ())                                                                                                    \
    X(std::optional<std::string>, getAppsflyerID, getAppsflyerID, getAppsflyerID, "getAppsFlyerId", (), (), ())      \
    X(void, callSDKShare, callSDKShare, callSDKShare, "requestCallSDKShare", (const std::string& imgUrl), (imgUrl),  \
      (imgUrl))                                                                                                      \
    X(std::optional<std::string>, SDKVersion, SDKVersion, SDKVersion, "getSDKVersion", (), (), ())                   \
    X(void, BindEmail, BindEmail, BindEmail, "bindEmail",                                                            \
      (const std::string& account, const std::string& email, const std::string& password, const std::string& code),  \
      (account, email, password, code), (account, email, password, code))                                            \
    X(void, unBindEmail, unBindEmail, unBindEmail, "unBindEmail", (const std::string& auth_token), (auth_token),     \
      (auth_token))                                                                                                  \
    X(void, getEmailCode, getEmailCode, getEmailCode, "getEmailCode",                                                \
      (const std::string& email, const std::string& language), (email, language), (email, language))                 \
    X(void, verifyEmailCode, verifyEmailCode, verifyEmailCode, "verifyEmailCode",                                    \
      (const std::string& email, const std::string& code), (email, code), (email, code))                             \
    X(void, checkBindEmailStatus, checkBindEmailStatus, checkBindEmailStatus, "checkBindEmailStatus",                \
      (const std::string& account_id), (account_id), (account_id))                                                   \
    X(void, checkBindAccountStatus, checkBindAccountStatus, checkBindAccountStatus, "checkBindAccountStatus",        \
      (const std::string& email), (email), (email))                                                                  \
    X(void, loginByEmail, loginByEmail, loginByEmail, "requestEmailLogin",                                           \
      (const std::string& email, const std::string& password), (email, password), (email, password))                 \
    X(void, updatePwdbyEmail, updatePwdbyEmail, updatePwdbyEmail, "requestUpdatePwd",                                \
      (const std::string& auth_token, const std::string& password), (auth_token, password), (auth_token, password))  \
    X(void, initChatConfig, initConfig, initConfig, "initConfig",                                                    \
      (std::int32_t environmentType, const std::string& appKey, const std::string& appId),                           \
      (environmentType, appKey, appId), (environmentType, appKey, appId))                                            \
    X(void, JumpToMoudle, JumpToMoudle, JumpToMoudle, "jumpToEntry", (const std::string& moudle), (moudle), (moudle)) \
    X(void, UpdateRoleInfo, UpdateRoleInfo, UpdateRoleInfo, "updateUserInfo",                                        \
      (const std::string& languageCode, const std::string& sdkAccountId, const std::string& cpAccountId,             \
       const std::string& playerId, const std::string& serverId, const std::string& nickName,                        \
       const std::string& headBase64),                                                                               \
      (languageCode, sdkAccountId, cpAccountId, playerId, serverId, nickName, headBase64),                           \
      (languageCode, sdkAccountId, cpAccountId, playerId, serverId, nickName, headBase64))                           \
    X(void, queryUnreadMessageNumber, queryUnreadMessageNumber, queryUnreadMessageNumber, "queryUnreadMessageNumber", \
      (), (), ())                                                                                                    \
    X(void, initDataSDK, initDataSDK, initDataSDK, "initDataSdk",                                                    \
      (const std::string& appKey, const std::string& appId, const std::string& baseUrl,                              \
       const std::string& distinctId),                                                                               \
      (appKey, appId, baseUrl, distinctId), (appKey, appId, baseUrl, distinctId))                                    \
    X(void, reportEventData, dotEvent, dotEvent, "reportEventData",                                                  \
      (const std::string& eventName, const JavaValue& eventValue), (eventName, eventValue), (eventName, eventValue)) \
    X(void, NativeShare, nativeshare, nativeshare, "sharePic", (const std::string& path), (path), (path))            \
    X(void, networkDiagnostics, networkDiagnostics, networkDiagnostics, "networkdiagnostics",                        \
      (const std::string& url), (url), (url))                                                                        \
    X(void, QRCodeScan, QRCodeScan, QRCodeScan, "qrCodeScan",                                                        \
      (std::int32_t app_id, const std::string& role_id, const std::string& role_name), (app_id, role_id, role_name), \
      (app_id, role_id, role_name))                                                                                  \
    X(void, Share, Share, Share, "share",                                                                            \
      (const std::string& shareChannels, std::int32_t shareType, const std::string& sharePath,                       \
       const std::string& shareText),                                                                                \
      (shareChannels, shareType, sharePath, shareText), (shareChannels, shareType, sharePath, shareText))

// Declares one operation under the name of the given column.
#define KEEL_VANDOR_DECLARE_FACADE(R, facade, imp, bridge, java, params, args, jargs) R facade params;
// Since params brings its own parentheses, putting it after the name completes the signature: the
// reportEventData row becomes void dotEvent(const std::string& eventName, const JavaValue&
// eventValue); here. The semicolon belongs to the macro, which is why the rows need no separator
// between them. All eight parameters must stay, used or not, because each row passes eight
// arguments.
#define KEEL_VANDOR_DECLARE_IMP(R, facade, imp, bridge, java, params, args, jargs) R imp params;
// Takes the same parameter list as the two layers above, not the Java arguments: the selectPic row
// becomes void selectImage(bool isCamera); and the change to "1" or "2" belongs to the function's
// body. The showToast row likewise becomes void showMsg(const std::string& msg);, so a search for
// the facade's name alone does not find every layer.
#define KEEL_VANDOR_DECLARE_BRIDGE(R, facade, imp, bridge, java, params, args, jargs) R bridge params;
