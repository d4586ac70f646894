#pragma once
// The headless engine: frame loop, clocks, scene, deferred calls and destruction, tasks and the
// platform services. Time is injected: Tick(dt) runs one frame of dt seconds, so tests drive
// frames deterministically; the client program drives it from the wall clock.
//
// Order of one frame: main-thread posts and service pumps, pending Start calls, fixed steps,
// Update, deferred calls that are due, task resumption, LateUpdate, end-of-frame waits, deferred
// destruction.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "platform/FlatIndex.h"
#include "platform/SceneObject.h"
#include "platform/SlabHeap.h"
#include "platform/Task.h"

namespace keel {

// The build target the engine behaves as. Tests set Android to run the Android branches.
enum class PlatformKind { LinuxPlayer, Android, IPhonePlayer, WindowsPlayer, OSXPlayer, LinuxEditor };
const char* PlatformName(PlatformKind p);  // "LinuxPlayer", "Android", ...

enum class NetworkReachability { NotReachable, ReachableViaCarrierDataNetwork, ReachableViaLocalAreaNetwork };

struct EngineConfig {
    PlatformKind platform = PlatformKind::LinuxPlayer;
    // The application's persistent data directory (no trailing "/"); created if missing.
    std::string persistentDataPath;
    // The packed files of the application ("the application"). On Android they are reached only
    // through the asset-helper Java class of the bridge, which reads this directory.
    std::string packedFilesPath;
    float fixedDeltaTime = 0.02f;
    int maxFixedStepsPerFrame = 8;
    // The application's identifier (its package name on Android).
    std::string applicationIdentifier = "com.keel.game";
};

// A platform service owned by the engine, created on first use with the engine.
class EngineService {
public:
    virtual ~EngineService() = default;
};

namespace detail {
// Numbers service types in order of first use, process-wide.
std::size_t NextServiceSlot();
template <class S>
std::size_t ServiceSlot() {
    static const std::size_t slot = NextServiceSlot();
    return slot;
}
}  // namespace detail

class Engine {
public:
    explicit Engine(EngineConfig config = {});
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The engine the framework runs on (the most recently created live one).
    static Engine& Get();
    static Engine* TryGet();

    // --- application ---
    const EngineConfig& config() const { return config_; }
    PlatformKind platform() const { return config_.platform; }
    void SetPlatform(PlatformKind p) { config_.platform = p; }
    bool isEditor() const { return config_.platform == PlatformKind::LinuxEditor; }
    const std::string& persistentDataPath() const { return config_.persistentDataPath; }
    const std::string& packedFilesPath() const { return config_.packedFilesPath; }
    const std::string& applicationIdentifier() const { return config_.applicationIdentifier; }
    NetworkReachability internetReachability() const { return reachability_; }
    void SetInternetReachability(NetworkReachability r) { reachability_ = r; }

    // --- frame loop and clocks ---
    void Tick(float dt);
    std::uint64_t frameCount() const { return frame_; }
    double time() const { return time_; }                  // scaled game time since start
    float deltaTime() const { return deltaTime_; }         // scaled delta of this frame
    float unscaledDeltaTime() const { return unscaledDelta_; }
    double realtimeSinceStartup() const { return realtime_; }
    float timeScale() const { return timeScale_; }
    void SetTimeScale(float s) { timeScale_ = s < 0 ? 0 : s; }
    float fixedDeltaTime() const { return config_.fixedDeltaTime; }
    bool inFrame() const { return inFrame_; }

    void Quit() { quit_ = true; }
    bool quitRequested() const { return quit_; }

    void SetApplicationFocus(bool hasFocus);
    void SetApplicationPause(bool paused);

    // --- scene ---
    Ref<SceneObject> CreateObject(std::string name = "New Object", Transform* parent = nullptr);
    // The same, with room made for this many components (the transform included) and children,
    // so an object built in one go has one block for each list, beside its other pieces.
    Ref<SceneObject> CreateObject(std::string name, Transform* parent, std::size_t components, std::size_t children);
    // The first active object with this name, or the object at a "/"-separated path of names
    // from a root ("/a/b" or "a/b").
    Ref<SceneObject> Find(std::string_view nameOrPath) const;
    Ref<SceneObject> FindById(int instanceId) const;
    std::vector<Ref<SceneObject>> RootObjects() const;
    std::size_t objectCount() const { return objects_.size(); }
    // Destroys every root that is not marked to survive scene changes.
    void ChangeScene();

