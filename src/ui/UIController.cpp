/*
 * Runs Lua-scripted windows and passes host alerts to the scripts. New builds a window, has the
 * script module make its instance table and looks up that table's hooks; after that, the
 * overridden window events do little more than call those hooks, with either the instance alone or
 * the arguments stored by SetArgs. SetArgs therefore has to come before showing if the opening
 * hooks need values. Dispose drops the Lua references before the base class runs. The alert
 * manager holds one script function and wraps host callbacks so that scripts can call them.
 */
#include "ui/UIController.h"

#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/Statics.h"
#include "platform/ui/UIPackage.h"
#include "scripting/LuaModule.h"
#include "ui/UIHostCallback.h"
#include "ui/UILuaValue.h"
#include "ui/UIUtils.h"

namespace keel {

using lua::LuaValue;
using lua::LuaValues;

namespace {
// A missing field or one that is not a function gives an empty handle, which the call helpers
// skip; this is what makes each hook optional.
lua::LuaFunction FunctionOf(const lua::LuaTable& t, const char* name) {
    LuaValue v = t.Get(name);
    return v.isFunction() ? v.asFunction() : lua::LuaFunction();
}
}  // namespace

UIController::UIController(PassKey, std::string pkgName, std::string name, bool isFull, bool isAdapter)
    : pkgName_(std::move(pkgName)), fullName_(std::move(name)), _isFull(isFull), _isAdapter(isAdapter) {
    // A name "shop/GoodsWindow" gives the component "GoodsWindow"; a name without a slash is used
    // whole.
    const auto slash = fullName_.rfind('/');
    uiName_ = slash == std::string::npos ? fullName_ : fullName_.substr(slash + 1);
    SetName(uiName_);
}

Ref<UIController> UIController::New(std::string pkgName, std::string name, bool isFull, bool isAdapter) {
    // The shared pointer must exist before the module runs, because the Lua value passed to it
    // shares ownership of the window.
    auto w = std::make_shared<UIController>(PassKey{}, std::move(pkgName), std::move(name), isFull, isAdapter);
    const std::string module = "UI/" + w->pkgName_ + "/" + w->fullName_;
    w->_luaTable = LuaModule::Instance().CreateByNew(module, UIObjectValue(w));
    if (w->_luaTable.empty())
        throw NullReferenceError("UIController " + module + ": New did not return an instance table.");
    // The hooks are looked up once, so replacing a function in the instance table later does not
    // change what the window calls.
    w->onInit_ = FunctionOf(w->_luaTable, "OnInit");
    w->onOpen_ = FunctionOf(w->_luaTable, "OnOpen");
    w->onClose_ = FunctionOf(w->_luaTable, "OnClose");
    w->doOpenAnim_ = FunctionOf(w->_luaTable, "DoOpenAnim");
    w->doCloseAnim_ = FunctionOf(w->_luaTable, "DoCloseAnim");
    w->onDispose_ = FunctionOf(w->_luaTable, "OnDispose");
    return w;
}

void UIController::SetArgs(const LuaValues* args) {
    if (!args) throw NullReferenceError("UIController.SetArgs: args is null.");
    LuaValues a;
    a.reserve(args->size() + 1);
    // The instance goes first so that hooks can be declared with self: args {5, "a"} are stored as
    // {instance, 5, "a"}.
    a.emplace_back(_luaTable);
    a.insert(a.end(), args->begin(), args->end());
    _lastOnOpenArgs = std::move(a);
}

void UIController::CallWithInstance(const lua::LuaFunction& fn) {
    if (!fn.empty()) fn.Call({LuaValue(_luaTable)});
}

void UIController::CallWithArgs(const lua::LuaFunction& fn) {
    if (fn.empty()) return;
    fn.Call(_lastOnOpenArgs ? *_lastOnOpenArgs : LuaValues{});
}

void UIController::OnInit() {
    // 1: the content pane.
    Ref<UIObject> content = UIPackage::CreateObject(pkgName_, uiName_);
    auto pane = std::dynamic_pointer_cast<UIComponent>(content);
    if (content && !pane) Log::Error("UIController: " + pkgName_ + "/" + uiName_ + " is not a component");
    if (pane) {
        SetContentPane(pane);
        // 2: narrowed by the safe-area inset on both sides.
        const float x = UIUtils::GetSafeAreaX();
        // With a width of 1334 and an inset of 44, the pane becomes 1246 wide and starts at 44.
        if (x > 0 && _isAdapter) {
            pane->SetSize(pane->width() - 2 * x, pane->height());
            pane->SetX(x);
        }
        // 3: direct children named "_..." join the instance table.
        const int n = pane->numChildren();
        for (int i = 0; i < n; ++i) {
            const Ref<UIObject>& child = pane->GetChildAt(i);
            // Done before the script's OnInit, which can then use the children as fields; if two
            // share a name, the later one stays.
            if (child->name().starts_with("_")) _luaTable.Set(child->name(), UIObjectValue(child));
        }
    }
    // 4-5
    CallWithInstance(onInit_);
    if (_isFull) MakeFullScreen();
}

void UIController::DoShowAnimation() {
    CallWithArgs(doOpenAnim_);
    // The window does not wait for the animation.
    OnShown();
}

void UIController::OnShown() { CallWithArgs(onOpen_); }

void UIController::DoHideAnimation() {
    CallWithInstance(doCloseAnim_);
    HideImmediately();
}

void UIController::OnHide() { CallWithInstance(onClose_); }

void UIController::Dispose() {
    if (!IsAlive()) return;
    // Dropping the Lua references below may release the last other owner, so this one keeps the
    // window alive to the end.
    Ref<Object> hold = shared_from_this();
    const lua::LuaTable instance = _luaTable;
    // An error in "OnDispose" reaches the caller once the window is disposed all the same.
    std::exception_ptr failed;
    try {
        if (!onDispose_.empty()) onDispose_.Call({LuaValue(instance)});
    } catch (...) {
        failed = std::current_exception();
    }
    // With the handles empty, hooks triggered by the base disposal do nothing. It also breaks the
    // cycle of a window and an instance that refer to each other.
    _luaTable = {};
    onInit_ = {};
    onOpen_ = {};
    onClose_ = {};
    doOpenAnim_ = {};
    doCloseAnim_ = {};
    _lastOnOpenArgs.reset();
    UIWindow::Dispose();
    if (failed) std::rethrow_exception(failed);
}

// ---------------------------------------------------------------- UIMgr

namespace {
struct UIMgrState {
    UIMgr mgr;
};
}  // namespace

UIMgr& UIMgr::Ins() { return Statics::Get<UIMgrState>().mgr; }

void UIMgr::OpenAlert(const std::string& descTxt, const std::string& extraTxt, const LuaValue& cb) {
    if (tmp.empty()) throw NullReferenceError("UIMgr.OpenAlert: tmp is not set; the scripts install the alert.");
    tmp.Call({LuaValue(descTxt), LuaValue(extraTxt), cb});
}

void UIMgr::OpenAlert(const std::string& descTxt, const std::string& extraTxt, std::function<void()> cb) {
    // The Lua value shares ownership of the box, so the callback lives as long as the script keeps
    // it. The class name must match the one described to Lua, whose call handler runs the
    // function.
    auto host = std::make_shared<UIHostCallback>(UIHostCallback{std::move(cb)});
    OpenAlert(descTxt, extraTxt, LuaValue(lua::LuaObject{host, "UIHostCallback"}));
}

}  // namespace keel
