/*
 * Holds the rectangle, pivot, scale, alpha and visibility of an object, maps points between its
 * units and the root's, and carries events to listeners. A setter stores its value and calls
 * MarkChanged, which climbs parent_ to find the stage and invalidates it. The same parent_ chain
 * drives the coordinate mapping and the bubbling of events. Code here that runs listeners first
 * takes a Ref to the object, so by then a shared_ptr must own it. Dispose tells the peer, leaves
 * the parent, marks the object destroyed and clears the listeners, in that order.
 */
#include "platform/ui/UIObject.h"

#include <algorithm>

#include "platform/Engine.h"
#include "platform/ui/UIComponent.h"
#include "platform/ui/UIDraw.h"
#include "platform/ui/UIStage.h"
#include "platform/assets/UIPackageDesc.h"

namespace keel {

UIObject::UIObject() = default;
UIObject::~UIObject() = default;

void UIObject::SetXY(float x, float y) {
    if (x == x_ && y == y_) return;
    x_ = x;
    y_ = y;
    MarkChanged();
}

void UIObject::SetSize(float w, float h) {
    // Clamping comes before the comparison, so SetSize(-5, 0) on an object of 0 by 0 returns early
    // and raises no event.
    w = std::max(w, 0.0f);
    h = std::max(h, 0.0f);
    if (w == width_ && h == height_) return;
    width_ = w;
    height_ = h;
    // The class's own hook runs before the listeners, so a listener sees a layout already fitted
    // to the new size.
    OnSizeChanged();
    MarkChanged();
    if (!onSizeChanged_.empty()) {
        Ref<Object> hold = shared_from_this();
        UIEventContext ctx = UIEventContext::For("onSizeChanged", this, this);
        onSizeChanged_.Call(ctx);
    }
}

// x_ and y_ stay as they are, so a scaled object shifts when its pivot moves. At x 0, width 100
// and scale 2, pivot 0 covers 0 to 200 and pivot 0.5 covers -50 to 150.
void UIObject::SetPivot(float px, float py) {
    pivot_ = {px, py};
    MarkChanged();
}

void UIObject::SetScale(float sx, float sy) {
    if (sx == scaleX_ && sy == scaleY_) return;
    scaleX_ = sx;
    scaleY_ = sy;
    MarkChanged();
}

void UIObject::SetAlpha(float a) {
    a = std::clamp(a, 0.0f, 1.0f);
    if (a == alpha_) return;
    alpha_ = a;
    MarkChanged();
}

void UIObject::SetVisible(bool v) {
    if (v == visible_) return;
    visible_ = v;
    MarkChanged();
}

void UIObject::SetGrayed(bool g) {
    if (g == grayed_) return;
    grayed_ = g;
    MarkChanged();
}

void UIObject::SetSortingOrder(int order) {
    if (order == sortingOrder_) return;
    sortingOrder_ = order;
    if (parent_) parent_->ChildSortingChanged(*this);
    MarkChanged();
}

void UIObject::RemoveFromParent() {
    if (parent_) parent_->RemoveChild(*this);
}

UIStage* UIObject::stage() const {
    const UIObject* o = this;
    while (o->parent_) o = o->parent_;
    // Only the stage's root has no parent and is on the stage.
    Engine* e = Engine::TryGet();
    if (!e) return nullptr;
    UIStage* s = e->findService<UIStage>();
    if (!s) return nullptr;
    return s->rootRef().get() == o ? s : nullptr;
}

// Does nothing for an object that is not connected to the stage's root, so a tree can be built
// detached without invalidating anything.
void UIObject::MarkChanged() const {
    if (UIStage* s = stage()) s->Invalidate();
}

// Local point q of an object at p with size s, pivot v and scale k lands in its parent at
// p + v*s + (q - v*s)*k.
Vector2 UIObject::LocalToRoot(Vector2 q) const {
    for (const UIObject* o = this; o; o = o->parent_) {
        const Vector2 pv{o->pivot_.x * o->width_, o->pivot_.y * o->height_};
        q = {o->x_ + pv.x + (q.x - pv.x) * o->scaleX_, o->y_ + pv.y + (q.y - pv.y) * o->scaleY_};
    }
    return q;
}

Vector2 UIObject::RootToLocal(Vector2 p) const {
    std::vector<const UIObject*> chain;
    for (const UIObject* o = this; o; o = o->parent_) chain.push_back(o);
    // Undoes LocalToRoot from the root down, the reverse of the order in which the chain was
    // collected, since the outermost mapping was applied last.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const UIObject* o = *it;
        const Vector2 pv{o->pivot_.x * o->width_, o->pivot_.y * o->height_};
        // Avoids a division by zero. With scale 0, a point one unit from the pivot maps about
        // 1,000,000 units away, so it misses the object.
        const float sx = o->scaleX_ == 0 ? 1e-6f : o->scaleX_;
        const float sy = o->scaleY_ == 0 ? 1e-6f : o->scaleY_;
        p = {(p.x - o->x_ - pv.x) / sx + pv.x, (p.y - o->y_ - pv.y) / sy + pv.y};
    }
    return p;
}

