#pragma once
// The scripts' face of ray casts, colliders and cameras (the physics library itself does not
// know Lua). Rays cross as values; hits as objects.
#include "lua/bind/Bind.h"
#include "platform/physics/Physics.h"

namespace keel::lua {

template <>
struct Conv<Ray> : ValueConv<Ray> {};

// Describes Ray, RaycastHit, Physics, Collider, BoxCollider, SphereCollider and Camera (once).
void DescribePhysicsLua();

}  // namespace keel::lua
