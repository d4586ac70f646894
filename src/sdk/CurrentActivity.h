#pragma once
#include <string_view>

#include "platform/JavaBridge.h"

namespace keel {

// The player class's "currentActivity"; null with an error logged (naming `who`, the class and
// the field) when it cannot be read.
JavaObject ReadCurrentActivity(std::string_view who);

}  // namespace keel
