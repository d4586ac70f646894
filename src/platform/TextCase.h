#pragma once
// Invariant-culture lower-casing of UTF-8 text: ASCII on a fast path, other letters by their
// simple Unicode lower-case mapping. Resource paths, bundle names and asset short names all use
// this one rule, so a path and the asset it names always agree.
#include <string>
#include <string_view>

namespace keel {

std::string ToLowerInvariant(std::string_view s);

}  // namespace keel
