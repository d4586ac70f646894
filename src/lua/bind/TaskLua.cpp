/*
 * Lets Lua coroutines wait for engine tasks and exposes those tasks as script objects. Await
 * starts a task if needed, parks the running coroutine under a ticket and yields; when the task
 * completes, ResumeAwaiting checks the ticket and resumes the coroutine, and AwaitContinue turns
 * the values passed in into a return value or an error. The parking table lives in the Lua
 * registry and is shared by these functions. LuaTask wraps a starter that runs at most once, and
 * the handle it yields is the source of results, errors and completion callbacks. Spawn supplies
 * the coroutine that Await needs.
 */
#include "lua/bind/TaskLua.h"

#include "platform/Log.h"
#include "platform/Statics.h"

namespace keel::lua {

namespace {

// Reached through Statics::Get by both SetDefaultOwner and Start. It holds a function and not a
// component, so the owner is looked up anew at each start.
struct TaskOwnerState {
    std::function<Component*()> defaultOwner;
};

// Coroutines parked in keel.Await, by thread: the ticket of the wait they are parked in. A
// completion resumes the coroutine only while it still waits for that ticket, so a coroutine
// that a script resumed by hand is never resumed a second time with a task's values.
const char* const kAwaitingKey = "keel.awaiting";
// The last value a completion passes to the continuation; scripts cannot make this value.
char kCompletionMark;

// Pushes the table of parked coroutines (weak keys), creating it on first use.
void PushAwaiting(lua_State* L) {
    // Both paths leave exactly one value, the table, on the stack; callers pop it themselves.
    if (lua_getfield(L, LUA_REGISTRYINDEX, kAwaitingKey) == LUA_TTABLE) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "k");
    // Weak keys let an abandoned coroutine be collected although it is still listed. The "last"
    // counter stays, because Lua does not remove string keys from weak tables.
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, kAwaitingKey);
}

// Parks the running coroutine L under a new ticket and returns it.
lua_Integer Park(lua_State* L) {
    PushAwaiting(L);
    lua_getfield(L, -1, "last");
    // On first use "last" is nil and reads as 0, so the first ticket is 1. Ticket 0 is therefore
    // not handed out, which lets Unpark use it to mean any ticket.
    const lua_Integer ticket = lua_tointeger(L, -1) + 1;
    lua_pop(L, 1);
    lua_pushinteger(L, ticket);
    lua_setfield(L, -2, "last");
    lua_pushthread(L);
    lua_pushinteger(L, ticket);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    return ticket;
}

