#pragma once
// Events of UI objects: a listener holds callbacks in the order they were added; dispatching
// calls each of them with an event context. Touch and click events bubble from the object that
// was hit up through its parents until a callback stops them.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Math.h"

namespace keel {

class UIObject;
class Object;

// What a game attaches to events (a drag's payload); the game's own subclass.
struct UIUserData {
    virtual ~UIUserData() = default;
};

struct UIEventContext {
    std::string type;            // "onClick", "onTouchBegin", ...
    UIObject* sender = nullptr;  // the object whose listener is called
    UIObject* initiator = nullptr;  // the object the event started at
    Vector2 position{};          // the pointer in UI units of the root
    int touchId = 0;
    std::string text;            // the link of onClickLink, the text of onChanged
    std::shared_ptr<UIUserData> data;  // onDrop's payload
    std::shared_ptr<Object> item;      // onClickItem's item
    bool stopped = false;
    void StopPropagation() { stopped = true; }

    static UIEventContext For(std::string type, UIObject* sender, UIObject* initiator) {
        UIEventContext c;
        c.type = std::move(type);
        c.sender = sender;
        c.initiator = initiator;
        return c;
    }
};

class UIEventListener {
public:
    using Callback = std::function<void(UIEventContext&)>;

    // `tag` identifies a callback for Remove (a script's function); returns the callback's id.
    std::uint64_t Add(Callback cb, std::shared_ptr<const void> tag = {});
    // Replaces every callback by this one.
    std::uint64_t Set(Callback cb, std::shared_ptr<const void> tag = {});
    void Remove(std::uint64_t id);
    // Removes the callbacks whose tag the predicate accepts.
    void RemoveIf(const std::function<bool(const std::shared_ptr<const void>&)>& matches);
    void Clear() { callbacks_.clear(); }
    bool empty() const { return callbacks_.empty(); }
    std::size_t size() const { return callbacks_.size(); }

    // Calls every callback added before the call; one that raises is logged with the event's
    // type and the others still run.
    void Call(UIEventContext& ctx);

private:
    struct Entry {
        std::uint64_t id;
        std::shared_ptr<Callback> fn;
        std::shared_ptr<const void> tag;
    };
    std::vector<Entry> callbacks_;
    std::uint64_t nextId_ = 1;
};

}  // namespace keel
