#pragma once
#include <string>

namespace keel::lua {

// The scripts' API reference in Markdown, generated from the class descriptions themselves.
std::string ApiReference();

}  // namespace keel::lua