// Takes co out of the table; true when it was parked under `ticket`.
bool Unpark(lua_State* L, lua_State* co, lua_Integer ticket) {
    PushAwaiting(L);
    lua_pushthread(co);
    // AwaitContinue passes the same state as L and co. lua_xmove then does nothing, and the thread
    // already lies on the right stack.
    lua_xmove(co, L, 1);
    lua_pushvalue(L, -1);
    lua_rawget(L, -3);
    const bool parked = lua_isinteger(L, -1) && (ticket == 0 || lua_tointeger(L, -1) == ticket);
    lua_pop(L, 1);
    if (parked) {
        lua_pushnil(L);
        lua_rawset(L, -3);
    } else {
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return parked;
}

// Resumes a coroutine parked in keel.Await with (ok, value-or-message, completion mark).
void ResumeAwaiting(const LuaRef& threadRef, const std::shared_ptr<LuaTask>& task, lua_Integer ticket) {
    lua_State* main = threadRef.state();
    if (!main) return;  // the environment is gone
    threadRef.Push(main);
    lua_State* co = lua_tothread(main, -1);
    lua_pop(main, 1);
    // The ticket settles late completions. Say a coroutine parked under 4 is resumed by hand,
    // catches the error and awaits again under 5: the completion for 4 finds 5 in the table and
    // leaves the coroutine alone. Unpark comes last because it removes the entry when it matches.
    if (!co || lua_status(co) != LUA_YIELD || !Unpark(main, co, ticket)) return;
    int nargs = 3;
    // Failure is tested first because PushResult throws for a failed task, and no handler stands
    // around this call.
    if (task->handle().Failed()) {
        lua_pushboolean(co, 0);
        const std::string msg = task->handle().ErrorMessage();
        lua_pushlstring(co, msg.data(), msg.size());
    } else {
        lua_pushboolean(co, 1);
        task->PushResult(co);
    }
    lua_pushlightuserdata(co, &kCompletionMark);
    int nres = 0;
    const int status = lua_resume(co, nullptr, nargs, &nres);
    if (status == LUA_OK || status == LUA_YIELD) {
        lua_pop(co, nres);
        return;
    }
    const char* msg = lua_tostring(co, -1);
    std::string text = msg ? msg : "error in coroutine";
    // The traceback is taken before lua_settop clears co. Lua leaves the stack of a failed
    // coroutine unwound, so the failing calls can still be listed.
    luaL_traceback(co, co, nullptr, 0);
    std::string tb = lua_tostring(co, -1) ? lua_tostring(co, -1) : "";
    lua_settop(co, 0);
    Log::Error(text, tb);
}

// Lua enters here when the coroutine is resumed after lua_yieldk, with the resumer's values on top
// of the stack. The mark is a private address, so its presence tells a task's completion from a
// resume made by a script.
int AwaitContinue(lua_State* L, int, lua_KContext) {
    // Stack: ..., ok, value-or-message, mark
    if (lua_touserdata(L, -1) != &kCompletionMark || lua_gettop(L) < 3) {
        // A script resumed the coroutine itself: the wait is over without a result.
        Unpark(L, L, 0);
        return luaL_error(L, "keel.Await: the coroutine was resumed before its task finished");
    }
    lua_pop(L, 1);
    const bool ok = lua_toboolean(L, -2);
    if (!ok) return lua_error(L);
    return 1;
}

// Returns a result count, -1 with an error value on top, or -2 to yield. Await acts on the code
// afterwards because lua_error and lua_yieldk do not return, and by then the shared pointer and
// thread reference of this function have been destroyed.
int AwaitImpl(lua_State* L) {
    try {
        auto task = Conv<std::shared_ptr<LuaTask>>::Get(L, 1);
        if (!task) throw ArgError{1, "Task", LuaTypeName(L, 1)};
        if (!task->started()) task->Start();
        // A stopped task never calls back, so parking on it would leave the coroutine waiting for
        // good.
        if (task->WasStopped()) throw InvalidOperationError("keel.Await: the task was stopped");
        if (task->IsDone()) return task->PushResult(L);
        lua_pushthread(L);
        // The completion callback carries this reference, since the parking table holds the
        // coroutine only weakly.
        LuaRef thread = LuaRef::FromStack(L, -1);
        lua_pop(L, 1);
        const lua_Integer ticket = Park(L);
        task->handle().OnDone([thread, task, ticket] { ResumeAwaiting(thread, task, ticket); });
        return -2;  // yield
    } catch (const ArgError& e) {
        return RaiseArgError(L, e, "keel.Await");
    } catch (const std::exception& e) {
        luaL_where(L, 1);
        lua_pushstring(L, e.what());
        lua_concat(L, 2);
        return -1;
    }
}

int Await(lua_State* L) {
    if (!lua_isyieldable(L)) return luaL_error(L, "keel.Await must run inside a coroutine (start one with keel.Spawn)");
    const int n = AwaitImpl(L);
    if (n == -1) return lua_error(L);
    if (n == -2) return lua_yieldk(L, 0, 0, AwaitContinue);
    return n;
}

int Spawn(lua_State* L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    const int nargs = lua_gettop(L) - 1;
    lua_State* co = lua_newthread(L);
    // For Spawn(f, 1, 2) nargs is 2 and the stack becomes thread, f, 1, 2; the next line moves the
    // upper three values to co.
    lua_insert(L, 1);  // keep the thread referenced on this stack while it runs
    lua_xmove(L, co, nargs + 1);
    int nres = 0;
    const int status = lua_resume(co, L, nargs, &nres);
    if (status == LUA_OK || status == LUA_YIELD) {
        lua_pop(co, nres);
        lua_settop(L, 1);
        return 1;  // the coroutine
    }
    const char* msg = lua_tostring(co, -1);
    std::string text = msg ? msg : "error in coroutine";
    luaL_traceback(co, co, nullptr, 0);
    std::string tb = lua_tostring(co, -1) ? lua_tostring(co, -1) : "";
    lua_settop(co, 0);
    Log::Error(text, tb);
    // An error is logged and not raised, so the caller still receives the coroutine, now dead.
    lua_settop(L, 1);
    return 1;
}

void InstallTaskFunctions(lua_State* L) {
    lua_getglobal(L, "keel");
    lua_pushcfunction(L, Await);
    lua_setfield(L, -2, "Await");
    lua_pushcfunction(L, Spawn);
    lua_setfield(L, -2, "Spawn");
    lua_pop(L, 1);
}

}  // namespace

