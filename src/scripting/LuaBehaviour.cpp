#include "scripting/LuaBehaviour.h"

#include <algorithm>

#include <lua.hpp>
#include <nlohmann/json.hpp>

#include "lua/bind/Bind.h"
#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/Input.h"
#include "platform/Log.h"
#include "platform/Statics.h"
#include "platform/assets/ObjectTemplate.h"
#include "resources/ResMgr.h"
#include "scripting/LuaModule.h"

namespace keel {

KEEL_REGISTER_COMPONENT(LuaBehaviour)
KEEL_REGISTER_COMPONENT(LuaAnimationEvent)

namespace {

struct BehaviourState {
    std::map<std::string, Ref<SceneObject>, std::less<>> createObjs;
};
struct AnimEventState {
    std::map<std::string, lua::LuaFunction, std::less<>> events;
};

const char* const kNames[] = {"Awake", "Start", "Update", "LateUpdate", "FixedUpdate", "OnDestroy",
                              "OnApplicationFocus", "OnApplicationPause", "KeyEscape"};

}  // namespace

std::map<std::string, Ref<SceneObject>, std::less<>>& LuaBehaviour::CreateObjs() {
    return Statics::Get<BehaviourState>().createObjs;
}

lua::LuaValue LuaBehaviour::Self() {
    // The userdata scripts get for this component everywhere else: its most derived described
    // class, pointing at that class's subobject.
    const lua::ClassInfo* cls = lua::FindClass(typeid(*this));
    void* raw = cls && cls->fromObject ? cls->fromObject(this) : nullptr;
    if (!raw) return lua::LuaValue(lua::LuaObject{std::shared_ptr<void>(shared_from_this(), this), "LuaBehaviour"});
    return lua::LuaValue(lua::LuaObject{std::shared_ptr<void>(shared_from_this(), raw), cls->name});
}

void LuaBehaviour::Init() {
    // Nothing changes unless the whole instance could be made.
    lua::LuaTable table = LuaModule::Instance().CreateByNew(LuaPath, Self());
    lua::LuaFunction fns[kCount];
    for (int i = 0; i < kCount; ++i) {
        lua::LuaValue v = table.empty() ? lua::LuaValue() : table.GetPath(kNames[i]);
        if (v.isFunction()) fns[i] = v.asFunction();
    }
    _cacheTable = std::move(table);
    for (int i = 0; i < kCount; ++i) fns_[i] = std::move(fns[i]);
}

void LuaBehaviour::RefreshDispatch() {
    hot_ = Hot{};
    hot_.env = _cacheTable.envState();
    if (!hot_.env) return;
    hot_.self = _cacheTable.registryRef();
    for (int i = 0; i < kCount; ++i)
        if (fns_[i].envState() == hot_.env) hot_.fn[i] = fns_[i].registryRef();
}

bool LuaBehaviour::Has(int fn) const {
    // Each environment has its own EnvState, which the handles keep: alive is the whole check.
    return hot_.fn[fn] >= 0 && hot_.env->alive;
}

void LuaBehaviour::Dispatch(int fn, int nflags, bool flag) {
    // The per-frame path: the function and the instance straight from the registry, no
    // allocation, and nothing of this component touched once the call has begun (it may be
    // destroyed and freed by it).
    lua_State* L = hot_.env->L;
    const int ref = hot_.fn[fn];
    const int self = hot_.self;
    // The frame-loop callbacks run outside any Lua call, where Lua guarantees LUA_MINSTACK free
    // slots; this pushes at most four.
    lua_pushcfunction(L, lua::TracebackHandler);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    lua_rawgeti(L, LUA_REGISTRYINDEX, self);
    if (nflags) lua_pushboolean(L, flag);
    // The handler's index is relative to the top, so no lua_gettop is needed.
    if (lua_pcall(L, 1 + nflags, 0, -(3 + nflags)) != LUA_OK) lua::ThrowCallError(L, lua_gettop(L) - 2);
    lua_pop(L, 1);  // the handler
}

void LuaBehaviour::Awake() {
    // AddLuaComponent runs the creation step itself; on an inactive object the engine's Awake
    // comes later, at activation, and must not make a second instance.
    if (!created_) OnCreate();
}

unsigned LuaBehaviour::callbacks() const {
    if (&kind() != &StaticKind()) return Component::callbacks();  // specialised kinds keep theirs
    unsigned m = 0;
    if (hot_.fn[kUpdate] >= 0 || hot_.fn[kKeyEscape] >= 0) m |= Component::kUpdate;
    if (hot_.fn[kLateUpdate] >= 0) m |= Component::kLateUpdate;
    if (hot_.fn[kFixedUpdate] >= 0) m |= Component::kFixedUpdate;
    return m;
}

void LuaBehaviour::OnCreate() {
    if (LuaPath.empty()) return;
    created_ = true;
    Init();
    RefreshDispatch();
    RefreshCallbacks();
    if (!fns_[kAwake].empty()) fns_[kAwake].Call({lua::LuaValue(_cacheTable), Self()});
}

void LuaBehaviour::Start() {
    if (Has(kStart)) Dispatch(kStart);
}

void LuaBehaviour::Update() {
    if (hot_.fn[kKeyEscape] < 0) {
        if (Has(kUpdate)) Dispatch(kUpdate);
        return;
    }
    // Update may destroy the component, or its object, and drop the last reference to them.
    const Ref<Object> keep = shared_from_this();
    Engine& engine = this->engine();
    if (!input_) input_ = &engine.service<Input>();
    Input& input = *input_;
    if (Has(kUpdate)) {
        // The escape key is handled whether or not Update succeeded.
        try {
            Dispatch(kUpdate);
        } catch (...) {
            engine.ReportException("Update", std::current_exception());
        }
    }
    if (IsAlive() && Has(kKeyEscape) && input.GetKeyDown(KeyCode::Escape)) Dispatch(kKeyEscape);
}

void LuaBehaviour::LateUpdate() {
    if (Has(kLateUpdate)) Dispatch(kLateUpdate);
}

void LuaBehaviour::FixedUpdate() {
    if (Has(kFixedUpdate)) Dispatch(kFixedUpdate);
}

void LuaBehaviour::OnDestroy() {
    if (!fns_[kOnDestroy].empty()) fns_[kOnDestroy].Call({lua::LuaValue(_cacheTable), Self()});
}

void LuaBehaviour::OnApplicationFocus(bool hasFocus) {
    // Not a frame-loop callback: host code may raise it from anywhere, so make room first.
    if (Has(kFocus) && lua_checkstack(hot_.env->L, 4)) Dispatch(kFocus, 1, hasFocus);
}

void LuaBehaviour::OnApplicationPause(bool paused) {
    if (Has(kPause) && lua_checkstack(hot_.env->L, 4)) Dispatch(kPause, 1, paused);
}

void LuaBehaviour::LoadFields(const nlohmann::json& f) {
    if (auto it = f.find("LuaPath"); it != f.end() && it->is_string()) LuaPath = it->get<std::string>();
}

void LuaBehaviour::SaveFields(nlohmann::json& f) const { f["LuaPath"] = LuaPath; }

Ref<LuaBehaviour> LuaBehaviour::AddLuaComponent(SceneObject& attach, const std::string& luaPath) {
    for (auto& b : attach.GetComponents<LuaBehaviour>())
        if (b->LuaPath == luaPath) return b;
    // Its creation step runs at once and does nothing: the path is still empty.
    auto b = attach.AddComponent<LuaBehaviour>();
    b->LuaPath = luaPath;
    b->OnCreate();
    return b;
}

namespace {
// The registry entry of a live object. An object destroyed by other means than DisposeBehaviour
// (directly by a script, or with the scene) leaves its entry behind; it counts as absent and is
// dropped here.
std::map<std::string, Ref<SceneObject>, std::less<>>::iterator FindLive(
    std::map<std::string, Ref<SceneObject>, std::less<>>& objs, std::string_view templateName) {
    auto it = objs.find(templateName);
    if (it == objs.end() || Alive(it->second)) return it;
    objs.erase(it);
    return objs.end();
}
}  // namespace

Ref<SceneObject> LuaBehaviour::Create(const std::string& templateName, const std::string& moduleName) {
    Ref<ObjectTemplate> tpl = ResMgr::Instance().LoadTemplateSync(templateName);
    if (!tpl) throw NullReferenceError("The object template " + templateName + " could not be loaded.");
    Ref<SceneObject> obj = tpl->Instantiate();
    AddLuaComponent(*obj, moduleName);
    auto& objs = CreateObjs();
    if (FindLive(objs, templateName) != objs.end())
        throw ArgumentError("An item with the same key has already been added. Key: " + templateName);
    objs.emplace(templateName, obj);
    return obj;
}

Ref<LuaBehaviour> LuaBehaviour::GetBehaviour(std::string_view templateName) {
    auto& objs = CreateObjs();
    auto it = FindLive(objs, templateName);
    if (it == objs.end()) throw KeyError("The given key '" + std::string(templateName) + "' was not present in the dictionary.");
    return it->second->GetComponent<LuaBehaviour>();
}

void LuaBehaviour::DisposeBehaviour(std::string_view templateName) {
    auto& objs = CreateObjs();
    auto it = objs.find(templateName);
    if (it == objs.end()) return;
    Ref<SceneObject> obj = it->second;
    objs.erase(it);
    if (obj) Engine::Get().DestroyImmediate(*obj);
}

// ---------------------------------------------------------------- LuaAnimationEvent

void LuaAnimationEvent::DefineMethods(ComponentKind& k) {
    // Animation clips call this by name with the event name as their string parameter.
    k.methods1["DoAction"] = [](Component& c, const std::string& s) { static_cast<LuaAnimationEvent&>(c).DoAction(s); };
}

std::map<std::string, lua::LuaFunction, std::less<>>& LuaAnimationEvent::events() {
    return Statics::Get<AnimEventState>().events;
}

void LuaAnimationEvent::Clear() { events().clear(); }

std::string LuaAnimationEvent::GetRealName(const std::string& name) {
    if (auto it = realNameDic.find(name); it != realNameDic.end()) return it->second;
    std::string real = FormatComposite("{0}_{1}", {name, std::to_string(sceneObject().GetInstanceID())});
    realNameDic.emplace(name, real);
    return real;
}

void LuaAnimationEvent::AddEvent(const std::string& name, lua::LuaFunction callback) {
    const std::string real = GetRealName(name);
    auto& ev = events();
    if (!ev.count(real)) cacheEventNames.push_back(real);
    ev[real] = std::move(callback);
}

void LuaAnimationEvent::RemoveEvent(const std::string& name) {
    const std::string real = GetRealName(name);
    auto& ev = events();
    auto it = ev.find(real);
    if (it == ev.end()) return;
    ev.erase(it);
    auto pos = std::find(cacheEventNames.begin(), cacheEventNames.end(), real);
    if (pos != cacheEventNames.end()) cacheEventNames.erase(pos);
}

void LuaAnimationEvent::DoAction(const std::string& eventName) {
    const std::string real = GetRealName(eventName);
    auto& ev = events();
    auto it = ev.find(real);
    if (it == ev.end()) return;
    lua::LuaFunction fn = it->second;
    fn.Call({});
}

void LuaAnimationEvent::ClearEvents() {
    auto& ev = events();
    for (const auto& n : cacheEventNames) ev.erase(n);
    cacheEventNames.clear();
}

}  // namespace keel
