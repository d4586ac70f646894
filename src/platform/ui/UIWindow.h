#pragma once
// Windows: a component with a content pane that is shown on and hidden from the stage's root.
// Showing runs, in order: the initialisation hook (once, before the first show), the show
// animation hook, which runs the shown hook when it is done (at once, by default). Hiding runs
// the hide animation hook, which hides the window at once by default; hiding runs the hidden
// hook. A subclass overrides the hooks.
#include "platform/ui/UIComponent.h"

namespace keel {

class UIWindow : public UIComponent {
public:
    UIWindow();
    std::string_view KindName() const override { return "UIWindow"; }

    UIComponent* contentPane() const { return contentPane_.get(); }
    const Ref<UIComponent>& contentPaneRef() const { return contentPane_; }
    // The pane becomes the window's child; the window takes the pane's size.
    void SetContentPane(Ref<UIComponent> pane);

    void Show();
    void Hide();
    // Takes the window off the stage at once (the hidden hook runs).
    void HideImmediately();
    bool isShowing() const { return showing_; }
    bool inited() const { return inited_; }
    // Runs the initialisation hook unless it ran.
    void Init();
    // The window takes the size of the stage's root.
    void MakeFullScreen();
    void BringToFront();
    // Centres the window on the root.
    void Center();

    // A window disposed while shown is hidden first.
    void Dispose() override;

protected:
    virtual void OnInit() {}
    virtual void DoShowAnimation() { OnShown(); }
    virtual void OnShown() {}
    virtual void DoHideAnimation() { HideImmediately(); }
    virtual void OnHide() {}

private:
    friend class UIStage;
    Ref<UIComponent> contentPane_;
    bool inited_ = false;
    bool showing_ = false;
};

}  // namespace keel
