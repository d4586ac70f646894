#pragma once

namespace keel {

// Describes the core's classes for scripts (once per process).
void DescribeCoreLua();

}  // namespace keel
