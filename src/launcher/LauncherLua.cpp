// The launcher's classes as scripts see them.
#include "launcher/LauncherLua.h"

#include "launcher/AndroidPlugin.h"
#include "launcher/AssemblyMgr.h"
#include "launcher/BuildStage.h"
#include "launcher/CrashReportInit.h"
#include "launcher/EntranceDefine.h"
#include "launcher/EntranceHost.h"
#include "launcher/EntranceUtil.h"
#include "lua/bind/Bind.h"
#include "lua/bind/CoreTypesLua.h"

namespace keel {

// Builds the script view of the launcher classes as chains of calls on Class<T>, one per class. A
// property takes a getter, a setter and a help text, and nullptr in the setter's place means none
// is given. The lambdas run on each access, so a script that reads Deployment.gameServerHost gets
// the value Deployment::Current() holds at that moment, not one stored when the class was
// described.
void DescribeLauncherLua() {
    // The platform types come first because EntranceHost below names Component as its base, and
    // InstallClass follows that base link to give EntranceHost the inherited members too.
    lua::DescribePlatformTypes();
    // Describing a class needs no Lua state: InstallClasses later turns the descriptions into
    // tables under keel for each environment. A description must therefore be finished before an
    // environment is installed, or its scripts will not see the class.
    KEEL_LUA_ONCE({
        using lua::Class;
        Class<EntranceHost>("EntranceHost", "The launcher component of the root object.")
            .Base<Component>()
            .StaticProperty("Ins", [] { return EntranceHost::Ins(); }, nullptr, "The launcher component")
            .Method("Restart", &EntranceHost::Restart, "", "Runs the restart hook on the next frame");

        Class<BuildStage>("BuildStage", "The build stage from the packed file \"stage.txt\".")
            .StaticProperty("stage", [] { return BuildStage::stage(); }, [](std::string s) { BuildStage::SetStage(std::move(s)); },
                            "The build stage (\"formal\" when the file is missing)")
            .StaticProperty("StageFileName", [] { return std::string(BuildStage::StageFileName); }, nullptr, "\"stage.txt\"");

        Class<UrlConfInfo>("UrlConfInfo", "A server address entry.")
            .Property("host", [](UrlConfInfo& i) { return i.host; }, nullptr, "The server's host address")
            .Property("ghost", [](UrlConfInfo& i) { return i.ghost; }, nullptr, "The game-connection host")
            .Property("wPort", [](UrlConfInfo& i) { return i.wPort; }, nullptr, "Web port")
            .Property("gPort", [](UrlConfInfo& i) { return i.gPort; }, nullptr, "Game port");
        Class<UrlConf>("UrlConf", "Server address entries.")
            .StaticProperty("Ins", [] { return &UrlConf::Ins(); }, nullptr, "The entries")
            .Property("HostUrl", &UrlConf::HostUrl, nullptr, "The release entry's game host")
            .Property("ServerUrl", &UrlConf::ServerUrl, nullptr, "http:// + release host + : + web port")
            .Method("GetInfo", [](UrlConf& c, const std::string& name) -> UrlConfInfo* {
                // Uses find rather than operator[], so a misspelt name does not add an empty entry
                // that infos would then list.
                auto it = c.infos().find(name);
                // Hands out the address of the element itself, not a copy. It stays valid as long
                // as the entry remains in the container, so entries must not be erased while a
                // script may still hold one. An unknown name gives null.
                return it == c.infos().end() ? nullptr : &it->second;
            }, "name", "The entry \"develop\" or \"release\"")
            .Property("infos", [](UrlConf& c) {
                // Builds a new map on each read, so a script that changes the result does not
                // change the configuration. Reading it inside a loop repeats the copying.
                std::map<std::string, std::string> hosts;
                // Carries over the host alone; ghost and the two ports are reached through
                // GetInfo. An entry "release" with host "h1" and wPort 80 becomes "release" ->
                // "h1".
                for (auto& [k, v] : c.infos()) hosts[k] = v.host;
                return hosts;
            }, nullptr, "Entry name -> host address");

        Class<CrashReportInit>("CrashReportInit", "Crash-reporter set-up.")
            .Static("Init", &CrashReportInit::Init, "appId", "Configures and starts the crash reporter")
            .Static("SetUserId", &CrashReportInit::SetUserId, "uid", "Passes the user id once the reporter runs");

        Class<EntranceUtil>("EntranceUtil", "The launcher's file reads: document directory first, then the packed files.")
            .StaticProperty("LUADLL", [] { return std::string(EntranceUtil::LUADLL); }, nullptr,
                            "File name of the native library with the byte transforms")
            .Static("DocumentPath", &EntranceUtil::DocumentPath, "", "The persistent data directory + \"/\"")
            .Static("ReadDocFile", &EntranceUtil::ReadDocFile, "path", "A document-directory file, or nil")
            .Static("LoadInAppFileBytes", &EntranceUtil::LoadInAppFileBytes, "path", "A packed file, or nil")
            .Static("IsInAppFileExists", &EntranceUtil::IsInAppFileExists, "path", "Does the packed file exist")
            .Static("ReadAllBytes", &EntranceUtil::ReadAllBytes, "fullPath", "A whole file")
            .Static("LoadAOTDLL", &EntranceUtil::LoadAOTDLL, "name", "The metadata image of an ahead-of-time module")
            .Static("LoadAssemblyData", &EntranceUtil::LoadAssemblyData, "name", "A hot-update module's bytes");

        Class<EntranceDefine>("EntranceDefine", "Launcher flags.")
            .StaticProperty("ReadInnerOnly", [] { return EntranceDefine::ReadInnerOnly; },
                            [](bool b) { EntranceDefine::ReadInnerOnly = b; }, "Read bundle files from the packed copies only")
            .Static("IsReadDirect", &EntranceDefine::IsReadDirect, "", "True only inside the development editor");

        Class<Deployment>("Deployment", "Values the deployment sets: the game server and the HTTP base address.")
            .StaticProperty("gameServerHost", [] { return Deployment::Current().gameServerHost; }, nullptr, "Game server host")
            .StaticProperty("gameServerPort", [] { return Deployment::Current().gameServerPort; }, nullptr, "Game server port")
            .StaticProperty("httpBaseUrl", [] { return Deployment::Current().httpBaseUrl; }, nullptr,
                            "Base address of the HTTP endpoints");

        Class<AndroidPlugin>("AndroidPlugin", "The asset-helper Java class (Android).")
            .Static("GetAssetBytes", &AndroidPlugin::GetAssetBytes, "path", "A packed asset's bytes, or nil")
            .Static("IsAssetExists", &AndroidPlugin::IsAssetExists, "path", "Does the packed asset exist")
            .Static("GetAssetString", &AndroidPlugin::GetAssetString, "path", "A packed asset as text, or nil");
    });
}

}  // namespace keel
