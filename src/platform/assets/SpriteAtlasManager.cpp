/*
 * Keeps handlers under increasing ids and passes each atlas request to them in the order they were
 * added, with the callback that delivers the atlas.
 */
#include "platform/assets/SpriteAtlasManager.h"

#include "platform/Log.h"

namespace keel {

std::uint64_t SpriteAtlasManager::AddAtlasRequestedHandler(Handler h) {
    handlers_.emplace_back(nextId_, std::move(h));
    return nextId_++;
}

void SpriteAtlasManager::RemoveAtlasRequestedHandler(std::uint64_t id) {
    std::erase_if(handlers_, [id](const auto& p) { return p.first == id; });
}

bool SpriteAtlasManager::RequestAtlas(const std::string& atlasName, const Callback& callback) {
    if (handlers_.empty()) {
        Log::Warning("Sprite atlas " + atlasName + " was requested but nothing handles atlas requests");
        return false;
    }
    // Handlers may add or remove handlers.
    auto list = handlers_;
    // The copy is walked, so a handler removed during the request is still called and one added is
    // not.
    for (auto& [id, h] : list) {
        try {
            h(atlasName, callback);
        } catch (...) {
            engine_.ReportException("atlas request", std::current_exception());
        }
    }
    return true;
}

}  // namespace keel
