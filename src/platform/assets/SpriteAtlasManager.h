#pragma once
// Late binding of sprite atlases: when a sprite reference names an atlas that no loaded bundle
// holds, the engine asks the handlers for it by name (the atlas file name without directory and
// extension, as written in the reference). A handler may call the callback with the atlas, at
// once or later, and the waiting sprite is bound; or it may never call it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Engine.h"
#include "platform/assets/Sprite.h"

namespace keel {

class SpriteAtlasManager final : public EngineService {
public:
    using Callback = std::function<void(Ref<SpriteAtlas>)>;
    using Handler = std::function<void(std::string atlasName, Callback callback)>;

    explicit SpriteAtlasManager(Engine& engine) : engine_(engine) {}

    std::uint64_t AddAtlasRequestedHandler(Handler h);
    void RemoveAtlasRequestedHandler(std::uint64_t id);

    // Asks every handler for the atlas; false (with a logged warning) when there is none.
    bool RequestAtlas(const std::string& atlasName, const Callback& callback);

private:
    Engine& engine_;
    std::vector<std::pair<std::uint64_t, Handler>> handlers_;
    std::uint64_t nextId_ = 1;
};

}  // namespace keel
