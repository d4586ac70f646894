/*
 * Runs the scene: it owns the objects, drives their components through their callbacks, and steps
 * tasks, delayed calls and posted functions once per Tick. Components sit in index-addressed
 * lists, one for all of them and one per frame phase, and each component remembers its own slots.
 * Removal only empties a slot, so a pass that is under way keeps its indices, and compaction waits
 * for the end of the frame. Destroy is deferred to that point as well, while DestroyImmediate acts
 * at once. Exceptions from callbacks are logged, and the frame goes on.
 */
#include "platform/Engine.h"

#include <algorithm>
#include <atomic>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/Error.h"
#include "platform/Holes.h"
#include "platform/Log.h"
#include "platform/Statics.h"

namespace keel {

namespace {
// The constructor puts the new engine here and the destructor puts the previous one back, so
// nested engines must be destroyed in reverse order of their construction.
Engine* g_current = nullptr;
// Marks an object or component as being in no list. As the largest possible index it also fails
// each "slot < size" test.
constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);

// The key of an object in the engine's table: its id (the table mixes the bits itself).
std::uint64_t IdKey(int id) { return static_cast<std::uint32_t>(id); }

using FrameCall = void (*)(Component*);

// The function a frame pass calls for phase p of c. With GCC it is the override itself, read
// from c's virtual table once, here: a pass then reads only what the callback reads, not also
// the component's first cache line for the table's address (in a big scene, that line is a
// second miss per component and pass). Other compilers call through the table.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
FrameCall ResolveFrameCall(Component& c, int p) {
    // Phase 0 is Update, 1 LateUpdate and 2 FixedUpdate. The same numbers index phase_ and are the
    // bit positions in the mask from callbacks().
    switch (p) {
        case 0: return (FrameCall)(c.*(&Component::Update));
        case 1: return (FrameCall)(c.*(&Component::LateUpdate));
        default: return (FrameCall)(c.*(&Component::FixedUpdate));
    }
}
#pragma GCC diagnostic pop
#else
FrameCall ResolveFrameCall(Component&, int p) {
    switch (p) {
        case 0: return [](Component* c) { c->Update(); };
        case 1: return [](Component* c) { c->LateUpdate(); };
        default: return [](Component* c) { c->FixedUpdate(); };
    }
}
#endif
}  // namespace

const char* PlatformName(PlatformKind p) {
    switch (p) {
        case PlatformKind::LinuxPlayer: return "LinuxPlayer";
        case PlatformKind::Android: return "Android";
        case PlatformKind::IPhonePlayer: return "IPhonePlayer";
        case PlatformKind::WindowsPlayer: return "WindowsPlayer";
        case PlatformKind::OSXPlayer: return "OSXPlayer";
        case PlatformKind::LinuxEditor: return "LinuxEditor";
    }
    return "LinuxPlayer";
}

Engine::Engine(EngineConfig config) : config_(std::move(config)) {
    if (!config_.persistentDataPath.empty()) {
        std::error_code ec;
        // A failure to create the directory is ignored here, because the error code overload does
        // not throw. Trailing slashes then go, so "/data//" becomes "/data", but a lone "/" is
        // kept.
        std::filesystem::create_directories(config_.persistentDataPath, ec);
        while (config_.persistentDataPath.size() > 1 && config_.persistentDataPath.back() == '/')
            config_.persistentDataPath.pop_back();
    }
    previous_ = g_current;
    g_current = this;
    // Allocated once here: a first large allocation in the middle of a game (a burst of
    // destruction) can make the allocator consolidate every small freed block at that moment.
    pendingDestroy_.reserve(1024);
    pendingStart_.reserve(1024);
}

Engine::~Engine() {
    // Set before anything else, so that tasks started by the callbacks below are refused and
    // service lookups are no longer cached.
    tearingDown_ = true;
    for (auto& t : tasks_) StopTask(t);
    tasks_.clear();
    invocations_.clear();
    // Roots first, newest last, as a quitting application does.
    std::vector<Ref<SceneObject>> roots;
    // The roots are copied as owning references first, because each DestroyImmediate empties slots
    // in roots_ and may compact it.
    for (SceneObject* o : roots_)
        if (o) roots.push_back(o->self());
    for (auto& r : roots) DestroyImmediate(*r);
    objects_.Clear();
    // Framework singletons and static tables die with the engine they were built on.
    Statics::ResetAll();
    // A service's destructor may still look others up: those already gone must not be found.
    serviceSlots_ = {};
    while (!services_.empty()) services_.pop_back();
    // Restored last, so code that runs during the teardown can still reach this engine through
    // Get().
    g_current = previous_;
}

