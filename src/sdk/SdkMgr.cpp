/*
 * Holds the one message hub and its shared state, and moves traffic both ways between Java and
 * Lua. Java calls a handler by its name, and the handler hands the string on through Raise; the
 * static operations go the other way, to the stored activity, the publisher SDK, TyNotification or
 * the support-chat bridge. Awake has to come first, because it reads the activity and makes the
 * chat bridge that later calls take from HubState. Some operations log a failure and return while
 * others let it reach the caller, so keep each one's behaviour when changing it.
 */
#include "sdk/SdkMgr.h"

#include "launcher/BuildStage.h"
#include "launcher/CrashReportInit.h"
#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/SceneObject.h"
#include "platform/Statics.h"
#include "scripting/LuaEvent.h"
#include "sdk/CurrentActivity.h"
#include "sdk/SupportChatBridge.h"
#include "sdk/TyNotification.h"
#include "sdk/VandorSDK.h"

namespace keel {

KEEL_REGISTER_COMPONENT(SdkMgr)

namespace {

// Everything the static functions share, kept in Statics and not in globals, so it lives and ends
// with the engine's static state. ins is an owning reference: the hub object stays allocated as
// long as this state does, even after the component has stopped being alive, which is why callers
// also ask IsAlive().
struct HubState {
    Ref<SdkMgr> ins;
    JavaObject curAct;
    bool SDKInitSuccess = false;
    std::string SDKInitFailMsg;
    // Not owned; it points at the object behind VandorSDK::getInstance() and stays null when that
    // call throws in Awake.
    VandorSDK* vandorSDKInstance = nullptr;
    std::unique_ptr<SupportChatBridge> supportChat;
    std::int32_t SupportChatMessageCount = 0;
};

HubState& State() { return Statics::Get<HubState>(); }

SupportChatBridge& Chat() {
    auto& st = State();
    if (!st.supportChat) throw NullReferenceError("SdkMgr: the support-chat bridge exists only once the hub is created.");
    return *st.supportChat;
}

// One creation step: a failure is logged and the creation goes on, so the game starts without
// the part of the SDK that failed.
template <class F>
void Step(const char* what, F&& f) {
    // Only exceptions derived from std::exception are held back here; anything else still leaves
    // Awake.
    try {
        f();
    } catch (const std::exception& e) {
        Log::Error(std::string("SdkMgr: ") + what + " failed: " + e.what());
    }
}

// Passes the string on exactly as it came, JSON included: nothing is parsed or checked on this
// side, so the Lua handler has to do it.
void Raise(const char* event, const std::string& arg) { LuaEvent::CallEvent(event, {lua::LuaValue(arg)}); }

// The method is found by name, and the result kind and the argument list have to fit the Java
// method. Failures are not caught here; each caller decides whether to log them or let them
// through.
JavaValue CallActivity(const char* method, JavaType::Kind result, std::vector<JavaValue> args) {
    return Engine::Get().service<JavaBridge>().Call(State().curAct, method, JavaType::Of(result), std::move(args));
}

}  // namespace

SdkMgr::SdkMgr() = default;
SdkMgr::~SdkMgr() = default;

// Asking Exists first means that a query before the hub is created answers null without creating
// an empty HubState. The reference-returning accessors below go straight to State() instead, since
// they need an object to refer to.
SdkMgr* SdkMgr::ins() { return Statics::Exists<HubState>() ? State().ins.get() : nullptr; }
Ref<SdkMgr> SdkMgr::insRef() { return Statics::Exists<HubState>() ? State().ins : nullptr; }
bool& SdkMgr::SDKInitSuccess() { return State().SDKInitSuccess; }
std::string& SdkMgr::SDKInitFailMsg() { return State().SDKInitFailMsg; }
VandorSDK* SdkMgr::vandorSDKInstance() { return Statics::Exists<HubState>() ? State().vandorSDKInstance : nullptr; }
std::int32_t& SdkMgr::SupportChatMessageCount() { return State().SupportChatMessageCount; }
const JavaObject& SdkMgr::curAct() { return State().curAct; }

// The order matters: ins and the activity are stored first because the later steps and the static
// operations read them, and the listener is set before InitSDK so that it is in place when
// initialisation starts. TyNotification::Init needs no Step around it, as it catches and logs its
// own failure.
void SdkMgr::Awake() {
    auto& st = State();
    st.ins = std::static_pointer_cast<SdkMgr>(shared_from_this());
    st.curAct = ReadCurrentActivity("SdkMgr");
    Step("setting the publisher SDK's listener", [&] {
        // Stored before setListener is called, so the pointer remains available even if setting
        // the listener throws.
        st.vandorSDKInstance = &VandorSDK::getInstance();
        st.vandorSDKInstance->setListener(this);
    });
    // The result fields are reset before the initialising step; resetting them after it would wipe
    // out whatever was written to them during initialisation.
    st.SDKInitSuccess = false;
    st.SDKInitFailMsg.clear();
    TyNotification::Init();
    st.supportChat = std::make_unique<SupportChatBridge>();
    st.supportChat->SetCurAct(st.curAct);
    Step("initialising the publisher SDK", [] { InitSDK(BuildStage::stage()); });
}

// Fills the tables through which a method is called by its text name: methods1 for handlers taking
// one string, methods0 for those taking none. The names are a contract with callers outside C++;
// "NotificationOnAction", for example, is also written as text in TyNotification::Action, so
// renaming a handler means changing both. The cast relies on these entries being used with an
// SdkMgr component only.
void SdkMgr::DefineMethods(ComponentKind& k) {
    using Handler = void (SdkMgr::*)(const std::string&);
    for (auto [name, fn] : {std::pair<const char*, Handler>{"ZephNativeBack", &SdkMgr::ZephNativeBack},
                            {"SelectPictureResult", &SdkMgr::SelectPictureResult},
                            {"SetDeviceToken", &SdkMgr::SetDeviceToken},
                            {"JavaCallLua", &SdkMgr::JavaCallLua},
                            {"NotificationOnAction", &SdkMgr::NotificationOnAction},
                            {"OnSupportChatInitialized", &SdkMgr::OnSupportChatInitialized}})
        k.methods1[name] = [fn](Component& c, const std::string& arg) { (static_cast<SdkMgr&>(c).*fn)(arg); };
    // Written as a lambda of its own because it takes no argument and the name is overloaded: this
    // one calls the member version, not the static one that takes a string.
    k.methods0["SetUnreadMessageFetchUid"] = [](Component& c) { static_cast<SdkMgr&>(c).SetUnreadMessageFetchUid(); };
}

// ---------------------------------------------------------------- messages from Java

void SdkMgr::ZephNativeBack(const std::string& result) {
    Log::Info(result);
    Raise("ZephNativeBack", result);
}

void SdkMgr::SelectPictureResult(const std::string& s) { Raise("SelectPictureResult", s); }

void SdkMgr::SetDeviceToken(const std::string& token) { Raise("SetDeviceToken", token); }

void SdkMgr::JavaCallLua(const std::string& jsonStr) {
    Log::Info(jsonStr);
    Raise("SDK", jsonStr);
}

// The return path of SendNotify: the info given there becomes the action's identifier, and the
// plug-in sends it back here when the notification is tapped.
void SdkMgr::NotificationOnAction(const std::string& info) {
    Log::Info("===================NotificationOnAction  " + info);
    Raise("ClickNotify", info);
}

void SdkMgr::OnSupportChatInitialized(const std::string& str) {
    Log::Info("=======OnSupportChatInitialized=================  " + str);
    Raise("SupportChatInited", str);
}

// Only stores the number; no Lua event is raised, so scripts have to read SupportChatMessageCount
// themselves.
void SdkMgr::OnSupportChatMessageArrived(std::int32_t msgCount) { State().SupportChatMessageCount = msgCount; }

void SdkMgr::SetUnreadMessageFetchUid() {
    const Ref<SdkMgr> self = std::static_pointer_cast<SdkMgr>(shared_from_this());
    // The callback holds a weak reference so that it does not prolong the hub's life. Both checks
    // are needed: lock() covers a hub that is gone, IsAlive() one that is still referenced but has
    // ended as a component.
    Chat().StartUnreadMessageCountPolling([weak = std::weak_ptr<SdkMgr>(self)](std::int32_t n) {
        if (auto hub = weak.lock(); hub && hub->IsAlive()) hub->OnSupportChatMessageArrived(n);
    });
}

// ---------------------------------------------------------------- operations

void SdkMgr::Init() { State().SDKInitFailMsg.clear(); }

void SdkMgr::InitSDK(const std::string& stage) {
    VandorSDK& sdk = VandorSDK::getInstance();
    const char* operation = VandorSDK::FORMAL;
    // The comparison is exact and case-sensitive, so "Formal" or an empty stage counts as not
    // formal. With "formal" the SDK gets init("57", "1", FORMAL, ...); with "test" it first gets
    // setDebug(true), which reaches Java as "requestDebug" with "1", and then init with RELEASE.
    if (stage != "formal") {
        sdk.setDebug(true);
        operation = VandorSDK::RELEASE;
    }
    sdk.init(kPlatGameId, kPlatChannel, operation, "");
}

void SdkMgr::CallSdk(const std::string& funcName, const std::string& str, bool noParam) {
    try {
        // With noParam the list is empty and str is ignored; otherwise str is always passed, even
        // when empty. The flag is what tells a call without an argument from a call with an empty
        // one.
        CallActivity(funcName.c_str(), JavaType::Void, noParam ? std::vector<JavaValue>{} : std::vector<JavaValue>{str});
    } catch (const std::exception& e) {
        Log::Error("=CallSdk=Error" + funcName);
        Log::Warning(e.what());
    }
}

std::optional<std::string> SdkMgr::getAvailableMemory() {
    try {
        JavaValue v = CallActivity("getAvailableMemory", JavaType::String, {});
        // There are three outcomes to keep apart: the string from Java, no value when the call
        // worked but gave no string, and "--" when the call threw.
        if (auto* s = std::get_if<std::string>(&v)) return std::move(*s);
        return std::nullopt;
    } catch (const std::exception& e) {
        Log::Error("=getAvailableMemory=Error");
        Log::Warning(e.what());
        return std::string("--");
    }
}

void SdkMgr::CrashReportSetUserId(const std::string& uid) { CrashReportInit::SetUserId(uid); }

void SdkMgr::OpenBrowser(const std::string& url) {
    Log::Info("OpenBrowser: " + url);
    CallActivity("OpenBrowser", JavaType::Void, {url});
}

void SdkMgr::fbShareLink(const std::string& title, const std::string& url) {
    Log::Info("=fbShareLink=");
    CallActivity("fbShareLink", JavaType::Void, {title, url});
}

void SdkMgr::SendNotify(std::int32_t id, std::int32_t delay, const std::string& title, const std::string& content,
                        const std::string& subMsg, const std::string& soundName, const std::string& info) {
    // Without a hub ins() is null and the action gets no receiver, so the notification is still
    // scheduled but its tap names no object to report to.
    const TyNotification::Action action(info, ins());
    Log::Info("SendNotify delay:" + std::to_string(delay) + " info:" + info);
    TyNotification::SendNotification(id, delay, title, content, subMsg, soundName, action);
}

void SdkMgr::StopNotify(std::int32_t id) { TyNotification::CancelNotification(id); }

void SdkMgr::InitSupportChat(const std::string& appkey, const std::string& domain,
                             const std::optional<std::vector<std::string>>& appIds) {
    try {
        // Only the first id is used, so the list must have one. The throw goes to the catch below,
        // which gives a missing or empty list the same treatment as a failing call: one logged
        // error and a normal return.
        if (!appIds || appIds->empty()) throw ArgumentError("appIds is missing or empty");
        Chat().Init(appkey, domain, appIds->front());
    } catch (const std::exception& e) {
        Log::Error(std::string("=InitSupportChat=Error ") + e.what());
    }
}

// From here to ShowFAQSection nothing is caught: called before the hub exists, Chat() throws and
// the error reaches the script, unlike in InitSupportChat.
void SdkMgr::SetUserInfo(const std::string& str) { Chat().SetUserInfo(str); }
void SdkMgr::SetLanguage(const std::string& lan) { Chat().SetLanguage(lan); }
void SdkMgr::ShowSupportChatOP(const std::string& jsonStr) { Chat().ShowSupportChatOP(jsonStr); }
void SdkMgr::ShowConversation(const std::string& jsonStr) { Chat().ShowConversation(jsonStr); }
void SdkMgr::ShowFAQList(const std::string& jsonStr) { Chat().ShowFAQList(jsonStr); }
void SdkMgr::ShowSingleFAQ(const std::string& faqId, const std::string& jsonStr) { Chat().ShowSingleFAQ(faqId, jsonStr); }
void SdkMgr::ShowFAQSection(const std::string& sectionPublishId, const std::string& jsonStr) {
    Chat().ShowFAQSection(sectionPublishId, jsonStr);
}

void SdkMgr::SetUnreadMessageFetchUid(const std::string&) {
    // Static entry for the scripts. It needs a hub that is alive, because the member version
    // builds a weak reference from the object itself, and it throws when there is none.
    SdkMgr* hub = ins();
    if (!hub || !hub->IsAlive()) throw NullReferenceError("SdkMgr.ins is not set: the hub has not been created.");
    hub->SetUnreadMessageFetchUid();
}

}  // namespace keel
