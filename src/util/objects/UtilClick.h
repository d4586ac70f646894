#pragma once
// The click query and the ray cast of the utilities: Util::Raycast and Util::GetClickObject,
// declared in Util.h and built here, beside the physics they need, so the rest of the utilities
// does not depend on physics. Include this header to call them.
#include "platform/physics/Camera.h"
#include "platform/physics/Physics.h"
#include "util/Util.h"

namespace keel::lua {

// Adds Raycast and GetClickObject to keel.Util (once).
void DescribeUtilClickLua();

}  // namespace keel::lua
