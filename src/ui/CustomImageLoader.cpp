/*
 * Chooses between sprite and texture by the first character of the URL and reports the result
 * through the base loader's two callbacks.
 */
#include "ui/CustomImageLoader.h"

#include "resources/ResMgr.h"

namespace keel {

void CustomImageLoader::LoadExternal() {
    const std::string& u = url();
    if (u.empty() || u == "null") return;
    // front() needs the emptiness test above. The marker is cut off: "_a/b" loads the sprite
    // "a/b".
    Ref<Texture2D> tex = u.front() == '_' ? ResMgr::GLoadSprite(std::string_view(u).substr(1)) : ResMgr::LoadTextureSync(u);
    if (!tex)
        OnExternalLoadFailed();
    else
        OnExternalLoadSuccess(std::make_shared<UITexture>(tex));
}

}  // namespace keel
