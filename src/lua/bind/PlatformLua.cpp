// Scene types and engine clocks under keel: Object, SceneObject, Transform, Component, Time,
// Application.
#include "lua/bind/Bind.h"
#include "lua/bind/CoreTypesLua.h"
#include "platform/Engine.h"
#include "platform/Log.h"

namespace keel::lua {

namespace {
// The binding lambdas below capture nothing and reach the engine through this call each time a
// script uses them. No reference to the engine is stored when the classes are described.
Engine& E() { return Engine::Get(); }
}  // namespace

// Describes the scene classes and the engine's static tables for scripts. Object comes first, then
// SceneObject and Component, then Transform, so each class that names a Base follows the one it
// builds on. A property given nullptr in the setter position has no setter here: activeSelf is
// changed through SetActive, and childCount follows from re-parenting. Parameters are references
// where an object is needed and pointers where there may be none, as with the parent of
// Instantiate and SetParent.
void DescribePlatformTypes() {
    // Runs ahead of the classes below and outside the once block, so each call of this function
    // reaches it.
    DescribeCoreTypes();
    // Optional arguments get their defaults in the lambdas: New without a name creates "New
    // Object", and SetParent without its last argument passes true, the same value the parent
    // property passes. Time, LogApi and Application are empty local structs that serve as type
    // tags; they carry static entries and no instance is made here. frameCount is cast to
    // lua_Integer and internetReachability to int, so scripts compare plain numbers such as 0, 1
    // or 2 and not an enum value.
    KEEL_LUA_ONCE({
        Class<Object>("Object", "Base of every engine object; IsAlive() tells whether it was destroyed.")
            .Property("name", &Object::name, &Object::SetName, "The object's name")
            .Method("GetInstanceID", &Object::GetInstanceID, "", "The engine's unique integer for the object");

        Class<SceneObject>("SceneObject", "An object of the scene with a transform and components.")
            .Base<Object>()
            .Static("New", [](std::optional<std::string> name) { return E().CreateObject(name.value_or("New Object")); },
                    "name", "A new empty object at the root of the scene")
            .Static("Find", [](std::string_view name) { return E().Find(name); }, "name",
                    "The first active object with this name, or the object at a path of names")
            .Static("Destroy", [](Object& o) { E().Destroy(o); }, "object",
                    "Destroys an object or component at the end of the frame")
            .Static("DestroyImmediate", [](Object& o) { E().DestroyImmediate(o); }, "object",
                    "Destroys an object or component at once")
            .Static("Instantiate",
                    [](SceneObject& original, Transform* parent) { return E().Instantiate(original, parent); },
                    "original, parent", "A clone of an object with its children and components")
            .Property("transform", [](SceneObject& o) { return &o.transform(); }, nullptr, "Its transform")
            .Property("activeSelf", &SceneObject::activeSelf, nullptr, "Its own active flag")
            .Property("activeInHierarchy", &SceneObject::activeInHierarchy, nullptr,
                      "Whether it and all its parents are active")
            .Property("layer", &SceneObject::layer, &SceneObject::SetLayer, "Its layer")
            .Property("tag", &SceneObject::tag, &SceneObject::SetTag, "Its tag")
            .Method("SetActive", &SceneObject::SetActive, "active", "Sets its own active flag")
            .Method("AddComponent", [](SceneObject& o, std::string_view kind) { return o.AddComponent(kind); }, "kind",
                    "Adds a component of a kind registered by name")
            .Method("GetComponent", [](SceneObject& o, std::string_view kind) { return o.GetComponent(kind); }, "kind",
                    "Its first component of that kind (or a kind derived from it), or nil")
            .Method("MarkSurviveSceneChanges", &SceneObject::MarkSurviveSceneChanges, "",
                    "Keeps its root alive across scene changes")
            .Method("SendMessage", &SceneObject::SendMessage, "method, argument",
                    "Calls a public method by name on every component that has one");

        Class<Component>("Component", "A behaviour attached to a scene object.")
            .Base<Object>()
            .Property("sceneObject", [](Component& c) { return c.sceneObjectRef(); }, nullptr, "The object it is on")
            .Property("transform", [](Component& c) { return &c.transform(); }, nullptr, "The object's transform")
            .Property("enabled", &Component::enabled, &Component::SetEnabled, "Whether it receives callbacks")
            .Property("kind", [](Component& c) { return std::string(c.KindName()); }, nullptr, "Its kind name")
            .Method("Invoke", &Component::Invoke, "method, delay",
                    "Calls a public method by name after a delay in seconds (0: next frame)")
            .Method("StopAllTasks", &Component::StopAllTasks, "", "Stops every task running on it");

        Class<Transform>("Transform", "Position, rotation and scale in the hierarchy.")
            .Base<Component>()
            .Property("parent", [](Transform& t) { return t.parent(); },
                      [](Transform& t, Transform* p) { t.SetParent(p, true); }, "The parent transform (nil at a root)")
            .Property("childCount", &Transform::childCount, nullptr, "Number of children")
            .Property("position", &Transform::position, &Transform::SetPosition, "World position")
            .Property("localPosition", &Transform::localPosition, &Transform::SetLocalPosition, "Local position")
            .Property("rotation", &Transform::rotation, &Transform::SetRotation, "World rotation")
            .Property("localRotation", &Transform::localRotation, &Transform::SetLocalRotation, "Local rotation")
            .Property("eulerAngles", &Transform::eulerAngles, &Transform::SetEulerAngles, "World Euler angles (degrees)")
            .Property("localEulerAngles", &Transform::localEulerAngles, &Transform::SetLocalEulerAngles,
                      "Local Euler angles (degrees)")
            .Property("localScale", &Transform::localScale, &Transform::SetLocalScale, "Local scale")
            .Property("lossyScale", &Transform::lossyScale, nullptr, "World scale")
            .Method("SetParent",
                    [](Transform& t, Transform* p, std::optional<bool> stays) { t.SetParent(p, stays.value_or(true)); },
                    "parent, worldPositionStays", "Re-parents, keeping the world position unless told otherwise")
            .Method("GetChild", &Transform::GetChild, "index", "The child at a zero-based index")
            .Method("Find", &Transform::Find, "path", "A descendant by name or \"/\"-separated path")
            .Method("Rotate", [](Transform& t, float x, float y, float z) { t.Rotate({x, y, z}); }, "x, y, z",
                    "Rotates by Euler angles in local space")
            .Method("TransformPoint", &Transform::TransformPoint, "point", "Local point to world")
            .Method("InverseTransformPoint", &Transform::InverseTransformPoint, "point", "World point to local");

        struct Time {};
        Class<Time>("Time", "The engine's clocks.")
            .StaticProperty("time", [] { return E().time(); }, nullptr, "Scaled game time since start, seconds")
            .StaticProperty("deltaTime", [] { return E().deltaTime(); }, nullptr, "Scaled duration of this frame")
            .StaticProperty("unscaledDeltaTime", [] { return E().unscaledDeltaTime(); }, nullptr, "Real duration of this frame")
            .StaticProperty("realtimeSinceStartup", [] { return E().realtimeSinceStartup(); }, nullptr,
                            "Real time since start, seconds")
            .StaticProperty("frameCount", [] { return static_cast<lua_Integer>(E().frameCount()); }, nullptr, "Frames so far")
            .StaticProperty("timeScale", [] { return E().timeScale(); }, [](float s) { E().SetTimeScale(s); },
                            "Speed of game time");

        struct LogApi {};
        Class<LogApi>("Log", "The engine log.")
            .Static("Info", [](std::string_view m) { Log::Info(m); }, "message", "An info line")
            .Static("Warning", [](std::string_view m) { Log::Warning(m); }, "message", "A warning line")
            .Static("Error", [](std::string_view m) { Log::Error(m); }, "message", "An error line")
            .Static("Format", [](std::string_view f, VarArgs a) {
                // A placeholder number is an index into this vector, so each script value must add
                // exactly one entry, even nil. Format("{0}/{1}/{2}", 3, nil, true) fills it with
                // "3", "" and "True"; skipping the nil would move "True" to {1} and leave {2}
                // without a value.
                std::vector<std::string> args;
                // The order of the tests decides the text. The integer test stands before the
                // number test, so an integer is written from asInteger with its exact digits and
                // does not pass through asNumber. A value such as 2.5 fails the integer test and
                // goes through ToText.
                for (auto& v : a.values) {
                    // A string is copied as it is. Booleans become "True" or "False" with a
                    // capital, unlike the lower-case text of Lua's own tostring. What matches no
                    // test, such as a table or a function, appears as its type name, and its
                    // contents are not shown.
                    if (v.isString()) args.push_back(v.asString());
                    else if (v.isInteger()) args.push_back(std::to_string(v.asInteger()));
                    else if (v.isNumber()) args.push_back(keel::detail::ToText(v.asNumber()));
                    else if (v.isBool()) args.push_back(v.asBool() ? "True" : "False");
                    else args.push_back(v.isNil() ? "" : v.TypeName());
                }
                // The text goes back to the script and is not written to the log here; a script
                // passes the result on to Info, Warning or Error. By this point the arguments are
                // strings, so the way a number looks has been settled above.
                return FormatComposite(f, args);
            }, "format, ...", "Composite formatting with {0}, {1} placeholders");

        struct Application {};
        Class<Application>("Application", "The running application.")
            .Static("Quit", [] { E().Quit(); }, "", "Ends the program after this frame")
            .StaticProperty("platform", [] { return std::string(PlatformName(E().platform())); }, nullptr,
                            "The platform the engine runs as")
            .StaticProperty("isEditor", [] { return E().isEditor(); }, nullptr, "True inside the development editor")
            .StaticProperty("persistentDataPath", [] { return E().persistentDataPath(); }, nullptr,
                            "The persistent data directory")
            .StaticProperty("internetReachability", [] { return static_cast<int>(E().internetReachability()); }, nullptr,
                            "0 not reachable, 1 via carrier data, 2 via local area network");
    });
}

}  // namespace keel::lua
