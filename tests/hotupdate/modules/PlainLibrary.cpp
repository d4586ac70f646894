// A shared library for this machine that is not a code module: it has no descriptor.
#include "hotupdate/Probe.h"

namespace {
[[maybe_unused]] const bool announced = (keel_test_probe("loaded PlainLibrary"), true);
}

extern "C" const void* keel_module_table() { return nullptr; }
