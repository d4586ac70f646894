#pragma once
// Frame-spread operations cross into Lua as task objects. A bound function that returns a
// `Task<T>` gives scripts a task that has not started yet:
//   local t = keel.ResMgr.Instance:LoadTemplate("Model/UI/Item/Cell.obj")
//   t:Start()            -- runs it (on the launcher component when there is one)
//   t:Stop()             -- a stopped task never calls back
//   t:IsDone(), t:Result(), t:OnDone(fn)
//   keel.Await(t)        -- inside a coroutine: starts it if needed, waits, returns its result
//   keel.Spawn(fn, ...)  -- runs fn as a coroutine; errors are logged with their traceback
#include <any>
#include <functional>
#include <memory>

#include "lua/bind/Bind.h"
#include "platform/Engine.h"
#include "platform/Task.h"

namespace keel::lua {

class LuaTask {
public:
    using Starter = std::function<TaskHandle(Component* owner)>;
    using ResultPusher = void (*)(lua_State* L, const std::any& result);

    LuaTask(Starter start, ResultPusher push) : start_(std::move(start)), push_(push) {}
    static Ref<LuaTask> FromHandle(TaskHandle h);

    // Starts the task on owner (or on the default owner, or engine-wide); starting twice
    // returns the running handle.
    TaskHandle Start(Component* owner = nullptr);
    void Stop();
    bool started() const { return handle_.valid(); }
    bool IsDone() const { return handle_.IsDone(); }
    bool IsRunning() const { return !stopped_ && handle_.IsRunning(); }
    bool WasStopped() const { return stopped_ || handle_.WasStopped(); }
    const TaskHandle& handle() const { return handle_; }
    // Pushes the result (nil for none), or raises the task's error when it failed.
    int PushResult(lua_State* L) const;

    // The component that tasks started from scripts run on, when no owner is given.
    static void SetDefaultOwner(std::function<Component*()> fn);

private:
    Starter start_;
    ResultPusher push_;
    TaskHandle handle_;
    bool stopped_ = false;  // Stop came before the task finished (possibly before it started)
};

namespace detail {
template <class T>
void PushAnyAs(lua_State* L, const std::any& a) {
    if constexpr (std::is_void_v<T>) {
        lua_pushnil(L);
    } else {
        if (const T* v = std::any_cast<T>(&a))
            Conv<Bare<T>>::Push(L, *v);
        else
            lua_pushnil(L);
    }
}
}  // namespace detail

template <class T>
struct Conv<Task<T>> {
    static void Push(lua_State* L, Task<T>& t) { Push(L, std::move(t)); }
    static void Push(lua_State* L, Task<T>&& t) {
        auto task = std::make_shared<Task<T>>(std::move(t));
        auto lt = std::make_shared<LuaTask>(
            [task](Component* owner) {
                if (owner) return owner->StartTask(std::move(*task));
                return Engine::Get().StartTask(std::move(*task));
            },
            &detail::PushAnyAs<T>);
        Conv<std::shared_ptr<LuaTask>>::Push(L, lt);
    }
    static std::string Name() { return "Task"; }
};

void DescribeTasks();

}  // namespace keel::lua
