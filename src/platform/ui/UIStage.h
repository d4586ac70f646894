#pragma once
// The stage: the root of the UI tree, sized to the UI root in design units, and the loop that
// runs the toolkit each frame. The loop is an engine task, so it runs after Update in every
// frame: it routes the engine's pointer and key input to UI objects, then runs tweens, drag
// and drop and the caret.
//
// Input: a press goes to the topmost visible, touchable object under the pointer (onTouchBegin
// bubbles up from it), moves while held go to it (onTouchMove), and the release raises
// onTouchEnd on it and onClick on the nearest object that holds both the pressed and the
// released object. A press on a text input focuses it; keys go to the focused input.
//
// Drawing: the stage walks its tree into a draw list in screen pixels, kept until something
// changes. The renderer draws the list over every picture (an overlay source of Graphics), so
// screen captures show the UI; Capture draws the list on the CPU into a texture of the screen's
// size without a renderer.
#include <cstdint>
#include <memory>

#include "platform/Engine.h"
#include "platform/ui/UIComponent.h"
#include "platform/ui/UIDraw.h"

namespace keel {

class DrawList;
class UIWindow;
class UITextInput;
class Input;
class UIRoot;

class UIStage final : public EngineService {
public:
    explicit UIStage(Engine& engine);
    ~UIStage() override;
    static UIStage& Get();

    // The root of the tree; it has the size of the UI root (design units).
    UIComponent& root();
    const Ref<UIComponent>& rootRef();
    // Screen pixels per design unit.
    float contentScale() const;
    // A screen point (pixels, origin bottom-left, as the engine's input gives it) in root units.
    Vector2 ScreenToRoot(Vector2 screen) const;

    void ShowWindow(UIWindow& w);
    void HideWindowImmediately(UIWindow& w);

    // The object keys go to (a text input), or null.
    UIObject* focus() const { return AsUI(focus_); }
    void SetFocus(UIObject* o);

    // The topmost touchable object under a root point, or null.
    UIObject* HitTest(Vector2 rootPoint);
    // The pointer in root units, and whether the primary button is held.
    Vector2 touchPosition() const { return touchPos_; }
    bool touchDown() const { return touchDown_; }
    // The object the current press went to.
    UIObject* touchTarget() const { return AsUI(pressed_); }

    // One frame of the toolkit (the stage's task calls it): input, tweens, drag and drop, caret.
    void Advance();

    // Something that is drawn changed.
    void Invalidate() { ++revision_; }
    std::uint64_t revision() const { return revision_; }
    // The tree as a draw list, rebuilt only when something changed.
    const UIDrawList& DrawList();
    // The UI drawn over `background` into a new texture of the screen's size.
    Ref<Texture2D> Capture(Color background = {0, 0, 0, 1});

    // Disposes every object on the stage and forgets the pointer and the focus; the stage is
    // as new afterwards.
    void Dispose();

    // After the cameras' picture and other overlays.
    static constexpr int kOverlayOrder = 100;

private:
    // The draw list as the renderer's overlay quads.
    void EmitOverlay(keel::DrawList& out);
    // A live UI object behind a weak reference, or null.
    static UIObject* AsUI(const std::weak_ptr<Object>& w) {
        auto p = w.lock();
        return p && p->IsAlive() ? static_cast<UIObject*>(p.get()) : nullptr;
    }
    void EnsureRoot();
    void HandlePointer();
    void HandleKeys();

    Engine& engine_;
    Input& input_;
    UIRoot& uiRoot_;
    Ref<UIComponent> root_;
    TaskHandle loop_;
    std::uint64_t overlay_ = 0;
    std::weak_ptr<Object> focus_;
    std::weak_ptr<Object> pressed_;
    Vector2 touchPos_{};
    bool touchDown_ = false;
    std::uint64_t revision_ = 1;
    std::uint64_t listRevision_ = 0;
    float listScale_ = 0;
    Vector2 listSize_{};
    UIDrawList list_;
};

// The text inputs' shared caret: which input it stands in and its blink phase.
class UICaret final : public EngineService {
public:
    explicit UICaret(Engine& engine) : engine_(engine) {}
    static UICaret& Get();
    UITextInput* input() const;
    void Attach(UITextInput* input);
    void Detach(UITextInput* input);
    // Shown in this frame of its blink.
    bool visible() const { return visible_; }
    void Advance(float dt);
    // Restarts the blink shown (after the caret moved).
    void Reset();
    // Forgets the input (the restart disposes the caret).
    void Dispose();

private:
    Engine& engine_;
    std::weak_ptr<Object> input_;
    float phase_ = 0;
    bool visible_ = true;
};

}  // namespace keel
