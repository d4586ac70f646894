/*
 * Implements labels, buttons and pooled lists on top of the UI component tree. Labels and buttons
 * work through child objects found by name ("title", "icon", "checked"), and do without those that
 * are absent. A click on a check button flips its state and raises onChanged, while a list turns a
 * click into a selected index and onClickItem. Lists take items from pools keyed by resource URL,
 * put them back when they are removed, and place the visible ones in a row or column.
 */
#include "platform/ui/UIButton.h"

#include "platform/Log.h"
#include "platform/ui/UIDraw.h"
#include "platform/ui/UILoader.h"
#include "platform/ui/UIPackage.h"
#include "platform/ui/UIText.h"

namespace keel {

// ---------------------------------------------------------------- UILabel

UITextField* UILabel::titleObject() const { return dynamic_cast<UITextField*>(GetChild("title").get()); }
UILoader* UILabel::iconObject() const { return dynamic_cast<UILoader*>(GetChild("icon").get()); }

void UILabel::SetTitle(std::string t) {
    // Kept even without a title child, so the label's own value does not depend on its layout.
    title_ = std::move(t);
    if (UITextField* f = titleObject()) f->SetText(title_);
}

void UILabel::SetIcon(std::string url) {
    icon_ = std::move(url);
    if (UILoader* l = iconObject()) l->SetURL(icon_);
}

// Takes the starting title and icon from the children as built, so the stored values match what is
// displayed before a setter is called.
void UILabel::ConstructExtension(const UIComponentDesc&) {
    if (UITextField* f = titleObject()) title_ = f->text();
    if (UILoader* l = iconObject()) icon_ = l->url();
}

// ---------------------------------------------------------------- UIButton

UIButton::UIButton() = default;

void UIButton::ConstructExtension(const UIComponentDesc& desc) {
    UILabel::ConstructExtension(desc);
    check_ = desc.checkMode;
    if (auto c = GetChild("checked")) c->SetVisible(selected_);
}

void UIButton::SetSelected(bool s) {
    // Setting the same state again raises no event, so a listener that sets the state it was just
    // told of does not loop.
    if (s == selected_) return;
    selected_ = s;
    if (auto c = GetChild("checked")) c->SetVisible(selected_);
    MarkChanged();
    UIEventContext ctx = UIEventContext::For("onChanged", this, this);
    // A listener may drop the last reference to this button; hold keeps it alive until the call
    // returns.
    Ref<Object> hold = shared_from_this();
    onChanged_.Call(ctx);
}

UIEventListener* UIButton::FindListener(std::string_view type) {
    if (type == "onChanged") return &onChanged_;
    return UILabel::FindListener(type);
}

void UIButton::OnTouchBegan(Vector2) {
    down_ = true;
    MarkChanged();
}

void UIButton::OnTouchEnded(Vector2) {
    down_ = false;
    MarkChanged();
}

void UIButton::OnClicked(Vector2) {
    if (check_) SetSelected(!selected_);
}

void UIButton::FireClick() {
    // A click made by code follows the same rule as the state: dead or grayed buttons ignore it.
    // OnClicked runs before the event bubbles, so onClick listeners on a check button see the new
    // state.
    if (!IsAlive() || grayed()) return;
    const Vector2 centre = LocalToRoot({width() / 2, height() / 2});
    OnClicked(centre);
    UIEventContext ctx;
    ctx.position = centre;
    BubbleEvent("onClick", ctx);
}

void UIButton::Draw(UIDrawContext& dc) const {
    if (!down_) {
        UILabel::Draw(dc);
        return;
    }
    // Darkens a copy of the context, so the caller's brightness is unchanged for what it draws
    // next. A brightness of 1 becomes 0.8, and children drawn through this context get it too.
    UIDrawContext pressed = dc;
    pressed.brightness *= 0.8f;
    UILabel::Draw(pressed);
}

// ---------------------------------------------------------------- UIList

UIList::UIList() { SetClip(true); }

void UIList::SetLayout(UIListLayout l) {
    layout_ = l;
    Arrange();
}

void UIList::SetGaps(float lineGap, float columnGap) {
    lineGap_ = lineGap;
    columnGap_ = columnGap;
    Arrange();
}

Ref<UIObject> UIList::GetFromPool(const std::string& url) {
    const std::string u = url.empty() ? defaultItem_ : url;
    if (u.empty()) {
        Log::Error("UIList " + name() + ": no item URL and no default item");
        return nullptr;
    }
    auto& pool = pool_[u];
    // Pooled items can be disposed while they wait; dead ones are discarded until a live one turns
    // up or the pool is empty.
    while (!pool.empty()) {
        Ref<UIObject> o = pool.back();
        pool.pop_back();
        if (o->IsAlive()) return o;
    }
    Ref<UIObject> o = UIPackage::CreateObjectFromURL(u);
    // Records the URL the item was made from, so that ReturnToPool files it under the same key.
    if (o) o->SetResourceURL(u);
    return o;
}

void UIList::ReturnToPool(const Ref<UIObject>& item) {
    if (!item || !item->IsAlive()) return;
    // Detached first, so a pooled item is no longer a child of this list. The caller's reference
    // must stay valid through the removal, as the item is pushed afterwards.
    if (item->parent() == this) RemoveChild(*item);
    pool_[item->resourceURL().empty() ? defaultItem_ : item->resourceURL()].push_back(item);
}

Ref<UIObject> UIList::AddItemFromPool(const std::string& url) {
    Ref<UIObject> o = GetFromPool(url);
    if (!o) return nullptr;
    AddChild(o);
    Arrange();
    return o;
}

void UIList::RemoveChildToPoolAt(int index) {
    Ref<UIObject> o = GetChildAt(index);
    ReturnToPool(o);
    if (selected_ >= numChildren()) selected_ = -1;
    Arrange();
}

void UIList::RemoveChildrenToPool() {
    while (numChildren() > 0) ReturnToPool(GetChildAt(numChildren() - 1));
    selected_ = -1;
}

// Surplus items leave from the end, so the remaining ones keep their indices. Going from 5 to 3
// pools items 4 and 3; negative counts act as 0.
void UIList::SetNumItems(int n) {
    n = std::max(0, n);
    while (numChildren() > n) ReturnToPool(GetChildAt(numChildren() - 1));
    // Stops at the first item that cannot be made, which may leave fewer than n; without the break
    // the loop would never end.
    while (numChildren() < n)
        if (!AddItemFromPool()) break;
    if (selected_ >= numChildren()) selected_ = -1;
    if (itemRenderer) {
        // A copy, because itemRenderer may add or remove children while the loop runs.
        const std::vector<Ref<UIObject>> items = children();
        for (std::size_t i = 0; i < items.size(); ++i) itemRenderer(static_cast<int>(i), *items[i]);
    }
    Arrange();
}

void UIList::SetSelectedIndex(int i) {
    // An index outside the list clears the selection. Check buttons whose state changes as a
    // result raise their own onChanged, but onClickItem is not raised.
    selected_ = i >= 0 && i < numChildren() ? i : -1;
    for (int k = 0; k < numChildren(); ++k)
        if (auto* b = dynamic_cast<UIButton*>(GetChildAt(k).get()); b && b->checkMode()) b->SetSelected(k == selected_);
    MarkChanged();
}

UIEventListener* UIList::FindListener(std::string_view type) {
    if (type == "onClickItem") return &onClickItem_;
    return UIComponent::FindListener(type);
}

void UIList::OnClicked(Vector2 rootPoint) {
    // Goes from the last child to the first, so the later one wins where two overlap. The right
    // and bottom edges are excluded: with items at 0 to 50 and 50 to 100, a click at 50 hits the
    // second.
    for (int i = numChildren() - 1; i >= 0; --i) {
        const Ref<UIObject>& item = GetChildAt(i);
        const Rect r = item->RootBounds();
        if (!item->visible() || rootPoint.x < r.x || rootPoint.y < r.y || rootPoint.x >= r.x + r.width ||
            rootPoint.y >= r.y + r.height)
            continue;
        // Set before the event, so listeners already see the new index.
        selected_ = i;
        // keep and hold preserve the item and the list during the call, in case a listener removes
        // either.
        Ref<UIObject> keep = item;
        UIEventContext ctx = UIEventContext::For("onClickItem", this, keep.get());
        ctx.position = rootPoint;
        ctx.item = keep;
        Ref<Object> hold = shared_from_this();
        onClickItem_.Call(ctx);
        return;
    }
}

void UIList::Arrange() {
    float at = 0;
    for (const auto& c : children()) {
        // Hidden items take neither space nor a gap. In a column with heights 20 and 30 and a gap
        // of 5, the items start at 0 and 25.
        if (!c->visible()) continue;
        if (layout_ == UIListLayout::Column) {
            c->SetXY(0, at);
            at += c->height() + lineGap_;
        } else {
            c->SetXY(at, 0);
            at += c->width() + columnGap_;
        }
    }
}

void UIList::Setup(const UINodeDesc& node) {
    UIObject::Setup(node);
    // GetFromPool falls back on defaultItem_ for an empty URL, so it has to be set before the
    // items are made.
    defaultItem_ = node.src;
    layout_ = node.layout;
    lineGap_ = node.lineGap;
    columnGap_ = node.columnGap;
    for (const UIListItemDesc& d : node.items) {
        Ref<UIObject> item = AddItemFromPool();
        if (!item) break;
        if (!d.name.empty()) item->SetName(d.name);
        if (auto* l = dynamic_cast<UILabel*>(item.get())) {
            if (!d.title.empty()) l->SetTitle(d.title);
            if (!d.icon.empty()) l->SetIcon(d.icon);
        }
    }
    // Placed again because titles and icons set after an item was added may have changed its size.
    Arrange();
}

void UIList::Dispose() {
    if (!IsAlive()) return;
    Ref<Object> hold = shared_from_this();
    // Pooled items have left the child list, so they are disposed here. The pools are moved out
    // first, so that a change to pool_ during disposal cannot disturb the loop.
    auto pools = std::move(pool_);
    pool_.clear();
    for (auto& [url, items] : pools)
        for (auto& o : items) o->Dispose();
    UIComponent::Dispose();
}

}  // namespace keel
