/*
 * Starts the framework by finding its module, class and entry operation by name, and records how
 * that went. A restart takes two steps: Restart schedules doRestart, which then runs the hook that
 * CoreMain::Init installed.
 */
#include "launcher/EntranceHost.h"

#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/HotUpdate.h"
#include "platform/Statics.h"

namespace keel {

KEEL_REGISTER_COMPONENT(EntranceHost)

namespace {
struct EntranceState {
    EntranceHost* ins = nullptr;
    std::string startupError;
    bool startupDone = false;
};
}  // namespace

// These names are what Invoke looks up, so they must match the strings passed to it.
void EntranceHost::DefineMethods(ComponentKind& k) {
    k.methods0["doRestart"] = [](Component& c) { static_cast<EntranceHost&>(c).doRestart(); };
    k.methods0["Restart"] = [](Component& c) { static_cast<EntranceHost&>(c).Restart(); };
}

EntranceHost* EntranceHost::Ins() { return Statics::Get<EntranceState>().ins; }
const std::string& EntranceHost::StartupError() { return Statics::Get<EntranceState>().startupError; }
bool EntranceHost::StartupDone() { return Statics::Get<EntranceState>().startupDone; }

void EntranceHost::Start() {
    auto& st = Statics::Get<EntranceState>();
    // Must come before the entry is invoked: CoreMain::Init reads this pointer and throws when it
    // is null.
    st.ins = this;
    try {
        // The framework module is compiled into the program; it is found by name like any module.
        Ref<CodeModule> core = engine().service<HotUpdateRuntime>().FindCompiledModule(kCoreModule);
        if (!core) throw NullReferenceError(std::string("module not found: ") + kCoreModule);
        const ModuleClass* cls = core->FindClass(kCoreClass);
        if (!cls) throw NullReferenceError(std::string("class not found: ") + kCoreClass);
        cls->Invoke(kCoreEntry);
        st.startupDone = true;
    } catch (const std::exception& e) {
        // Keeps the reason for StartupError() and rethrows; startupDone stays false.
        st.startupError = e.what();
        throw;
    }
}

// Deferred because the restart destroys GameHost and replaces the Lua environment, possibly the
// one the calling script is running in.
void EntranceHost::Restart() { Invoke("doRestart", 0); }

void EntranceHost::doRestart() {
    // Until CoreMain::Init has set the hook, a restart does nothing.
    if (restartFunc) restartFunc();
}

}  // namespace keel
