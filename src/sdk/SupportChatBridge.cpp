/*
 * Gives every operation of the support-chat bridge an empty body, so SdkMgr can forward script
 * calls without asking whether a support chat is present.
 */
#include "sdk/SupportChatBridge.h"

namespace keel {

// Inert: the support chat is accepted and ignored.
void SupportChatBridge::SetCurAct(const JavaObject&) {}
// Nothing is thrown here, so with a hub and at least one app id SdkMgr::InitSupportChat returns
// without logging an error.
void SupportChatBridge::Init(const std::string&, const std::string&, const std::string&) {}
void SupportChatBridge::SetUserInfo(const std::string&) {}
void SupportChatBridge::ShowSupportChat(const std::string&, const std::string&, const std::string&, const std::string&,
                                        const std::optional<Config>&) {}
void SupportChatBridge::ShowFAQList(const std::string&) {}
void SupportChatBridge::ShowFAQSection(const std::string&, const std::string&) {}
void SupportChatBridge::ShowSingleFAQ(const std::string&, const std::string&) {}
void SupportChatBridge::ShowConversation(const std::string&) {}
void SupportChatBridge::ShowConversation(const std::string&, const std::string&, const std::optional<Config>&) {}
void SupportChatBridge::SetLanguage(const std::string&) {}
void SupportChatBridge::ShowSupportChatOP(const std::string&) {}
// The callback is neither stored nor called and is destroyed on return, so this path never changes
// SdkMgr's unread count, which starts at 0.
void SupportChatBridge::StartUnreadMessageCountPolling(std::function<void(std::int32_t)>) {}

}  // namespace keel
