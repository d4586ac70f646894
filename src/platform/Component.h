#pragma once
// Components and their kinds. A component kind has a name, a factory and a table of public
// methods that can be called by name (deferred calls, messages from the Java side), so object
// templates and GetComponent(name) can create and find components by name.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/Object.h"
#include "platform/SlabHeap.h"

namespace keel {

class SceneObject;
class Transform;
class Engine;
class Component;
struct TaskRoot;
class TaskHandle;
template <class T>
class Task;

struct ComponentKind {
    using Factory = Ref<Component> (*)();
    using Method0 = std::function<void(Component&)>;
    using Method1 = std::function<void(Component&, const std::string&)>;

    std::string name;
    const ComponentKind* base = nullptr;
    // The per-frame callbacks the class overrides (Component::kUpdate, ...); the engine calls
    // only those.
    unsigned callbackMask = 7;
    Factory factory = nullptr;  // null for kinds that cannot be created by name
    std::map<std::string, Method0, std::less<>> methods0;
    std::map<std::string, Method1, std::less<>> methods1;

    bool IsA(const ComponentKind& other) const;
    const Method0* FindMethod0(std::string_view n) const;
    const Method1* FindMethod1(std::string_view n) const;
};

// Process-wide, immutable once the program runs: kinds register during static initialisation
// or from the code that defines them.
class ComponentRegistry {
public:
    static void Register(ComponentKind* kind);
    static const ComponentKind* Find(std::string_view name);
    static std::vector<const ComponentKind*> All();
};

class Component : public Object {
public:
    ~Component() override;

    SceneObject& sceneObject() const;
    Ref<SceneObject> sceneObjectRef() const;
    Transform& transform() const;

    bool enabled() const { return enabled_; }
    void SetEnabled(bool e);
    // Enabled, on an object that is active in the hierarchy, and not destroyed.
    bool IsActiveAndEnabled() const;

    static ComponentKind& StaticKind();  // the root kind, "Component"
    virtual const ComponentKind& kind() const = 0;
    std::string_view KindName() const override { return kind().name; }

    // Life-cycle callbacks, called by the engine in its order.
    virtual void Awake() {}
    virtual void OnEnable() {}
    virtual void Start() {}
    virtual void Update() {}
    virtual void LateUpdate() {}
    virtual void FixedUpdate() {}
    virtual void OnDisable() {}
    virtual void OnDestroy() {}
    virtual void OnApplicationFocus(bool /*hasFocus*/) {}
    virtual void OnApplicationPause(bool /*paused*/) {}

    // Which per-frame callbacks this kind uses; the engine skips the others. By default, the
    // ones its class overrides.
    enum Callbacks : unsigned { kUpdate = 1, kLateUpdate = 2, kFixedUpdate = 4 };
    virtual unsigned callbacks() const { return kind().callbackMask; }

    // Serialised fields, used by object templates and by cloning.
    virtual void LoadFields(const nlohmann::json& fields);
    virtual void SaveFields(nlohmann::json& fields) const;

    // Frame-spread tasks that run on this component.
    template <class T>
    TaskHandle StartTask(Task<T> task);
    void StopTask(const TaskHandle& handle);
    void StopAllTasks();
    std::size_t RunningTaskCount() const;

    // Calls the public parameterless method `name` after `delaySeconds` of game time; a delay of
    // 0 runs on the next frame, never inside the caller.
    void Invoke(std::string_view method, float delaySeconds);
    void CancelInvoke();
    // Calls a public method by name at once; false when the kind has no such method.
    bool CallMethod(std::string_view method);
    bool CallMethod(std::string_view method, const std::string& arg);

    Engine& engine() const;

protected:
    Component() = default;
    // Tells the engine that callbacks() answers differently now (a component whose callbacks
    // depend on what it was configured with).
    void RefreshCallbacks();

private:
    friend class SceneObject;
    friend class Engine;
    TaskHandle StartTaskRoot(std::shared_ptr<TaskRoot> root);

    void RefreshTicking();  // Object::ticking_
    SceneObject* object_ = nullptr;
    bool enabled_ = true;
    bool awoken_ = false;
    bool started_ = false;
    bool enabledCalled_ = false;  // OnEnable ran and OnDisable has not
    std::size_t slot_ = static_cast<std::size_t>(-1);  // index in the engine's component list
    unsigned cbMask_ = 0;                               // callbacks(), read once when attached
    std::size_t phaseSlot_[3] = {static_cast<std::size_t>(-1), static_cast<std::size_t>(-1),
                                 static_cast<std::size_t>(-1)};  // indexes in the per-phase lists
    std::vector<std::weak_ptr<TaskRoot>> tasks_;
    std::uint32_t invokes_ = 0;  // deferred calls pending for this component
};

// Defines the kind of a component class. Use at the top of the class body:
//   class MyComponent : public keel::Component { KEEL_COMPONENT(MyComponent, keel::Component) ... };
// The kind registers itself on first use. A class may define
//   static void DefineMethods(keel::ComponentKind& kind);
// to publish methods callable by name.
#define KEEL_COMPONENT(Class, Base)                                                   \
public:                                                                               \
    static ::keel::ComponentKind& StaticKind() {                                      \
        static ::keel::ComponentKind& k = ::keel::detail::MakeKind<Class>(            \
            #Class, &Base::StaticKind());                                             \
        return k;                                                                     \
    }                                                                                 \
    const ::keel::ComponentKind& kind() const override { return StaticKind(); }       \
                                                                                      \
private:

// Forces registration of a kind at static-initialisation time (so templates can name it even
// before any code has used the class). Place in the class's .cpp.
#define KEEL_REGISTER_COMPONENT(Class)                                                 \
    namespace {                                                                        \
    [[maybe_unused]] const bool keel_registered_##Class = (Class::StaticKind(), true); \
    }

namespace detail {
template <class T>
ComponentKind& MakeKind(const char* name, const ComponentKind* base) {
    static ComponentKind k;
    k.name = name;
    k.base = base;
    if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>)
        k.factory = [] { return Ref<Component>(detail::MakeInSlab<T>()); };
    unsigned mask = 0;
    if constexpr (!std::is_same_v<decltype(&T::Update), void (Component::*)()>) mask |= 1;
    if constexpr (!std::is_same_v<decltype(&T::LateUpdate), void (Component::*)()>) mask |= 2;
    if constexpr (!std::is_same_v<decltype(&T::FixedUpdate), void (Component::*)()>) mask |= 4;
    k.callbackMask = mask;
    if constexpr (requires(ComponentKind& kk) { T::DefineMethods(kk); }) T::DefineMethods(k);
    ComponentRegistry::Register(&k);
    return k;
}
}  // namespace detail

}  // namespace keel
