/*
 * Implements request completion, the task handle's queries and the parking of suspended
 * coroutines. Each Park function stores in the TaskRoot the coroutine to resume and the condition
 * it waits for; none resumes it.
 */
#include "platform/Task.h"

#include "platform/Engine.h"
#include "platform/Error.h"

namespace keel {

void AsyncRequest::Complete() {
    if (done_) return;
    done_ = true;
    // done_ is already set, so a callback that calls OnComplete runs its function at once instead
    // of growing the list being walked.
    auto fns = std::move(onComplete_);
    onComplete_.clear();
    for (auto& f : fns) f();
}

void AsyncRequest::OnComplete(std::function<void()> fn) {
    if (done_)
        fn();
    else
        onComplete_.push_back(std::move(fn));
}

std::string TaskHandle::ErrorMessage() const {
    if (!root_ || !root_->error) return {};
    try {
        std::rethrow_exception(root_->error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

void TaskHandle::Stop() const {
    if (root_ && root_->engine) root_->engine->StopTask(root_);
}

const std::any& TaskHandle::result() const {
    // Gives a handle without a root something lasting to return a reference to.
    static const std::any empty;
    return root_ ? root_->result : empty;
}

// A stopped task drops fn without running it.
void TaskHandle::OnDone(std::function<void()> fn) const {
    if (!root_) return;
    if (root_->done)
        fn();
    else if (!root_->stopped)
        root_->onDone.push_back(std::move(fn));
}

namespace detail {

void ThrowNotInTask() {
    throw InvalidOperationError("This wait can only be awaited inside a task started on the engine.");
}

void ParkNextFrame(TaskRoot* root, std::coroutine_handle<> h) {
    root->leaf = h;
    // Clears what the previous wait left, such as its predicate.
    root->wait = {};
    root->wait.kind = WaitState::Kind::NextFrame;
    root->wait.frame = root->engine->frameCount() + 1;
}

void ParkEndOfFrame(TaskRoot* root, std::coroutine_handle<> h) {
    root->leaf = h;
    root->wait = {};
    root->wait.kind = WaitState::Kind::EndOfFrame;
    // Parked in frame 10, this records 10, or 11 when that frame's end phase is already running.
    root->wait.frame = root->engine->frameCount() + (root->engine->inEndOfFrame_ ? 1 : 0);
}

void ParkTime(TaskRoot* root, std::coroutine_handle<> h, double seconds, bool real) {
    root->leaf = h;
    root->wait = {};
    root->wait.kind = real ? WaitState::Kind::RealTime : WaitState::Kind::GameTime;
    root->wait.frame = root->engine->frameCount() + 1;
    // The deadline is absolute: 0.5 seconds asked at 12.0 gives 12.5.
    root->wait.time = (real ? root->engine->realtimeSinceStartup() : root->engine->time()) + seconds;
}

void ParkUntil(TaskRoot* root, std::coroutine_handle<> h, std::function<bool()> pred) {
    root->leaf = h;
    root->wait = {};
    root->wait.kind = WaitState::Kind::Until;
    root->wait.until = std::move(pred);
}

}  // namespace detail
}  // namespace keel
