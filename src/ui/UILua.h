#pragma once

namespace keel {

// Describes the UI toolkit's classes and the UI framework's (windows, UIUtils, emoji, curves)
// for scripts (once per process).
void DescribeToolkitLua();
void DescribeUILua();

}  // namespace keel
