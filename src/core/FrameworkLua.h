#pragma once

namespace keel {

// Describes every framework class for scripts, and makes the launcher component the owner of
// tasks that scripts start. Runs before the first Lua environment is created.
void DescribeFrameworkLua();

}  // namespace keel
