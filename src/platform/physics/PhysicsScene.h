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

    const std::vector<Collider*>& colliders() const;
    const std::vector<Camera*>& cameras() const { return cameras_; }

    // A scene may hold a collider on each of a hundred thousand pooled objects, which are
    // disabled and enabled as they are recycled: both cost the same however many there are.
    void Add(Collider* c);
    void Remove(Collider* c);
    void Add(Camera* c) { AddTo(cameras_, c); }
    void Remove(Camera* c) { std::erase(cameras_, c); }

private:
    static void SetSlot(Collider* c, std::size_t i);
    template <class T>
    static void AddTo(std::vector<T*>& list, T* item) {
        if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
    }

    // A removed collider leaves a hole, closed once holes are half of the list or when the
    // list is read, keeping the order.
    mutable std::vector<Collider*> colliders_;
    mutable std::size_t colliderHoles_ = 0;
    std::vector<Camera*> cameras_;
};

}  // namespace keel
