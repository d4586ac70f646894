#pragma once
// The SDK message hub: a component on the root object that connects the scripts with the Java
// side. Its creation takes the current activity, registers itself as the publisher SDK's
// listener, sets up the notifications and the support-chat bridge and initialises the SDK by
// the build stage. It survives restarts and is never created twice.
//
// Messages from Java (public methods of one string, called by name on its scene object) are
// passed on as Lua events with one argument:
//   ZephNativeBack -> "ZephNativeBack"          SelectPictureResult -> "SelectPictureResult"
//   SetDeviceToken -> "SetDeviceToken"          JavaCallLua -> "SDK"
//   NotificationOnAction -> "ClickNotify"       OnSupportChatInitialized -> "SupportChatInited"
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/JavaBridge.h"
#include "sdk/VandorSDKListener.h"

namespace keel {

class VandorSDK;
class SupportChatBridge;

class SdkMgr final : public VandorSDKListener {
    KEEL_COMPONENT(SdkMgr, VandorSDKListener)
public:
    // Built-in configuration of this client for the publisher SDK.
    static constexpr const char* kPlatGameId = "57";
    static constexpr const char* kPlatChannel = "1";

    SdkMgr();
    ~SdkMgr() override;

    // The hub, set at creation; null before.
    static SdkMgr* ins();
    static Ref<SdkMgr> insRef();
    static bool& SDKInitSuccess();
    static std::string& SDKInitFailMsg();
    static VandorSDK* vandorSDKInstance();
    static std::int32_t& SupportChatMessageCount();
    // The current activity read at creation (all direct Java calls of the hub go to it).
    static const JavaObject& curAct();

    void Awake() override;
    static void DefineMethods(ComponentKind& kind);

    // Messages from the Java side.
    void ZephNativeBack(const std::string& result) override;
    void SelectPictureResult(const std::string& s);
    void SetDeviceToken(const std::string& token);
    void JavaCallLua(const std::string& jsonStr);
    void NotificationOnAction(const std::string& info);
    void OnSupportChatInitialized(const std::string& str);
    // The unread-count callback of the support chat.
    void OnSupportChatMessageArrived(std::int32_t msgCount);
    // Asks the support-chat bridge to poll the unread count into OnSupportChatMessageArrived.
    void SetUnreadMessageFetchUid();

    // Operations for the scripts.
    static void Init();
    // "formal" initialises with VandorSDK.FORMAL; any other stage asks for debug first and uses
    // VandorSDK.RELEASE.
    static void InitSDK(const std::string& stage);
    // funcName() or funcName(str) on the current activity; a failure logs "=CallSdk=Error" +
    // funcName.
    static void CallSdk(const std::string& funcName, const std::string& str, bool noParam);
    // "getAvailableMemory" of the current activity; "--" after logging "=getAvailableMemory=Error".
    static std::optional<std::string> getAvailableMemory();
    static void CrashReportSetUserId(const std::string& uid);
    // These two let failures of the Java call reach the caller.
    static void OpenBrowser(const std::string& url);
    static void fbShareLink(const std::string& title, const std::string& url);
    static void SendNotify(std::int32_t id, std::int32_t delay, const std::string& title, const std::string& content,
                           const std::string& subMsg, const std::string& soundName, const std::string& info);
    static void StopNotify(std::int32_t id);
    static void InitSupportChat(const std::string& appkey, const std::string& domain,
                                const std::optional<std::vector<std::string>>& appIds);
    static void SetUserInfo(const std::string& str);
    static void SetLanguage(const std::string& lan);
    static void ShowSupportChatOP(const std::string& jsonStr);
    static void ShowConversation(const std::string& jsonStr);
    static void ShowFAQList(const std::string& jsonStr);
    static void ShowSingleFAQ(const std::string& faqId, const std::string& jsonStr);
    static void ShowFAQSection(const std::string& sectionPublishId, const std::string& jsonStr);
    // Calls SetUnreadMessageFetchUid() on the hub; str is ignored.
    static void SetUnreadMessageFetchUid(const std::string& str);
};

}  // namespace keel