    // Destruction takes effect at the end of the frame; a second request is ignored.
    void Destroy(Object& o);
    void Destroy(const Ref<SceneObject>& o) { if (o) Destroy(*o); }
    void DestroyImmediate(Object& o);
    // While an AwakeBatch is alive, components added to objects wait with Awake/OnEnable until
    // the batch ends, so a tree built piece by piece (a clone, an object template) wakes only
    // once it is complete, with every field already set.
    class AwakeBatch {
    public:
        explicit AwakeBatch(Engine& e);
        ~AwakeBatch();
        AwakeBatch(const AwakeBatch&) = delete;
        AwakeBatch& operator=(const AwakeBatch&) = delete;

    private:
        Engine& e_;
    };

    // While one is alive, what is destroyed at once stays allocated (destroyed, but not freed)
    // until the outermost one ends. Code that holds plain pointers into the scene across
    // callbacks (an activation walk, the object manager) needs no reference of its own on each
    // piece then: taking one costs two atomic operations, and each of those waits for the memory
    // before it.
    class KeepAlive {
    public:
        explicit KeepAlive(Engine& e) : e_(e) { ++e_.keepScopes_; }
        ~KeepAlive() {
            if (--e_.keepScopes_ == 0 && !e_.kept_.empty()) e_.ReleaseKept();
        }
        KeepAlive(const KeepAlive&) = delete;
        KeepAlive& operator=(const KeepAlive&) = delete;

    private:
        Engine& e_;
    };

    // Clones an object with its children and components.
    Ref<SceneObject> Instantiate(const SceneObject& original, Transform* parent = nullptr,
                                 bool worldPositionStays = false);

    // --- tasks ---
    template <class T>
    TaskHandle StartTask(Task<T> task) {
        if (!task.valid()) return {};
        return StartRoot(detail::MakeRoot(this, std::move(task)));
    }
    TaskHandle StartRoot(std::shared_ptr<TaskRoot> root);
    void StopTask(const std::shared_ptr<TaskRoot>& root);
    std::size_t runningTaskCount() const;

    // --- cross-thread hand-off ---
    // Queues fn to run on the main thread at the start of the next frame (any thread).
    void Post(std::function<void()> fn);
    // Registers fn to run at the start of every frame, before Update (services poll here).
    // Returns an id for RemoveFramePump.
    std::uint64_t AddFramePump(std::function<void()> fn);
    void RemoveFramePump(std::uint64_t id);

    // --- services ---
    // Components reach their service on every enable and disable, so a service is found through
    // a small number of its type (one indexed load and a type check); the list by type is the
    // fallback and the owner.
    template <class S>
    S& service() {
        if (S* found = findService<S>()) return *found;
        auto owned = std::make_unique<S>(*this);
        S& ref = *owned;
        services_.emplace_back(typeid(S), std::move(owned));
        RememberService(detail::ServiceSlot<S>(), typeid(S), &ref);
        return ref;
    }
    template <class S>
    S* findService() {
        const std::size_t slot = detail::ServiceSlot<S>();
        if (slot < kServiceSlots && serviceSlots_[slot].type == &typeid(S))
            return static_cast<S*>(serviceSlots_[slot].service);
        return static_cast<S*>(LookUpService(slot, typeid(S)));
    }

    // Reports an error raised inside an engine callback or task; the frame goes on.
    void ReportException(std::string_view where, std::exception_ptr e);

private:
    friend class SceneObject;
    friend class Component;
    friend class Transform;
    friend struct detail::TaskBodyBase;
    friend void detail::ParkNextFrame(TaskRoot*, std::coroutine_handle<>);
    friend void detail::ParkEndOfFrame(TaskRoot*, std::coroutine_handle<>);

    struct Invocation {
        std::weak_ptr<Component> target;
        std::string method;
        double due;
        std::uint64_t frameScheduled;
    };

    void KeepDestroyed(Ref<Object>&& o) {
        if (keepScopes_ > 0) kept_.push_back(std::move(o));
    }
    void ReleaseKept();

