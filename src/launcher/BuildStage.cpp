/*
 * Supplies the build stage and the server addresses, each kept in shared state after first use.
 * The stage is read lazily from a packed file, while the addresses are built from the Deployment
 * settings when UrlConf is constructed. Those settings must therefore be in place before the first
 * UrlConf::Ins().
 */
#include "launcher/BuildStage.h"

#include "launcher/EntranceDefine.h"
#include "launcher/EntranceUtil.h"
#include "platform/Log.h"
#include "platform/Statics.h"

namespace keel {

namespace {
struct StageState {
    std::string stage;
};
}  // namespace

const char* const BuildStage::StageFileName = "stage.txt";

const std::string& BuildStage::stage() {
    auto& st = Statics::Get<StageState>();
    // Empty means "not read yet", so SetStage("") makes the next call read the file again.
    if (!st.stage.empty()) return st.stage;
    // Only the packed copy counts: the document directory is not consulted.
    OptBytes bytes = EntranceUtil::LoadInAppFileBytes(StageFileName);
    // The bytes are taken whole: a line break at the end of the file becomes part of the stage.
    st.stage = bytes ? std::string(bytes->begin(), bytes->end()) : std::string("formal");
    Log::Warning("stage: " + st.stage);
    return st.stage;
}

void BuildStage::SetStage(std::string s) { Statics::Get<StageState>().stage = std::move(s); }

// The fallback reads the member host, not the moved-from h; this relies on host being declared
// before ghost.
UrlConfInfo::UrlConfInfo(std::string h, std::string g, std::string w, std::string gp)
    : host(std::move(h)), ghost(g.empty() ? host : std::move(g)), wPort(std::move(w)), gPort(std::move(gp)) {}

UrlConf& UrlConf::Ins() { return Statics::Get<UrlConf>(); }

UrlConf::UrlConf() {
    const Deployment& d = Deployment::Current();
    infos_.emplace("develop", UrlConfInfo(d.developHost, "", "3002", "4002"));
    infos_.emplace("release", UrlConfInfo(d.releaseHost, "", "3002", "4002"));
    const UrlConfInfo& release = infos_.at("release");
    hostUrl_ = release.ghost;
    serverUrl_ = "http://" + release.host + ":" + release.wPort;
}

}  // namespace keel
