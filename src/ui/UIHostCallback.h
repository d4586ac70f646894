#pragma once
// A host function handed to a script, which calls it like a Lua function.
#include <functional>

namespace keel {

struct UIHostCallback {
    std::function<void()> fn;
};

}  // namespace keel
