/*
 * Maintains the transform tree, converts between local and world space, and carries activation
 * through the hierarchy. A Transform stores local values, and world values are computed on demand
 * by going up the parents. A child knows its slot in the parent's children_, where a detached
 * child may leave a null hole until the list is compacted. Changes to the child and component
 * lists bump childMods_ and mods_, which WalkActive compares around callbacks to notice that a
 * list changed under it.
 */
#include "platform/SceneObject.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/Holes.h"

namespace keel {

KEEL_REGISTER_COMPONENT(Transform)

// ---------------------------------------------------------------- Transform

Transform* Transform::GetChild(int index) const {
    if (index < 0 || index >= childCount()) throw KeyError("Transform child out of bounds");
    return children()[static_cast<std::size_t>(index)];
}

int Transform::GetSiblingIndex() const {
    if (!parent_) return 0;
    // A slot equals the sibling index only when the list has no holes. With A, a hole and C, C
    // sits in slot 2 but is sibling 1, so the holes are closed first.
    if (parent_->holes_) parent_->Compact();
    return static_cast<int>(siblingSlot_);
}

void Transform::Compact() const {
    // The callback gives each moved child its new slot; DetachFromParent would otherwise empty the
    // wrong entry.
    CloseHoles(children_, holes_, [](Transform* c, std::size_t i) { c->siblingSlot_ = i; });
}

// Sets the child's slot but not its parent_, which the caller must set.
void Transform::AppendChild(Transform* child) {
    child->siblingSlot_ = children_.size();
    children_.push_back(child);
    ++childMods_;
}

Transform* Transform::Find(std::string_view path) const {
    const Transform* cur = this;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        // Empty parts are skipped, so "a//b" and "/a/b" both mean "a/b", and an empty path returns
        // this transform.
        if (part.empty()) continue;
        const Transform* next = nullptr;
        for (Transform* c : cur->children())
            if (c->sceneObject().name() == part) {
                // The first child with the name is taken and the search never backs up: if two
                // children are called "A" and only the second has a "B", "A/B" finds nothing.
                next = c;
                break;
            }
        if (!next) return nullptr;
        cur = next;
    }
    return const_cast<Transform*>(cur);
}

Transform* Transform::root() {
    Transform* t = this;
    while (t->parent_) t = t->parent_;
    return t;
}

// A transform counts as a child of itself here; SetParent relies on that to refuse itself as
// parent.
bool Transform::IsChildOf(const Transform* other) const {
    for (const Transform* t = this; t; t = t->parent_)
        if (t == other) return true;
    return false;
}

Vector3 Transform::TransformPoint(Vector3 p) const {
    // Scales, then rotates, then moves. With scale 2, no rotation and local position (1, 0, 0),
    // the point (3, 0, 0) becomes (7, 0, 0) in the parent's space.
    const Vector3 inParent = localPosition_ + localRotation_ * localScale_.Scaled(p);
    return parent_ ? parent_->TransformPoint(inParent) : inParent;
}

Vector3 Transform::InverseTransformPoint(Vector3 w) const {
    // Undoes TransformPoint in the opposite order, so the ancestors' transforms come off first,
    // starting at the root.
    const Vector3 inParent = parent_ ? parent_->InverseTransformPoint(w) : w;
    const Vector3 r = localRotation_.Inverse() * (inParent - localPosition_);
    // A zero scale flattens its axis and the original coordinate cannot be recovered, so 0 stands
    // in for it.
    auto div = [](float a, float b) { return b == 0 ? 0.0f : a / b; };
    return {div(r.x, localScale_.x), div(r.y, localScale_.y), div(r.z, localScale_.z)};
}

// The object's own rotation and scale do not move its origin, so only the parent's transform
// applies.
Vector3 Transform::position() const { return parent_ ? parent_->TransformPoint(localPosition_) : localPosition_; }

void Transform::SetPosition(Vector3 p) { localPosition_ = parent_ ? parent_->InverseTransformPoint(p) : p; }

Quaternion Transform::rotation() const {
    return parent_ ? (parent_->rotation() * localRotation_).Normalized() : localRotation_;
}

void Transform::SetRotation(Quaternion q) {
    q = q.Normalized();
    // World rotation is parent * local, so local is the parent's inverse * world. Inverse() needs
    // a unit quaternion, hence the normalising here and in rotation().
    localRotation_ = parent_ ? (parent_->rotation().Inverse() * q).Normalized() : q;
}

// Multiplies per axis and ignores rotation, so it is only approximate below a rotated parent with
// uneven scale.
Vector3 Transform::lossyScale() const { return parent_ ? parent_->lossyScale().Scaled(localScale_) : localScale_; }