// Counts up from 0 for the whole process. Relaxed order is enough, since only the uniqueness of
// the number matters.
std::size_t detail::NextServiceSlot() {
    static std::atomic<std::size_t> next{0};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// The slow path: a linear search by type that stores its find in the slot cache. Returns null when
// no such service is registered.
EngineService* Engine::LookUpService(std::size_t slot, const std::type_info& type) {
    for (auto& [t, s] : services_)
        if (t == type) {
            RememberService(slot, type, s.get());
            return s.get();
        }
    return nullptr;
}

// A slot number past the cache's size is simply not cached, and that service is found by the
// search each time. Nothing is cached during teardown, or a pointer to a freed service could come
// back.
void Engine::RememberService(std::size_t slot, const std::type_info& type, EngineService* service) {
    if (slot < kServiceSlots && !tearingDown_) serviceSlots_[slot] = {&type, service};
}

Engine& Engine::Get() {
    if (!g_current) throw InvalidOperationError("No engine is running.");
    return *g_current;
}

Engine* Engine::TryGet() { return g_current; }

// Rethrowing lets the catch clauses sort the exception by its type. Only a LuaError brings a stack
// trace; for the others the trace stays empty.
void Engine::ReportException(std::string_view where, std::exception_ptr e) {
    std::string msg;
    std::string trace;
    try {
        std::rethrow_exception(e);
    } catch (const LuaError& le) {
        msg = le.what();
        trace = le.traceback();
    } catch (const keel::Error& ke) {
        msg = std::string(ke.kind()) + ": " + ke.what();
    } catch (const std::exception& se) {
        msg = se.what();
    } catch (...) {
        msg = "unknown error";
    }
    (void)where;
    Log::Exception(msg, trace);
}

// ---------------------------------------------------------------- objects

Ref<SceneObject> Engine::CreateObject(std::string name, Transform* parent) {
    return CreateObject(std::move(name), parent, 1, 0);
}

Ref<SceneObject> Engine::CreateObject(std::string name, Transform* parent, std::size_t components,
                                      std::size_t children) {
    auto o = NewObject(std::move(name), components, children);
    if (parent) o->transform().SetParent(parent, false);
    return o;
}

// Room for children is reserved last, because the transform that holds them exists only once
// RegisterObject has run.
Ref<SceneObject> Engine::NewObject(std::string name, std::size_t components, std::size_t children) {
    auto o = detail::MakeInSlab<SceneObject>(SceneObject::Key{}, *this, std::move(name));
    o->components_.reserve(components);
    RegisterObject(o);
    o->transform_->children_.reserve(children);
    return o;
}

// The object enters the table and the root list before it gets its transform, so a new object
// starts out as a root.
void Engine::RegisterObject(const Ref<SceneObject>& o) {
    objects_.Insert(IdKey(o->GetInstanceID()), o);
    AddRoot(*o);
    auto t = detail::MakeInSlab<Transform>();
    o->transform_ = t.get();
    o->AttachComponent(t);
}

void Engine::AddRoot(SceneObject& o) {
    o.rootSlot_ = roots_.size();
    roots_.push_back(&o);
}

void Engine::RemoveRoot(SceneObject& o) {
    // The slot must still point back at this object. An object that is not a root, or has already
    // been removed, fails the test, so a second call does nothing.
    if (o.rootSlot_ >= roots_.size() || roots_[o.rootSlot_] != &o) return;
    LeaveHole(roots_, o.rootSlot_, rootHoles_);
    o.rootSlot_ = kNoSlot;
    // Closing the holes moves roots to new indices, so the callback writes each root's new slot
    // back. Other code that walks roots_ has to skip the null holes.
    CloseHolesWhenHalf(roots_, rootHoles_, [](SceneObject* r, std::size_t i) { r->rootSlot_ = i; });
}

void Engine::RegisterComponent(Component* c) {
    c->slot_ = components_.size();
    components_.push_back(c);
    c->cbMask_ = c->callbacks();
    for (int p = 0; p < 3; ++p) {
        // A mask of 5, binary 101, puts the component in the Update and FixedUpdate lists and
        // leaves it out of LateUpdate.
        if (!(c->cbMask_ & (1u << p))) continue;
        c->phaseSlot_[p] = phase_[p].size();
        phase_[p].push_back(EntryFor(*c, p));
    }
    // During an AwakeBatch the component is listed in full but not woken. The batch does that when
    // it ends.
    if (suspendAwake_ > 0) {
        pendingAwake_.push_back(std::static_pointer_cast<Component>(c->shared_from_this()));
        return;
    }
    if (c->object_->activeInHierarchy()) ComponentBecameActive(c);
}

// Brings the phase lists in line with a changed callback mask. A phase that is no longer wanted
// leaves an empty entry rather than shifting the list, which RunCallbacks may be walking by index.
void Engine::RefreshCallbacks(Component& c) {
    const unsigned mask = c.callbacks();
    for (int p = 0; p < 3; ++p) {
        const bool want = (mask & (1u << p)) != 0;
        const bool have = InPhase(c, p);
        if (want && !have) {
            c.phaseSlot_[p] = phase_[p].size();
            phase_[p].push_back(EntryFor(c, p));
        } else if (!want && have) {
            phase_[p][c.phaseSlot_[p]] = {};
            c.phaseSlot_[p] = kNoSlot;
            componentsDirty_ = true;
            ++nulledSlots_;
        }
    }
    c.cbMask_ = mask;
}

// A slot number alone proves nothing; the entry must also point back at this component.
bool Engine::InPhase(const Component& c, int p) const {
    const std::size_t slot = c.phaseSlot_[p];
    return slot != kNoSlot && slot < phase_[p].size() && phase_[p][slot].component == &c;
}

Engine::PhaseEntry Engine::EntryFor(Component& c, int p) {
    // Until the component is ticking its entry holds a null call, which a pass skips. The entry
    // keeps its place, and RefreshFrameCalls fills in the call later.
    return {&c, c.ticking_ ? ResolveFrameCall(c, p) : nullptr};
}

void Engine::RefreshFrameCalls(Component& c) {
    for (int p = 0; p < 3; ++p)
        if (InPhase(c, p)) phase_[p][c.phaseSlot_[p]].call = EntryFor(c, p).call;
}

// Runs Awake once in a component's life, then OnEnable, then queues Start. Each step checks the
// state again, because the callback before it may have destroyed, disabled or deactivated the
// component.
void Engine::ComponentBecameActive(Component* c) {
    if (!c->IsAlive() || !c->object_->activeInHierarchy()) return;
    if (!c->awoken_) {
        c->awoken_ = true;
        try {
            c->Awake();
        } catch (...) {
            ReportException("Awake", std::current_exception());
        }
        if (!c->IsAlive()) return;
    }
    if (c->enabled_ && !c->enabledCalled_ && c->object_->activeInHierarchy()) {
        // Set before the call, so a callback that leads back here does not run OnEnable a second
        // time.
        c->enabledCalled_ = true;
        try {
            c->OnEnable();
        } catch (...) {
            ReportException("OnEnable", std::current_exception());
        }
        // A component that has already started gets OnEnable again when it is re-enabled, but is
        // not queued for Start again.
        if (!c->started_) pendingStart_.push_back(std::static_pointer_cast<Component>(c->shared_from_this()));
    }
}

void Engine::ComponentBecameInactive(Component* c) {
    // OnDisable runs only after a matching OnEnable, so a component that was not enabled goes
    // without it.
    if (!c->enabledCalled_) return;
    c->enabledCalled_ = false;
    try {
        c->OnDisable();
    } catch (...) {
        ReportException("OnDisable", std::current_exception());
    }
}

Ref<SceneObject> Engine::Find(std::string_view path) const {
    if (path.find('/') != std::string_view::npos) {
        std::string_view p = path;
        while (!p.empty() && p.front() == '/') p.remove_prefix(1);
        // "/A/B/C" splits into the root name "A" and the remainder "B/C", which the root's
        // transform resolves. Roots may share a name, so a failed match goes on to the next root.
        const auto slash = p.find('/');
        const std::string_view first = p.substr(0, slash);
        const std::string_view rest = slash == std::string_view::npos ? std::string_view{} : p.substr(slash + 1);
        for (SceneObject* r : roots_) {
            if (!r || r->name() != first || !r->activeInHierarchy()) continue;
            Transform* t = r->transform().Find(rest);
            if (t && t->sceneObject().activeInHierarchy()) return t->sceneObject().self();
        }
        return nullptr;
    }
    // Depth first from the roots in creation order; only active objects are found. One root at
    // a time, so an object near the first roots is found without touching the rest of the scene.
    std::vector<Transform*> stack;
    for (SceneObject* root : roots_) {
        if (!root) continue;
        stack.assign(1, &root->transform());
        while (!stack.empty()) {
            Transform* t = stack.back();
            stack.pop_back();
            SceneObject& o = t->sceneObject();
            // An inactive object takes its whole subtree out of the search, since its children are
            // not pushed.
            if (!o.activeInHierarchy()) continue;
            if (o.name() == path) return o.self();
            const auto& kids = t->children();
            // Children go on the stack in reverse, so the first child is popped and visited first.
            for (auto k = kids.rbegin(); k != kids.rend(); ++k) stack.push_back(*k);
        }
    }
    return nullptr;
}

Ref<SceneObject> Engine::FindById(int id) const {
    Ref<SceneObject> found;
    objects_.Find(IdKey(id), [&](const Ref<SceneObject>& o) {
        if (o->GetInstanceID() != id) return false;
        found = o;
        return true;
    });
    return found;
}

// Owning references in creation order, without the holes. The caller may destroy objects while
// walking the result, as ChangeScene does.
std::vector<Ref<SceneObject>> Engine::RootObjects() const {
    std::vector<Ref<SceneObject>> out;
    out.reserve(roots_.size() - rootHoles_);
    for (SceneObject* r : roots_)
        if (r) out.push_back(r->self());
    return out;
}

void Engine::ChangeScene() {
    for (auto& r : RootObjects())
        if (!r->survivesSceneChanges()) DestroyImmediate(*r);
}

void Engine::Destroy(Object& o) {
    // The pending flag keeps an object from being queued twice. The object stays alive and keeps
    // its callbacks until FlushDestroys at the end of the tick.
    if (!o.IsAlive() || o.destroyPending_) return;
    if (dynamic_cast<Transform*>(&o)) {
        Log::Error("Destroying the transform component is not permitted. Destroy the scene object instead.");
        return;
    }
    o.destroyPending_ = true;
    pendingDestroy_.push_back(o.shared_from_this());
}

void Engine::DestroyImmediate(Object& o) {
    if (!o.IsAlive()) return;
    if (auto* so = dynamic_cast<SceneObject*>(&o)) {
        DestroyObjectNow(*so);
    } else if (auto* c = dynamic_cast<Component*>(&o)) {
        if (dynamic_cast<Transform*>(c)) {
            Log::Error("Destroying the transform component is not permitted. Destroy the scene object instead.");
            return;
        }
        DestroyComponentNow(*c);
    } else {
        o.MarkDestroyed();
    }
}

// Order matters: OnDisable runs first, then tasks and delayed calls are dropped, and OnDestroy
// follows while the component still reaches its object. OnDestroy is left out if Awake did not
// run.
void Engine::DestroyComponentNow(Component& c) {
    if (!c.IsAlive()) return;
    // Holds the component for the rest of the method, since erasing it from its object's list
    // below may drop the last other reference.
    auto keep = c.shared_from_this();
    ComponentBecameInactive(&c);
    c.StopAllTasks();
    CancelInvokes(c);
    if (c.awoken_) {
        try {
            c.OnDestroy();
        } catch (...) {
            ReportException("OnDestroy", std::current_exception());
        }
    }
    c.MarkDestroyed();
    c.ticking_ = false;
    if (c.slot_ != kNoSlot && c.slot_ < components_.size() && components_[c.slot_] == &c) {
        // The slot is emptied, not erased, so the indices of the other components and of a running
        // pass stay valid. CompactComponents reclaims it later.
        components_[c.slot_] = nullptr;
        componentsDirty_ = true;
        ++nulledSlots_;
    }
    c.slot_ = kNoSlot;
    for (int p = 0; p < 3; ++p) {
        if (InPhase(c, p)) phase_[p][c.phaseSlot_[p]] = {};
        c.phaseSlot_[p] = kNoSlot;
    }
    if (c.object_) {
        auto& list = c.object_->components_;
        list.erase(std::remove_if(list.begin(), list.end(), [&](const Ref<Component>& x) { return x.get() == &c; }),
                   list.end());
        ++c.object_->mods_;
        // A destroyed component no longer reaches its object (which may be freed after this).
        c.object_ = nullptr;
    }
    KeepDestroyed(std::move(keep));
}

void Engine::DestroyObjectNow(SceneObject& o) {
    if (!o.IsAlive()) return;
    auto keep = o.self();
    // Marked first, so a callback that tries to destroy the same object again returns at the top
    // instead of recursing.
    o.MarkDestroyed();
    // Children first, so each OnDestroy still sees its parent.
    auto kids = o.transform().children();
    // Walks a copy, because each child detaches itself from the real list as it goes. The last
    // child goes first.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) DestroyObjectNow((*it)->sceneObject());
    auto comps = o.components_;
    for (auto it = comps.rbegin(); it != comps.rend(); ++it) {
        Component& c = **it;
        // The transform is left for the end, so the other components can still use it in
        // OnDestroy. It is taken down by hand below.
        if (&c == o.transform_) continue;
        DestroyComponentNow(c);
    }
    // The pending Start and Awake lists skip it from now on.
    o.transform_->MarkDestroyed();
    if (o.transform_->slot_ != kNoSlot && o.transform_->slot_ < components_.size()) {
        components_[o.transform_->slot_] = nullptr;
        componentsDirty_ = true;
        ++nulledSlots_;
    }
    o.transform_->slot_ = kNoSlot;
    o.transform_->DetachFromParent();
    // A child that is still attached here must not keep a pointer to a parent that is going away.
    for (Transform* k : o.transform_->children_)
        if (k) k->parent_ = nullptr;
    o.transform_->children_.clear();
    o.transform_->holes_ = 0;
    RemoveRoot(o);
    objects_.EraseOne(IdKey(o.GetInstanceID()), [&](const Ref<SceneObject>& x) { return x.get() == &o; });
    KeepDestroyed(std::move(keep));
}

void Engine::ReleaseKept() {
    // Their destructors run here, after the scope; one that opens a scope of its own keeps and
    // releases what that scope needs itself.
    std::vector<Ref<Object>> kept = std::move(kept_);
    // The references were moved to a local first, so a destructor that adds to kept_ does not
    // change the vector being cleared.
    kept_.clear();
    kept.clear();
}

// A counter and not a flag, so that batches can nest. Only the end of the outermost one wakes the
// components.
Engine::AwakeBatch::AwakeBatch(Engine& e) : e_(e) { ++e_.suspendAwake_; }

Engine::AwakeBatch::~AwakeBatch() {
    if (--e_.suspendAwake_ > 0) return;
    // Moved out before any Awake runs. The count is 0 by now, so components that an Awake adds are
    // woken at once and do not touch this list.
    auto pending = std::move(e_.pendingAwake_);
    e_.pendingAwake_.clear();
    // A component may have been destroyed or deactivated since it was queued, so its state is
    // checked again.
    for (const Ref<Component>& c : pending)
        if (c->IsAlive() && c->object_ && c->object_->activeInHierarchy()) e_.ComponentBecameActive(c.get());
}

Ref<SceneObject> Engine::Instantiate(const SceneObject& original, Transform* parent, bool worldPositionStays) {
    if (!original.IsAlive()) throw ArgumentError("The object to instantiate is null or destroyed.");
    // Holds back Awake until the method returns, so each Awake sees the whole cloned tree with its
    // fields loaded and its parent set.
    AwakeBatch batch(*this);
    const detail::SlabTreeScope together;
    Ref<SceneObject> top;
    try {
        struct Cloner {
            Engine& e;
            Ref<SceneObject> Clone(const SceneObject& src, Transform* under, const std::string& name) {
                auto o = e.NewObject(name, src.components_.size(), src.transform_->childCount());
                o->activeSelf_ = src.activeSelf_;
                // Worked out by hand from the parent's state, and set before components are
                // attached, since waking depends on it.
                o->activeInHierarchy_ = src.activeSelf_ && (!under || under->sceneObject().activeInHierarchy());
                o->layer_ = src.layer_;
                o->tag_ = src.tag_;
                nlohmann::json tf;
                src.transform().SaveFields(tf);
                o->transform().LoadFields(tf);
                if (under) o->transform().SetParent(under, false);
                for (const auto& c : src.components_) {
                    if (c.get() == src.transform_ || !c->IsAlive()) continue;
                    const ComponentKind& k = c->kind();
                    // A kind without a factory is left out with a warning, and the rest of the
                    // object is still cloned.
                    if (!k.factory) {
                        Log::Warning("Instantiate: component kind " + k.name + " cannot be cloned");
                        continue;
                    }
                    auto nc = k.factory();
                    nlohmann::json fields;
                    // State travels through JSON, so a clone carries over only what SaveFields
                    // writes and LoadFields reads, plus the enabled flag. All of it is set before
                    // the component is attached.
                    c->SaveFields(fields);
                    nc->LoadFields(fields);
                    nc->enabled_ = c->enabled_;
                    o->AttachComponent(nc);
                }
                for (Transform* child : src.transform().children())
                    Clone(child->sceneObject(), &o->transform(), child->sceneObject().name());
                return o;
            }
        } cloner{*this};
        // Only the top object gets the suffix: "Enemy" becomes "Enemy(Clone)", while its children
        // keep their names.
        top = cloner.Clone(original, nullptr, original.name() + "(Clone)");
        top->SetTreeMemory(together.Span());
        if (parent) top->transform().SetParent(parent, worldPositionStays);
    } catch (...) {
        if (top) DestroyImmediate(*top);
        throw;
    }
    return top;
}

// ---------------------------------------------------------------- deferred calls

void Engine::ScheduleInvoke(Component& c, std::string_view method, float delay) {
    // A negative delay counts as 0. The current frame is stored too, so that RunInvokes can hold
    // the call back until a later frame.
    invocations_.push_back({std::static_pointer_cast<Component>(c.shared_from_this()), std::string(method),
                            time_ + std::max(0.0f, delay), frame_});
    ++c.invokes_;
}

void Engine::CancelInvokes(Component& c) {
    // Destroying a component must not cost a walk of every pending call of the scene.
    if (c.invokes_ == 0) return;
    c.invokes_ = 0;
    // Calls whose target no longer exists are swept out along the way.
    std::erase_if(invocations_, [&](const Invocation& i) {
        auto t = i.target.lock();
        return !t || t.get() == &c;
    });
}

void Engine::RunInvokes() {
    if (invocations_.empty()) return;
    std::vector<Invocation> due;
    std::vector<Invocation> rest;
    for (auto& i : invocations_) {
        // Even with no delay a call waits for a later frame: scheduled in frame 10, it runs in
        // frame 11 at the earliest. Due calls run in the order they were scheduled, not by due
        // time.
        if (i.frameScheduled < frame_ && time_ >= i.due)
            due.push_back(std::move(i));
        else
            rest.push_back(std::move(i));
    }
    // Put back before any call runs, so that calls scheduled by those methods are added to the
    // live list and not lost.
    invocations_ = std::move(rest);
    for (auto& i : due) {
        auto t = i.target.lock();
        // The test for zero matters because CancelInvokes may have reset the count while this call
        // was already taken out.
        if (t && t->invokes_ > 0) --t->invokes_;
        if (!t || !t->IsAlive()) continue;
        try {
            if (!t->CallMethod(i.method))
                Log::Warning("Trying to Invoke method: " + std::string(t->KindName()) + "." + i.method +
                             " couldn't be called.");
        } catch (...) {
            ReportException("Invoke", std::current_exception());
        }
    }
}

// ---------------------------------------------------------------- tasks

TaskHandle Engine::StartRoot(std::shared_ptr<TaskRoot> root) {
    // During teardown the task is neither stored nor run; the caller still gets a handle to it.
    if (tearingDown_) return TaskHandle(root);
    tasks_.push_back(root);
    // The first stretch of the task runs right here, inside the caller, up to its first wait.
    ResumeRoot(root);
    return TaskHandle(root);
}

void Engine::ResumeRoot(const std::shared_ptr<TaskRoot>& root) {
    if (root->done || root->stopped || !root->body) return;
    root->running = true;
    // Cleared before resuming, so the old wait cannot be mistaken for the one the task sets when
    // it suspends again.
    root->wait = {};
    auto h = root->leaf;
    h.resume();
    root->running = false;
    // A stop asked for while the task was running is carried out now that it has suspended or
    // finished. It takes precedence over finishing, so the callbacks in onDone do not run.
    if (root->stopRequested) {
        root->stopRequested = false;
        StopTask(root);
        return;
    }
    if (root->finished) FinishRoot(root);
}

void Engine::FinishRoot(const std::shared_ptr<TaskRoot>& root) {
    root->done = true;
    // The result must be taken before the body is released, as the coroutine frame goes with it.
    root->result = root->body->TakeResult();
    root->body.reset();
    if (root->error) ReportException("task", root->error);
    // Moved out first, so a callback may touch onDone without disturbing this loop. The callbacks
    // also run when the task ended in an error.
    auto fns = std::move(root->onDone);
    root->onDone.clear();
    for (auto& f : fns) {
        try {
            f();
        } catch (...) {
            ReportException("task callback", std::current_exception());
        }
    }
}

void Engine::StopTask(const std::shared_ptr<TaskRoot>& root) {
    if (!root || root->done || root->stopped) return;
    // A coroutine frame must not be destroyed while it is executing, so a task that stops itself
    // only leaves a request, which ResumeRoot honours.
    if (root->running) {
        root->stopRequested = true;
        return;
    }
    root->stopped = true;
    root->onDone.clear();
    // The wait may hold a request (a web request, a load); a stopped task lets it go.
    root->wait = {};
    // Destroying the outermost frame destroys the frames of the tasks it awaits.
    root->body.reset();
}

std::size_t Engine::runningTaskCount() const {
    std::size_t n = 0;
    for (auto& t : tasks_)
        if (!t->done && !t->stopped) ++n;
    return n;
}

void Engine::RunTasks(bool endOfFrame) {
    if (tasks_.empty()) return;
    // The copy keeps the walk valid when a task starts another one. The new task has already taken
    // its first step in StartRoot and is not stepped again in this pass.
    auto snapshot = tasks_;
    for (auto& r : snapshot) {
        if (r->done || r->stopped) continue;
        // A task that belongs to a component ends with it; one without an owner runs until it
        // finishes or is stopped.
        if (r->hasOwner) {
            auto owner = r->owner.lock();
            if (!owner || !owner->IsAlive()) {
                StopTask(r);
                continue;
            }
        }
        const WaitState& w = r->wait;
        bool ready = false;
        if (endOfFrame) {
            // Tick calls this method twice per frame. The second pass, with endOfFrame set,
            // resumes only tasks that wait for the end of the frame, which the first pass leaves
            // alone.
            ready = w.kind == WaitState::Kind::EndOfFrame && w.frame <= frame_;
        } else {
            switch (w.kind) {
                case WaitState::Kind::Ready: ready = true; break;
                case WaitState::Kind::NextFrame: ready = frame_ >= w.frame; break;
                case WaitState::Kind::EndOfFrame: ready = false; break;
                // Both the frame and the time must be reached, so even a wait of zero seconds
                // holds until its frame comes.
                case WaitState::Kind::GameTime: ready = frame_ >= w.frame && time_ >= w.time; break;
                case WaitState::Kind::RealTime: ready = frame_ >= w.frame && realtime_ >= w.time; break;
                case WaitState::Kind::Until:
                    try {
                        // An empty condition counts as met. One that throws is logged and stops
                        // its task, so it is not asked again each frame.
                        ready = !w.until || w.until();
                    } catch (...) {
                        ReportException("task wait", std::current_exception());
                        StopTask(r);
                        continue;
                    }
                    break;
            }
        }
        if (ready) ResumeRoot(r);
    }
    std::erase_if(tasks_, [](const std::shared_ptr<TaskRoot>& t) { return t->done || t->stopped; });
}

// ---------------------------------------------------------------- frame

void Engine::Post(std::function<void()> fn) {
    // Only the queue is guarded, so other threads may post. The function itself runs on the thread
    // that calls Tick.
    std::lock_guard lock(postMutex_);
    posted_.push_back(std::move(fn));
}

std::uint64_t Engine::AddFramePump(std::function<void()> fn) {
    pumps_.push_back({nextPumpId_, std::move(fn)});
    return nextPumpId_++;
}

void Engine::RemoveFramePump(std::uint64_t id) {
    std::erase_if(pumps_, [id](const Pump& p) { return p.id == id; });
}

void Engine::RunStarts() {
    // Repeats until the queue is empty, because a Start may create or enable components that must
    // start in the same frame.
    while (!pendingStart_.empty()) {
        auto list = std::move(pendingStart_);
        pendingStart_.clear();
        for (const Ref<Component>& c : list) {
            // Destroyed ones first: a destroyed transform's object may be gone.
            if (!c->IsAlive() || c->started_ || !c->IsActiveAndEnabled()) continue;
            // Set before Start runs, so a component that was queued twice is started once. One
            // that is disabled by now is dropped, and is queued again when it is next enabled.
            c->started_ = true;
            c->RefreshTicking();
            try {
                c->Start();
            } catch (...) {
                ReportException("Start", std::current_exception());
            }
        }
    }
}

void Engine::RunCallbacks(int phase) {
    // Components added during the pass wait for the next one (they have not started yet).
    detail::LargeVector<PhaseEntry>& list = phase_[phase];
    const std::size_t n = list.size();
    // A big scene's components are not in the caches: ask for them some steps ahead, so the
    // pass waits for memory once rather than once per component. A short callback takes a few
    // nanoseconds and memory on a busy machine a few hundred, so the pass asks 64 calls ahead (16
    // left most of the misses waiting). What is asked for is the start of the component's own
    // kind's fields, which the callback is the likeliest to read; the engine's part of it is not
    // read here.
    constexpr std::size_t kAhead = 64;
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kAhead < n) {
            const PhaseEntry& ahead = list[i + kAhead];
            if (ahead.call) __builtin_prefetch(reinterpret_cast<const char*>(ahead.component) + sizeof(Component));
        }
        // Copied, because the callback may add components and make the list reallocate. An entry
        // emptied earlier in the pass has a null call and is skipped.
        const PhaseEntry e = list[i];
        if (!e.call) continue;
        try {
            e.call(e.component);
        } catch (...) {
            ReportException("callback", std::current_exception());
        }
    }
}

