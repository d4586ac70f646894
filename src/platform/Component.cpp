/*
 * Implements what all components share: looking up kinds and their methods by name, tracking
 * whether a component should receive per-frame calls, and keeping records of its tasks. Scheduling
 * itself is left to the engine, which is reached through the scene object the component is
 * attached to. Most state changes therefore update the component's own flags first and then notify
 * the engine.
 */
#include "platform/Component.h"

#include <atomic>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/SceneObject.h"
#include "platform/Task.h"

namespace keel {

namespace {
std::atomic<int> g_nextId{1};

struct Registry {
    std::mutex mutex;
    std::map<std::string, ComponentKind*, std::less<>> kinds;
};
// Built on the first call, so kinds that register during static initialisation find it ready
// whichever source file is initialised first.
Registry& Reg() {
    static Registry r;
    return r;
}
}  // namespace

// Relaxed order is enough because the counter only has to hand out distinct numbers; it does not
// publish other data.
Object::Object(std::string name)
    : ObjectState{g_nextId.fetch_add(1, std::memory_order_relaxed)}, name_(std::move(name)) {}

// Compares addresses, not names, so each kind must be represented by a single ComponentKind
// object. A kind counts as its own kind too.
bool ComponentKind::IsA(const ComponentKind& other) const {
    for (const ComponentKind* k = this; k; k = k->base)
        if (k == &other) return true;
    return false;
}

// Searches from the derived kind towards the root, so a method published by a derived kind hides
// one of the same name in its base.
const ComponentKind::Method0* ComponentKind::FindMethod0(std::string_view n) const {
    for (const ComponentKind* k = this; k; k = k->base) {
        auto it = k->methods0.find(n);
        if (it != k->methods0.end()) return &it->second;
    }
    return nullptr;
}

const ComponentKind::Method1* ComponentKind::FindMethod1(std::string_view n) const {
    for (const ComponentKind* k = this; k; k = k->base) {
        auto it = k->methods1.find(n);
        if (it != k->methods1.end()) return &it->second;
    }
    return nullptr;
}

// Stores the bare pointer, so the kind must outlive its use through the registry. Registering a
// name again replaces the earlier entry.
void ComponentRegistry::Register(ComponentKind* kind) {
    std::lock_guard lock(Reg().mutex);
    Reg().kinds[kind->name] = kind;
}

const ComponentKind* ComponentRegistry::Find(std::string_view name) {
    std::lock_guard lock(Reg().mutex);
    auto it = Reg().kinds.find(name);
    return it == Reg().kinds.end() ? nullptr : it->second;
}

// Returns a copy in name order, which callers can walk without holding the lock.
std::vector<const ComponentKind*> ComponentRegistry::All() {
    std::lock_guard lock(Reg().mutex);
    std::vector<const ComponentKind*> out;
    for (auto& [n, k] : Reg().kinds) out.push_back(k);
    return out;
}

// The end of the base chain. Unlike MakeKind, this neither sets a factory nor registers the kind.
ComponentKind& Component::StaticKind() {
    static ComponentKind k = [] {
        ComponentKind kk;
        kk.name = "Component";
        return kk;
    }();
    return k;
}

Component::~Component() = default;

SceneObject& Component::sceneObject() const {
    if (!object_) throw NullReferenceError("The component is not attached to a scene object.");
    return *object_;
}

Ref<SceneObject> Component::sceneObjectRef() const { return sceneObject().self(); }

Transform& Component::transform() const { return sceneObject().transform(); }

Engine& Component::engine() const { return sceneObject().engine(); }

bool Component::IsActiveAndEnabled() const {
    return enabled_ && object_ && object_->activeInHierarchy() && IsAlive() && !IsDestroyPending();
}

// Unlike IsActiveAndEnabled, this requires started_ and ignores a pending destruction.
void Component::RefreshTicking() {
    const bool now = started_ && enabled_ && object_ && object_->activeInHierarchy() && IsAlive();
    if (now == ticking_) return;
    ticking_ = now;
    // Without any per-frame callback there is nothing to list or unlist, so only the flag changes.
    if (cbMask_ != 0 && object_) object_->engine().RefreshFrameCalls(*this);
}

void Component::SetEnabled(bool e) {
    if (enabled_ == e) return;
    // The flag and the ticking state are settled before the engine hears of the change, so code it
    // runs in response sees the new state.
    enabled_ = e;
    RefreshTicking();
    if (!object_ || !IsAlive()) return;
    if (e)
        object_->engine().ComponentBecameActive(this);
    else
        object_->engine().ComponentBecameInactive(this);
}

void Component::LoadFields(const nlohmann::json&) {}
void Component::SaveFields(nlohmann::json&) const {}

TaskHandle Component::StartTaskRoot(std::shared_ptr<TaskRoot> root) {
    if (!IsAlive() || !object_) throw InvalidOperationError("A task cannot start on a destroyed component.");
    root->owner = std::static_pointer_cast<Component>(shared_from_this());
    root->hasOwner = true;
    // Drop records of tasks that have ended.
    std::erase_if(tasks_, [](const std::weak_ptr<TaskRoot>& w) {
        auto r = w.lock();
        return !r || r->done || r->stopped;
    });
    // Has to precede the return, which moves root away. The record is weak and does not keep an
    // ended task alive.
    tasks_.push_back(root);
    return engine().StartRoot(std::move(root));
}

void Component::StopTask(const TaskHandle& handle) {
    if (handle.valid()) handle.Stop();
}

void Component::StopAllTasks() {
    // The list is taken out first, so stopping a task may touch tasks_ without disturbing this
    // loop. A task started meanwhile goes into the emptied list and is not stopped here.
    auto list = std::move(tasks_);
    tasks_.clear();
    for (auto& w : list)
        if (auto r = w.lock()) r->engine->StopTask(r);
}

// Ended tasks stay recorded until the next start prunes them, so they are filtered out instead of
// using the list's size.
std::size_t Component::RunningTaskCount() const {
    std::size_t n = 0;
    for (auto& w : tasks_)
        if (auto r = w.lock(); r && !r->done && !r->stopped) ++n;
    return n;
}

void Component::RefreshCallbacks() {
    if (object_ && IsAlive()) object_->engine().RefreshCallbacks(*this);
}

void Component::Invoke(std::string_view method, float delaySeconds) {
    engine().ScheduleInvoke(*this, method, delaySeconds);
}

void Component::CancelInvoke() { engine().CancelInvokes(*this); }

bool Component::CallMethod(std::string_view method) {
    // kind() is virtual, so the search starts at the object's actual class.
    if (auto* m = kind().FindMethod0(method)) {
        (*m)(*this);
        return true;
    }
    return false;
}

bool Component::CallMethod(std::string_view method, const std::string& arg) {
    if (auto* m = kind().FindMethod1(method)) {
        (*m)(*this, arg);
        return true;
    }
    return false;
}

}  // namespace keel
