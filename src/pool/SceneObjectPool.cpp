/*
 * Keeps idle clones on a stack whose back is the next one out. The constructor, returned objects
 * and a request that finds the stack empty all go through AddObjectToPool, which deactivates,
 * re-parents and resets an object before it becomes available. NextAvailableObject then pops and
 * activates it, leaving its parent as it is.
 */
#include "pool/SceneObjectPool.h"

#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/Log.h"

namespace keel {

SceneObjectPool::SceneObjectPool(std::string poolName, Ref<SceneObject> objectTemplate, int initCount, Transform* pool)
    : poolName_(std::move(poolName)), objectTemplate_(std::move(objectTemplate)), poolSize_(initCount) {
    if (pool) poolRoot_ = pool->shared_from_this();
    for (int i = 0; i < initCount; ++i) AddObjectToPool(NewObject());
}

// Locking succeeds while anything still owns the root, even after its destruction, so Alive is
// asked as well.
Transform* SceneObjectPool::Root() const {
    auto root = poolRoot_.lock();
    return Alive(root.get()) ? static_cast<Transform*>(root.get()) : nullptr;
}

Ref<SceneObject> SceneObjectPool::NewObject() {
    if (!Alive(objectTemplate_))
        throw ArgumentError("SceneObjectPool " + poolName_ + ": the object template is missing or destroyed.");
    return objectTemplate_->engine().Instantiate(*objectTemplate_);
}

// Dead entries are dropped only as they reach the back: with the two newest of three destroyed,
// both go and the third is handed out. A new clone is pooled first, so it gets the same reset as a
// returned object.
Ref<SceneObject> SceneObjectPool::NextAvailableObject() {
    while (!availableObjStack_.empty() && !Alive(availableObjStack_.back())) availableObjStack_.pop_back();
    if (availableObjStack_.empty()) AddObjectToPool(NewObject());
    Ref<SceneObject> po = std::move(availableObjStack_.back());
    availableObjStack_.pop_back();
    po->SetActive(true);
    return po;
}

void SceneObjectPool::ReturnObjectToPool(std::string_view pool, const Ref<SceneObject>& po) {
    if (pool != poolName_) {
        LogFacade::Error("Trying to add object to incorrect pool {0} ", poolName_);
        return;
    }
    AddObjectToPool(po);
}

void SceneObjectPool::AddObjectToPool(const Ref<SceneObject>& po) {
    if (!Alive(po))
        throw NullReferenceError("SceneObjectPool " + poolName_ + ": the object to pool is missing or destroyed.");
    po->SetActive(false);
    Transform& t = po->transform();
    t.SetParent(Root(), false);
    t.SetRotation(Quaternion::Identity());
    t.SetPosition({0, 0, 0});
    t.SetLocalScale({1, 1, 1});
    // Last, so an object that could not be re-parented is not left in the stack.
    availableObjStack_.push_back(po);
}

}  // namespace keel
