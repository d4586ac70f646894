/*
 * Pools scene objects by template name and addresses them by instance id. A request takes the
 * newest idle object of its template or instantiates a new one; recycling deactivates the object,
 * puts it on the idle list now or after a delay, and queues it for destruction. OnUpdate drives
 * both queues. Engine calls can run callbacks that come back here and free records, so methods
 * compare the counters forgets_ and resets_ around such calls before trusting a record pointer
 * again.
 */
#include "pool/ObjectManager.h"

#include <climits>
#include <cmath>

#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/Statics.h"
#include "platform/assets/ObjectTemplate.h"
#include "resources/ResMgr.h"

namespace keel {

namespace {

// Time stamps are int32; a large delay from a script must not overflow them.
int AddStamps(int a, int b) {
    // The sum is made in 64 bits, where two ints cannot overflow, and then clamped: 2147483640 +
    // 60 gives 2147483700, which is cut to 2147483647.
    const long long s = static_cast<long long>(a) + b;
    return s > INT_MAX ? INT_MAX : s < INT_MIN ? INT_MIN : static_cast<int>(s);
}

}  // namespace

// ---------------------------------------------------------------- ObjData

ObjData::ObjData(std::string templateName, Ref<SceneObject> obj)
    : TemplateName(std::move(templateName)), uuid_(obj->GetInstanceID()), obj_(std::move(obj)) {}

void ObjData::Dispose() {
    RemoveAtParent = false;
    RecycleTimeSamp = 0;
    if (Alive(obj_)) obj_->engine().Destroy(*obj_);
}

// ---------------------------------------------------------------- bookkeeping

ObjectManager& ObjectManager::Instance() { return Statics::Get<ObjectManager>(); }

// Drops the fraction of the engine time, so 12.9 gives 12. Everything recycled within the same
// whole unit with the same delay shares one stamp and therefore one queue list.
int ObjectManager::NowStamp() {
    const double t = std::trunc(Engine::Get().time());
    return t >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(t);
}

ObjData* ObjectManager::Find(int id) { return m_ObjectDict.Find(id); }

// The record must leave its idle list before it is freed, because its neighbours point at it.
// Raising forgets_ tells callers further up the stack that a record pointer they hold may be
// dangling.
void ObjectManager::Forget(int id) {
    ObjData* rec = m_ObjectDict.Find(id);
    if (!rec) return;
    RemoveFromIdle(*rec);
    m_ObjectDict.Erase(id);
    ++forgets_;
}

// Appends at the tail of the template's list through links kept in the record itself, so nothing
// is allocated. With A and B idle, adding C links B to C and makes C the tail. The inCache flag
// makes a second call do nothing, which keeps a record from being linked twice.
void ObjectManager::AddToIdle(ObjData& rec) {
    if (rec.inCache) return;
    IdleList& list = *rec.home_;
    rec.prev_ = list.tail;
    rec.next_ = nullptr;
    if (list.tail) list.tail->next_ = &rec;
    else list.head = &rec;
    list.tail = &rec;
    ++list.count;
    rec.inCache = true;
}

// Unlinks without a search. Where a neighbour is missing the record was the head or the tail, and
// that end of the list moves instead. Records that are in use or still waiting are not in a list
// and pass through untouched.
void ObjectManager::RemoveFromIdle(ObjData& rec) {
    if (!rec.inCache) return;
    IdleList& list = *rec.home_;
    if (rec.prev_) rec.prev_->next_ = rec.next_;
    else list.head = rec.next_;
    if (rec.next_) rec.next_->prev_ = rec.prev_;
    else list.tail = rec.prev_;
    rec.prev_ = rec.next_ = nullptr;
    --list.count;
    rec.inCache = false;
}

Transform* ObjectManager::PoolRoot() const { return Alive(objectPool_) ? &objectPool_->transform() : nullptr; }

std::size_t ObjectManager::idleCount(std::string_view templateName) const {
    auto it = m_SameNameObjectPools.find(templateName);
    return it == m_SameNameObjectPools.end() ? 0 : it->second.count;
}

// ---------------------------------------------------------------- creation and recycling

void ObjectManager::Init() { objectPool_ = Engine::Get().CreateObject("ObjectPool"); }

int ObjectManager::CreateOrGetObj(std::string_view TemplateName) { return CreateOrGet(TemplateName).first; }

// Returns the id together with the record, or with null when activation caused any record to be
// forgotten; the caller must then look the id up again.
std::pair<int, ObjData*> ObjectManager::CreateOrGet(std::string_view TemplateName) {
    IdleList* pool = FindPool(TemplateName);
    if (!pool) {
        // The name gets its list before the template is loaded, so it stays known with an empty
        // list even if NewRecord throws.
        m_SameNameObjectPools.try_emplace(std::string(TemplateName));
        return NewRecord(TemplateName);
    }
    // Newest first. An idle object destroyed from outside is reported and forgotten.
    while (ObjData* rec = pool->tail) {
        RemoveFromIdle(*rec);
        // Set before activation, because entries left in the wait and destroy queues from the last
        // recycle skip a record only while it is in use.
        rec->isUsed = true;
        if (Alive(rec->obj_)) {
            const int id = rec->uuid_;
            const std::uint64_t mark = forgets_;
            rec->obj_->SetActive(true);
            // The activation's callbacks may have dropped records (this one too).
            return {id, forgets_ == mark ? rec : nullptr};
        }
        // Copied out first, since the erase below frees the record.
        const std::string detail = rec->TemplateName + "      " + std::to_string(rec->RecycleTimeSamp);
        m_ObjectDict.Erase(rec->uuid_);
        ++forgets_;
        Log::Error("发生错误=============================");
        Log::Error(detail);
    }
    return NewRecord(TemplateName);
}

// Looks the id up only when CreateOrGet withheld the record. A father that is no longer alive is
// replaced by null.
int ObjectManager::CreateOrGetObj(std::string_view TemplateName, Transform* father) {
    auto [id, rec] = CreateOrGet(TemplateName);
    if (!rec) rec = Find(id);
    if (rec && Alive(rec->obj_)) rec->obj_->transform().SetParent(Alive(father) ? father : nullptr, true);
    return id;
}

// Remembers the last list found, so a run of requests for one template skips the map. The kept
// pointers need map entries that stay in place as names are added, and DestroyAll must reset
// lastPool_ when it clears the map.
IdleList* ObjectManager::FindPool(std::string_view templateName) {
    if (lastPool_ && templateName == *lastPoolName_) return lastPool_;
    const auto it = m_SameNameObjectPools.find(templateName);
    if (it == m_SameNameObjectPools.end()) return nullptr;
    lastPoolName_ = &it->first;
    lastPool_ = &it->second;
    return lastPool_;
}

std::pair<int, ObjData*> ObjectManager::NewRecord(std::string_view templateName) {
    const std::string name(templateName);
    Ref<ObjectTemplate> tpl = ResMgr::Instance().LoadTemplateSync(name);
    if (!tpl) throw NullReferenceError("The object template " + name + " could not be loaded.");
    Ref<SceneObject> obj = tpl->Instantiate(nullptr);
    const int id = obj->GetInstanceID();
    IdleList& home = m_SameNameObjectPools.try_emplace(name).first->second;
    // A cold record's object tree is read whole by a recycle or a reuse: the record is cut
    // right behind the tree where the tree's region has room, so one range holds both.
    const detail::MemorySpan tree = obj->treeMemory();
    std::unique_ptr<ObjData> made;
    {
        // The scope closes right after the record is allocated, so later allocations are not
        // affected by it.
        const detail::SlabTreeScope behind;
        made = std::make_unique<ObjData>(name, std::move(obj));
    }
    // Checks that the record really landed directly behind the tree: a tree at address 1000 with
    // 96 bytes needs the record at 1096. Otherwise the table is given 0 as the tree's size.
    const bool together = tree.at && static_cast<const char*>(tree.at) + tree.bytes ==
                                         reinterpret_cast<const char*>(made.get());
    ObjData& rec = m_ObjectDict.Insert(id, std::move(made), together ? tree.bytes : 0);
    rec.home_ = &home;
    return {id, &rec};
}

// The object is deactivated at once in either case; timeStamp only delays its entry into the idle
// list. At time 100 a timeStamp of 5 makes it due for the idle list at 105 and for destruction at
// 105 plus DestoryDelay. With 0 both count from 100. Unknown ids are ignored, and a record whose
// object is dead is forgotten.
void ObjectManager::RecycleObj(int Uuid, int timeStamp, bool isWithOutParent) {
    ObjData* rec = Find(Uuid);
    if (!rec) return;
    rec->RemoveAtParent = isWithOutParent;
    rec->isUsed = false;
    if (!Alive(rec->obj_)) {
        Forget(Uuid);
        return;
    }
    SceneObject* obj = rec->obj_.get();
    // Re-parenting and deactivation run component callbacks, which may reach the manager and
    // destroy the object; it stays allocated meanwhile.
    const Engine::KeepAlive keep(obj->engine());
    const std::uint64_t mark = forgets_;
    if (isWithOutParent) obj->transform().SetParent(PoolRoot(), true);
    obj->SetActive(false);
    // The record is looked up again only if some record was forgotten during the callbacks; if
    // this one is gone, nothing is queued.
    if (forgets_ != mark && !(rec = Find(Uuid))) return;
    const int now = NowStamp();
    int due = now;
    if (timeStamp != 0) {
        rec->RecycleTimeSamp = now;
        due = AddStamps(now, timeStamp);
        RegisterWaitRecycle(due, Uuid);
    } else {
        MoveOneToPool(*rec);
        if (Alive(obj)) obj->transform().SetPosition({kRecycleCoordinate, kRecycleCoordinate, kRecycleCoordinate});
    }
    ScheduleDestroy(AddStamps(due, DestoryDelay), Uuid);
}

void ObjectManager::MoveOneToPool(int objId) {
    ObjData* rec = objId == 0 ? nullptr : Find(objId);
    if (!rec) {
        Log::Error("回收ID异常  " + std::to_string(objId));
        return;
    }
    MoveOneToPool(*rec);
}

// The id is copied first because rec may be freed by the callbacks of re-parenting. A record still
// in use is refused, so RecycleObj clears isUsed before it comes here.
void ObjectManager::MoveOneToPool(ObjData& rec) {
    const int id = rec.uuid_;
    if (!Alive(rec.obj_)) {
        Forget(id);
        return;
    }
    if (rec.isUsed) {
        Log::Error("该物体正在使用中");
        return;
    }
    ObjData* r = &rec;
    if (r->RemoveAtParent) {
        const std::uint64_t mark = forgets_;
        r->obj_->transform().SetParent(PoolRoot(), true);
        if (forgets_ != mark && !(r = Find(id))) return;
    }
    AddToIdle(*r);
}

// A nextTimeSamp of 0 means that nothing is pending, so the first stamp registered goes into it as
// well as into the set.
void ObjectManager::RegisterWaitRecycle(int stamp, int id) {
    m_WaitRecycleMap[stamp].push_back(id);
    m_WaitRecycleTimeSamp.insert(stamp);
    if (nextTimeSamp == 0) nextTimeSamp = stamp;
}

// Keeps a pointer to the list used last, so many recycles with one stamp need a single map lookup.
// A new list takes over the spare buffer, which must be empty or old ids would be queued again.
void ObjectManager::ScheduleDestroy(int stamp, int id) {
    if (!lastDestroyList_ || stamp != lastDestroyStamp_) {
        lastDestroyList_ = &m_DestroyQueue[stamp];
        if (lastDestroyList_->empty()) lastDestroyList_->swap(spareDestroyList_);
        lastDestroyStamp_ = stamp;
        m_DestroyTimeList.insert(stamp);
    }
    lastDestroyList_->push_back(id);
}

// Handles at most one stamp per call, and only once that stamp has been reached.
void ObjectManager::MoveToPool() {
    if (movingToPool_ || nextTimeSamp == 0 || NowStamp() < nextTimeSamp) return;
    // Not re-entered from the callbacks below, which could otherwise drop the list being read.
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(movingToPool_);
    const int stamp = nextTimeSamp;
    // DestroyAll clears the map that owns the list being read, so a change of resets_ must end the
    // whole method, while a change of forgets_ only calls for a new lookup of one id.
    const std::uint64_t resetMark = resets_;
    if (auto it = m_WaitRecycleMap.find(stamp); it != m_WaitRecycleMap.end()) {
        // By index: callbacks of the objects may append to the list.
        const std::vector<int>& ids = it->second;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const int id = ids[i];
            ObjData* rec = id == 0 ? nullptr : Find(id);
            if (!rec) continue;
            if (!Alive(rec->obj_)) {
                Forget(id);
                continue;
            }
            if (rec->isUsed) continue;  // reused meanwhile
            const Ref<SceneObject> obj = rec->obj_;
            const std::uint64_t mark = forgets_;
            obj->SetActive(false);
            if (rec->RemoveAtParent) obj->transform().SetParent(PoolRoot(), true);
            if (resets_ != resetMark) return;  // DestroyAll from a callback: nothing is left
            if (forgets_ != mark && !(rec = Find(id))) continue;
            AddToIdle(*rec);
        }
    }
    // A stamp registered while nothing was pending is also in the set, so it comes round twice.
    // For 105, the first pass takes 105 from the set as the next stamp and keeps its list; the
    // second pass finds the records already inCache, and the list is then erased.
    if (!m_WaitRecycleTimeSamp.empty()) {
        nextTimeSamp = *m_WaitRecycleTimeSamp.begin();
        m_WaitRecycleTimeSamp.erase(m_WaitRecycleTimeSamp.begin());
    } else {
        nextTimeSamp = 0;
    }
    // A stamp that is no longer pending is not handled again; its list goes. (Only a later
    // registration of the same stamp could reach it, and that must not re-idle the old ids.)
    if (stamp != nextTimeSamp && !m_WaitRecycleTimeSamp.contains(stamp)) m_WaitRecycleMap.erase(stamp);
}

