#pragma once
// Scene objects and their transforms.
#include <string>
#include <string_view>
#include <vector>

#include "platform/Component.h"
#include "platform/Math.h"

namespace keel {

class Transform;
// The lists of an object and its transform live in slab blocks too, beside the object.
using ComponentList = std::vector<Ref<Component>, detail::SlabAllocator<Ref<Component>>>;
using ChildList = std::vector<Transform*, detail::SlabAllocator<Transform*>>;

class Transform final : public Component {
    KEEL_COMPONENT(Transform, Component)
public:
    Transform() = default;
    unsigned callbacks() const override { return 0; }

    Transform* parent() const { return parent_; }
    // In sibling order.
    const ChildList& children() const {
        if (holes_) Compact();
        return children_;
    }
    int childCount() const { return static_cast<int>(children_.size() - holes_); }
    Transform* GetChild(int index) const;  // KeyError when out of range
    int GetSiblingIndex() const;
    // Direct child by name, or a "/"-separated path of names below this transform.
    Transform* Find(std::string_view path) const;
    Transform* root();
    bool IsChildOf(const Transform* other) const;  // true for itself too

    // Re-parents; with worldPositionStays the world position, rotation and scale are kept,
    // otherwise the local values are kept. A null parent makes the object a root.
    void SetParent(Transform* parent, bool worldPositionStays = true);

    Vector3 localPosition() const { return localPosition_; }
    void SetLocalPosition(Vector3 p) { localPosition_ = p; }
    Quaternion localRotation() const { return localRotation_; }
    void SetLocalRotation(Quaternion q) { localRotation_ = q.Normalized(); }
    Vector3 localEulerAngles() const { return localRotation_.EulerAngles(); }
    void SetLocalEulerAngles(Vector3 e) { localRotation_ = Quaternion::Euler(e); }
    Vector3 localScale() const { return localScale_; }
    void SetLocalScale(Vector3 s) { localScale_ = s; }

    Vector3 position() const;
    void SetPosition(Vector3 p);
    Quaternion rotation() const;
    void SetRotation(Quaternion q);
    Vector3 eulerAngles() const { return rotation().EulerAngles(); }
    void SetEulerAngles(Vector3 e) { SetRotation(Quaternion::Euler(e)); }
    Vector3 lossyScale() const;

    // Rotates by Euler angles in local space.
    void Rotate(Vector3 eulerDegrees);
    Vector3 TransformPoint(Vector3 local) const;
    Vector3 InverseTransformPoint(Vector3 world) const;

    void LoadFields(const nlohmann::json& fields) override;
    void SaveFields(nlohmann::json& fields) const override;

private:
    friend class SceneObject;
    friend class Engine;
    void DetachFromParent();
    void AppendChild(Transform* child);
    // Closes the holes that detached children left, keeping the order.
    void Compact() const;

    Transform* parent_ = nullptr;
    // A detached child leaves a null behind, so detaching costs the same however many siblings
    // there are; the holes are closed once they are half of the list, or when the list is read.
    mutable ChildList children_;
    mutable std::size_t holes_ = 0;
    mutable std::size_t siblingSlot_ = 0;  // index in the parent's children_
    std::uint32_t childMods_ = 0;  // changes of children_, for walks that callbacks may disturb
    Vector3 localPosition_{};
    Quaternion localRotation_{};
    Vector3 localScale_{1, 1, 1};
};

class SceneObject final : public Object {
public:
    // Creates an object in the current engine's scene, optionally under a parent.
    static Ref<SceneObject> Create(std::string name = "New Object", Transform* parent = nullptr);
    ~SceneObject() override;

    std::string_view KindName() const override { return "SceneObject"; }
    Engine& engine() const { return *engine_; }

    Transform& transform() { return *transform_; }
    const Transform& transform() const { return *transform_; }

    bool activeSelf() const { return activeSelf_; }
    bool activeInHierarchy() const { return activeInHierarchy_; }
    void SetActive(bool active);

    int layer() const { return layer_; }
    void SetLayer(int layer) { layer_ = layer; }
    const std::string& tag() const { return tag_; }
    void SetTag(std::string tag) { tag_ = std::move(tag); }

    // Marks the object (it must be a root) to survive scene changes.
    void MarkSurviveSceneChanges();
    bool survivesSceneChanges() const { return survive_; }

    template <class T, class... A>
    Ref<T> AddComponent(A&&... args) {
        auto c = detail::MakeInSlab<T>(std::forward<A>(args)...);
        AttachComponent(c);
        return c;
    }
    // Adds a component of a registered kind; ArgumentError for an unknown kind.
    Ref<Component> AddComponent(std::string_view kindName);

    template <class T>
    Ref<T> GetComponent() const {
        for (const auto& c : components_)
            if (c->IsAlive() && !c->IsDestroyPending())
                if (auto t = std::dynamic_pointer_cast<T>(c)) return t;
        return nullptr;
    }
    template <class T>
    std::vector<Ref<T>> GetComponents() const {
        std::vector<Ref<T>> out;
        for (const auto& c : components_)
            if (c->IsAlive() && !c->IsDestroyPending())
                if (auto t = std::dynamic_pointer_cast<T>(c)) out.push_back(std::move(t));
        return out;
    }
    template <class T>
    std::vector<Ref<T>> GetComponentsInChildren(bool includeInactive = false) const;
    // The first component whose kind (or one of its base kinds) has this name.
    Ref<Component> GetComponent(std::string_view kindName) const;
    const ComponentList& components() const { return components_; }

    // The memory the object's tree was built in, when it was built in one slab tree scope (a
    // clone, a template's instance): a walk over the tree can ask for all of it at once.
    detail::MemorySpan treeMemory() const { return tree_; }
    void SetTreeMemory(detail::MemorySpan m) { tree_ = m; }

    // Calls the named public method on every component that has it (the Java message channel).
    bool SendMessage(std::string_view method, const std::string& arg);

    Ref<SceneObject> self() { return std::static_pointer_cast<SceneObject>(shared_from_this()); }

    // Only the engine makes objects (in one allocation with their reference count).
    class Key {
        friend class Engine;
        Key() = default;
    };
    SceneObject(Key, Engine& engine, std::string name);

private:
    friend class Engine;
    friend class Transform;
    friend class Component;
    void AttachComponent(const Ref<Component>& c);
    void UpdateActiveInHierarchy(bool parentActive);
    void WalkActive(bool parentActive);  // the walk of UpdateActiveInHierarchy, below its guard

    Engine* engine_;
    Transform* transform_ = nullptr;
    std::size_t rootSlot_ = static_cast<std::size_t>(-1);  // index in the engine's roots
    ComponentList components_;
    detail::MemorySpan tree_{};
    std::uint32_t mods_ = 0;  // changes of components_, for walks that callbacks may disturb
    bool activeSelf_ = true;
    bool activeInHierarchy_ = true;
    bool survive_ = false;
    int layer_ = 0;
    std::string tag_ = "Untagged";
};

template <class T>
std::vector<Ref<T>> SceneObject::GetComponentsInChildren(bool includeInactive) const {
    std::vector<Ref<T>> out;
    if (!includeInactive && !activeInHierarchy_) return out;
    for (auto& c : GetComponents<T>()) out.push_back(c);
    for (Transform* child : transform_->children()) {
        auto sub = child->sceneObject().GetComponentsInChildren<T>(includeInactive);
        out.insert(out.end(), sub.begin(), sub.end());
    }
    return out;
}

}  // namespace keel
