#pragma once

namespace keel {

// Describes the launcher's classes for scripts (once per process).
void DescribeLauncherLua();

}  // namespace keel
