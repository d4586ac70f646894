#pragma once
// A component whose behaviour comes from a Lua class: it instantiates the class for itself and
// forwards the engine's life-cycle callbacks to named functions of the instance table.
#include <map>
#include <string>
#include <vector>

#include "lua/bind/LuaEnv.h"
#include "platform/Component.h"

namespace keel {

class SceneObject;
class Input;

class LuaBehaviour : public Component {
    KEEL_COMPONENT(LuaBehaviour, Component)
protected:
    enum Fn { kAwake, kStart, kUpdate, kLateUpdate, kFixedUpdate, kOnDestroy, kFocus, kPause, kKeyEscape, kCount };

private:
    // The registry slots of the instance table and its functions (-1: none), first and together
    // so a frame touches little of the component; valid while the handles below hold them.
    struct Hot {
        lua::EnvState* env = nullptr;
        int self = -1;
        int fn[kCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    };
    Hot hot_;

public:
    std::string LuaPath;

    // The per-frame callbacks its instance has: the engine calls only those.
    unsigned callbacks() const override;

    // Objects made by Create, by template name. An entry whose object has been destroyed by other
    // means than DisposeBehaviour counts as absent: Create replaces it, GetBehaviour answers as
    // for a missing name (KeyError).
    static std::map<std::string, Ref<SceneObject>, std::less<>>& CreateObjs();
    static Ref<SceneObject> Create(const std::string& templateName, const std::string& moduleName);
    static Ref<LuaBehaviour> AddLuaComponent(SceneObject& attach, const std::string& luaPath);
    static Ref<LuaBehaviour> GetBehaviour(std::string_view templateName);
    static void DisposeBehaviour(std::string_view templateName);

    // Makes the instance and looks up its functions; a specialised component may change how.
    virtual void Init();
    // The creation step: with a module path, Init and then "Awake".
    virtual void OnCreate();

    const lua::LuaTable& cacheTable() const { return _cacheTable; }
    // Takes the instance table and the handles into the per-frame dispatch. The creation step
    // calls it after Init; code that changes them in another way calls it too.
    void RefreshDispatch();

    void Awake() override;
    void Start() override;
    void Update() override;
    void LateUpdate() override;
    void FixedUpdate() override;
    void OnDestroy() override;
    void OnApplicationFocus(bool hasFocus) override;
    void OnApplicationPause(bool paused) override;

    void LoadFields(const nlohmann::json& fields) override;
    void SaveFields(nlohmann::json& fields) const override;

protected:
    lua::LuaTable _cacheTable;
    lua::LuaFunction fns_[kCount];

private:
    lua::LuaValue Self();
    bool Has(int fn) const;
    void Dispatch(int fn, int nflags = 0, bool flag = false);

    bool created_ = false;      // the creation step ran with a path
    Input* input_ = nullptr;    // the engine's input service, found on first use
};

// Lets animation clips call Lua functions by event name, scoped to the scene object that plays
// the clip: the scoped name is the event name, "_", and the object's instance id.
class LuaAnimationEvent : public Component {
    KEEL_COMPONENT(LuaAnimationEvent, Component)
public:
    static void DefineMethods(ComponentKind& k);
    static std::map<std::string, lua::LuaFunction, std::less<>>& events();
    static void Clear();

    std::vector<std::string> cacheEventNames;
    std::map<std::string, std::string, std::less<>> realNameDic;

    void AddEvent(const std::string& name, lua::LuaFunction callback);
    void RemoveEvent(const std::string& name);
    void DoAction(const std::string& eventName);
    void ClearEvents();
    std::string GetRealName(const std::string& name);

    unsigned callbacks() const override { return 0; }
    void OnDestroy() override { ClearEvents(); }
};

}  // namespace keel
