#pragma once

namespace keel {

// The renderer's classes (meshes, renderers, property blocks, shaders, the renderer itself).
void DescribeRenderLua();
// The sprite-sheet animation player, its data and the screen capture; includes the above.
void DescribeAnimationLua();

}  // namespace keel
