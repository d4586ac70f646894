#pragma once
// Labels and buttons (package components whose child "title" shows a title and child "icon" an
// icon) and lists (a column or row of items made from a default item component).
#include <functional>
#include <map>

#include "platform/assets/UIPackageDesc.h"
#include "platform/ui/UIComponent.h"

namespace keel {

class UILoader;
class UITextField;

class UILabel : public UIComponent {
public:
    std::string_view KindName() const override { return "UILabel"; }
    const std::string& title() const { return title_; }
    void SetTitle(std::string t);
    const std::string& icon() const { return icon_; }
    void SetIcon(std::string url);
    // The children that show them, when the component has them.
    UITextField* titleObject() const;
    UILoader* iconObject() const;

protected:
    void ConstructExtension(const UIComponentDesc& desc) override;
    std::string title_, icon_;
};

// A child named "checked" is shown only while a check button is selected.
class UIButton : public UILabel {
public:
    UIButton();
    std::string_view KindName() const override { return "UIButton"; }
    // A check button toggles selected on each click.
    bool checkMode() const { return check_; }
    void SetCheckMode(bool c) { check_ = c; }
    bool selected() const { return selected_; }
    void SetSelected(bool s);
    // Held down by the pointer right now (drawn darker).
    bool down() const { return down_; }
    UIEventListener& onChanged() { return onChanged_; }
    UIEventListener* FindListener(std::string_view type) override;
    // What a click does, without a pointer.
    void FireClick();
    void Draw(UIDrawContext& dc) const override;
    void OnTouchBegan(Vector2 rootPoint) override;
    void OnTouchEnded(Vector2 rootPoint) override;
    void OnClicked(Vector2 rootPoint) override;

protected:
    void ConstructExtension(const UIComponentDesc& desc) override;

private:
    bool check_ = false;
    bool selected_ = false;
    bool down_ = false;
    UIEventListener onChanged_;
};

class UIList : public UIComponent {
public:
    UIList();
    std::string_view KindName() const override { return "UIList"; }

    const std::string& defaultItem() const { return defaultItem_; }
    void SetDefaultItem(std::string url) { defaultItem_ = std::move(url); }
    UIListLayout layout() const { return layout_; }
    void SetLayout(UIListLayout l);
    float lineGap() const { return lineGap_; }
    float columnGap() const { return columnGap_; }
    void SetGaps(float lineGap, float columnGap);

    // Makes an item of the URL (the default item when empty), reusing one from the pool;
    // null with a logged error when the URL names nothing.
    Ref<UIObject> GetFromPool(const std::string& url = {});
    void ReturnToPool(const Ref<UIObject>& item);
    Ref<UIObject> AddItemFromPool(const std::string& url = {});
    void RemoveChildToPoolAt(int index);
    void RemoveChildrenToPool();

    // Sets the item count: items are added from the pool or returned to it, and the renderer
    // is called for every item with its index.
    int numItems() const { return numChildren(); }
    void SetNumItems(int n);
    std::function<void(int, UIObject&)> itemRenderer;

    int selectedIndex() const { return selected_; }
    void SetSelectedIndex(int i);
    // A click on an item raises onClickItem with the item as the context's data.
    UIEventListener& onClickItem() { return onClickItem_; }
    UIEventListener* FindListener(std::string_view type) override;

    // Lays the items out in their column or row.
    void Arrange();
    void Setup(const UINodeDesc& node) override;
    void Dispose() override;
    void OnClicked(Vector2 rootPoint) override;

private:
    std::string defaultItem_;
    UIListLayout layout_ = UIListLayout::Column;
    float lineGap_ = 0, columnGap_ = 0;
    int selected_ = -1;
    std::map<std::string, std::vector<Ref<UIObject>>, std::less<>> pool_;
    UIEventListener onClickItem_;
};

}  // namespace keel
