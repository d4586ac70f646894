// The core start-up's classes as scripts see them.
#include "core/CoreLua.h"

#include "core/CoreMain.h"
#include "core/GameHost.h"
#include "launcher/EntranceHost.h"
#include "lua/bind/Bind.h"
#include "lua/bind/CoreTypesLua.h"

namespace keel {

// Reached from DescribeFrameworkLua, which CoreMain::Init calls before a Lua environment exists.
// The platform types are described first, ahead of the classes here that build on them, such as
// GameHost with its Component base.
void DescribeCoreLua() {
    lua::DescribePlatformTypes();
    // SaveAccount and NeedRestart go through lambdas because their accessors return references:
    // the getter reads through the reference and the setter assigns through it. Properties given
    // nullptr in the setter's place have no setter. Both Instance getters look the pointer up on
    // each read, which matters for GameHost: a restart destroys that component and attaches a new
    // one.
    KEEL_LUA_ONCE({
        using lua::Class;
        Class<CoreMain>("CoreMain", "The framework's start-up and restart.")
            .Static("Restart", &CoreMain::Restart, "", "Restarts the game on the next frame")
            .StaticProperty("MainTime", &CoreMain::MainTime, nullptr, "Seconds of real time since the application started")
            .StaticProperty("SaveAccount", [] { return CoreMain::SaveAccount(); },
                            [](std::string s) { CoreMain::SaveAccount() = std::move(s); }, "A value kept for the scripts")
            .StaticProperty("NeedRestart", [] { return CoreMain::NeedRestart(); }, [](bool b) { CoreMain::NeedRestart() = b; },
                            "A flag kept for the scripts")
            .StaticProperty("Instance", [] { return CoreMain::Instance(); }, nullptr, "The root object's launcher component")
            .Constant("defaultWidth", CoreMain::defaultWidth)
            .Constant("defaultHeight", CoreMain::defaultHeight);

        Class<GameHost>("GameHost", "The root game component.")
            .Base<Component>()
            .StaticProperty("Instance", [] { return GameHost::Instance(); }, nullptr, "The current root game component")
            .StaticProperty("mousePosition", [] { return GameHost::mousePosition(); }, nullptr,
                            "Screen position of the last press of the primary pointer button");
    });
}

}  // namespace keel
