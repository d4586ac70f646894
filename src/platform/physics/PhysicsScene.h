#pragma once
// The engine's lists of enabled colliders and cameras, kept by the components themselves from
// OnEnable and OnDisable, so a ray cast or Camera::main() does not walk the whole scene. Entries
// are in the order they were enabled; an entry is removed before its component is destroyed.
#include <algorithm>
#include <vector>

#include "platform/Engine.h"

namespace keel {

class Collider;
class Camera;

class PhysicsScene final : public EngineService {
public:
    explicit PhysicsScene(Engine&) {}

    const std::vector<Collider*>& colliders() const { return colliders_; }
    const std::vector<Camera*>& cameras() const { return cameras_; }

    void Add(Collider* c) { AddTo(colliders_, c); }
    void Remove(Collider* c) { std::erase(colliders_, c); }
    void Add(Camera* c) { AddTo(cameras_, c); }
    void Remove(Camera* c) { std::erase(cameras_, c); }

private:
    template <class T>
    static void AddTo(std::vector<T*>& list, T* item) {
        if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
    }

    std::vector<Collider*> colliders_;
    std::vector<Camera*> cameras_;
};

}  // namespace keel
