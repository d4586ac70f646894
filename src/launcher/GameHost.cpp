/*
 * Publishes one component through process state, so other code can reach it without a scene
 * lookup, and keeps the position of the latest press of mouse button 0.
 */
#include "launcher/GameHost.h"

#include "platform/Engine.h"
#include "platform/Input.h"
#include "platform/Statics.h"

namespace keel {

KEEL_REGISTER_COMPONENT(GameHost)

namespace {
struct GameHostState {
    GameHost* instance = nullptr;
    Vector2 mouse{};
};
}  // namespace

GameHost* GameHost::Instance() { return Statics::Get<GameHostState>().instance; }
Vector2 GameHost::mousePosition() { return Statics::Get<GameHostState>().mouse; }

void GameHost::Awake() {
    Statics::Get<GameHostState>().instance = this;
    sceneObject().MarkSurviveSceneChanges();
    // 3: a fresh Lua environment.
    // 4: fonts of fontDict.
    // 5: the Lua module "Init".
}

void GameHost::Update() {
    Input& input = engine().service<Input>();
    if (input.GetMouseButtonDown(0)) {
        const Vector3 p = input.mousePosition();
        Statics::Get<GameHostState>().mouse = {p.x, p.y};
    }
}

void GameHost::OnDestroy() {
    auto& st = Statics::Get<GameHostState>();
    // The check matters when a newer instance has already replaced this one in Awake: its pointer
    // must not be cleared.
    if (st.instance == this) st.instance = nullptr;
}

}  // namespace keel
