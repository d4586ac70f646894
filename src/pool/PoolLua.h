#pragma once
// The scripts' face of the generic pools.

namespace keel::lua {

// Describes ObjectPool (a pool of Lua values with Lua callbacks), SceneObjectPool, PoolInfo and
// ObjectManager, and the physics classes they come with (DescribePhysicsLua), once per process.
void DescribePoolLua();

// Describes ObjectManager (once); DescribePoolLua calls it.
void DescribeObjectManagerLua();

}  // namespace keel::lua
