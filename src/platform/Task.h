#pragma once
// Frame-spread tasks: C++20 coroutines that run on a component and resume on later frames on
// the main thread. A task is started with Component::StartTask (or Engine::StartTask) and runs
// at once until its first wait. Inside a task:
//   co_await NextFrame();            resume in the next frame's task phase
//   co_await EndOfFrame();           resume at the end of this frame
//   co_await Seconds(t);             resume once t seconds of game time have passed
//   co_await RealSeconds(t);         the same in real time
//   co_await WaitFor(request);       resume once an engine request is done
//   co_await WaitUntil(predicate);   resume once predicate() is true (checked each frame)
//   co_await otherTask;              run another task to its end and take its result
//   co_yield value;                  make value the task's result so far, then wait one frame
// Stopping a task, or destroying its component, destroys the coroutine frames: a stopped task
// never runs another line and never calls back.
#include <any>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Component.h"

namespace keel {

class Engine;

// An engine request that completes on a later frame, on the main thread.
class AsyncRequest {
public:
    virtual ~AsyncRequest() = default;
    bool isDone() const { return done_; }
    virtual float progress() const { return done_ ? 1.0f : 0.0f; }

    // Called on the main thread by the code that owns the request.
    void Complete();
    void OnComplete(std::function<void()> fn);

private:
    bool done_ = false;
    std::vector<std::function<void()>> onComplete_;
};

struct WaitState {
    enum class Kind { Ready, NextFrame, EndOfFrame, GameTime, RealTime, Until };
    Kind kind = Kind::Ready;
    std::uint64_t frame = 0;
    double time = 0;
    std::function<bool()> until;
};

namespace detail {
struct TaskBodyBase {
    virtual ~TaskBodyBase() = default;
    virtual std::coroutine_handle<> handle() const = 0;
    virtual std::any TakeResult() = 0;
};
}  // namespace detail

struct TaskRoot {
    Engine* engine = nullptr;
    std::weak_ptr<Component> owner;
    bool hasOwner = false;
    std::unique_ptr<detail::TaskBodyBase> body;
    std::coroutine_handle<> leaf;
    WaitState wait;
    bool running = false;
    bool finished = false;  // the outermost coroutine reached its end
    bool done = false;      // finished and completed (result taken, callbacks run)
    bool stopped = false;
    bool stopRequested = false;
    std::exception_ptr error;
    std::any result;
    std::any current;  // last co_yield value
    std::vector<std::function<void()>> onDone;
};

class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<TaskRoot> r) : root_(std::move(r)) {}

    bool valid() const { return root_ != nullptr; }
    bool IsDone() const { return root_ && root_->done; }
    bool IsRunning() const { return root_ && !root_->done && !root_->stopped; }
    bool WasStopped() const { return root_ && root_->stopped; }
    bool Failed() const { return root_ && root_->done && root_->error; }
    std::string ErrorMessage() const;
    void Stop() const;

    // The value of co_return (or of the last co_yield); empty for void tasks.
    const std::any& result() const;
    template <class T>
    const T* Result() const { return root_ ? std::any_cast<T>(&root_->result) : nullptr; }

    // Runs fn on the main thread when the task completes (also on error, never when stopped).
    // When the task is already done, fn runs at once.
    void OnDone(std::function<void()> fn) const;

    const std::shared_ptr<TaskRoot>& root() const { return root_; }
    friend bool operator==(const TaskHandle& a, const TaskHandle& b) { return a.root_ == b.root_; }

private:
    std::shared_ptr<TaskRoot> root_;
};

namespace detail {

struct PromiseBase {
    TaskRoot* root = nullptr;
    std::coroutine_handle<> continuation;
    std::exception_ptr error;

    std::suspend_always initial_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct PromiseValue : PromiseBase {
    std::optional<T> value;
    void return_value(T v) { value = std::move(v); }
};
template <>
struct PromiseValue<void> : PromiseBase {
    void return_void() noexcept {}
};

void ParkNextFrame(TaskRoot* root, std::coroutine_handle<> h);
void ParkEndOfFrame(TaskRoot* root, std::coroutine_handle<> h);
void ParkTime(TaskRoot* root, std::coroutine_handle<> h, double seconds, bool real);
void ParkUntil(TaskRoot* root, std::coroutine_handle<> h, std::function<bool()> pred);
[[noreturn]] void ThrowNotInTask();

template <class P>
TaskRoot* RootOf(std::coroutine_handle<P> h) {
    TaskRoot* r = h.promise().root;
    if (!r) ThrowNotInTask();
    return r;
}

}  // namespace detail

template <class T = void>
class [[nodiscard]] Task {
public:
    struct promise_type : detail::PromiseValue<T> {
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        struct FinalAwaiter {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
                auto& p = h.promise();
                if (p.continuation) {
                    p.root->leaf = p.continuation;
                    return p.continuation;
                }
                if (p.root) {
                    p.root->finished = true;
                    p.root->error = p.error;
                }
                return std::noop_coroutine();
            }
            void await_resume() noexcept {}
        };
        FinalAwaiter final_suspend() noexcept { return {}; }