void ObjectManager::OnUpdate(float dt) {
    m_delay += dt;
    if (m_delay >= kDestroyCheckInterval) {
        CheckWaitDestroy();
        // Reset to zero rather than reduced by the interval, so one long frame leads to one check,
        // not to several in a row.
        m_delay = 0;
    }
    MoveToPool();
}

// The cached pointer is dropped before its list goes away. The larger buffer is kept for
// ScheduleDestroy: a list with capacity 64 replaces a spare of 16, cleared first so that the spare
// holds no ids.
void ObjectManager::EraseDestroyList(DestroyLists::iterator it) {
    if (lastDestroyList_ == &it->second) lastDestroyList_ = nullptr;
    if (it->second.capacity() > spareDestroyList_.capacity()) {
        it->second.clear();
        it->second.swap(spareDestroyList_);
    }
    m_DestroyQueue.erase(it);
}

// Works on one stamp per call and takes at most DestoryCount entries from it, which spreads a
// large batch over several checks. The stamp stays listed until its ids are used up.
void ObjectManager::CheckWaitDestroy() {
    if (m_DestroyTimeList.empty()) return;
    const int stamp = *m_DestroyTimeList.begin();
    if (stamp > NowStamp()) return;
    auto it = m_DestroyQueue.find(stamp);
    if (it == m_DestroyQueue.end() || it->second.empty()) {
        m_DestroyTimeList.erase(m_DestroyTimeList.begin());
        if (it != m_DestroyQueue.end()) EraseDestroyList(it);
        return;
    }
    // Newest first; ids in use again or already gone only use up their entry. Disposal defers
    // the destruction, so no callback runs while the list is worked on.
    std::vector<int>& ids = it->second;
    for (int n = 0; n < DestoryCount && !ids.empty(); ++n) {
        const int id = ids.back();
        ids.pop_back();
        ObjData* rec = m_ObjectDict.Find(id);
        if (!rec || rec->isUsed) continue;
        RemoveFromIdle(*rec);
        // Takes the record out of the table before disposal, so a lookup of this id no longer
        // finds it; the record itself is freed at the end of the iteration.
        const std::unique_ptr<ObjData> gone = m_ObjectDict.Extract(id);
        ++forgets_;
        gone->Dispose();
    }
    if (ids.empty()) {
        m_DestroyTimeList.erase(stamp);
        EraseDestroyList(it);
    }
}

