#include "core/GameHost.h"

#include "platform/Engine.h"
#include "platform/Input.h"
#include "platform/Log.h"
#include "platform/Statics.h"
#include "platform/assets/BuiltinResources.h"
#include "platform/ui/UIFonts.h"
#include "scripting/LuaModule.h"
#include "util/PointerRecord.h"

namespace keel {

KEEL_REGISTER_COMPONENT(GameHost)

namespace {
struct GameHostState {
    GameHost* instance = nullptr;
    std::string entryError;
};
}  // namespace

GameHost* GameHost::Instance() { return Statics::Get<GameHostState>().instance; }
const std::string& GameHost::EntryError() { return Statics::Get<GameHostState>().entryError; }
void GameHost::SetEntryError(std::string why) { Statics::Get<GameHostState>().entryError = std::move(why); }
Vector2 GameHost::mousePosition() { return PointerRecord::LastPress(); }

void GameHost::Awake() {
    Statics::Get<GameHostState>().instance = this;
    sceneObject().MarkSurviveSceneChanges();
    try {
        // 3: a fresh Lua environment.
        LuaModule& lua = LuaModule::Instance();
        lua.DisposeEnv();
        lua.InitEnv();
        // 4: fonts of fontDict, from the engine's built-in resources, for the UI toolkit.
        for (const auto& [path, alias] : fontDict) {
            Ref<Font> font = engine().service<BuiltinResources>().LoadFont(path);
            if (!font) Log::Warning("built-in font not found: " + path);
            engine().service<UIFontManager>().RegisterFont(std::make_shared<DynamicFont>(alias, font), alias);
        }
        // 5: the Lua module "Init".
        lua.CallScript("Init");
        SetEntryError("");
    } catch (const std::exception& e) {
        // The engine logs the error as for any component; the program learns the game did not enter.
        SetEntryError(std::string("the Lua module \"Init\" did not run: ") + e.what());
        throw;
    }
}

void GameHost::Update() {
    Input& input = engine().service<Input>();
    if (input.GetMouseButtonDown(0)) {
        const Vector3 p = input.mousePosition();
        PointerRecord::RecordPress({p.x, p.y});
    }
}

void GameHost::OnDestroy() {
    auto& st = Statics::Get<GameHostState>();
    if (st.instance == this) st.instance = nullptr;
}

}  // namespace keel
