// A hot-update module built like a game's: it calls the framework and the test executable.
#include <string>

#include "hotupdate/Probe.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/ModuleExport.h"

namespace {

// Runs as soon as the library is loaded, so a test can tell whether any module code ran.
[[maybe_unused]] const bool announced = (keel_test_probe("loaded " TEST_MODULE_NAME), true);

struct GameMain {
    static void Init() {
        keel::Log::Info("GameMain.Init of " TEST_MODULE_NAME);
        keel_test_probe("GameMain.Init");
    }
    static void Fail() { throw keel::InvalidOperationError("GameMain.Fail raised"); }
};

// State private to one load of the library.
struct Counter {
    static void Next() {
        static int n = 0;
        keel_test_probe(("Counter " + std::to_string(++n)).c_str());
    }
};

}  // namespace

KEEL_MODULE(TEST_MODULE_NAME,
    KEEL_CLASS("GameMain", KEEL_STATIC("Init", &GameMain::Init), KEEL_STATIC("Fail", &GameMain::Fail)),
    KEEL_CLASS("Counter", KEEL_STATIC("Next", &Counter::Next)),
    KEEL_CLASS("Empty"))