Vector2 UIObject::RootScale() const {
    Vector2 s{1, 1};
    for (const UIObject* o = this; o; o = o->parent_) s = {s.x * o->scaleX_, s.y * o->scaleY_};
    return s;
}

Rect UIObject::RootBounds() const {
    const Vector2 a = LocalToRoot({0, 0});
    const Vector2 b = LocalToRoot({width_, height_});
    // A negative scale swaps the corners. At x 0, pivot 0, width 100 and scale -1, a.x is 0 and
    // b.x is -100, giving x -100 and width 100.
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
}

UIEventListener* UIObject::FindListener(std::string_view type) {
    if (type == "onClick") return &onClick_;
    if (type == "onTouchBegin") return &onTouchBegin_;
    if (type == "onTouchMove") return &onTouchMove_;
    if (type == "onTouchEnd") return &onTouchEnd_;
    if (type == "onDrop") return &onDrop_;
    if (type == "onAddedToStage") return &onAddedToStage_;
    if (type == "onRemovedFromStage") return &onRemovedFromStage_;
    if (type == "onSizeChanged") return &onSizeChanged_;
    return nullptr;
}

void UIObject::BubbleEvent(std::string_view type, UIEventContext& ctx) {
    ctx.type = std::string(type);
    if (!ctx.initiator) ctx.initiator = this;
    // Each object is held while its listeners run: a callback may drop the last reference.
    Ref<Object> hold = shared_from_this();
    for (UIObject* o = this; o && !ctx.stopped;) {
        Ref<Object> holdThis = o->shared_from_this();
        if (o->IsAlive())
            if (UIEventListener* l = o->FindListener(type); l && !l->empty()) {
                ctx.sender = o;
                l->Call(ctx);
            }
        // The parent is read after the listeners ran, so an object moved by a callback bubbles to
        // its new parent, and one that was disposed ends the walk.
        o = o->IsAlive() ? o->parent_ : nullptr;
    }
}

void UIObject::Dispose() {
    if (!IsAlive()) return;
    Ref<Object> hold = shared_from_this();
    // The peer first, so a script's OnDispose sees the object whole.
    if (peer_) {
        // The peer is moved out before the call, so a Dispose made from within OnDispose finds no
        // peer and does not tell it twice. An exception is caught so that the rest of the teardown
        // still runs.
        std::unique_ptr<UIPeer> p = std::move(peer_);
        try {
            p->OnDispose(*this);
        } catch (...) {
            if (Engine* e = Engine::TryGet()) e->ReportException("UI object " + name() + " OnDispose", std::current_exception());
        }
    }
    RemoveFromParent();
    MarkDestroyed();
    for (UIEventListener* l : {&onClick_, &onTouchBegin_, &onTouchMove_, &onTouchEnd_, &onDrop_, &onAddedToStage_,
                             &onRemovedFromStage_, &onSizeChanged_})
        l->Clear();
}

bool UIObject::InsideRect(Vector2 rootPoint) const {
    const Vector2 p = RootToLocal(rootPoint);
    // The right and bottom edges are outside: with width 100, x 99.9 hits and x 100 does not. Two
    // objects side by side don't both claim the shared edge, and an empty size contains no point.
    return p.x >= 0 && p.y >= 0 && p.x < width_ && p.y < height_;
}

UIObject* UIObject::HitTest(Vector2 rootPoint) {
    if (!visible_ || !touchable_ || !IsAlive()) return nullptr;
    return InsideRect(rootPoint) ? this : nullptr;
}

void UIObject::Draw(UIDrawContext&) const {}

void UIObject::Setup(const UINodeDesc& n) {
    SetName(n.name);
    SetXY(n.xy.x, n.xy.y);
    // Without a size in the node the object keeps the one it has, such as the sprite size NewNode
    // gives an image before calling Setup.
    if (n.sizeSet) SetSize(n.size.x, n.size.y);
    SetPivot(n.pivot.x, n.pivot.y);
    SetScale(n.scale.x, n.scale.y);
    SetAlpha(n.alpha);
    SetVisible(n.visible);
    SetTouchable(n.touchable);
    SetSortingOrder(n.sortingOrder);
}

void UIObject::HandleStageChange(bool added) {
    UIEventListener& l = added ? onAddedToStage_ : onRemovedFromStage_;
    if (l.empty()) return;
    Ref<Object> hold = shared_from_this();
    UIEventContext ctx = UIEventContext::For(added ? "onAddedToStage" : "onRemovedFromStage", this, this);
    l.Call(ctx);
}

}  // namespace keel
