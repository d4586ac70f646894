// The platform SDK bridge as scripts see them. Java values ("reportEventData"'s eventValue, a
// notification's action object) cross as: nil (null), booleans, integers (int when they fit 32
// bits, long otherwise), other numbers (double), strings, arrays of strings (String[]) and
// keel.JavaObject handles.
#include "sdk/SdkLua.h"

#include <limits>
#include <memory>
#include <utility>

#include "lua/bind/Bind.h"
#include "lua/bind/CoreTypesLua.h"
#include "sdk/CheckDeviceLevelUtil.h"
#include "sdk/SdkMgr.h"
#include "sdk/TyNotification.h"
#include "sdk/VandorSDK.h"
#include "sdk/VandorSDKImp.h"
#include "sdk/VandorSupportAndroid.h"

namespace keel::lua {

// Carries a JavaValue across the Lua boundary. Get chooses the variant alternative from the Lua
// type, and Push goes back from the alternative to a Lua value. The choice matters because the
// alternative, not the number, tells which Java type is meant, so 5 and 5.0 give different
// alternatives.
template <>
struct Conv<JavaValue> {
    // Accepts any argument at this stage; an unsupported one is turned down in Get, where the
    // ArgError names its position and type.
    static bool Is(lua_State*, int) { return true; }
    static JavaValue Get(lua_State* L, int i) {
        switch (lua_type(L, i)) {
            case LUA_TNONE:
            // An argument the script left out reads the same as an explicit nil.
            case LUA_TNIL: return {};
            // The comparison makes a real bool; the int that lua_toboolean returns would pick an
            // integer alternative.
            case LUA_TBOOLEAN: return lua_toboolean(L, i) != 0;
            case LUA_TNUMBER:
                // Tests the number's subtype, not whether it is whole: 3 is an integer here, but
                // 3.0 is a float and goes on as a double.
                if (lua_isinteger(L, i)) {
                    const lua_Integer v = lua_tointeger(L, i);
                    // 2147483647 still fits and becomes an int32; 2147483648 and -2147483649 fall
                    // through to the 64-bit cast.
                    if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max())
                        return static_cast<std::int32_t>(v);
                    return static_cast<std::int64_t>(v);
                }
                return static_cast<double>(lua_tonumber(L, i));
            case LUA_TSTRING: return Conv<std::string>::Get(L, i);
            // Every table is read as a list of strings, so a table cannot stand for a Java map or
            // object.
            case LUA_TTABLE: return Conv<std::vector<std::string>>::Get(L, i);
            default:
                // Objects arrive as userdata boxes. The shared_ptr got from the box is
                // dereferenced to copy the handle into the value; functions, threads and foreign
                // userdata reach the throw.
                if (CastBox(L, i, &ClassOf<JavaObject>())) return *Conv<std::shared_ptr<JavaObject>>::Get(L, i);
                throw ArgError{i, "a Java value", LuaTypeName(L, i)};
        }
    }
    static void Push(lua_State* L, const JavaValue& v) {
        // The visitor is instantiated for each alternative, and if constexpr drops the branches
        // that do not apply. So monostate needs no Conv of its own, and a JavaObject is copied
        // into a new shared_ptr, the form in which Get expects to find it.
        std::visit(
            [L](const auto& x) {
                using X = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<X, std::monostate>) lua_pushnil(L);
                else if constexpr (std::is_same_v<X, JavaObject>) Conv<std::shared_ptr<JavaObject>>::Push(L, std::make_shared<JavaObject>(x));
                else Conv<X>::Push(L, x);
            },
            v);
    }
    static std::string Name() { return "any"; }
};

}  // namespace keel::lua