// Multiplying on the right turns the object about its own axes, not the parent's.
void Transform::Rotate(Vector3 e) { localRotation_ = (localRotation_ * Quaternion::Euler(e)).Normalized(); }

// Cuts the link to the parent only; the engine's root list and the active state are left to
// SetParent.
void Transform::DetachFromParent() {
    if (!parent_) return;
    Transform& p = *parent_;
    // Trailing holes go at once: the newest child is the one most often taken back out.
    LeaveHole(p.children_, siblingSlot_, p.holes_);
    CloseHolesWhenHalf(p.children_, p.holes_, [](Transform* c, std::size_t i) { c->siblingSlot_ = i; });
    ++p.childMods_;
    parent_ = nullptr;
}

void Transform::SetParent(Transform* newParent, bool worldPositionStays) {
    if (newParent == parent_) return;
    // A cycle would make the loops and recursions that follow parent_ run without end.
    if (newParent && newParent->IsChildOf(this))
        throw InvalidOperationError("A transform cannot become a child of itself or of its descendants.");
    SceneObject& obj = sceneObject();
    // The world values and wasRoot must be read before DetachFromParent clears parent_, because
    // they depend on the old parent.
    const Vector3 wp = position();
    const Quaternion wr = rotation();
    const Vector3 ws = lossyScale();
    const bool wasRoot = parent_ == nullptr;
    DetachFromParent();
    parent_ = newParent;
    if (newParent) newParent->AppendChild(this);
    Engine& e = obj.engine();
    // Moving from one parent to another touches neither root list call. With no new parent the
    // object must have had one, since equal parents returned at the start.
    if (wasRoot && newParent) e.RemoveRoot(obj);
    if (!newParent) e.AddRoot(obj);
    if (worldPositionStays) {
        SetPosition(wp);
        SetRotation(wr);
        if (newParent) {
            const Vector3 ps = newParent->lossyScale();
            // World scale 6 under a parent scale of 2 gives local scale 3. Under a parent scale of
            // 0 no local value can restore it, so the world value is kept as it is.
            auto div = [](float a, float b) { return b == 0 ? a : a / b; };
            localScale_ = {div(ws.x, ps.x), div(ws.y, ps.y), div(ws.z, ps.z)};
        } else {
            localScale_ = ws;
        }
    }
    // Comes last because it can run component callbacks, which should see the finished links and
    // placement.
    obj.UpdateActiveInHierarchy(newParent ? newParent->sceneObject().activeInHierarchy() : true);
}

namespace {
Vector3 ReadVec(const nlohmann::json& j, Vector3 dflt) {
    // Only the shape is checked: a three-element array that holds a string makes get<float>()
    // throw.
    if (!j.is_array() || j.size() != 3) return dflt;
    return {j[0].get<float>(), j[1].get<float>(), j[2].get<float>()};
}
}  // namespace

void Transform::LoadFields(const nlohmann::json& f) {
    if (auto it = f.find("position"); it != f.end()) localPosition_ = ReadVec(*it, localPosition_);
    if (auto it = f.find("rotation"); it != f.end()) SetLocalEulerAngles(ReadVec(*it, {}));
    // Read after "rotation", so a well-formed quaternion wins when both are present.
    if (auto it = f.find("quaternion"); it != f.end() && it->is_array() && it->size() == 4)
        localRotation_ = Quaternion{(*it)[0].get<float>(), (*it)[1].get<float>(), (*it)[2].get<float>(),
                                    (*it)[3].get<float>()}.Normalized();
    if (auto it = f.find("scale"); it != f.end()) localScale_ = ReadVec(*it, localScale_);
}

void Transform::SaveFields(nlohmann::json& f) const {
    f["position"] = {localPosition_.x, localPosition_.y, localPosition_.z};
    // Saves the quaternion itself, which avoids a conversion to Euler angles and back.
    f["quaternion"] = {localRotation_.x, localRotation_.y, localRotation_.z, localRotation_.w};
    f["scale"] = {localScale_.x, localScale_.y, localScale_.z};
}

// ---------------------------------------------------------------- SceneObject

SceneObject::SceneObject(Key, Engine& engine, std::string name) : Object(std::move(name)), engine_(&engine) {}

SceneObject::~SceneObject() = default;

Ref<SceneObject> SceneObject::Create(std::string name, Transform* parent) {
    return Engine::Get().CreateObject(std::move(name), parent);
}

void SceneObject::AttachComponent(const Ref<Component>& c) {
    if (!IsAlive()) throw InvalidOperationError("Cannot add a component to a destroyed object.");
    if (c->object_) throw InvalidOperationError("The component already belongs to an object.");
    // The owner and the list entry are in place before the engine hears of the component.
    c->object_ = this;
    components_.push_back(c);
    ++mods_;
    engine_->RegisterComponent(c.get());
}

