/*
 * Fits a window around its content pane, sizes and centres it from the stage's root, and hands
 * showing and hiding to the stage, reading the showing flag to skip needless hides.
 */
#include "platform/ui/UIWindow.h"

#include "platform/ui/UIStage.h"

namespace keel {

UIWindow::UIWindow() = default;

void UIWindow::SetContentPane(Ref<UIComponent> pane) {
    if (pane == contentPane_) return;
    if (contentPane_) RemoveChild(*contentPane_);
    contentPane_ = std::move(pane);
    if (contentPane_) {
        AddChildAt(contentPane_, 0);
        SetSize(contentPane_->width(), contentPane_->height());
    }
}

void UIWindow::Init() {
    if (inited_) return;
    inited_ = true;
    OnInit();
}

void UIWindow::Show() { UIStage::Get().ShowWindow(*this); }

void UIWindow::Hide() {
    if (showing_) DoHideAnimation();
}

void UIWindow::HideImmediately() {
    if (!showing_) return;
    UIStage::Get().HideWindowImmediately(*this);
}

void UIWindow::MakeFullScreen() {
    const UIComponent& root = UIStage::Get().root();
    SetSize(root.width(), root.height());
}

void UIWindow::BringToFront() {
    if (parent_) parent_->AddChild(std::static_pointer_cast<UIObject>(shared_from_this()));
}

void UIWindow::Center() {
    const UIComponent& root = UIStage::Get().root();
    // Rounds to whole units: a root 1280 wide and a window 301 wide give 489.5, so x becomes 490.
    SetXY(std::round((root.width() - width()) / 2), std::round((root.height() - height()) / 2));
}

void UIWindow::Dispose() {
    if (!IsAlive()) return;
    // Hiding may drop the last other reference, so this one keeps the window allocated until the
    // base class has finished.
    Ref<Object> hold = shared_from_this();
    if (showing_) HideImmediately();
    contentPane_.reset();
    UIComponent::Dispose();
}

}  // namespace keel
