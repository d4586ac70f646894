// Scene-object lookups.
#include "util/Util.h"

namespace keel {

Ref<SceneObject> Util::Child(const SceneObject* go, std::string_view subnode) {
    return Alive(go) ? Child(&go->transform(), subnode) : nullptr;
}

Ref<SceneObject> Util::Child(const Transform* go, std::string_view subnode) {
    if (!Alive(go)) return nullptr;
    const Transform* t = go->Find(subnode);
    return t ? t->sceneObjectRef() : nullptr;
}

Ref<SceneObject> Util::Peer(const SceneObject* go, std::string_view subnode) {
    return Alive(go) ? Peer(&go->transform(), subnode) : nullptr;
}

Ref<SceneObject> Util::Peer(const Transform* go, std::string_view subnode) {
    return Alive(go) ? Child(go->parent(), subnode) : nullptr;
}

void Util::ClearChild(Transform* go) {
    if (!Alive(go)) return;
    Engine& engine = go->sceneObject().engine();
    // A copy: the list is only changed at the end of the frame, but Destroy may run callbacks.
    const auto children = go->children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) engine.Destroy((*it)->sceneObject());
}

}  // namespace keel
