#pragma once
// A UI object that holds children. Children draw in ascending sorting order and, within one
// order, in the order they were added; the last one drawn is the topmost for touches.
#include <string_view>
#include <vector>

#include "platform/ui/UIObject.h"

namespace keel {

struct UIComponentDesc;

class UIComponent : public UIObject {
public:
    UIComponent() = default;
    // Children that outlive their parent (held elsewhere) are left without one.
    ~UIComponent() override;
    std::string_view KindName() const override { return "UIComponent"; }

    int numChildren() const { return static_cast<int>(children_.size()); }
    const std::vector<Ref<UIObject>>& children() const { return children_; }
    // Adds (or moves) the child to the top of its sorting order; a child of another parent is
    // taken from it first. ArgumentError for the component itself or one of its parents.
    UIObject& AddChild(const Ref<UIObject>& child);
    UIObject& AddChildAt(const Ref<UIObject>& child, int index);
    // Takes the child off (and disposes it when asked); false when it is not a child.
    bool RemoveChild(UIObject& child, bool dispose = false);
    // KeyError for an index out of range.
    Ref<UIObject> RemoveChildAt(int index, bool dispose = false);
    void RemoveChildren(bool dispose = false);
    // KeyError for an index out of range.
    const Ref<UIObject>& GetChildAt(int index) const;
    // The first direct child of that name, or null.
    Ref<UIObject> GetChild(std::string_view name) const;
    // Children of children by a path of names separated by "." ("panel.ok"), or null.
    Ref<UIObject> GetChildByPath(std::string_view path) const;
    int GetChildIndex(const UIObject& child) const;
    // Moves a child within its sorting order.
    void SetChildIndex(UIObject& child, int index);

    // Children are cut to the component's rectangle.
    bool clip() const { return clip_; }
    void SetClip(bool c);
    // The empty area of the component takes touches.
    bool opaque() const { return opaque_; }
    void SetOpaque(bool o) { opaque_ = o; }

    // Builds the children of a package component into this one (the toolkit's object factory
    // calls it). `depth` guards against components that contain themselves across packages.
    virtual void ConstructFromDesc(const UIComponentDesc& desc, const std::string& packageName, int depth);

    void Dispose() override;
    UIObject* HitTest(Vector2 rootPoint) override;
    void Draw(UIDrawContext& dc) const override;

    // A child's sorting order changed.
    void ChildSortingChanged(UIObject& child);

protected:
    // Called once the children of a package component are built.
    virtual void ConstructExtension(const UIComponentDesc&) {}
    void HandleStageChange(bool added) override;

private:
    int SortedIndex(int order) const;
    std::vector<Ref<UIObject>> children_;
    bool clip_ = false;
    bool opaque_ = true;
};

}  // namespace keel
