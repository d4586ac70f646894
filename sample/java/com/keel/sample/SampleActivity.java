package com.keel.sample;

import android.app.Activity;

import com.keel.framework.NativeBridge;
import com.keel.supportchat.SupportChat;

/**
 * The sample's activity: the publisher SDK's entry points and the activity methods the hub
 * calls. Every method records what it received (CallLog) and answers from the log's table,
 * with a plausible default; a few report back to the game object that the SDK was given, as the
 * publisher SDK does with its results.
 */
public class SampleActivity extends Activity {
    private volatile String receiver = "";

    private void send(String method, String arg) {
        if (!receiver.isEmpty()) NativeBridge.sendMessage(receiver, method, arg);
    }

    public void setVentroGameObjectName(String name) {
        CallLog.record(this, "setVentroGameObjectName", name);
        receiver = name;
    }

    public void showAd(String adunitID) {
        CallLog.record(this, "showAd", adunitID);
    }

    public void selectImage(String source) {
        CallLog.record(this, "selectImage", source);
    }

    public void selectCustomImage(String source, int width, int height) {
        CallLog.record(this, "selectCustomImage", source, width, height);
    }

    public void requestCountryCode(String countryCodeOperation) {
        CallLog.record(this, "requestCountryCode", countryCodeOperation);
    }

    public void requestABServer(String operation) {
        CallLog.record(this, "requestABServer", operation);
    }

    public void requestInit(String platGameId, String platChannel) {
        CallLog.record(this, "requestInit", platGameId, platChannel);
        send("ZephNativeBack", "{\"event\":\"onInitSuccess\",\"gameId\":\"" + platGameId + "\"}");
        SupportChat.start(receiver);
    }

    public void setPackageName(String packName) {
        CallLog.record(this, "setPackageName", packName);
    }

    public void requestFireBaseEvent(String eventName, String key, String values) {
        CallLog.record(this, "requestFireBaseEvent", eventName, key, values);
    }

    public void requestFireBaseEvent(String eventName, String jsonValues) {
        CallLog.record(this, "requestFireBaseEvent", eventName, jsonValues);
    }

    public void setChatDeviceId(String deviceId) {
        CallLog.record(this, "setChatDeviceId", deviceId);
    }

    public void requestBindInfo(String accountId) {
        CallLog.record(this, "requestBindInfo", accountId);
    }

    public void requestDebug(String debug) {
        CallLog.record(this, "requestDebug", debug);
    }

    public void requestLogin(String channel) {
        CallLog.record(this, "requestLogin", channel);
        send("ZephNativeBack", "{\"event\":\"onZephLoginSuccess\",\"channel\":\"" + channel
                + "\",\"userId\":\"" + CallLog.text("getUserId", "sample-user") + "\"}");
    }

    public void needShowLoginLoading(boolean showLoading) {
        CallLog.record(this, "needShowLoginLoading", showLoading);
    }

    public void deleteAccount() {
        CallLog.record(this, "deleteAccount");
    }

    public void enterGame(String channel) {
        CallLog.record(this, "enterGame", channel);
    }

    public void verifyAccount(String channel) {
        CallLog.record(this, "verifyAccount", channel);
    }

    public void showCommunity(int topMargin, int marginLeft, int marginRight, int marginBottom, String url) {
        CallLog.record(this, "showCommunity", topMargin, marginLeft, marginRight, marginBottom, url);
    }

    public void dismissCommunity() {
        CallLog.record(this, "dismissCommunity");
    }

    public void requestLoginNewAccount() {
        CallLog.record(this, "requestLoginNewAccount");
    }

    public void requestBind(String channel) {
        CallLog.record(this, "requestBind", channel);
    }

    public void requestUnBind(String channel) {
        CallLog.record(this, "requestUnBind", channel);
    }

    public void showMsg(String msg) {
        CallLog.record(this, "showMsg", msg);
    }

    public void uploadShareParams(String serverId, String roleId) {
        CallLog.record(this, "uploadShareParams", serverId, roleId);
    }

