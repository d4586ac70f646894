#pragma once
// The scripts' face of the generic pools.

namespace keel::lua {

// Describes ObjectPool (a pool of Lua values with Lua callbacks), SceneObjectPool and PoolInfo,
// and the physics classes they come with (DescribePhysicsLua), once per process.
void DescribePoolLua();

}  // namespace keel::lua