        template <class U>
        auto yield_value(U&& v) requires(!std::is_void_v<T>) {
            this->value = std::forward<U>(v);
            if (this->root) this->root->current = *this->value;
            struct Awaiter {
                bool await_ready() noexcept { return false; }
                void await_suspend(std::coroutine_handle<promise_type> h) {
                    detail::ParkNextFrame(detail::RootOf(h), h);
                }
                void await_resume() noexcept {}
            };
            return Awaiter{};
        }
    };

    Task() = default;
    explicit Task(std::coroutine_handle<promise_type> h) : h_(h) {}
    Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
    Task& operator=(Task&& o) noexcept {
        if (this != &o) {
            if (h_) h_.destroy();
            h_ = std::exchange(o.h_, {});
        }
        return *this;
    }
    ~Task() {
        if (h_) h_.destroy();
    }

    bool valid() const { return static_cast<bool>(h_); }

    // Awaiting a task from another task runs it to its end.
    bool await_ready() const noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) {
        TaskRoot* r = detail::RootOf(parent);
        h_.promise().root = r;
        h_.promise().continuation = parent;
        r->leaf = h_;
        return h_;
    }
    T await_resume() {
        auto& p = h_.promise();
        if (p.error) std::rethrow_exception(p.error);
        if constexpr (!std::is_void_v<T>) {
            if (!p.value) throw std::logic_error("task finished without a value");
            return std::move(*p.value);
        }
    }

    std::coroutine_handle<promise_type> handle() const { return h_; }

private:
    std::coroutine_handle<promise_type> h_;
};

namespace detail {
template <class T>
struct TaskBody : TaskBodyBase {
    Task<T> task;
    explicit TaskBody(Task<T> t) : task(std::move(t)) {}
    std::coroutine_handle<> handle() const override { return task.handle(); }
    std::any TakeResult() override {
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            auto& v = task.handle().promise().value;
            return v ? std::any(std::move(*v)) : std::any();
        }
    }
};

template <class T>
std::shared_ptr<TaskRoot> MakeRoot(Engine* engine, Task<T> task) {
    auto root = std::make_shared<TaskRoot>();
    root->engine = engine;
    task.handle().promise().root = root.get();
    root->leaf = task.handle();
    root->body = std::make_unique<TaskBody<T>>(std::move(task));
    return root;
}
}  // namespace detail

// Awaitables.
struct NextFrame {
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) { detail::ParkNextFrame(detail::RootOf(h), h); }
    void await_resume() const noexcept {}
};

struct EndOfFrame {
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) { detail::ParkEndOfFrame(detail::RootOf(h), h); }
    void await_resume() const noexcept {}
};

struct Seconds {
    double seconds;
    explicit Seconds(double s) : seconds(s) {}
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) { detail::ParkTime(detail::RootOf(h), h, seconds, false); }
    void await_resume() const noexcept {}
};

struct RealSeconds {
    double seconds;
    explicit RealSeconds(double s) : seconds(s) {}
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) { detail::ParkTime(detail::RootOf(h), h, seconds, true); }
    void await_resume() const noexcept {}
};

struct WaitUntil {
    std::function<bool()> pred;
    explicit WaitUntil(std::function<bool()> p) : pred(std::move(p)) {}
    bool await_ready() const { return pred(); }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) { detail::ParkUntil(detail::RootOf(h), h, std::move(pred)); }
    void await_resume() const noexcept {}
};

// Waits for an engine request; a null request does not wait.
inline WaitUntil WaitFor(std::shared_ptr<AsyncRequest> req) {
    return WaitUntil([req] { return !req || req->isDone(); });
}
// Waits for another running task to finish (or be stopped).
inline WaitUntil WaitFor(TaskHandle t) {
    return WaitUntil([t] { return !t.IsRunning(); });
}

template <class T>
TaskHandle Component::StartTask(Task<T> task) {
    if (!task.valid()) return {};
    auto root = detail::MakeRoot(&engine(), std::move(task));
    return StartTaskRoot(std::move(root));
}

}  // namespace keel
