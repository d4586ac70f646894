#pragma once
// The support-chat bridge. The support chat is inert in this system: every operation is
// accepted and does nothing, and the Java class and activity handles are never set.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/JavaBridge.h"

namespace keel {

class SupportChatBridge {
public:
    using Config = std::map<std::string, std::string>;

    void SetCurAct(const JavaObject& activity);
    void Init(const std::string& appKey, const std::string& domain, const std::string& appId);
    void SetUserInfo(const std::string& jsonStr);
    void ShowSupportChat(const std::string& playerName, const std::string& playerUid, const std::string& serverId,
                         const std::string& showConversationFlag, const std::optional<Config>& config = {});
    void ShowFAQList(const std::string& jsonStr);
    void ShowFAQSection(const std::string& sectionPublishId, const std::string& jsonStr);
    void ShowSingleFAQ(const std::string& faqId, const std::string& jsonStr);
    void ShowConversation(const std::string& jsonStr);
    void ShowConversation(const std::string& playerUid, const std::string& serverId,
                          const std::optional<Config>& config);
    void SetLanguage(const std::string& lan);
    void ShowSupportChatOP(const std::string& jsonStr);
    void StartUnreadMessageCountPolling(std::function<void(std::int32_t)> callback);

private:
    std::string javaClass_;
    JavaObject activity_;
};

}  // namespace keel