void Engine::FlushDestroys() {
    // Destroy callbacks may request more destruction; those run in this flush too.
    for (std::size_t i = 0; i < pendingDestroy_.size(); ++i) {
        // A copy of the reference and not an alias, since the destruction below may grow the
        // vector and move its elements.
        Ref<Object> o = pendingDestroy_[i];
        o->destroyPending_ = false;
        DestroyImmediate(*o);
    }
    pendingDestroy_.clear();
}

// With 1000 slots, 249 empty ones are left alone and 250 trigger the walk. Tick calls this after
// its passes, when no index into the lists is in use, and the slot stored in each component is
// rewritten as it moves.
void Engine::CompactComponents() {
    // Empty slots cost a test per pass; compacting costs a walk of every list. Compact once
    // they are a quarter of the components.
    if (!componentsDirty_ || nulledSlots_ * 4 < components_.size()) return;
    nulledSlots_ = 0;
    std::size_t w = 0;
    for (std::size_t r = 0; r < components_.size(); ++r) {
        if (Component* c = components_[r]) {
            c->slot_ = w;
            components_[w++] = c;
        }
    }
    components_.resize(w);
    for (int p = 0; p < 3; ++p) {
        auto& list = phase_[p];
        std::size_t pw = 0;
        for (std::size_t r = 0; r < list.size(); ++r) {
            if (Component* c = list[r].component) {
                c->phaseSlot_[p] = pw;
                list[pw++] = list[r];
            }
        }
        list.resize(pw);
    }
    componentsDirty_ = false;
}

