// keel.LuaModule, keel.LuaEvent, keel.LuaBehaviour, keel.LuaAnimationEvent, Util.CallMethod.
#include "lua/bind/Bind.h"
#include "lua/bind/CoreTypesLua.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/SceneObject.h"
#include "scripting/CallMethod.h"
#include "scripting/LuaBehaviour.h"
#include "scripting/LuaEvent.h"
#include "scripting/LuaModule.h"
#include "util/Util.h"

namespace keel {

// Host code reaches a script function in two steps: Import gives the module's value, then func is
// looked up in it. An empty optional means there is no such function, while a function that
// returns nothing gives an optional holding an empty list, so callers can tell the two apart.
std::optional<lua::LuaValues> CallMethod(std::string_view luaPath, std::string_view func, const lua::LuaValues& args) {
    // Import caches by name, so a module's script is not run again for each call.
    lua::LuaValue mod = LuaModule::Instance().Import(luaPath);
    // A script without a return statement also ends here: require then yields true, which is not a
    // table.
    if (!mod.isTable()) {
        // The path goes to the log because the exception text does not carry it.
        Log::Error("Assert Failed! " + FormatComposite("{0} Script Must Return Lua Table with functions!", {std::string(luaPath)}));
        throw NullReferenceError("Object reference not set to an instance of an object.");
    }
    lua::LuaValue fn = mod.asTable().GetPath(func);
    // A field of another type counts as missing too, for example a number or a table stored under
    // that name.
    if (!fn.isFunction()) return std::nullopt;
    return fn.asFunction().Call(args);
}

// Makes the host classes visible to scripts. The platform types are described first because
// LuaBehaviour and LuaAnimationEvent name Component as their base, and Component is not described
// here.
void DescribeLuaHostLua() {
    lua::DescribePlatformTypes();
    KEEL_LUA_ONCE({
        using lua::Class;
        using lua::LuaValue;
        using lua::VarArgs;
        Class<LuaModule>("LuaModule", "The Lua environment and script loading.")
            .StaticProperty("Instance", [] { return &LuaModule::Instance(); }, nullptr, "The singleton")
            .Method("CallScript", &LuaModule::CallScript, "path", "require(path): the module's value")
            .Method("Import", &LuaModule::Import, "fileName", "CallScript once per name, then the cached value")
            .Method("ClearCache", &LuaModule::ClearCache, "uiLuaPath", "Removes one name from the import cache")
            .Method("ClearAllCache", &LuaModule::ClearAllCache, "", "Empties the import cache")
            .Method("CreateByNew", &LuaModule::CreateByNew, "luaPath, target",
                    "The instance table made by the module class's New(target)")
            .Method("ExecuteScript", [](LuaModule& m, const std::string& path, ByteSpan code) {
                // ExecuteScript has two overloads, so its bare address would be ambiguous in this
                // call. The lambda picks the one that returns the value; the one with the ret
                // parameter is not registered here.
                return m.ExecuteScript(path, code);
            }, "path, scriptCode", "Runs a chunk directly")
            .Method("GetScriptPath", &LuaModule::GetScriptPath, "scriptRelativePath", "Its argument")
            .Method("HasScript", &LuaModule::HasScript, "scriptRelativePath", "Whether the script exists");

        Class<LuaEvent>("LuaEvent", "Named Lua callbacks raised by host code.")
            .Static("AddEvent", &LuaEvent::AddEvent, "eventName, callback", "Stores the callback under the name")
            .Static("CallEvent", [](std::string_view name, VarArgs a) { LuaEvent::CallEvent(name, a.values); },
                    "eventName, ...", "Calls the stored callback with the arguments")
            .Static("Clear", &LuaEvent::Clear, "", "Forgets every callback");

        Class<LuaBehaviour>("LuaBehaviour", "A component driven by a Lua class.")
            .Base<Component>()
            .Property("LuaPath", [](LuaBehaviour& b) { return b.LuaPath; },
                      [](LuaBehaviour& b, std::string p) { b.LuaPath = std::move(p); }, "The driving module")
            .Property("instance", [](LuaBehaviour& b) { return b.cacheTable(); }, nullptr, "The Lua instance table")
            .Static("Create", &LuaBehaviour::Create, "templateName, moduleName",
                    "An object from a template with a Lua component, registered by template name")
            .Static("AddLuaComponent", &LuaBehaviour::AddLuaComponent, "attach, luaPath",
                    "Attaches a Lua component (or returns the one with that path)")
            .Static("GetBehaviour", &LuaBehaviour::GetBehaviour, "templateName", "The component of a created object")
            .Static("DisposeBehaviour", &LuaBehaviour::DisposeBehaviour, "templateName", "Destroys a created object");

        Class<LuaAnimationEvent>("LuaAnimationEvent", "Animation events that call Lua functions, scoped to the object.")
            .Base<Component>()
            .Static("Clear", &LuaAnimationEvent::Clear, "", "Forgets every registered animation event")
            .Method("AddEvent", &LuaAnimationEvent::AddEvent, "name, callback", "Registers a callback for an event name")
            .Method("RemoveEvent", &LuaAnimationEvent::RemoveEvent, "name", "Removes a callback")
            .Method("DoAction", &LuaAnimationEvent::DoAction, "eventName", "What animation clips call")
            .Method("ClearEvents", &LuaAnimationEvent::ClearEvents, "", "Removes this component's callbacks")
            .Method("GetRealName", &LuaAnimationEvent::GetRealName, "name", "The scoped name of an event");

        Class<Util>("Util").Static("CallMethod", [](std::string_view path, std::string_view func, VarArgs a) -> VarArgs {
            // A module that is not a table makes this throw rather than give nil, so the two
            // failures stay distinct for the script.
            auto r = CallMethod(path, func, a.values);
            // Exactly one nil for a missing function, whereas a function that ran and returned
            // nothing passes an empty list on below.
            if (!r) return VarArgs{{LuaValue()}};
            return VarArgs{std::move(*r)};
        }, "luaPath, func, ...", "Calls a named function of a module; nil when the module has none");
    });
}

}  // namespace keel
