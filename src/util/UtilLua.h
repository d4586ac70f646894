#pragma once

namespace keel {

// Describes keel.Util for scripts (once per process).
void DescribeUtilLua();

}  // namespace keel
