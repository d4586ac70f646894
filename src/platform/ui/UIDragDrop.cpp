/*
 * Runs one drag at a time with a single agent loader that is kept between drags. StartDrag puts
 * the agent on the stage root, PointerMoved centres it on the pointer, and PointerReleased ends
 * the drag before offering the data to the object hit and then its parents. The source is held
 * weakly, so a drag does not keep it alive.
 */
#include "platform/ui/UIDragDrop.h"

#include "platform/ui/UILoader.h"
#include "platform/ui/UIPackage.h"
#include "platform/ui/UIStage.h"

namespace keel {

UIDragDropManager& UIDragDropManager::Get() { return Engine::Get().service<UIDragDropManager>(); }

const Ref<UILoader>& UIDragDropManager::dragAgent() {
    if (!agent_) {
        agent_ = engine_.service<UIObjectFactory>().NewLoader();
        agent_->SetName("DragAgent");
        agent_->SetTouchable(false);
        agent_->SetAutoSize(true);
        agent_->SetSortingOrder(1000000);
    }
    return agent_;
}

UIObject* UIDragDropManager::source() const {
    auto s = source_.lock();
    return s && s->IsAlive() ? static_cast<UIObject*>(s.get()) : nullptr;
}

void UIDragDropManager::StartDrag(const Ref<UIObject>& source, const std::string& icon, std::shared_ptr<UIUserData> data) {
    if (dragging_) Cancel();
    UIStage& stage = engine_.service<UIStage>();
    const Ref<UILoader>& agent = dragAgent();
    source_ = source ? source->weak_from_this() : std::weak_ptr<Object>();
    data_ = std::move(data);
    agent->SetURL(icon);
    stage.root().AddChild(agent);
    // Must be set before PointerMoved, which does nothing while no drag runs.
    dragging_ = true;
    PointerMoved(stage.touchPosition());
}

void UIDragDropManager::Cancel() {
    if (!dragging_) return;
    dragging_ = false;
    if (agent_) agent_->RemoveFromParent();
    source_.reset();
    data_.reset();
}

void UIDragDropManager::PointerMoved(Vector2 p) {
    if (!dragging_ || !agent_) return;
    agent_->SetXY(p.x - agent_->width() / 2, p.y - agent_->height() / 2);
}

void UIDragDropManager::PointerReleased(Vector2 p) {
    if (!dragging_) return;
    // Cancel clears the data, so it is moved out first. Ending the drag before the handler runs
    // takes the agent off the stage and lets the handler start a new drag.
    std::shared_ptr<UIUserData> data = std::move(data_);
    Cancel();
    UIObject* hit = engine_.service<UIStage>().HitTest(p);
    // The nearest object that listens for drops takes it.
    for (UIObject* o = hit; o; o = o->parent()) {
        if (o->onDrop().empty()) continue;
        // Keeps the target alive if its handler removes it.
        Ref<Object> hold = o->shared_from_this();
        UIEventContext ctx = UIEventContext::For("onDrop", o, hit);
        ctx.position = p;
        ctx.data = data;
        o->onDrop().Call(ctx);
        break;
    }
}

void UIDragDropManager::Dispose() {
    Cancel();
    if (agent_) {
        Ref<UILoader> a = std::move(agent_);
        agent_.reset();
        a->Dispose();
    }
}

}  // namespace keel
