#pragma once

namespace keel {

// Describes the resource manager and the asset kinds for scripts (once per process).
void DescribeAssetsLua();
void DescribeResMgrLua();

}  // namespace keel
