#pragma once
// Internal to platform/render.
#include <vector>

#include "platform/assets/Shader.h"

namespace keel::render_detail {

// "Sprites/Default", "Unlit/Color", "Unlit/Texture", "UI/Default".
std::vector<Ref<Shader>> BuiltinShaders();

}  // namespace keel::render_detail
