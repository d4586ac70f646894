#pragma once
// The engine's built-in resources: files compiled into the application itself (here, the folder
// "Resources/" of the packed files), loaded by a path without extension.
#include <string_view>

#include "platform/Engine.h"
#include "platform/assets/TextAsset.h"

namespace keel {

class BuiltinResources final : public EngineService {
public:
    explicit BuiltinResources(Engine& e) : engine_(e) {}
    // A font at "Resources/" + path + ".ttf" or ".otf"; null when there is none (or it is not a
    // font file).
    Ref<Font> LoadFont(std::string_view path);

private:
    Engine& engine_;
};

}  // namespace keel
