#pragma once
// Base of every engine object: scene objects, components and assets. Objects are held by
// std::shared_ptr; destroying one marks it destroyed and detaches it, so any reference that
// outlives it can still ask IsAlive() and sees a destroyed object as a missing one.
#include <memory>
#include <string>
#include <string_view>

namespace keel {

template <class T>
using Ref = std::shared_ptr<T>;
template <class T>
using WeakRef = std::weak_ptr<T>;

namespace detail {
// The fields a frame reads of every object, in a base of their own so they come before the
// reference count's base: with the virtual table pointer they take the first 16 bytes, which
// lie in one cache line however a 16-byte-aligned block falls on the lines.
struct ObjectState {
    int id_;
    bool destroyed_ = false;
    bool destroyPending_ = false;
    // Components only: started, enabled and on an object active in the hierarchy, so the frame
    // passes call it. Kept up to date where those change (Component::RefreshTicking), so a pass
    // reads a component's first cache line alone, not its object.
    bool ticking_ = false;
};
}  // namespace detail

class Object : private detail::ObjectState, public std::enable_shared_from_this<Object> {
public:
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    int GetInstanceID() const { return id_; }
    const std::string& name() const { return name_; }
    virtual void SetName(std::string name) { name_ = std::move(name); }

    bool IsAlive() const { return !destroyed_; }
    bool IsDestroyPending() const { return destroyPending_; }
    // The engine kind of the object ("SceneObject", "Transform", "Texture", ...).
    virtual std::string_view KindName() const = 0;

protected:
    explicit Object(std::string name = {});
    void MarkDestroyed() { destroyed_ = true; }
    // For a destructor that hands the name's room on: the object has no name afterwards.
    std::string TakeName() noexcept { return std::move(name_); }

private:
    friend class Engine;
    friend class Component;
    std::string name_;
};

// True for a live object; false for null or destroyed (the engine's notion of a "null" object).
inline bool Alive(const Object* o) { return o && o->IsAlive(); }
template <class T>
bool Alive(const Ref<T>& o) { return o && o->IsAlive(); }

}  // namespace keel
