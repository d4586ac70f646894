#pragma once

namespace keel::lua {

// Describes the engine's value types and scene types for scripts (once per process).
void DescribeCoreTypes();
void DescribePlatformTypes();

}  // namespace keel::lua