    Ref<SceneObject> NewObject(std::string name, std::size_t components, std::size_t children);
    void RegisterObject(const Ref<SceneObject>& o);
    void AddRoot(SceneObject& o);
    void RemoveRoot(SceneObject& o);
    void RegisterComponent(Component* c);
    void RefreshCallbacks(Component& c);
    // Sets the calls of c's entries in the per-phase lists to match c's ticking state.
    void RefreshFrameCalls(Component& c);
    struct PhaseEntry;
    // Whether c has its entry in phase p's list; c's entry there for its present state.
    bool InPhase(const Component& c, int p) const;
    static PhaseEntry EntryFor(Component& c, int p);
    void ComponentBecameActive(Component* c);
    void ComponentBecameInactive(Component* c);
    void DestroyObjectNow(SceneObject& o);
    void DestroyComponentNow(Component& c);
    void RunStarts();
    void RunCallbacks(int phase);
    void RunInvokes();
    void RunTasks(bool endOfFrame);
    void ResumeRoot(const std::shared_ptr<TaskRoot>& root);
    void FinishRoot(const std::shared_ptr<TaskRoot>& root);
    void FlushDestroys();
    void CompactComponents();
    void ScheduleInvoke(Component& c, std::string_view method, float delay);
    void CancelInvokes(Component& c);

    EngineConfig config_;
    NetworkReachability reachability_ = NetworkReachability::ReachableViaLocalAreaNetwork;
    std::uint64_t frame_ = 0;
    double time_ = 0, realtime_ = 0;
    float deltaTime_ = 0, unscaledDelta_ = 0, timeScale_ = 1;
    double fixedAccum_ = 0;
    bool quit_ = false;
    bool inFrame_ = false;
    bool inEndOfFrame_ = false;
    bool tearingDown_ = false;

    // Every object by instance id, in one array on large pages: a lookup or a removal among
    // 200,000 objects waits for about one cache line, where a node-based map waits for a
    // bucket, a node and a neighbour's node, each on a page of its own.
    FlatIndex<Ref<SceneObject>, detail::LargePageAllocator> objects_;
    // In the order they became roots (creation order for objects made as roots). An object that
    // stops being a root leaves a null, so that costs the same however many roots there are; the
    // holes are closed once they are half of the list.
    detail::LargeVector<SceneObject*> roots_;
    std::size_t rootHoles_ = 0;
    // Creation order; null entries are compacted away. This list, the roots and the per-phase
    // lists lie on large pages once they are big, so a removal in a big scene pays no page walk.
    detail::LargeVector<Component*> components_;
    // Components with Update, LateUpdate, FixedUpdate, each with the function a pass calls
    // (null while the component is not ticking), so a pass reads of a component only what its
    // callback reads.
    struct PhaseEntry {
        Component* component = nullptr;
        void (*call)(Component*) = nullptr;
    };
    detail::LargeVector<PhaseEntry> phase_[3];
    bool componentsDirty_ = false;
    std::size_t nulledSlots_ = 0;
    // Owning: a callback may destroy a component that waits behind it, and a destroyed
    // component is skipped rather than searched for in the list.
    std::vector<Ref<Component>> pendingStart_;
    int suspendAwake_ = 0;  // while building a clone, Awake waits for the whole tree
    std::vector<Ref<Component>> pendingAwake_;
    std::vector<Ref<Object>> pendingDestroy_;
    int keepScopes_ = 0;
    std::vector<Ref<Object>> kept_;
    std::vector<Invocation> invocations_;
    std::vector<std::shared_ptr<TaskRoot>> tasks_;

    std::mutex postMutex_;
    std::vector<std::function<void()>> posted_;
    struct Pump {
        std::uint64_t id;
        std::function<void()> fn;
    };
    std::vector<Pump> pumps_;
    std::uint64_t nextPumpId_ = 1;

    EngineService* LookUpService(std::size_t slot, const std::type_info& type);
    void RememberService(std::size_t slot, const std::type_info& type, EngineService* service);

    std::vector<std::pair<std::type_index, std::unique_ptr<EngineService>>> services_;
    // By service type number. A slot counts only when its type is the very type asked for, so a
    // number given twice for one type (a second copy of the code) costs a list search, never a
    // wrong service.
    static constexpr std::size_t kServiceSlots = 64;
    struct ServiceSlot {
        const std::type_info* type = nullptr;
        EngineService* service = nullptr;
    };
    std::array<ServiceSlot, kServiceSlots> serviceSlots_{};
    Engine* previous_ = nullptr;
};

}  // namespace keel