    public void share(int activityId, String serverId, String roleId) {
        CallLog.record(this, "share", activityId, serverId, roleId);
    }

    public void share(String shareChannels, int shareType, String sharePath, String shareText) {
        CallLog.record(this, "share", shareChannels, shareType, sharePath, shareText);
    }

    public void getFireBaseToken() {
        CallLog.record(this, "getFireBaseToken");
        send("ZephNativeBack", "{\"event\":\"fireBaseToken\",\"token\":\"sample-token\"}");
    }

    public void startAuthRealName(String url) {
        CallLog.record(this, "startAuthRealName", url);
    }

    public void trackEvent(String eventName, String eventInfo) {
        CallLog.record(this, "trackEvent", eventName, eventInfo);
    }

    public void trackEvent(String eventName, String eventKey, String eventValue) {
        CallLog.record(this, "trackEvent", eventName, eventKey, eventValue);
    }

    public void uploadFile(String filePath) {
        CallLog.record(this, "uploadFile", filePath);
    }

    public void requestInitAdSDK() {
        CallLog.record(this, "requestInitAdSDK");
    }

    public void requestOpenWebView() {
        CallLog.record(this, "requestOpenWebView");
    }

    public void loadQuestionData(String queJson) {
        CallLog.record(this, "loadQuestionData", queJson);
    }

    public void requestCallSDKShare(String imgUrl) {
        CallLog.record(this, "requestCallSDKShare", imgUrl);
    }

    public void supportASTC(boolean supported) {
        CallLog.record(this, "supportASTC", supported);
    }

    public void bindEmail(String account, String email, String password, String code) {
        CallLog.record(this, "bindEmail", account, email, password, code);
    }

    public void unBindEmail(String authToken) {
        CallLog.record(this, "unBindEmail", authToken);
    }

    public void getEmailCode(String email, String language) {
        CallLog.record(this, "getEmailCode", email, language);
    }

    public void verifyEmailCode(String email, String code) {
        CallLog.record(this, "verifyEmailCode", email, code);
    }

    public void checkBindEmailStatus(String accountId) {
        CallLog.record(this, "checkBindEmailStatus", accountId);
    }

    public void checkBindAccountStatus(String email) {
        CallLog.record(this, "checkBindAccountStatus", email);
    }

    public void requestEmailLogin(String email, String password) {
        CallLog.record(this, "requestEmailLogin", email, password);
    }

    public void requestUpdatePwd(String authToken, String password) {
        CallLog.record(this, "requestUpdatePwd", authToken, password);
    }

    public void initConfig(int environmentType, String appKey, String appId) {
        CallLog.record(this, "initConfig", environmentType, appKey, appId);
    }

    public void jumpToEntry(String moudle) {
        CallLog.record(this, "jumpToEntry", moudle);
    }

    public void updateUserInfo(String languageCode, String sdkAccountId, String cpAccountId, String playerId, String serverId, String nickName, String headBase64) {
        CallLog.record(this, "updateUserInfo", languageCode, sdkAccountId, cpAccountId, playerId, serverId, nickName, headBase64);
    }

    public void queryUnreadMessageNumber() {
        CallLog.record(this, "queryUnreadMessageNumber");
    }

    public void initDataSdk(String appKey, String appId, String baseUrl, String distinctId) {
        CallLog.record(this, "initDataSdk", appKey, appId, baseUrl, distinctId);
    }

    public void reportEventData(String eventName, String eventValue) {
        CallLog.record(this, "reportEventData", eventName, eventValue);
    }

    public void reportEventData(String eventName, int eventValue) {
        CallLog.record(this, "reportEventData", eventName, eventValue);
    }

    public void reportEventData(String eventName, long eventValue) {
        CallLog.record(this, "reportEventData", eventName, eventValue);
    }

    public void reportEventData(String eventName, double eventValue) {
        CallLog.record(this, "reportEventData", eventName, eventValue);
    }