namespace {
// Owning references, so a callback that destroys another component cannot leave a freed one.
std::vector<Ref<Component>> LiveComponents(const detail::LargeVector<Component*>& all) {
    std::vector<Ref<Component>> list;
    list.reserve(all.size());
    for (Component* c : all)
        if (c && c->IsAlive()) list.push_back(std::static_pointer_cast<Component>(c->shared_from_this()));
    return list;
}
}  // namespace

void Engine::SetApplicationFocus(bool hasFocus) {
    for (const Ref<Component>& c : LiveComponents(components_)) {
        // The list was taken before the first callback, so a component may have been destroyed or
        // disabled by an earlier one since then.
        if (!c->IsAlive() || !c->IsActiveAndEnabled()) continue;
        try {
            c->OnApplicationFocus(hasFocus);
        } catch (...) {
            ReportException("OnApplicationFocus", std::current_exception());
        }
    }
}

void Engine::SetApplicationPause(bool paused) {
    for (const Ref<Component>& c : LiveComponents(components_)) {
        if (!c->IsAlive() || !c->IsActiveAndEnabled()) continue;
        try {
            c->OnApplicationPause(paused);
        } catch (...) {
            ReportException("OnApplicationPause", std::current_exception());
        }
    }
}

// One frame in a fixed order: posted calls and pumps, starts, fixed steps, Update, delayed calls,
// tasks, LateUpdate, end-of-frame tasks, then destruction and compaction. Game code relies on this
// order.
void Engine::Tick(float dt) {
    if (dt < 0) dt = 0;
    inFrame_ = true;
    ++frame_;
    unscaledDelta_ = dt;
    // Game time follows the time scale and real time does not, so at scale 0 GameTime waits stand
    // still while RealTime waits go on.
    deltaTime_ = dt * timeScale_;
    time_ += deltaTime_;
    realtime_ += dt;

    std::vector<std::function<void()>> posted;
    {
        std::lock_guard lock(postMutex_);
        // The queue is swapped out under the lock and run outside it, so a posted function can
        // post again without a deadlock. That new call waits for the next tick.
        posted.swap(posted_);
    }
    for (auto& f : posted) {
        try {
            f();
        } catch (...) {
            ReportException("posted call", std::current_exception());
        }
    }
    for (std::size_t i = 0; i < pumps_.size(); ++i) {
        try {
            // Called through a copy, so a pump that removes itself does not destroy the function
            // it is running in.
            auto fn = pumps_[i].fn;
            fn();
        } catch (...) {
            ReportException("frame pump", std::current_exception());
        }
    }

    RunStarts();
    if (deltaTime_ > 0) {
        fixedAccum_ += deltaTime_;
        int steps = 0;
        const double fdt = config_.fixedDeltaTime;
        // With a step of 0.02, a frame of 0.05 runs two steps and carries 0.01 over. The small
        // tolerance lets a step run when rounding leaves the sum just short of it.
        while (fixedAccum_ + 1e-9 >= fdt && steps < config_.maxFixedStepsPerFrame) {
            RunCallbacks(2);
            fixedAccum_ -= fdt;
            ++steps;
        }
        // When the cap is reached and whole steps are still owed, the backlog is dropped, so that
        // one slow frame does not burden the next ones.
        if (steps == config_.maxFixedStepsPerFrame && fixedAccum_ >= fdt) fixedAccum_ = 0;
    }
    RunCallbacks(0);
    RunInvokes();
    RunTasks(false);
    RunCallbacks(1);
    inEndOfFrame_ = true;
    RunTasks(true);
    inEndOfFrame_ = false;
    // Destruction waits until the frame's callbacks and tasks are done, and compaction follows it
    // to reclaim the slots it has just emptied.
    FlushDestroys();
    CompactComponents();
    inFrame_ = false;
}

}  // namespace keel
