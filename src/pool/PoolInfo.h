#pragma once
// The configuration of a scene-object pool, for game code that keeps its pools in data.
// Nothing in the framework reads it; SceneObjectPool has no counterpart of fixedSize.
#include <string>

#include "platform/SceneObject.h"

namespace keel {

struct PoolInfo {
    std::string poolName;
    Ref<SceneObject> objectTemplate;
    int poolSize = 0;
    bool fixedSize = false;
};

}  // namespace keel