void ObjectManager::DestroyAll() {
    // Everything is forgotten first, so destruction callbacks that reach the manager find it empty.
    RecordTable<ObjData> records = std::move(m_ObjectDict);
    // Both counters rise before any object is destroyed, so a method further up the stack that
    // compares them notices that its record pointers and lists are gone.
    ++forgets_;
    ++resets_;
    m_SameNameObjectPools.clear();
    lastPool_ = nullptr;
    m_WaitRecycleMap.clear();
    m_DestroyQueue.clear();
    lastDestroyList_ = nullptr;
    m_WaitRecycleTimeSamp.clear();
    m_DestroyTimeList.clear();
    nextTimeSamp = 0;
    Ref<SceneObject> root = std::move(objectPool_);
    objectPool_.reset();
    Engine* engine = Engine::TryGet();
    // Without an engine there is nothing to destroy the objects with; the local records and root
    // just release their references on return.
    if (!engine) return;
    records.ForEach([engine](int, ObjData& rec) {
        if (Alive(rec.obj_)) engine->DestroyImmediate(*rec.obj_);
    });
    if (Alive(root)) engine->Destroy(*root);
}

// ---------------------------------------------------------------- object operations

Ref<SceneObject> ObjectManager::GetObjById(int uuid) {
    ObjData* rec = Find(uuid);
    if (!rec) {
        Log::Error("该对象已经不存在GetObjById");
        return nullptr;
    }
    return rec->obj_;
}