    public void reportEventData(String eventName, boolean eventValue) {
        CallLog.record(this, "reportEventData", eventName, eventValue);
    }

    public void reportEventData(String eventName, Object eventValue) {
        CallLog.record(this, "reportEventData", eventName, eventValue);
    }

    public void sharePic(String path) {
        CallLog.record(this, "sharePic", path);
    }

    public void networkdiagnostics(String url) {
        CallLog.record(this, "networkdiagnostics", url);
    }

    public void qrCodeScan(int appId, String roleId, String roleName) {
        CallLog.record(this, "qrCodeScan", appId, roleId, roleName);
    }

    public void requestExit() {
        CallLog.record(this, "requestExit");
    }

    public void OpenBrowser(String url) {
        CallLog.record(this, "OpenBrowser", url);
    }

    public void fbShareLink(String title, String url) {
        CallLog.record(this, "fbShareLink", title, url);
    }

    public void requestReview() {
        CallLog.record(this, "requestReview");
    }

    public void requestReview(String store) {
        CallLog.record(this, "requestReview", store);
    }

    public boolean requestIsBindFaceBook() {
        CallLog.record(this, "requestIsBindFaceBook");
        return CallLog.bool("requestIsBindFaceBook", false);
    }

    public boolean requestIsBindGoogle() {
        CallLog.record(this, "requestIsBindGoogle");
        return CallLog.bool("requestIsBindGoogle", true);
    }

    public boolean isReady(String adunitID) {
        CallLog.record(this, "isReady", adunitID);
        return CallLog.bool("isReady", true);
    }

    public boolean copy(String content) {
        CallLog.record(this, "copy", content);
        return CallLog.bool("copy", true);
    }

    public boolean requestIsBindGPG() {
        CallLog.record(this, "requestIsBindGPG");
        return CallLog.bool("requestIsBindGPG", false);
    }

    public boolean requestIsBind(String channel) {
        CallLog.record(this, "requestIsBind", channel);
        return CallLog.bool("requestIsBind", false);
    }

    public boolean isWindowsPlatForm() {
        CallLog.record(this, "isWindowsPlatForm");
        return CallLog.bool("isWindowsPlatForm", false);
    }

    public boolean requestIsBindVK() {
        CallLog.record(this, "requestIsBindVK");
        return CallLog.bool("requestIsBindVK", false);
    }

    public String getOpenByUrl() {
        CallLog.record(this, "getOpenByUrl");
        return CallLog.text("getOpenByUrl", "");
    }

    public String getUserId() {
        CallLog.record(this, "getUserId");
        return CallLog.text("getUserId", "sample-user");
    }

    public String getDeviceID() {
        CallLog.record(this, "getDeviceID");
        return CallLog.text("getDeviceID", "sample-device");
    }

    public String requestDeviceManuf() {
        CallLog.record(this, "requestDeviceManuf");
        return CallLog.text("requestDeviceManuf", "Keel");
    }

    public String getAdId() {
        CallLog.record(this, "getAdId");
        return CallLog.text("getAdId", "sample-ad-id");
    }

    public String requestDeviceModel() {
        CallLog.record(this, "requestDeviceModel");
        return CallLog.text("requestDeviceModel", "Sample Phone");
    }

    public String requestDeviceLanguage() {
        CallLog.record(this, "requestDeviceLanguage");
        return CallLog.text("requestDeviceLanguage", "en");
    }

    public String getAppsFlyerId() {
        CallLog.record(this, "getAppsFlyerId");
        return CallLog.text("getAppsFlyerId", "sample-af-id");
    }

    public String getSDKVersion() {
        CallLog.record(this, "getSDKVersion");
        return CallLog.text("getSDKVersion", "1.0.0");
    }

    public String getConfigValue(String key) {
        CallLog.record(this, "getConfigValue", key);
        return CallLog.text("getConfigValue", "value-of-" + key);
    }

    public String getAvailableMemory() {
        CallLog.record(this, "getAvailableMemory");
        return CallLog.text("getAvailableMemory", "2048");
    }

}
