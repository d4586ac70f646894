// The sample game's hot-update module. It is built against the framework headers and calls the
// framework's public classes, which the client program exports.
#include <string>

#include "core/CoreMain.h"
#include "platform/Log.h"
#include "platform/ModuleExport.h"

namespace sample {

struct GameMain {
    static void Init();
};

// The module stays loaded across restarts, so this counts entries into the game per process.
int g_entries = 0;

void GameMain::Init() {
    ++g_entries;
    keel::Log::Info("GameMain.Init ran (entry " + std::to_string(g_entries) + ")");
    if (g_entries == 1) {
        keel::Log::Info("GameMain.Init: first entry, asking for one restart");
        keel::CoreMain::Restart();
    }
}

}  // namespace sample

KEEL_MODULE("GameLogic", KEEL_CLASS("GameMain", KEEL_STATIC("Init", &sample::GameMain::Init)))
