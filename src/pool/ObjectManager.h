#pragma once
// The object manager: scene objects created from object templates by template name and addressed
// by integer id (the object's instance id). Scripts recycle an object instead of destroying it:
// it is deactivated and, at once or after a delay in whole seconds, put in an idle list for its
// template name, from which the next creation with that name takes it again (newest first).
// Every recycle also schedules the object's destruction 8 seconds after its due time; objects
// still idle then are destroyed at most 80 per check, one check per 3 seconds of the deltas given
// to OnUpdate. The manager is a short-lived cache of recently used objects, not a permanent pool.
//
// The scripts drive it: Init() once (and again after DestroyAll), OnUpdate(dt) every frame.
// Time stamps are whole seconds of the engine's game time, truncated toward zero. Objects may be
// destroyed from outside; the operation that next touches such an id notices it. Unknown and
// destroyed ids are reported in the engine log and change nothing else. Main thread only.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/SceneObject.h"
#include "pool/RecordTable.h"

namespace keel {

class ObjectManager;
class ObjData;

// The idle ids of one template name, oldest first. Records link themselves in, so taking the
// newest and removing any one are constant time whatever the list's length.
struct IdleList {
    ObjData* head = nullptr;
    ObjData* tail = nullptr;
    std::size_t count = 0;
};

// The record of one managed object.
class ObjData {
public:
    ObjData(std::string templateName, Ref<SceneObject> obj);
    ObjData(const ObjData&) = delete;
    ObjData& operator=(const ObjData&) = delete;
    // In slab blocks, on large pages: a cold record costs one cache miss, not a page walk too.
    static void* operator new(std::size_t n) { return detail::SlabAllocate(n); }
    static void operator delete(void* p, std::size_t n) noexcept { detail::SlabFree(p, n); }

    // The object's instance id, fixed at creation.
    int Uuid() const { return uuid_; }
    // The object; it may have been destroyed from outside the manager.
    const Ref<SceneObject>& m_obj() const { return obj_; }

    std::string TemplateName;
    // Set by each recycle: the object goes under the pool root when recycled and when idled.
    bool RemoveAtParent = false;
    // Time stamp of the last recycle with a delay (reported when the object is found destroyed).
    int RecycleTimeSamp = 0;
    bool isUsed = true;    // the scripts own it (from creation or reuse until recycle)
    bool inCache = false;  // it is in its template's idle list

    // Clears RemoveAtParent and RecycleTimeSamp and destroys the object at the end of the frame.
    void Dispose();

private:
    friend class ObjectManager;
    int uuid_;
    Ref<SceneObject> obj_;
    // The idle list of TemplateName (it lives as long as the record), and the record's links in
    // it while inCache is set.
    IdleList* home_ = nullptr;
    ObjData* prev_ = nullptr;
    ObjData* next_ = nullptr;
};

class ObjectManager {
public:
    static constexpr int DestoryCount = 80;  // most objects destroyed per check
    static constexpr int DestoryDelay = 8;   // seconds from due time to destruction
    static constexpr float kDestroyCheckInterval = 3.0f;
    static constexpr float kRecycleCoordinate = 10000.0f;  // where immediate recycles are parked

    // The process-wide instance (one per engine).
    static ObjectManager& Instance();

    ObjectManager() = default;
    ObjectManager(const ObjectManager&) = delete;
    ObjectManager& operator=(const ObjectManager&) = delete;

    // Creates the pool root "ObjectPool".
    void Init();

    // Reuses the newest idle object of that template name, reactivated, or instantiates the
    // template (ResMgr's cached template load); returns the id. A template that cannot be loaded
    // is a NullReferenceError and nothing is registered.
    int CreateOrGetObj(std::string_view TemplateName);
    // The same, then makes `father` the parent keeping the world position (null or destroyed:
    // the object becomes a root).
    int CreateOrGetObj(std::string_view TemplateName, Transform* father);

    // Deactivates the object; isWithOutParent moves it under the pool root. timeStamp 0: into
    // the idle list now, parked at (10000, 10000, 10000); otherwise into the idle list once
    // timeStamp more seconds have passed. Either way destruction is scheduled 8 s after that.
    // An unknown id is ignored; a destroyed object's record is dropped.
    void RecycleObj(int Uuid, int timeStamp, bool isWithOutParent);
    void RecycleObjWithOutParent(int Uuid, int timeStamp) { RecycleObj(Uuid, timeStamp, true); }
    // Puts one recycled object into its idle list now.
    void MoveOneToPool(int objId);
    // Handles the next delayed recycle time stamp when it is due (one per call).
    void MoveToPool();
    // Per-frame step: a destroy check once 3 s of deltas have accumulated, then MoveToPool.
    void OnUpdate(float dt);
    // Destroys every managed object at once, forgets all of them and destroys the pool root.
    void DestroyAll();

