#pragma once
// Lua-driven windows: the content comes from a UI package, and every window hook is forwarded
// to the Lua instance made for the window by the module "UI/" + package + "/" + name.
//
// The module returns a class table with "New"; "New" gets the window and returns the instance,
// which may define "OnInit", "DoOpenAnim", "OnOpen", "DoCloseAnim", "OnClose" and "OnDispose".
#include <functional>
#include <optional>
#include <string>

#include "lua/bind/LuaEnv.h"
#include "platform/ui/UIWindow.h"

namespace keel {

class UIController : public UIWindow {
    struct PassKey {};

public:
    // Makes the window and its Lua instance. The component is the last "/"-separated segment of
    // `name`; the module uses all of it. Errors of the module reach the caller.
    static Ref<UIController> New(std::string pkgName, std::string name, bool isFull, bool isAdapter = true);
    UIController(PassKey, std::string pkgName, std::string name, bool isFull, bool isAdapter);
    std::string_view KindName() const override { return "UIController"; }

    const std::string& pkgName() const { return pkgName_; }
    const std::string& uiName() const { return uiName_; }
    bool isFull() const { return _isFull; }
    bool isAdapter() const { return _isAdapter; }
    const lua::LuaTable& luaTable() const { return _luaTable; }
    // The arguments of "DoOpenAnim" and "OnOpen": the instance, then args. Null when SetArgs was
    // never called (the functions then get no arguments at all).
    void SetArgs(const lua::LuaValues* args);
    const std::optional<lua::LuaValues>& lastOnOpenArgs() const { return _lastOnOpenArgs; }

    std::string key;
    int uiType = 0;

    // "OnDispose", then the references to the instance and the other functions go, then the
    // window's own disposal (which hides it without "OnClose").
    void Dispose() override;

protected:
    void OnInit() override;
    void DoShowAnimation() override;
    void OnShown() override;
    void DoHideAnimation() override;
    void OnHide() override;

private:
    void CallWithInstance(const lua::LuaFunction& fn);
    void CallWithArgs(const lua::LuaFunction& fn);

    std::string pkgName_, uiName_, fullName_;
    bool _isFull = false;
    bool _isAdapter = true;
    lua::LuaTable _luaTable;
    lua::LuaFunction onInit_, doOpenAnim_, onOpen_, doCloseAnim_, onClose_, onDispose_;
    std::optional<lua::LuaValues> _lastOnOpenArgs;
};

// The host's way to the game's alert box, which the scripts implement by installing `tmp`.
class UIMgr {
public:
    static UIMgr& Ins();
    // (description text, extra text, completion callback)
    lua::LuaFunction tmp;
    // Calls tmp; NullReferenceError before the scripts installed it.
    void OpenAlert(const std::string& descTxt, const std::string& extraTxt, const lua::LuaValue& cb);
    // From host code: the scripts' alert calls cb like a Lua function when it closes.
    void OpenAlert(const std::string& descTxt, const std::string& extraTxt, std::function<void()> cb);
};

}  // namespace keel
