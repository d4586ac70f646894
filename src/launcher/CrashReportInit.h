/*
 * Starts the crash reporter and passes it a user id once it is initialised.
 */
#pragma once
#include <map>
#include <string>

namespace keel {

class CrashReportInit {
public:
    static void Init(const std::string& appId);
    static void SetUserId(const std::string& uid);
    static std::map<std::string, std::string> MyLogCallbackExtrasHandler();
};

}  // namespace keel
