#pragma once
// The UI toolkit's objects. Every object has a rectangle in its parent's units (design units at
// the root), a pivot that scaling keeps in place, alpha, visibility and touchability, and
// events. Objects are engine objects held by Ref: disposing one marks it destroyed, tells its
// peer, disposes its children and takes it off its parent, so a reference that outlives it
// sees IsAlive() false.
//
// Coordinates: x to the right, y down, (0, 0) at the top-left corner. Rotation is not
// supported: every object maps to an axis-aligned rectangle on the screen.
#include <memory>
#include <string>

#include "platform/Math.h"
#include "platform/Object.h"
#include "platform/ui/UIEvents.h"

namespace keel {

class UIComponent;
class UIStage;
struct UIDrawContext;
struct UINodeDesc;

// What a script attaches to a UI object (its Lua peer table). The object calls OnDispose when
// it is disposed and then drops the peer.
class UIPeer {
public:
    virtual ~UIPeer() = default;
    virtual void OnDispose(UIObject& owner) = 0;
};

class UIObject : public Object {
public:
    UIObject();
    ~UIObject() override;
    std::string_view KindName() const override { return "UIObject"; }

    float x() const { return x_; }
    float y() const { return y_; }
    Vector2 xy() const { return {x_, y_}; }
    void SetXY(float x, float y);
    void SetX(float x) { SetXY(x, y_); }
    void SetY(float y) { SetXY(x_, y); }
    float width() const { return width_; }
    float height() const { return height_; }
    Vector2 size() const { return {width_, height_}; }
    // Negative sizes become 0.
    void SetSize(float w, float h);
    void SetWidth(float w) { SetSize(w, height_); }
    void SetHeight(float h) { SetSize(width_, h); }
    // Where the object was sized from its source (a package item), for "back to the source size".
    Vector2 sourceSize() const { return sourceSize_; }
    void SetSourceSize(Vector2 s) { sourceSize_ = s; }

    Vector2 pivot() const { return pivot_; }
    void SetPivot(float px, float py);
    float scaleX() const { return scaleX_; }
    float scaleY() const { return scaleY_; }
    void SetScale(float sx, float sy);
    float alpha() const { return alpha_; }
    void SetAlpha(float a);
    bool visible() const { return visible_; }
    void SetVisible(bool v);
    bool touchable() const { return touchable_; }
    void SetTouchable(bool t) { touchable_ = t; }
    int sortingOrder() const { return sortingOrder_; }
    void SetSortingOrder(int order);
    // Grey-out drawing and no touches (buttons use it).
    bool grayed() const { return grayed_; }
    void SetGrayed(bool g);

    UIComponent* parent() const { return parent_; }
    void RemoveFromParent();
    // The stage whose root this object is connected to, or null.
    UIStage* stage() const;
    bool onStage() const { return stage() != nullptr; }

    // This object's point (its own units, from its top-left corner) in the root's units, and back.
    Vector2 LocalToRoot(Vector2 p) const;
    Vector2 RootToLocal(Vector2 p) const;
    Rect RootBounds() const;
    // The units of the root a unit of this object covers (the product of the scales).
    Vector2 RootScale() const;

    // The package item this object was built from ("ui://pkg/item"), "" for objects made by code.
    const std::string& resourceURL() const { return resourceURL_; }
    void SetResourceURL(std::string url) { resourceURL_ = std::move(url); }

    UIEventListener& onClick() { return onClick_; }
    UIEventListener& onTouchBegin() { return onTouchBegin_; }
    UIEventListener& onTouchMove() { return onTouchMove_; }
    UIEventListener& onTouchEnd() { return onTouchEnd_; }
    UIEventListener& onDrop() { return onDrop_; }
    UIEventListener& onAddedToStage() { return onAddedToStage_; }
    UIEventListener& onRemovedFromStage() { return onRemovedFromStage_; }
    UIEventListener& onSizeChanged() { return onSizeChanged_; }
    // The listener of an event by its name ("onClick", ...); null for a name the object lacks.
    virtual UIEventListener* FindListener(std::string_view type);
    // Calls the listeners of this object and then of its parents until one stops the event.
    void BubbleEvent(std::string_view type, UIEventContext& ctx);

    UIPeer* peer() const { return peer_.get(); }
    void SetPeer(std::unique_ptr<UIPeer> peer) { peer_ = std::move(peer); }

    // Tells the peer, disposes the children, takes the object off its parent and marks it
    // destroyed. A second call does nothing.
    virtual void Dispose();
    bool isDisposed() const { return !IsAlive(); }

    // The deepest visible, touchable object under a point of the root, or null.
    virtual UIObject* HitTest(Vector2 rootPoint);
    // The stage tells every object from the one pressed up to the root about a press, its
    // release, and a click (before the listeners run), so objects react without listeners.
    virtual void OnTouchBegan(Vector2 /*rootPoint*/) {}
    virtual void OnTouchEnded(Vector2 /*rootPoint*/) {}
    virtual void OnClicked(Vector2 /*rootPoint*/) {}
    // Adds what the object shows to the draw list (its children draw themselves).
    virtual void Draw(UIDrawContext& dc) const;

    // Sets the object up from its node of a package description (after construction, before
    // it is added to its parent).
    virtual void Setup(const UINodeDesc& node);

    // Tells the stage that what it draws changed.
    void MarkChanged() const;

protected:
    friend class UIComponent;
    virtual void OnSizeChanged() {}
    // The object joined or left the stage with its parent.
    virtual void HandleStageChange(bool added);
    bool InsideRect(Vector2 rootPoint) const;

    UIComponent* parent_ = nullptr;

private:
    float x_ = 0, y_ = 0, width_ = 0, height_ = 0;
    Vector2 sourceSize_{};
    Vector2 pivot_{};
    float scaleX_ = 1, scaleY_ = 1;
    float alpha_ = 1;
    bool visible_ = true;
    bool touchable_ = true;
    bool grayed_ = false;
    int sortingOrder_ = 0;
    std::string resourceURL_;
    std::unique_ptr<UIPeer> peer_;
    UIEventListener onClick_, onTouchBegin_, onTouchMove_, onTouchEnd_, onDrop_, onAddedToStage_, onRemovedFromStage_,
        onSizeChanged_;
};

}  // namespace keel
