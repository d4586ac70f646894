// The framework module, compiled into the program and found by name like any module. This file
// is linked into every program that links the core (see CMakeLists.txt), so the registration runs
// even though nothing refers to it.
#include "core/CoreMain.h"
#include "launcher/EntranceHost.h"
#include "platform/ModuleExport.h"

namespace keel {

KEEL_COMPILED_MODULE("CodeCore",
                     KEEL_CLASS("CoreMain", KEEL_STATIC("Init", &CoreMain::Init), KEEL_STATIC("Restart", &CoreMain::Restart),
                                KEEL_STATIC("doRestart", &CoreMain::doRestart), KEEL_STATIC("gotoGame", &CoreMain::gotoGame),
                                KEEL_STATIC("setScreenMatch", &CoreMain::setScreenMatch)))

static_assert(std::string_view(EntranceHost::kCoreClass) == "CoreMain");

}  // namespace keel