Ref<Component> SceneObject::AddComponent(std::string_view kindName) {
    const ComponentKind* k = ComponentRegistry::Find(kindName);
    // A kind can be registered without a factory; such a kind cannot be added by name.
    if (!k || !k->factory) throw ArgumentError("Unknown component kind: " + std::string(kindName));
    auto c = k->factory();
    AttachComponent(c);
    return c;
}

Ref<Component> SceneObject::GetComponent(std::string_view kindName) const {
    for (const auto& c : components_) {
        if (!c->IsAlive() || c->IsDestroyPending()) continue;
        // Climbs the base kinds, so asking for a base kind also finds a component of a derived
        // kind.
        for (const ComponentKind* k = &c->kind(); k; k = k->base)
            if (k->name == kindName) return c;
    }
    return nullptr;
}

void SceneObject::SetActive(bool active) {
    if (activeSelf_ == active || !IsAlive()) return;
    activeSelf_ = active;
    Transform* p = transform_->parent();
    // Under an inactive parent only activeSelf_ changes: the walk finds the same effective state
    // and stops.
    UpdateActiveInHierarchy(p ? p->sceneObject().activeInHierarchy() : true);
}

void SceneObject::UpdateActiveInHierarchy(bool parentActive) {
    // One scope covers the whole walk, since the recursion calls WalkActive and not this method.
    const Engine::KeepAlive keep(*engine_);
    WalkActive(parentActive);
}

void SceneObject::WalkActive(bool parentActive) {
    const bool now = parentActive && activeSelf_;
    // Descendants depend on this object only through its effective state, so if that is unchanged
    // the subtree needs no visit.
    if (now == activeInHierarchy_) return;
    // Stored before any callback runs, so that a nested SetActive compares against the new state.
    activeInHierarchy_ = now;
    // The walk below follows pointers into memory that a big scene does not keep in the caches:
    // ask for the components and the children at once, so their misses overlap.
    for (const Ref<Component>& c : components_) __builtin_prefetch(c.get());
    const auto& kids = transform_->children_;
    for (Transform* t : kids)
        if (t) __builtin_prefetch(t);
    // Callbacks may add or remove components and children. The lists are walked by index and
    // walked again from the start when they change; each step is idempotent (a component that is
    // already enabled is not enabled again), so nothing runs twice and nothing is skipped. What
    // a callback destroys stays allocated until the walk ends (Engine::KeepAlive), so the walk
    // holds plain pointers.
    for (std::size_t i = 0; i < components_.size(); ++i) {
        Component* c = components_[i].get();
        const std::uint32_t mods = mods_;
        if (c->IsAlive()) {
            c->RefreshTicking();
            if (now)
                engine_->ComponentBecameActive(c);
            else
                engine_->ComponentBecameInactive(c);
        }
        // The nested walk has already applied the newer state; going on with the old value of now
        // would undo it.
        if (activeInHierarchy_ != now || !IsAlive()) return;  // a callback changed it again
        // The largest index wraps to 0 at the loop's ++i, which restarts the walk.
        if (mods_ != mods) i = static_cast<std::size_t>(-1);
    }
    for (Transform* t : kids)
        if (t) __builtin_prefetch(t->object_);
    for (std::size_t i = 0; i < transform_->children_.size(); ++i) {
        Transform* t = transform_->children_[i];
        if (!t) continue;  // a detached child's hole
        const std::uint32_t mods = transform_->childMods_;
        t->object_->WalkActive(now);
        if (activeInHierarchy_ != now || !IsAlive()) return;
        // After a restart, children already in the right state return at their first comparison.
        if (transform_->childMods_ != mods) i = static_cast<std::size_t>(-1);
    }
}

void SceneObject::MarkSurviveSceneChanges() {
    if (transform_->parent()) {
        // Only roots survive scene changes; the engine applies the mark to the root.
        transform_->root()->sceneObject().survive_ = true;
        return;
    }
    survive_ = true;
}

bool SceneObject::SendMessage(std::string_view method, const std::string& arg) {
    bool any = false;
    // The copy holds references and stays fixed while methods add or remove components; one added
    // during the loop does not get this message.
    auto comps = components_;
    for (auto& c : comps) {
        if (!c->IsAlive() || c->IsDestroyPending()) continue;
        // Delivery goes on after a component has handled the message; the result tells whether at
        // least one did.
        if (c->CallMethod(method, arg)) any = true;
    }
    return any;
}

}  // namespace keel