    // The object (possibly a destroyed one), or null with an error for an unknown id.
    Ref<SceneObject> GetObjById(int uuid);
    // The object's component whose kind (or a base kind) has that name, or null.
    Ref<Component> GetComponent(int Uuid, std::string_view componentName);
    // Makes the object a child of the object parentId, keeping its world position.
    void SetParentById(int uuid, int parentId);
    // Makes the object a child of parentTrans keeping its local values (null: a root).
    void SetParent(int uuid, Transform* parentTrans);
    void SetActive(int uuid, bool active);
    void SetLocalPos(int uuid, float x, float y, float z);
    void SetPos(int uuid, float x, float y, float z);
    // Local Euler angles, degrees.
    void SetRota(int uuid, float x, float y, float z);
    // Rotates by Euler angles (degrees) in the object's local space.
    void Rotate(int uuid, float x, float y, float z);
    void SetScale(int uuid, float mScale);
    void SetDetailScale(int uuid, float x, float y, float z);
    // The object's layer; with isSetChild also every active descendant's.
    void SetObjLayer(int uuid, int targetLayer, bool isSetChild);
    void SetObjName(int Uuid, std::string name);
    // A new empty scene object, not managed.
    Ref<SceneObject> NewObject();
    // True for a live object, false for null or destroyed (the name says the opposite).
    static bool ObjectIsNull(const SceneObject* obj);

    // Observers, for diagnostics: records held, idle ids of a name, the pool root.
    std::size_t objectCount() const { return m_ObjectDict.size(); }
    std::size_t idleCount(std::string_view templateName) const;
    const Ref<SceneObject>& objectPool() const { return objectPool_; }

private:
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    ObjData* Find(int id);
    // Removes the record (unlinking it from its idle list first).
    void Forget(int id);
    // The idle list of the name (null before its first creation).
    IdleList* FindPool(std::string_view templateName);
    // The id, and its record when it is known to be still held.
    std::pair<int, ObjData*> CreateOrGet(std::string_view templateName);
    std::pair<int, ObjData*> NewRecord(std::string_view templateName);
    void MoveOneToPool(ObjData& rec);
    void AddToIdle(ObjData& rec);
    void RemoveFromIdle(ObjData& rec);
    void RegisterWaitRecycle(int stamp, int id);
    void ScheduleDestroy(int stamp, int id);
    // Lists of ids by time stamp.
    using DestroyLists = std::unordered_map<int, std::vector<int>>;
    // An emptied destroy list goes (an absent list and an empty one mean the same).
    void EraseDestroyList(DestroyLists::iterator it);
    void CheckWaitDestroy();
    // The pool root's transform, null when it is missing or being destroyed.
    Transform* PoolRoot() const;
    static int NowStamp();

    RecordTable<ObjData> m_ObjectDict;
    std::unordered_map<std::string, IdleList, NameHash, std::equal_to<>> m_SameNameObjectPools;
    // The list found last with its name (a key of the map): a game creates the same name in runs,
    // so most look-ups compare the name once instead of hashing it.
    IdleList* lastPool_ = nullptr;
    const std::string* lastPoolName_ = nullptr;
    std::unordered_map<int, std::vector<int>> m_WaitRecycleMap;
    std::set<int> m_WaitRecycleTimeSamp;
    int nextTimeSamp = 0;
    DestroyLists m_DestroyQueue;
    std::set<int> m_DestroyTimeList;
    Ref<SceneObject> objectPool_;
    float m_delay = 0;

    // Counts removals of records: when it has not moved across a call that can run component
    // callbacks, a record pointer taken before the call is still good.
    std::uint64_t forgets_ = 0;
    // The destroy list appended to last (recycles come in runs within one second).
    int lastDestroyStamp_ = 0;
    std::vector<int>* lastDestroyList_ = nullptr;
    // The storage of the largest emptied destroy list, kept for the next one: freeing a large
    // block in the middle of a game can stall that frame in the allocator.
    std::vector<int> spareDestroyList_;
    // Counts DestroyAll calls, and guards MoveToPool against being re-entered.
    std::uint64_t resets_ = 0;
    bool movingToPool_ = false;
};

}  // namespace keel