Ref<Component> ObjectManager::GetComponent(int Uuid, std::string_view componentName) {
    const Ref<SceneObject> obj = GetObjById(Uuid);
    if (!Alive(obj)) {
        Log::Info("没有找到该对象");
        return nullptr;
    }
    return obj->GetComponent(componentName);
}

void ObjectManager::SetParentById(int uuid, int parentId) {
    ObjData* rec = Find(uuid);
    if (!rec) {
        Log::Error("该对象已经不存在SetParentById");
        return;
    }
    const Ref<SceneObject> obj = rec->obj_;
    ObjData* parent = Find(parentId);
    // An unknown parent id is treated as a destroyed parent.
    if (!Alive(obj) || !parent || !Alive(parent->obj_)) {
        Log::Error("对象已被销毁");
        return;
    }
    obj->transform().SetParent(&parent->obj_->transform(), true);
}

// A null parentTrans is accepted and passed on; only a non-null transform that is no longer alive
// is refused.
void ObjectManager::SetParent(int uuid, Transform* parentTrans) {
    const Ref<SceneObject> obj = GetObjById(uuid);
    // Re-parenting under a destroyed transform would hang the object on a dead tree.
    if (!Alive(obj) || (parentTrans && !parentTrans->IsAlive())) {
        Log::Error("对象已被销毁");
        return;
    }
    obj->transform().SetParent(parentTrans, false);
}

