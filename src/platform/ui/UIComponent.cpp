/*
 * Keeps an ordered list of shared references to children, each pointing back to its parent through
 * a raw pointer, and walks that list to draw, hit-test, pass on stage changes and dispose.
 * Insertions place a child among those of its own sorting order, so the list stays ascending; Draw
 * reads it forwards and HitTest backwards, which makes the last drawn the first touched. Code that
 * takes a child out also clears or resets its parent pointer, and takes a reference of its own
 * first, because the list may hold the last one.
 */
#include "platform/ui/UIComponent.h"

#include <algorithm>

#include "platform/Error.h"
#include "platform/assets/UIPackageDesc.h"
#include "platform/ui/UIDraw.h"
#include "platform/ui/UIPackage.h"

namespace keel {

// The back pointers are raw, so a child still held elsewhere would otherwise point at freed
// memory. A child that already has another parent is left alone.
UIComponent::~UIComponent() {
    for (const auto& c : children_)
        if (c->parent_ == this) c->parent_ = nullptr;
}

// Scans from the end. With orders 0, 0, 5, an order of 0 stops at index 2, after its equals and
// before the 5; an empty list gives 0.
int UIComponent::SortedIndex(int order) const {
    // After the last child whose order is not above it.
    int i = static_cast<int>(children_.size());
    while (i > 0 && children_[static_cast<std::size_t>(i - 1)]->sortingOrder() > order) --i;
    return i;
}

UIObject& UIComponent::AddChild(const Ref<UIObject>& child) {
    if (!child) throw NullReferenceError("UIComponent.AddChild: the child is null.");
    if (child->parent_ == this) {
        // Moves it to the top of its order.
        auto it = std::find(children_.begin(), children_.end(), child);
        // Erasing drops the list's reference, so this copy carries the child over to its new
        // place.
        Ref<UIObject> keep = *it;
        children_.erase(it);
        children_.insert(children_.begin() + SortedIndex(keep->sortingOrder()), keep);
        MarkChanged();
        return *child;
    }
    return AddChildAt(child, SortedIndex(child->sortingOrder()));
}

UIObject& UIComponent::AddChildAt(const Ref<UIObject>& child, int index) {
    if (!child) throw NullReferenceError("UIComponent.AddChildAt: the child is null.");
    if (!child->IsAlive()) throw InvalidOperationError("UIComponent.AddChildAt: the child " + child->name() + " is disposed.");
    // The walk starts at this component, so adding it to itself is caught on the first step. A
    // loop of parents would make the tree walks endless and leave the references holding each
    // other.
    for (const UIObject* p = this; p; p = p->parent())
        if (p == child.get()) throw ArgumentError("UIComponent.AddChildAt: a component cannot hold itself or a parent of its own.");
    // The argument may be a reference into a children list, such as GetChildAt returns, and the
    // erase below would change what it refers to.
    Ref<UIObject> keep = child;
    const bool wasOnStage = keep->onStage();
    if (keep->parent_ && keep->parent_ != this) {
        UIComponent* old = keep->parent_;
        auto it = std::find(old->children_.begin(), old->children_.end(), keep);
        if (it != old->children_.end()) old->children_.erase(it);
        keep->parent_ = nullptr;
        old->MarkChanged();
    } else if (keep->parent_ == this) {
        children_.erase(std::find(children_.begin(), children_.end(), keep));
        keep->parent_ = nullptr;
    }
    // Within the range of its sorting order.
    int lo = 0;
    while (lo < numChildren() && children_[static_cast<std::size_t>(lo)]->sortingOrder() < keep->sortingOrder()) ++lo;
    const int hi = SortedIndex(keep->sortingOrder());
    index = std::clamp(index, lo, hi);
    children_.insert(children_.begin() + index, keep);
    keep->parent_ = this;
    const bool nowOnStage = keep->onStage();
    // A move between two parents that are both on the stage compares equal and raises no stage
    // change.
    if (wasOnStage != nowOnStage) keep->HandleStageChange(nowOnStage);
    MarkChanged();
    return *keep;
}

// The parent pointer is cleared before the stage change and the disposal, so handlers already see
// the child detached. Without dispose the child stays usable for whoever else holds it.
bool UIComponent::RemoveChild(UIObject& child, bool dispose) {
    auto it = std::find_if(children_.begin(), children_.end(), [&](const Ref<UIObject>& c) { return c.get() == &child; });
    if (it == children_.end()) return false;
    Ref<UIObject> keep = *it;
    const bool wasOnStage = keep->onStage();
    MarkChanged();
    children_.erase(it);
    keep->parent_ = nullptr;
    if (wasOnStage) keep->HandleStageChange(false);
    if (dispose) keep->Dispose();
    return true;
}

Ref<UIObject> UIComponent::RemoveChildAt(int index, bool dispose) {
    Ref<UIObject> c = GetChildAt(index);
    RemoveChild(*c, dispose);
    return c;
}

// The last child is read afresh on each pass, so children that a handler adds or removes meanwhile
// are dealt with too.
void UIComponent::RemoveChildren(bool dispose) {
    while (!children_.empty()) RemoveChild(*children_.back(), dispose);
}

// The result refers into the list itself, so copy it before any change to the children.
const Ref<UIObject>& UIComponent::GetChildAt(int index) const {
    if (index < 0 || index >= numChildren())
        throw KeyError("UIComponent.GetChildAt: index " + std::to_string(index) + " is out of range (" +
                       std::to_string(numChildren()) + " children).");
    return children_[static_cast<std::size_t>(index)];
}

Ref<UIObject> UIComponent::GetChild(std::string_view name) const {
    for (const auto& c : children_)
        if (c->name() == name) return c;
    return nullptr;
}

// For "panel.ok" the first pass finds "panel" and cuts the path to "ok"; the second finds no dot
// and returns that child. A name in the middle that is missing or is not a component gives null. A
// name that itself contains a dot cannot be reached this way.
Ref<UIObject> UIComponent::GetChildByPath(std::string_view path) const {
    const UIComponent* at = this;
    Ref<UIObject> found;
    while (true) {
        const auto dot = path.find('.');
        found = at->GetChild(path.substr(0, dot));
        if (!found || dot == std::string_view::npos) return found;
        at = dynamic_cast<const UIComponent*>(found.get());
        if (!at) return nullptr;
        path.remove_prefix(dot + 1);
    }
}

int UIComponent::GetChildIndex(const UIObject& child) const {
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (children_[i].get() == &child) return static_cast<int>(i);
    return -1;
}

// The index applies to the list without the child: moving A to 1 in A, B, C of equal order gives
// B, A, C. The parent does not change, so no stage change is raised.
void UIComponent::SetChildIndex(UIObject& child, int index) {
    const int at = GetChildIndex(child);
    if (at < 0) throw ArgumentError("UIComponent.SetChildIndex: " + child.name() + " is not a child of " + name() + ".");
    Ref<UIObject> keep = children_[static_cast<std::size_t>(at)];
    children_.erase(children_.begin() + at);
    int lo = 0;
    while (lo < numChildren() && children_[static_cast<std::size_t>(lo)]->sortingOrder() < keep->sortingOrder()) ++lo;
    index = std::clamp(index, lo, SortedIndex(keep->sortingOrder()));
    children_.insert(children_.begin() + index, keep);
    MarkChanged();
}

// The child must already report its new order, since the place is computed from it. It lands on
// top of the children that share that order.
void UIComponent::ChildSortingChanged(UIObject& child) {
    const int at = GetChildIndex(child);
    if (at < 0) return;
    Ref<UIObject> keep = children_[static_cast<std::size_t>(at)];
    children_.erase(children_.begin() + at);
    children_.insert(children_.begin() + SortedIndex(keep->sortingOrder()), keep);
}

void UIComponent::SetClip(bool c) {
    if (c == clip_) return;
    clip_ = c;
    MarkChanged();
}

// Children are added in the description's order, and nodes for which the factory returns null are
// left out. ConstructExtension runs last so that overrides can look up the finished children.
void UIComponent::ConstructFromDesc(const UIComponentDesc& desc, const std::string& packageName, int depth) {
    SetSize(desc.size.x, desc.size.y);
    SetSourceSize(desc.size);
    clip_ = desc.clip;
    opaque_ = desc.opaque;
    const UIObjectFactory& factory = UIObjectFactory::Get();
    for (const UINodeDesc& node : desc.children)
        if (Ref<UIObject> child = factory.NewNode(packageName, node, depth + 1)) AddChild(child);
    ConstructExtension(desc);
}

void UIComponent::Dispose() {
    if (!IsAlive()) return;
    // Holds this object until the loop ends, even if disposing a child releases the last outside
    // reference to it.
    Ref<Object> hold = shared_from_this();
    // The peer sees the children, then the children go, newest first.
    UIObject::Dispose();
    while (!children_.empty()) {
        Ref<UIObject> c = children_.back();
        children_.pop_back();
        // The child is out of the list and has no parent before its own Dispose runs, so it cannot
        // reach back into this one.
        c->parent_ = nullptr;
        c->Dispose();
    }
}

void UIComponent::HandleStageChange(bool added) {
    UIObject::HandleStageChange(added);
    // A copy: handlers may change the children.
    const std::vector<Ref<UIObject>> kids = children_;
    // The parent check skips children that an earlier handler removed or moved elsewhere.
    for (const auto& c : kids)
        if (c->parent_ == this) c->HandleStageChange(added);
}

// Without clip, children that stick out of the rectangle can still be hit. A component that is not
// opaque returns null for its empty area, so the caller goes on to what lies beneath.
UIObject* UIComponent::HitTest(Vector2 rootPoint) {
    if (!visible() || !touchable() || !IsAlive()) return nullptr;
    const bool inside = InsideRect(rootPoint);
    if (clip_ && !inside) return nullptr;
    for (auto it = children_.rbegin(); it != children_.rend(); ++it)
        if (UIObject* hit = (*it)->HitTest(rootPoint)) return hit;
    return opaque_ && inside ? this : nullptr;
}

void UIComponent::Draw(UIDrawContext& dc) const {
    UIDrawContext inner = dc;
    if (clip_) {
        Rect r = dc.ToScreen({0, 0, width(), height()});
        // Cuts the rectangle to the clip already in force, so nested clips only shrink: 50 to 150
        // inside 0 to 100 leaves 50 to 100. An empty result skips the whole subtree.
        if (dc.clip >= 0) {
            const Rect& c = dc.list.clips[static_cast<std::size_t>(dc.clip)];
            const float x0 = std::max(r.x, c.x), y0 = std::max(r.y, c.y);
            const float x1 = std::min(r.x + r.width, c.x + c.width), y1 = std::min(r.y + r.height, c.y + c.height);
            r = {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
        }
        if (r.width <= 0 || r.height <= 0) return;
        dc.list.clips.push_back(r);
        inner.clip = static_cast<int>(dc.list.clips.size()) - 1;
    }
    for (const auto& child : children_) {
        const UIObject& c = *child;
        if (!c.visible() || c.alpha() <= 0) continue;
        const Vector2 p = c.xy();
        const Vector2 pv{c.pivot().x * c.width(), c.pivot().y * c.height()};
        UIDrawContext cd = inner;
        // Scales around the pivot. A child at x 10, 100 wide, with pivot 0.5 and scale 2 starts at
        // 10 + 50 * (1 - 2) = -40 and ends at 160, so its centre stays at 60.
        cd.origin = {inner.origin.x + inner.scale.x * (p.x + pv.x * (1 - c.scaleX())),
                     inner.origin.y + inner.scale.y * (p.y + pv.y * (1 - c.scaleY()))};
        cd.scale = {inner.scale.x * c.scaleX(), inner.scale.y * c.scaleY()};
        cd.alpha = inner.alpha * c.alpha();
        cd.grayed = inner.grayed || c.grayed();
        c.Draw(cd);
    }
}

}  // namespace keel
