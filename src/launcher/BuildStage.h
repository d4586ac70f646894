#pragma once
#include <map>
#include <string>

namespace keel {

// The build stage read from the packed file "stage.txt" ("formal" when it is missing).
class BuildStage {
public:
    static const char* const StageFileName;
    static const std::string& stage();
    static void SetStage(std::string s);
};

struct UrlConfInfo {
    UrlConfInfo(std::string host, std::string ghost, std::string wPort, std::string gPort);
    std::string host;   // the server's host address
    std::string ghost;  // the game-connection host (the host when given empty)
    std::string wPort;  // web port
    std::string gPort;  // game port
};

// Server address entries offered to the scripts.
class UrlConf {
public:
    static UrlConf& Ins();
    std::map<std::string, UrlConfInfo>& infos() { return infos_; }
    const std::string& HostUrl() const { return hostUrl_; }
    const std::string& ServerUrl() const { return serverUrl_; }

    UrlConf();

private:
    std::map<std::string, UrlConfInfo> infos_;
    std::string hostUrl_, serverUrl_;
};

}  // namespace keel
