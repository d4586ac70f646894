#pragma once
// Drag and drop: while a drag runs, an agent loader with the dragged icon follows the pointer on
// top of the stage; releasing the pointer ends the drag and raises onDrop, with the drag's data,
// on the topmost object under the pointer that listens for it (or one of its parents).
#include <memory>
#include <string>

#include "platform/Engine.h"
#include "platform/Math.h"
#include "platform/ui/UIEvents.h"

namespace keel {

class UILoader;
class UIObject;

class UIDragDropManager final : public EngineService {
public:
    explicit UIDragDropManager(Engine& engine) : engine_(engine) {}
    static UIDragDropManager& Get();

    // The loader that shows the dragged icon (made on first use by the object factory).
    const Ref<UILoader>& dragAgent();
    bool dragging() const { return dragging_; }
    // Starts a drag of `source` showing `icon`, carrying `data` to the drop target.
    void StartDrag(const Ref<UIObject>& source, const std::string& icon, std::shared_ptr<UIUserData> data);
    void Cancel();
    UIObject* source() const;

    // The stage tells the manager where the pointer is and when it is released.
    void PointerMoved(Vector2 rootPoint);
    void PointerReleased(Vector2 rootPoint);
    // Ends any drag and drops the agent.
    void Dispose();

private:
    Engine& engine_;
    Ref<UILoader> agent_;
    std::weak_ptr<Object> source_;
    std::shared_ptr<UIUserData> data_;
    bool dragging_ = false;
};

}  // namespace keel
