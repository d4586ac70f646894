/*
 * Pairs Lua chunks with the Java calls they must cause, as plain data that a test walks row by
 * row. SdkCallRows builds the rows, using small lambdas for the common shapes: one activity call,
 * or none. For each row a test gives the answer to the first expected call, runs the chunk in an
 * environment where the global sdk and the hub already exist, and compares the calls in order and
 * the result text. JavaRecordOf turns an expected call into a text pattern, and Glob matches such
 * a pattern against a recorded text, so that object arguments can stay open.
 */
#pragma once
// Every operation of the publisher SDK's facade and of the SDK hub, as a script calls it, with
// the Java calls it must make (class, method, argument values with their Java types, result
// type) and what the script gets back. The recording tests and the JNI tests run the same rows:
// the first compare the bridge's record, the second what the sample's Java classes received.
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/JavaBridge.h"
#include "sdk/TyNotification.h"

namespace keel::test {

// The class that call() expects as the target of its rows. The recording fixture builds its
// current activity from the same constant, so expected and recorded class names agree.
inline constexpr const char* kActivity = "com.keel.sample.SampleActivity";
inline constexpr const char* kCallLog = "com.keel.sample.CallLog";

struct ExpectedCall {
    JavaCall::Kind kind = JavaCall::Kind::Call;
    std::string cls;
    std::string method;
    // The alternative held counts as well as the value: an int 60000 and a long 60000 choose
    // different Java methods.
    std::vector<JavaValue> args;  // an object argument is matched by its class only
    JavaType::Kind result = JavaType::Void;
};

// One row is one script operation. In rows with several calls, such as sdk:init, only the first
// can be given an answer, which suffices because the later ones return nothing.
struct SdkCallRow {
    std::string lua;                  // a chunk whose first result the script gets
    std::vector<ExpectedCall> calls;  // in order; empty: no Java call at all
    // Has to fit the result type of the first call, a bool with K::Boolean or a string with
    // K::String, because the bridge takes another type for a signature mismatch.
    JavaValue answer;                 // what the Java side answers to the first call
    // Text covers booleans, numbers and strings in one field: a returned true is expected as
    // "true", and a chunk that returns nothing gives "nil".
    std::string expect;               // tostring() of the script's result
};

// The Java side's record of a call: "SampleActivity.requestLogin(String \"google\")"; an object
// argument is its class's simple name and "*" for its text (see Glob).
inline std::string JavaRecordOf(const ExpectedCall& c) {
    std::ostringstream s;
    // The part after the last dot is kept, so com.keel.sample.SampleActivity becomes
    // SampleActivity. Without a dot, rfind gives npos, and npos + 1 wraps to 0, which keeps the
    // whole name.
    s << c.cls.substr(c.cls.rfind('.') + 1) << '.' << c.method << '(';
    for (std::size_t i = 0; i < c.args.size(); ++i) {
        if (i) s << ", ";
        const JavaValue& v = c.args[i];
        // Exactly one alternative is held, so the order of the tests is free. Each prints its Java
        // type before the value, which keeps int 9 and long 9 apart. Strings are not escaped, and
        // a "*" in one would act as a wildcard in Glob, so the rows' strings contain none.
        if (auto* str = std::get_if<std::string>(&v)) s << "String \"" << *str << '"';
        else if (auto* n = std::get_if<std::int32_t>(&v)) s << "int " << *n;
        else if (auto* l = std::get_if<std::int64_t>(&v)) s << "long " << *l;
        else if (auto* b = std::get_if<bool>(&v)) s << "boolean " << (*b ? "true" : "false");
        else if (auto* d = std::get_if<double>(&v)) s << "double " << *d;
        else if (auto* o = std::get_if<JavaObject>(&v)) s << o->className.substr(o->className.rfind('.') + 1) << " *";
        else s << "null";
    }
    s << ')';
    return s.str();
}

// Whether text matches pattern, where "*" stands for any run of characters.
inline bool Glob(std::string_view pattern, std::string_view text) {
    const auto star = pattern.find('*');
    // Without a star the match is exact; this also ends the recursion.
    if (star == std::string_view::npos) return pattern == text;
    // substr clamps to the text's length, so a text shorter than the part before the star compares
    // unequal and is refused here. Past this check, star is at most text.size().
    if (text.substr(0, star) != pattern.substr(0, star)) return false;
    // Tries each place where the run of the star could end. The upper bound is included, so the
    // run may reach the end of the text, where substr yields an empty view. With pattern "f(A *)"
    // and text "f(A x)", star is 4: at 4 the rest ")" does not match "x)", at 5 it does.
    for (std::size_t i = star; i <= text.size(); ++i)
        if (Glob(pattern.substr(star + 1), text.substr(i))) return true;
    return false;
}

// hubObject must be the name of the scene object that carries the hub, since it is an expected
// argument of setListener and of the notification's setGameObject; appId is expected in
// SetNotification. The recording test runs the rows in one environment, one after another, so a
// row that depends on static state sets that state in its own chunk, as the SDKInitFailMsg row
// does.
inline std::vector<SdkCallRow> SdkCallRows(const std::string& hubObject, const std::string& appId) {
    using K = JavaType::Kind;
    using Kind = JavaCall::Kind;
    // The explicit std::string selects the string alternative; a bare character pointer can also
    // convert to bool, which JavaValue holds too.
    auto S = [](const char* s) { return JavaValue(std::string(s)); };
    // Fixes the alternative at 32 bits, which stands for a Java int; a long is written out as
    // std::int64_t in the rows.
    auto I = [](std::int32_t i) { return JavaValue(i); };
    // Shapes an instance call on the activity. Arguments default to none and the result to void,
    // so a getter passes {} to reach the third parameter.
    auto call = [](const char* method, std::vector<JavaValue> args = {}, K result = K::Void) {
        return ExpectedCall{Kind::Call, kActivity, method, std::move(args), result};
    };
    // For operations that must stay off Java: the empty list makes the test demand zero calls, and
    // since nothing is called there is no answer to give. The result still has to be stated,
    // "false" for openURL and "nil" for saveScoreToGameCenter.
    auto none = [](const char* lua, const char* expect) { return SdkCallRow{lua, {}, {}, expect}; };
    // The defaults fit a void call, whose chunk gives "nil"; a row that returns something adds its
    // text and the Java answer behind it, such as "true" from true.
    auto one = [](std::string lua, ExpectedCall c, const char* expect = "nil", JavaValue answer = {}) {
        return SdkCallRow{std::move(lua), {std::move(c)}, std::move(answer), expect};
    };
    const char* plugin = TyNotification::kManagerClass;
    const char* action = TyNotification::kActionClass;
    // The id 0 is never compared, because the real one exists only once the chunk has made the
    // object; the recording test checks that one against the id of the NewObject call.
    const JavaObject actionObject{0, action, nullptr};
    // The order counts, as calls are compared by position. The same list serves sdk:init with
    // 'formal' and SdkMgr.InitSDK('formal').
    const std::vector<ExpectedCall> initCalls = {call("requestCountryCode", {S("")}), call("requestABServer", {S("formal")}),
                                                 call("requestInit", {S("57"), S("1")})};
    // The stage is compared exactly: 'Formal' with a capital F is not the formal one, so a debug
    // request comes first and "Release" is sent as the operation.
    std::vector<ExpectedCall> initDebug = {call("requestDebug", {S("1")}), call("requestCountryCode", {S("")}),
                                           call("requestABServer", {S("Release")}), call("requestInit", {S("57"), S("1")})};
    // Some rows pin down conversions. The flags of selectPic and setDebug travel as the strings
    // "1" for true and "2" for false. SendNotify turns 60 seconds into a long of 60000
    // milliseconds and makes its action object before the static call that takes it. In
    // reportEventData, 12 fits an int, while 5000000000 lies above 2147483647 and must arrive as a
    // long. CallSdk with true as its third argument drops the text and calls the method without
    // arguments.
    return {
        // ---- VandorSDK, in the order of its table
        one("sdk:setListener(keel.SdkMgr.ins)", call("setVentroGameObjectName", {S(hubObject.c_str())})),
        one("return sdk:isBindFacebook()", call("requestIsBindFaceBook", {}, K::Boolean), "true", true),
        one("return sdk:isBindGoogle()", call("requestIsBindGoogle", {}, K::Boolean), "false", false),
        one("sdk:showAd('ad-1')", call("showAd", {S("ad-1")})),
        one("return sdk:isReady('ad-1')", call("isReady", {S("ad-1")}, K::Boolean), "true", true),
        none("return sdk:openURL('https://keel.example')", "false"),
        one("sdk:selectPic(true)", call("selectImage", {S("1")})),
        one("sdk:selectPic(false)", call("selectImage", {S("2")})),
        one("sdk:selectCustomPic(false, 128, 256)", call("selectCustomImage", {S("2"), I(128), I(256)})),
        one("return sdk:copyData('text')", call("copy", {S("text")}, K::Boolean), "true", true),
        {"sdk:init('57', '1', 'formal', '')", initCalls, {}, "nil"},
        one("sdk:setOperation('Beta')", call("requestABServer", {S("Beta")})),
        one("sdk:setPackName('com.keel.sample')", call("setPackageName", {S("com.keel.sample")})),
        one("sdk:firebaseEvent('level_up', 'level', '12')", call("requestFireBaseEvent", {S("level_up"), S("level"), S("12")})),
        one("sdk:firebaseEventMoreAttribute('level_up', '{}')", call("requestFireBaseEvent", {S("level_up"), S("{}")})),
        one("sdk:setDeviceId('device-1')", call("setChatDeviceId", {S("device-1")})),
        one("sdk:loadBindInfo('account-1')", call("requestBindInfo", {S("account-1")})),
        one("sdk:setDebug(true)", call("requestDebug", {S("1")})),
        one("sdk:setDebug(false)", call("requestDebug", {S("2")})),
        one("sdk:login('google')", call("requestLogin", {S("google")})),
        one("sdk:needShowLoginLoading(true)", call("needShowLoginLoading", {true})),
        one("sdk:deleteAccount()", call("deleteAccount")),
        one("sdk:enterGame('google')", call("enterGame", {S("google")})),
        one("sdk:verifyAccount('google')", call("verifyAccount", {S("google")})),
        one("sdk:showForum(1, 2, 3, 4, 'https://forum')", call("showCommunity", {I(1), I(2), I(3), I(4), S("https://forum")})),
        one("sdk:closeForum()", call("dismissCommunity")),
        one("sdk:loginNewAccount()", call("requestLoginNewAccount")),
        one("sdk:bind('facebook')", call("requestBind", {S("facebook")})),
        one("sdk:unbind('facebook')", call("requestUnBind", {S("facebook")})),
        one("sdk:showToast('hello')", call("showMsg", {S("hello")})),
        one("sdk:shareAttribution('server-1', 'role-1')", call("uploadShareParams", {S("server-1"), S("role-1")})),
        one("sdk:share(9, 'server-1', 'role-1')", call("share", {I(9), S("server-1"), S("role-1")})),
        one("sdk:getFireBaseToken()", call("getFireBaseToken")),
        none("sdk:set_ios_af_params('key', 'app')", "nil"),
        one("return sdk:isBindGPG()", call("requestIsBindGPG", {}, K::Boolean), "true", true),
        one("return sdk:isBindThird('vk')", call("requestIsBind", {S("vk")}, K::Boolean), "true", true),
        one("sdk:StartAuthRealName('https://auth')", call("startAuthRealName", {S("https://auth")})),
        one("sdk:trackEventMoreAttribute('purchase', '{}')", call("trackEvent", {S("purchase"), S("{}")})),
        one("return sdk:isWindowPlatform()", call("isWindowsPlatForm", {}, K::Boolean), "false", false),
        one("sdk:trackEvent('purchase', 'item', 'sword')", call("trackEvent", {S("purchase"), S("item"), S("sword")})),
        one("return sdk:isBindVK()", call("requestIsBindVK", {}, K::Boolean), "true", true),
        one("sdk:uploadFile('/data/log.txt')", call("uploadFile", {S("/data/log.txt")})),
        none("sdk:initStoreKitConversion('{}')", "nil"),
        none("sdk:changeStoreKitConversion('type', 'value')", "nil"),
        one("sdk:initAdSDK()", call("requestInitAdSDK")),
        one("sdk:openQuesitonWeb()", call("requestOpenWebView")),
        one("sdk:loadQuestionData('{}')", call("loadQuestionData", {S("{}")})),
        one("return sdk:getOpenAppUrl()", call("getOpenByUrl", {}, K::String), "keel://open", S("keel://open")),
        none("sdk:saveEmailToFirebase('a@keel.example')", "nil"),
        one("return sdk:userId()", call("getUserId", {}, K::String), "user-1", S("user-1")),
        one("return sdk:getDeviceId()", call("getDeviceID", {}, K::String), "device-1", S("device-1")),
        one("return sdk:getDeviceManuf()", call("requestDeviceManuf", {}, K::String), "Keel", S("Keel")),
        one("return sdk:getAdId()", call("getAdId", {}, K::String), "ad-id", S("ad-id")),
        one("return sdk:getDeviceModel()", call("requestDeviceModel", {}, K::String), "Model 8", S("Model 8")),
        one("return sdk:getDeviceLanguage()", call("requestDeviceLanguage", {}, K::String), "th", S("th")),
        one("return sdk:getAppsflyerID()", call("getAppsFlyerId", {}, K::String), "af-1", S("af-1")),
        one("sdk:callSDKShare('https://img')", call("requestCallSDKShare", {S("https://img")})),
        one("return sdk:SDKVersion()", call("getSDKVersion", {}, K::String), "2.0.1", S("2.0.1")),
        none("return sdk:SDKGetCountry()", ""),
        one("sdk:checkDeviceSupportASTC()", call("supportASTC", {false})),
        one("sdk:BindEmail('account', 'a@keel.example', 'secret', '123456')",
            call("bindEmail", {S("account"), S("a@keel.example"), S("secret"), S("123456")})),
        one("sdk:unBindEmail('token')", call("unBindEmail", {S("token")})),
        one("sdk:getEmailCode('a@keel.example', 'en')", call("getEmailCode", {S("a@keel.example"), S("en")})),
        one("sdk:verifyEmailCode('a@keel.example', '123456')", call("verifyEmailCode", {S("a@keel.example"), S("123456")})),
        one("sdk:checkBindEmailStatus('account')", call("checkBindEmailStatus", {S("account")})),
        one("sdk:checkBindAccountStatus('a@keel.example')", call("checkBindAccountStatus", {S("a@keel.example")})),
        one("sdk:loginByEmail('a@keel.example', 'secret')", call("requestEmailLogin", {S("a@keel.example"), S("secret")})),
        one("sdk:updatePwdbyEmail('token', 'secret2')", call("requestUpdatePwd", {S("token"), S("secret2")})),
        one("sdk:initChatConfig(2, 'key', 'app')", call("initConfig", {I(2), S("key"), S("app")})),
        one("sdk:JumpToMoudle('shop')", call("jumpToEntry", {S("shop")})),
        one("sdk:UpdateRoleInfo('en', 'sdk-1', 'cp-1', 'player-1', 'server-1', 'Nick', 'aGVhZA==')",
            call("updateUserInfo", {S("en"), S("sdk-1"), S("cp-1"), S("player-1"), S("server-1"), S("Nick"), S("aGVhZA==")})),
        one("sdk:queryUnreadMessageNumber()", call("queryUnreadMessageNumber")),
        one("sdk:initDataSDK('key', 'app', 'https://data', 'distinct-1')",
            call("initDataSdk", {S("key"), S("app"), S("https://data"), S("distinct-1")})),
        // "as given": the script's value picks the Java type.
        one("sdk:reportEventData('name', 'hero')", call("reportEventData", {S("name"), S("hero")})),
        one("sdk:reportEventData('level', 12)", call("reportEventData", {S("level"), I(12)})),
        one("sdk:reportEventData('gold', 5000000000)", call("reportEventData", {S("gold"), JavaValue(std::int64_t{5000000000})})),
        one("sdk:reportEventData('ratio', 2.5)", call("reportEventData", {S("ratio"), 2.5})),
        one("sdk:reportEventData('vip', true)", call("reportEventData", {S("vip"), true})),
        none("return sdk:ISSupportASTC()", "false"),
        one("sdk:NativeShare('/data/shot.png')", call("sharePic", {S("/data/shot.png")})),
        one("sdk:networkDiagnostics('https://keel.example')", call("networkdiagnostics", {S("https://keel.example")})),
        one("sdk:QRCodeScan(3, 'role-1', 'Nick')", call("qrCodeScan", {I(3), S("role-1"), S("Nick")})),
        none("sdk:saveScoreToGameCenter('board', 5)", "nil"),
        none("sdk:saveAchievmentToGameCenter('first', 50.5)", "nil"),
        one("sdk:Share('facebook', 2, '/data/shot.png', 'hello')", call("share", {S("facebook"), I(2), S("/data/shot.png"), S("hello")})),
        // ---- below the facade
        one("keel.VandorSDKImp.getInstance():exit()", call("requestExit")),
        one("return keel.VandorSupportAndroid.getInstance():getConfigValue('server')",
            call("getConfigValue", {S("server")}, K::String), "cfg", S("cfg")),
        none("return keel.VandorSupportAndroid.getInstance():getConfigValue('')", "nil"),
        none("return keel.VandorSupportAndroid.getInstance():getConfigValue(nil)", "nil"),
        // ---- SdkMgr
        none("keel.SdkMgr.SDKInitFailMsg = 'failed'; keel.SdkMgr.Init(); return keel.SdkMgr.SDKInitFailMsg", ""),
        {"keel.SdkMgr.InitSDK('formal')", initCalls, {}, "nil"},
        {"keel.SdkMgr.InitSDK('Formal')", initDebug, {}, "nil"},
        one("keel.SdkMgr.CallSdk('requestReview', 'store', false)", call("requestReview", {S("store")})),
        one("keel.SdkMgr.CallSdk('requestReview', 'ignored', true)", call("requestReview")),
        one("return keel.SdkMgr.getAvailableMemory()", call("getAvailableMemory", {}, K::String), "1843", S("1843")),
        none("keel.SdkMgr.CrashReportSetUserId('user-9')", "nil"),
        one("keel.SdkMgr.OpenBrowser('https://keel.example')", call("OpenBrowser", {S("https://keel.example")})),
        one("keel.SdkMgr.fbShareLink('Title', 'https://keel.example')", call("fbShareLink", {S("Title"), S("https://keel.example")})),
        {"keel.SdkMgr.SendNotify(7, 60, 'Energy', 'Full again', 'sub', 'chime', 'energy')",
         {ExpectedCall{Kind::NewObject, action, "", {}, K::Object},
          ExpectedCall{Kind::Call, action, "setIdentifier", {S("energy")}},
          ExpectedCall{Kind::Call, action, "setForeground", {true}},
          ExpectedCall{Kind::Call, action, "setGameObject", {S(hubObject.c_str())}},
          ExpectedCall{Kind::Call, action, "setHandlerMethod", {S("NotificationOnAction")}},
          ExpectedCall{Kind::CallStatic, plugin, "SetNotification",
                       {I(7), JavaValue(std::int64_t{60000}), S("Energy"), S("Full again"), S("sub"), S(""), S(""), I(1),
                        S("chime"), I(0), I(0), S("notify_icon_big"), S("notify_icon_small"), I(0), S(appId.c_str()),
                        S("default"), actionObject}}},
         {},
         "nil"},
        SdkCallRow{"keel.SdkMgr.StopNotify(7)", {ExpectedCall{Kind::CallStatic, plugin, "CancelPendingNotification", {I(7)}}}, {}, "nil"},
        none("keel.SdkMgr.InitSupportChat('key', 'domain', {'app-1', 'app-2'})", "nil"),
        none("keel.SdkMgr.SetUserInfo('{}')", "nil"),
        none("keel.SdkMgr.SetLanguage('en')", "nil"),
        none("keel.SdkMgr.ShowSupportChatOP('{}')", "nil"),
        none("keel.SdkMgr.ShowConversation('{}')", "nil"),
        none("keel.SdkMgr.ShowFAQList('{}')", "nil"),
        none("keel.SdkMgr.ShowSingleFAQ('faq-1', '{}')", "nil"),
        none("keel.SdkMgr.ShowFAQSection('section-1', '{}')", "nil"),
        none("keel.SdkMgr.SetUnreadMessageFetchUid('x')", "nil"),
    };
}

}  // namespace keel::test
