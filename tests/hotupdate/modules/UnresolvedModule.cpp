// A module that calls a function the program does not have: the loader must refuse it.
#include "platform/ModuleExport.h"

extern "C" void keel_test_function_nobody_defines();

namespace {
struct GameMain {
    static void Init() { keel_test_function_nobody_defines(); }
};
}  // namespace

KEEL_MODULE("UnresolvedModule", KEEL_CLASS("GameMain", KEEL_STATIC("Init", &GameMain::Init)))