// Wraps an operation that is already running. With no starter, Start just returns the handle, and
// a finished task yields nil as its result.
Ref<LuaTask> LuaTask::FromHandle(TaskHandle h) {
    auto t = std::make_shared<LuaTask>(nullptr, &detail::PushAnyAs<void>);
    t->handle_ = std::move(h);
    return t;
}

void LuaTask::SetDefaultOwner(std::function<Component*()> fn) { Statics::Get<TaskOwnerState>().defaultOwner = std::move(fn); }

TaskHandle LuaTask::Start(Component* owner) {
    if (handle_.valid() || !start_) return handle_;
    if (!owner) {
        auto& st = Statics::Get<TaskOwnerState>();
        if (st.defaultOwner) owner = st.defaultOwner();
    }
    // The starter is moved out before it runs, since it moves the underlying Task away and cannot
    // run twice. A Start call made from inside it finds start_ empty and returns.
    auto start = std::move(start_);
    start_ = nullptr;
    // An owner that has been destroyed counts as none, and the starter then runs the task on the
    // engine.
    handle_ = start(owner && owner->IsAlive() ? owner : nullptr);
    return handle_;
}

void LuaTask::Stop() {
    // Stopping a finished task changes nothing, so stopped_ stays false and its result can still
    // be awaited.
    if (handle_.IsDone()) return;
    stopped_ = true;
    start_ = nullptr;  // a task stopped before it started never starts
    handle_.Stop();
}

int LuaTask::PushResult(lua_State* L) const {
    if (handle_.Failed()) throw LuaError(handle_.ErrorMessage());
    push_(L, handle_.result());
    return 1;
}

namespace {
// These coroutines turn the engine's awaitables into Task<void> values, the form that Conv wraps
// as a script task. The seconds are taken by value, so they live in the coroutine frame.
Task<void> WaitSecondsTask(double s) { co_await Seconds(s); }
Task<void> WaitRealSecondsTask(double s) { co_await RealSeconds(s); }
Task<void> NextFrameTask() { co_await NextFrame(); }
Task<void> EndOfFrameTask() { co_await EndOfFrame(); }
}  // namespace

void DescribeTasks() {
    KEEL_LUA_ONCE({
        Class<LuaTask>("Task", "A frame-spread operation; start it, stop it, or wait for it with keel.Await.")
            .Static("Seconds", &WaitSecondsTask, "seconds", "A task that ends after this much game time")
            .Static("RealSeconds", &WaitRealSecondsTask, "seconds", "A task that ends after this much real time")
            .Static("NextFrame", &NextFrameTask, "", "A task that ends on the next frame")
            .Static("EndOfFrame", &EndOfFrameTask, "", "A task that ends at the end of this frame")
            .Method("Start", [](LuaTask& t, Component* owner) { t.Start(owner); return &t; }, "owner",
                    "Starts the task (on owner, or on the launcher component)")
            .Method("Stop", &LuaTask::Stop, "", "Stops the task; a stopped task never calls back")
            .Method("IsDone", &LuaTask::IsDone, "", "True once it has finished")
            .Method("IsRunning", &LuaTask::IsRunning, "", "True while it runs")
            .Method("WasStopped", &LuaTask::WasStopped, "", "True when it was stopped")
            .Method("Result", [](lua_State* L, LuaTask& t) { return Pushed{t.PushResult(L)}; }, "",
                    "Its result (raises its error when it failed)")
            .Method("OnDone",
                    [](LuaTask& t, LuaFunction fn) {
                        const TaskHandle h = t.handle();
                        if (!h.valid()) throw InvalidOperationError("Task:OnDone: start the task first");
                        h.OnDone([fn, h] {
                            // The callback is run by the task's completion and not by a script, so
                            // a Lua error has no script caller to go to and is logged here.
                            try {
                                if (fn.empty()) return;
                                fn.Call({LuaValue(!h.Failed()), LuaValue(h.ErrorMessage())});
                            } catch (const LuaError& e) {
                                Log::Error(e.what(), e.traceback());
                            }
                        });
                    },
                    "fn", "Calls fn(ok, error) when the task finishes");
        AddInstaller(&InstallTaskFunctions);
    });
}

}  // namespace keel::lua
