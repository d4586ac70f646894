#pragma once
// A named pool of scene objects cloned from one template. Idle objects are inactive children of
// the pool root, reset to the origin with identity rotation and unit scale; the object returned
// last is handed out first.
#include <string>
#include <string_view>
#include <vector>

#include "platform/SceneObject.h"

namespace keel {

class SceneObjectPool {
public:
    // Clones the template initCount times into the pool. `pool` is the root of the idle objects
    // (null: they are roots of the scene). A root destroyed later counts as null.
    SceneObjectPool(std::string poolName, Ref<SceneObject> objectTemplate, int initCount, Transform* pool);

    // An idle object, activated, still a child of the pool root; a new clone when none is idle.
    // Idle objects destroyed while pooled (with their root, say) are dropped, never handed out.
    Ref<SceneObject> NextAvailableObject();

    // Pools `po` when `pool` is this pool's name (ordinal comparison); otherwise logs an error
    // and leaves it alone. A missing or destroyed object is a NullReferenceError.
    void ReturnObjectToPool(std::string_view pool, const Ref<SceneObject>& po);

    const std::string& poolName() const { return poolName_; }
    int poolSize() const { return poolSize_; }
    int idleCount() const { return static_cast<int>(availableObjStack_.size()); }

private:
    Ref<SceneObject> NewObject();
    void AddObjectToPool(const Ref<SceneObject>& po);
    Transform* Root() const;

    std::string poolName_;
    Ref<SceneObject> objectTemplate_;
    int poolSize_;
    WeakRef<Object> poolRoot_;
    std::vector<Ref<SceneObject>> availableObjStack_;
};

}  // namespace keel