void ObjectManager::SetActive(int uuid, bool active) {
    const Ref<SceneObject> obj = GetObjById(uuid);
    if (!Alive(obj)) {
        Log::Error("对象已被销毁");
        return;
    }
    obj->SetActive(active);
}

// Here and in the setters for rotation, scale and name, an unknown id is logged by GetObjById,
// while a destroyed object is skipped without a message.
void ObjectManager::SetLocalPos(int uuid, float x, float y, float z) {
    if (const Ref<SceneObject> obj = GetObjById(uuid); Alive(obj)) obj->transform().SetLocalPosition({x, y, z});
}

void ObjectManager::SetPos(int uuid, float x, float y, float z) {
    if (const Ref<SceneObject> obj = GetObjById(uuid); Alive(obj)) obj->transform().SetPosition({x, y, z});
}

void ObjectManager::SetRota(int uuid, float x, float y, float z) {
    if (const Ref<SceneObject> obj = GetObjById(uuid); Alive(obj)) obj->transform().SetLocalEulerAngles({x, y, z});
}

void ObjectManager::Rotate(int uuid, float x, float y, float z) {
    if (const Ref<SceneObject> obj = GetObjById(uuid); Alive(obj)) obj->transform().Rotate({x, y, z});
}

void ObjectManager::SetScale(int uuid, float mScale) {
    if (const Ref<SceneObject> obj = GetObjById(uuid); Alive(obj))
        obj->transform().SetLocalScale({mScale, mScale, mScale});
}

void ObjectManager::SetDetailScale(int uuid, float x, float y, float z) {
    if (const Ref<SceneObject> obj = GetObjById(uuid); Alive(obj)) obj->transform().SetLocalScale({x, y, z});
}

void ObjectManager::SetObjLayer(int uuid, int targetLayer, bool isSetChild) {
    const Ref<SceneObject> obj = GetObjById(uuid);
    if (!Alive(obj)) return;
    obj->SetLayer(targetLayer);
    if (!isSetChild) return;
    // The transforms of the active part of the tree, the object's own included.
    for (const Ref<Transform>& t : obj->GetComponentsInChildren<Transform>()) t->sceneObject().SetLayer(targetLayer);
}

void ObjectManager::SetObjName(int Uuid, std::string name) {
    if (const Ref<SceneObject> obj = GetObjById(Uuid); Alive(obj)) obj->SetName(std::move(name));
}

// The new object gets no record, so the methods that take an id do not find it and it is never
// pooled here.
Ref<SceneObject> ObjectManager::NewObject() { return Engine::Get().CreateObject(); }

bool ObjectManager::ObjectIsNull(const SceneObject* obj) { return Alive(obj); }

}  // namespace keel