namespace keel {

namespace {

// An empty tag type, like the one below: Class needs a C++ type to register under, and a table of
// constants has no object behind it.
struct ZephEventConstants {};
struct DeviceLevelConstants {};

// "(a, b)" -> "a, b": the argument list of a table row, for the reference.
std::string ArgNames(std::string_view row) {
    // The size test keeps substr in range: "(a)" gives "a", "()" has size 2 and gives an empty
    // text, and a row without both brackets passes unchanged.
    if (row.size() >= 2 && row.front() == '(' && row.back() == ')') row = row.substr(1, row.size() - 2);
    return std::string(row);
}

// Adds one property without a setter for each pair, with the quoted value as its description. The
// getter captures just the pointer, so value must stay valid as long as the class is in use;
// string literals and static constants do.
template <class C>
void StringConstants(lua::Class<C>& c, std::initializer_list<std::pair<const char*, const char*>> list) {
    for (auto [name, value] : list)
        c.StaticProperty(name, [value] { return std::string(value); }, nullptr, std::string("\"") + value + "\"");
}

// Registers the SDK classes for scripts. VandorSDKListener is described before SdkMgr, which names
// it as its base; keep that order. The facade, dispatcher and bridge get some members by hand and
// the rest from one shared operation table.
void Describe() {
    using lua::Class;

    Class<JavaObject>("JavaObject", "A handle of a Java object.")
        .Property("className", [](JavaObject& o) { return o.className; }, nullptr, "Its class")
        .Property("isNull", [](JavaObject& o) { return o.isNull(); }, nullptr, "Whether it is Java's null")
        .ToString([](lua_State* L) {
            // The metamethod can be called with any value as its argument, so CastBox may find no
            // JavaObject; the bare class name is then the answer instead of a null dereference.
            const auto* o = static_cast<const JavaObject*>(lua::CastBox(L, 1, &lua::ClassOf<JavaObject>()));
            const std::string s = o ? DescribeJavaValue(*o) : std::string("JavaObject");
            lua_pushlstring(L, s.data(), s.size());
            return 1;
        });

    Class<VandorSDKListener>("VandorSDKListener", "The component the publisher SDK reports its results to.")
        .Base<Component>()
        .Method("ZephNativeBack", &VandorSDKListener::ZephNativeBack, "result", "A result of the publisher SDK");

    // Kept in a variable so the macro rows further down can add methods in statements of their
    // own.
    auto facade = Class<VandorSDK>("VandorSDK", "The publisher SDK's facade; results come back as \"ZephNativeBack\".");
    StringConstants(facade, {{"FACEBOOK", VandorSDK::FACEBOOK}, {"GOOGLE", VandorSDK::GOOGLE},
                             {"APPLE", VandorSDK::APPLE}, {"LINE", VandorSDK::LINE}, {"VK", VandorSDK::VK},
                             {"GPG", VandorSDK::GPG}, {"TOURIST", VandorSDK::TOURIST},
                             {"GAMECENTER", VandorSDK::GAMECENTER}, {"HUAWEI", VandorSDK::HUAWEI},
                             {"TWITTER", VandorSDK::TWITTER}, {"LOADING", VandorSDK::LOADING},
                             {"LOADED", VandorSDK::LOADED}, {"LOAD_FAILED", VandorSDK::LOAD_FAILED},
                             {"PLAY_CLOSE", VandorSDK::PLAY_CLOSE}, {"PLAY_END", VandorSDK::PLAY_END},
                             {"PLAY_FAILED", VandorSDK::PLAY_FAILED}, {"PLAY_SUCCESS", VandorSDK::PLAY_SUCCESS},
                             {"RELEASE", VandorSDK::RELEASE}, {"BETA", VandorSDK::BETA},
                             {"FORMAL", VandorSDK::FORMAL}, {"ADVANCE", VandorSDK::ADVANCE}});
    facade.Static("getInstance", [] { return &VandorSDK::getInstance(); }, "", "The facade")
        .Method("setListener", &VandorSDK::setListener, "listener", "Tells the Java side the listener's object name")
        .Method("init", &VandorSDK::init, "platGameId, platChannel, operation, country_code_operation",
                "\"requestCountryCode\", \"requestABServer\", then \"requestInit\"")
        .Method("checkDeviceSupportASTC", &VandorSDK::checkDeviceSupportASTC, "", "Reports ISSupportASTC() with \"supportASTC\"")
        .Method("ISSupportASTC", &VandorSDK::ISSupportASTC, "", "Whether every ASTC block size is supported")
        .Method("openURL", &VandorSDK::openURL, "url", "No effect on Android; false")
        .Method("set_ios_af_params", &VandorSDK::set_ios_af_params, "af_dev_key, af_app_id", "No effect on Android")
        .Method("initStoreKitConversion", &VandorSDK::initStoreKitConversion, "configString", "No effect on Android")
        .Method("changeStoreKitConversion", &VandorSDK::changeStoreKitConversion, "type, value", "No effect on Android")
        .Method("saveEmailToFirebase", &VandorSDK::saveEmailToFirebase, "email", "No effect on Android")
        .Method("SDKGetCountry", &VandorSDK::SDKGetCountry, "", "No effect on Android; \"\"")
        .Method("saveScoreToGameCenter", &VandorSDK::saveScoreToGameCenter, "identifier, score", "No effect on Android")
        .Method("saveAchievmentToGameCenter", &VandorSDK::saveAchievmentToGameCenter, "identifier, percentComplete",
                "No effect on Android");
// Makes one binding statement from a table row, using the second column both as Lua name and as
// member. With f = foo, java = "bar" and args = (a, b) it registers "foo" for &VandorSDK::foo with
// the arguments "a, b" and the description Java "bar". The java column must be a string literal,
// since it is joined to its neighbours. The column is called f because a parameter called facade
// would replace the variable of that name in the body.
#define KEEL_VANDOR_LUA(R, f, imp, bridge, java, params, args, jargs) \
facade.Method(#f, &VandorSDK::f, ArgNames(#args), "Java \"" java "\"");
    // Expands the row macro for the whole table, so an operation added there reaches Lua without a
    // change here; its names must exist as members of all three classes.
    KEEL_VANDOR_OPERATIONS(KEEL_VANDOR_LUA)
#undef KEEL_VANDOR_LUA

    auto imp = Class<VandorSDKImp>("VandorSDKImp", "The publisher SDK's platform dispatcher.");
    // checkDeviceSupportASTC takes the supported flag here, while the facade's version takes no
    // argument and reports its own ISSupportASTC() result.
    imp.Static("getInstance", [] { return &VandorSDKImp::Instance(); }, "", "The dispatcher")
        .Method("setListener", &VandorSDKImp::setListener, "listener", "See VandorSDK.setListener")
        .Method("init", &VandorSDKImp::init, "platGameId, platChannel, operation, country_code_operation", "See VandorSDK.init")
        .Method("checkDeviceSupportASTC", &VandorSDKImp::checkDeviceSupportASTC, "supported", "Java \"supportASTC\"")
        .Method("exit", &VandorSDKImp::exit, "", "Java \"requestExit\"");
// Same table, third column, as the dispatcher's method names can differ from the facade's. The
// parameter is called i so that imp in the body stays the variable. The macro name can be defined
// anew because of the #undef after each use.
#define KEEL_VANDOR_LUA(R, facade, i, bridge, java, params, args, jargs) \
imp.Method(#i, &VandorSDKImp::i, ArgNames(#args), "Java \"" java "\"");
    KEEL_VANDOR_OPERATIONS(KEEL_VANDOR_LUA)
#undef KEEL_VANDOR_LUA

    auto android = Class<VandorSupportAndroid>("VandorSupportAndroid", "The publisher SDK's Android bridge.");
    // Reading activity copies the handle into a new shared_ptr, so the script owns its own handle
    // and not a reference into the bridge.
    android.Static("getInstance", [] { return &VandorSupportAndroid::Instance(); }, "", "The bridge")
        .Property("activity", [](VandorSupportAndroid& b) { return std::make_shared<JavaObject>(b.activity()); },
                  nullptr, "The current activity read when the bridge was made")
        .Method("setListener", &VandorSupportAndroid::setListener, "listener", "See VandorSDK.setListener")
        .Method("init", &VandorSupportAndroid::init, "platGameId, platChannel, operation, country_code_operation",
                "See VandorSDK.init")
        .Method("checkDeviceSupportASTC", &VandorSupportAndroid::checkDeviceSupportASTC, "supported",
                "Java \"supportASTC\"")
        .Method("exit", &VandorSupportAndroid::exit, "", "Java \"requestExit\"")
        .Method("getConfigValue", &VandorSupportAndroid::getConfigValue, "key",
                "Java \"getConfigValue\"; nil for a nil or empty key");
#define KEEL_VANDOR_LUA(R, facade, imp, b, java, params, args, jargs) \
android.Method(#b, &VandorSupportAndroid::b, ArgNames(#args), "Java \"" java "\"");
    KEEL_VANDOR_OPERATIONS(KEEL_VANDOR_LUA)
#undef KEEL_VANDOR_LUA

    auto events = Class<ZephEventConstants>("ZephEvent", "Names of the publisher SDK's results.");
    // Scripts look these names up as written, so a spelling such as SIMPEHEAD or UNREAD_MESSGE_NUM
    // is part of the interface, and changing it breaks scripts that use it.
    StringConstants(events,
                    {{"INITSUCCESS", ZephEvent::INITSUCCESS},
                     {"INITFAILED", ZephEvent::INITFAILED},
                     {"LOGINSUCCESS", ZephEvent::LOGINSUCCESS},
                     {"LOGINFAILED", ZephEvent::LOGINFAILED},
                     {"CANCELLOGIN", ZephEvent::CANCELLOGIN},
                     {"BINDSUCCESS", ZephEvent::BINDSUCCESS},
                     {"BINDFAILED", ZephEvent::BINDFAILED},
                     {"BINDCANCEL", ZephEvent::BINDCANCEL},
                     {"UNBINDFAILED", ZephEvent::UNBINDFAILED},
                     {"UNBINDSUCCESS", ZephEvent::UNBINDSUCCESS},
                     {"UNBINDCANCEL", ZephEvent::UNBINDCANCEL},
                     {"FIREBASETOKEN", ZephEvent::FIREBASETOKEN},
                     {"REWARDADLOADSTATECHANGED", ZephEvent::REWARDADLOADSTATECHANGED},
                     {"REWARDADPLAYSTATECHANGED", ZephEvent::REWARDADPLAYSTATECHANGED},
                     {"VERIFYRESULT", ZephEvent::VERIFYRESULT},
                     {"SIMPEHEAD", ZephEvent::SIMPEHEAD},
                     {"BINDINFO", ZephEvent::BINDINFO},
                     {"QUESTIONINFO", ZephEvent::QUESTIONINFO},
                     {"FINISHQUESTION", ZephEvent::FINISHQUESTION},
                     {"DIAGNOSISNETWORKEND", ZephEvent::DIAGNOSISNETWORKEND},
                     {"GET_EMAIL_CODE", ZephEvent::GET_EMAIL_CODE},
                     {"CHECK_BIND_STATUS", ZephEvent::CHECK_BIND_STATUS},
                     {"VERIFY_EMAIL_CODE", ZephEvent::VERIFY_EMAIL_CODE},
                     {"UPDATE_PWD_RESULT", ZephEvent::UPDATE_PWD_RESULT},
                     {"DELETE_ACCOUNT_RESULT", ZephEvent::DELETE_ACCOUNT_RESULT},
                     {"CHECK_BIND_ACCOUNT_STATUS", ZephEvent::CHECK_BIND_ACCOUNT_STATUS},
                     {"UNREAD_MESSGE_NUM", ZephEvent::UNREAD_MESSGE_NUM}});

    // The accessors behind the writable properties return references to shared state. The getter
    // lambdas have a deduced return type, which drops the reference and gives Lua a copy, while
    // the setters assign through it; a script therefore changes the value the host sees.
    // SetUnreadMessageFetchUid takes an optional so that nil is accepted and becomes an empty
    // string.
    Class<SdkMgr>("SdkMgr", "The SDK message hub on the root object: Java calls, notifications, support chat.")
        .Base<VandorSDKListener>()
        .StaticProperty("ins", [] { return SdkMgr::insRef(); }, nullptr, "The hub")
        .StaticProperty("SDKInitSuccess", [] { return SdkMgr::SDKInitSuccess(); },
                        [](bool b) { SdkMgr::SDKInitSuccess() = b; }, "False at creation; the scripts may set it")
        .StaticProperty("SDKInitFailMsg", [] { return SdkMgr::SDKInitFailMsg(); },
                        [](std::string s) { SdkMgr::SDKInitFailMsg() = std::move(s); }, "\"\" at creation and after Init")
        .StaticProperty("SupportChatMessageCount", [] { return SdkMgr::SupportChatMessageCount(); },
                        [](std::int32_t n) { SdkMgr::SupportChatMessageCount() = n; },
                        "The last unread support-chat message count")
        .StaticProperty("vandorSDKInstance", [] { return SdkMgr::vandorSDKInstance(); }, nullptr,
                        "The publisher SDK's facade taken at creation")
        .Method("SelectPictureResult", &SdkMgr::SelectPictureResult, "s", "Raises \"SelectPictureResult\"")
        .Method("SetDeviceToken", &SdkMgr::SetDeviceToken, "token", "Raises \"SetDeviceToken\"")
        .Method("JavaCallLua", &SdkMgr::JavaCallLua, "jsonStr", "Logs the text and raises \"SDK\"")
        .Method("NotificationOnAction", &SdkMgr::NotificationOnAction, "info", "Raises \"ClickNotify\"")
        .Method("OnSupportChatInitialized", &SdkMgr::OnSupportChatInitialized, "str", "Raises \"SupportChatInited\"")
        .Method("OnSupportChatMessageArrived", &SdkMgr::OnSupportChatMessageArrived, "msgCount",
                "Stores the unread count")
        .Static("Init", &SdkMgr::Init, "", "Resets SDKInitFailMsg")
        .Static("InitSDK", &SdkMgr::InitSDK, "stage", "Initialises the publisher SDK by the build stage")
        .Static("CallSdk", &SdkMgr::CallSdk, "funcName, str, noParam",
                "Calls funcName() or funcName(str) on the current activity; failures are logged")
        .Static("getAvailableMemory", &SdkMgr::getAvailableMemory, "", "The activity's answer, \"--\" on failure")
        .Static("CrashReportSetUserId", &SdkMgr::CrashReportSetUserId, "uid", "The crash reporter's user id")
        .Static("OpenBrowser", &SdkMgr::OpenBrowser, "url", "Java \"OpenBrowser\"")
        .Static("fbShareLink", &SdkMgr::fbShareLink, "title, url", "Java \"fbShareLink\"")
        .Static("SendNotify", &SdkMgr::SendNotify, "id, delay, title, content, subMsg, soundName, info",
                "Schedules local notification id after delay seconds; a tap raises \"ClickNotify\"(info)")
        .Static("StopNotify", &SdkMgr::StopNotify, "id", "Cancels local notification id")
        .Static("InitSupportChat", &SdkMgr::InitSupportChat, "appkey, domain, appIds", "Support chat (inert)")
        .Static("SetUserInfo", &SdkMgr::SetUserInfo, "str", "Support chat (inert)")
        .Static("SetLanguage", &SdkMgr::SetLanguage, "lan", "Support chat (inert)")
        .Static("ShowSupportChatOP", &SdkMgr::ShowSupportChatOP, "jsonStr", "Support chat (inert)")
        .Static("ShowConversation", &SdkMgr::ShowConversation, "jsonStr", "Support chat (inert)")
        .Static("ShowFAQList", &SdkMgr::ShowFAQList, "jsonStr", "Support chat (inert)")
        .Static("ShowSingleFAQ", &SdkMgr::ShowSingleFAQ, "faqId, jsonStr", "Support chat (inert)")
        .Static("ShowFAQSection", &SdkMgr::ShowFAQSection, "sectionPublishId, jsonStr", "Support chat (inert)")
        .Static("SetUnreadMessageFetchUid", [](std::optional<std::string> s) { SdkMgr::SetUnreadMessageFetchUid(s.value_or("")); },
                "str", "Starts the unread-count polling; str is ignored");

    // The getters return copies of the strings, so a script changes an action only by assigning to
    // the property. The Lua class name differs from TyNotification.Action, which is the function
    // that makes one.
    Class<TyNotification::Action>("TyNotificationAction", "What a tap on a local notification does.")
        .Property("Identifier", [](TyNotification::Action& a) { return a.Identifier; },
                  [](TyNotification::Action& a, std::string s) { a.Identifier = std::move(s); }, "Sent back on a tap")
        .Property("ReceiverObjectName", [](TyNotification::Action& a) { return a.ReceiverObjectName; },
                  [](TyNotification::Action& a, std::string s) { a.ReceiverObjectName = std::move(s); },
                  "The scene object that receives the tap")
        .Property("HandlerMethod", [](TyNotification::Action& a) { return a.HandlerMethod; },
                  [](TyNotification::Action& a, std::string s) { a.HandlerMethod = std::move(s); },
                  "The method called on it");

    Class<TyNotification>("TyNotification", "Local notifications through the notification plug-in.")
        .Static("Init", &TyNotification::Init, "", "Finds the plug-in's class")
        .Static("Action",
                [](std::string identifier, Component* handler) {
                    // Held by shared_ptr so the action lives on as long as the script keeps it and
                    // can be adjusted through its properties before it is passed to
                    // SendNotification.
                    return std::make_shared<TyNotification::Action>(std::move(identifier), handler);
                },
                "identifier, handler", "An action sending \"NotificationOnAction\" to the handler's object")
        .Static("SendNotification", &TyNotification::SendNotification,
                "id, delay, title, message, subMsg, soundName, action", "Schedules a notification; answers id")
        .Static("CancelNotification", &TyNotification::CancelNotification, "id", "Cancels a notification")
        .Static("PopulateActions",
                [](const TyNotification::Action& a) { return std::make_shared<JavaObject>(TyNotification::PopulateActions(a)); },
                "action", "A Java object of the plug-in's action class")
        .Static("ColorToInt",
                [](std::uint8_t r, std::uint8_t g, std::uint8_t b, std::optional<std::uint8_t> a) {
                    // Alpha may be left out and is then 255, fully opaque. It has no part in the
                    // formula given below: red 255, green 128 and blue 0 make 16711680 + 32768 + 0
                    // = 16744448.
                    return TyNotification::ColorToInt(Color32{r, g, b, a.value_or(255)});
                },
                "r, g, b, a", "red << 16 | green << 8 | blue of 8-bit channels");

    // The casts are needed because a scoped enum does not convert to an integer by itself. The
    // values rise from Low 0 to High 2, so scripts may compare them by size.
    Class<DeviceLevelConstants>("DeviceLevel", "Device performance classes.")
        .Constant("Low", static_cast<lua_Integer>(DeviceLevel::Low))
        .Constant("Mid", static_cast<lua_Integer>(DeviceLevel::Mid))
        .Constant("High", static_cast<lua_Integer>(DeviceLevel::High));
    Class<CheckDeviceLevelUtil>("CheckDeviceLevelUtil", "The device's performance class.")
        .Static("GetDevicePerformanceLevel", &CheckDeviceLevelUtil::GetDevicePerformanceLevel, "",
                "keel.DeviceLevel.Low, Mid or High");
}

}  // namespace

// Entry point for the SDK bindings. Platform types go first, because VandorSDKListener names
// Component as its base and nothing in Describe registers it.
void DescribeSdkLua() {
    lua::DescribePlatformTypes();
    KEEL_LUA_ONCE(Describe());
}

}  // namespace keel
