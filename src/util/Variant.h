#pragma once
// A dynamically typed value as scripts hand it to the conversions: null, boolean, integer,
// number or text.
#include <cstdint>
#include <string>
#include <variant>

namespace keel {

using Variant = std::variant<std::monostate, bool, std::int64_t, double, std::string>;

}  // namespace keel
