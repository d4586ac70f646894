/*
 * Drives the UI tree once per frame and draws it. An engine task calls Advance, which handles the
 * pointer, then keys, then tweens and the caret; handlers run in the middle of this and may
 * dispose objects. Press and focus are weak references, so neither keeps an object alive. Drawing
 * goes through one cached draw list, keyed partly by a revision counter that Invalidate raises,
 * and both the renderer overlay and Capture read it.
 */
#include "platform/ui/UIStage.h"

#include <unordered_set>

#include "platform/Input.h"
#include "platform/Screen.h"
#include "platform/UIRoot.h"
#include "platform/render/DrawList.h"
#include "platform/render/Graphics.h"
#include "platform/ui/UIConfig.h"
#include "platform/ui/UIDragDrop.h"
#include "platform/ui/UIFonts.h"
#include "platform/ui/UIRichText.h"
#include "platform/ui/UIText.h"
#include "platform/ui/UITween.h"
#include "platform/ui/UIWindow.h"

namespace keel {

namespace {

// Waits before the first Advance, so starting the task in the constructor doesn't advance a
// half-built stage. An exception is reported and ends only that frame's work. The loop has no end
// of its own: the stage's destructor must stop it, since stage is a plain pointer.
Task<void> StageLoop(UIStage* stage, Engine* engine) {
    for (;;) {
        co_await NextFrame();
        try {
            stage->Advance();
        } catch (...) {
            engine->ReportException("UI stage", std::current_exception());
        }
    }
}

// The keys a focused text input takes.
constexpr KeyCode kEditKeys[] = {
    KeyCode::A, KeyCode::B, KeyCode::C, KeyCode::D, KeyCode::E, KeyCode::F, KeyCode::G, KeyCode::H, KeyCode::I,
    KeyCode::J, KeyCode::K, KeyCode::L, KeyCode::M, KeyCode::N, KeyCode::O, KeyCode::P, KeyCode::Q, KeyCode::R,
    KeyCode::S, KeyCode::T, KeyCode::U, KeyCode::V, KeyCode::W, KeyCode::X, KeyCode::Y, KeyCode::Z,
    KeyCode::Alpha0, KeyCode::Alpha1, KeyCode::Alpha2, KeyCode::Alpha3, KeyCode::Alpha4, KeyCode::Alpha5,
    KeyCode::Alpha6, KeyCode::Alpha7, KeyCode::Alpha8, KeyCode::Alpha9, KeyCode::Space, KeyCode::Backspace,
    KeyCode::Delete, KeyCode::LeftArrow, KeyCode::RightArrow, KeyCode::Home, KeyCode::End, KeyCode::Return,
};

// The nearest object that holds both (each counts as holding itself), or null.
UIObject* CommonAncestor(UIObject* a, UIObject* b) {
    std::unordered_set<UIObject*> up;
    for (UIObject* o = a; o; o = o->parent()) up.insert(o);
    for (UIObject* o = b; o; o = o->parent())
        if (up.count(o)) return o;
    return nullptr;
}

// Calls a hook on the object and each of its parents, holding them while it runs.
template <class F>
void ForChain(UIObject* from, F&& f) {
    // The whole chain is taken before the first call, so a hook that moves or removes an object
    // doesn't change who is called; objects disposed by an earlier hook are skipped. The order is
    // from the object outwards.
    std::vector<Ref<Object>> held;
    for (UIObject* o = from; o; o = o->parent()) held.push_back(o->shared_from_this());
    for (auto& h : held) {
        auto* o = static_cast<UIObject*>(h.get());
        if (o->IsAlive()) f(*o);
    }
}

}  // namespace

UIStage::UIStage(Engine& engine)
    : engine_(engine), input_(engine.service<Input>()), uiRoot_(engine.service<UIRoot>()) {
    loop_ = engine.StartTask(StageLoop(this, &engine));
    // Every picture the renderer draws shows the UI over the cameras' picture.
    overlay_ = engine.service<Graphics>().AddOverlaySource([this](keel::DrawList& out) { EmitOverlay(out); }, kOverlayOrder);
}

UIStage::~UIStage() {
    // The overlay callback and the task both hold a plain pointer to this stage, so they are
    // withdrawn before the tree is let go.
    if (Graphics* g = engine_.findService<Graphics>()) g->RemoveOverlaySource(overlay_);
    loop_.Stop();
    // Objects are left to whoever still holds them; nothing calls back into a dying engine.
    root_.reset();
}

UIStage& UIStage::Get() { return Engine::Get().service<UIStage>(); }

// Called by root(), HitTest, Advance and DrawList, so a root is made again after Dispose and its
// size follows the UI root.
void UIStage::EnsureRoot() {
    if (!root_) {
        root_ = std::make_shared<UIComponent>();
        root_->SetName("UIRoot");
        root_->SetOpaque(false);
    }
    root_->SetSize(uiRoot_.width(), uiRoot_.height());
}

UIComponent& UIStage::root() {
    EnsureRoot();
    return *root_;
}

// Null until something has called for the root, and again after Dispose.
const Ref<UIComponent>& UIStage::rootRef() { return root_; }

float UIStage::contentScale() const { return uiRoot_.contentScaleFactor(); }

// Flips y as well as scaling: on a 720 pixel high screen at scale 2, (100, 700) becomes (50, 10).
Vector2 UIStage::ScreenToRoot(Vector2 screen) const {
    const float s = contentScale();
    const float h = static_cast<float>(engine_.service<Screen>().height());
    return {screen.x / s, (h - screen.y) / s};
}

void UIStage::ShowWindow(UIWindow& w) {
    Ref<UIObject> keep = std::static_pointer_cast<UIObject>(w.shared_from_this());
    if (!w.IsAlive()) return;
    // IsAlive is asked again after Init, because a window disposed there must not be added to the
    // root.
    w.Init();
    if (!w.IsAlive()) return;
    root().AddChild(keep);
    if (!w.showing_) {
        w.showing_ = true;
        w.DoShowAnimation();
    }
}

void UIStage::HideWindowImmediately(UIWindow& w) {
    Ref<Object> keep = w.shared_from_this();
    if (w.parent_) w.parent_->RemoveChild(w);
    if (!w.showing_) return;
    // Cleared before the focus and OnHide calls, so a handler that hides the window again returns
    // above.
    w.showing_ = false;
    if (UIObject* f = focus())
        for (UIObject* o = f; o; o = o->parent())
            if (o == &w) {
                SetFocus(nullptr);
                break;
            }
    w.OnHide();
}

void UIStage::SetFocus(UIObject* o) {
    Ref<Object> old = focus_.lock();
    if (old.get() == o) return;
    // Set before the events, so handlers already see the new focus; the old input hears onFocusOut
    // before the new one hears onFocusIn. Any object can hold the focus, but only text inputs get
    // the caret and the events.
    focus_ = o ? o->weak_from_this() : std::weak_ptr<Object>();
    UICaret& caret = engine_.service<UICaret>();
    if (auto* in = dynamic_cast<UITextInput*>(old.get()); in && in->IsAlive()) {
        caret.Detach(in);
        UIEventContext ctx = UIEventContext::For("onFocusOut", in, in);
        in->onFocusOut().Call(ctx);
    }
    if (auto* in = dynamic_cast<UITextInput*>(o)) {
        Ref<Object> hold = in->shared_from_this();
        caret.Attach(in);
        UIEventContext ctx = UIEventContext::For("onFocusIn", in, in);
        in->onFocusIn().Call(ctx);
    }
    Invalidate();
}

UIObject* UIStage::HitTest(Vector2 rootPoint) {
    EnsureRoot();
    return root_->HitTest(rootPoint);
}

void UIStage::HandlePointer() {
    const Vector3 mp = input_.mousePosition();
    const Vector2 p = ScreenToRoot({mp.x, mp.y});
    const bool moved = !(p == touchPos_);
    touchPos_ = p;
    UIDragDropManager* drag = engine_.findService<UIDragDropManager>();
    // The frame of a press sends no move, while the release is tested on its own below, so a press
    // and release in one frame are both handled.
    if (input_.GetMouseButtonDown(0)) {
        touchDown_ = true;
        UIObject* hit = HitTest(p);
        pressed_ = hit ? hit->weak_from_this() : std::weak_ptr<Object>();
        auto* in = dynamic_cast<UITextInput*>(hit);
        // A press on anything but a text input passes null here and so takes the focus away.
        SetFocus(in);
        if (in && in->IsAlive()) {
            const Vector2 local = in->RootToLocal(p);
            in->SetCaretPosition(in->layout().CharIndexAt(local));
        }
        if (hit && hit->IsAlive()) {
            ForChain(hit, [&](UIObject& o) { o.OnTouchBegan(p); });
            UIEventContext ctx;
            ctx.position = p;
            if (hit->IsAlive()) hit->BubbleEvent("onTouchBegin", ctx);
        }
    } else if (touchDown_ && moved) {
        if (auto down = pressed_.lock(); down && down->IsAlive()) {
            UIEventContext ctx;
            ctx.position = p;
            static_cast<UIObject*>(down.get())->BubbleEvent("onTouchMove", ctx);
        }
        // Asked after onTouchMove, so a drag started by that event gets this same move.
        if (drag && drag->dragging()) drag->PointerMoved(p);
    }
    if (input_.GetMouseButtonUp(0)) {
        touchDown_ = false;
        Ref<Object> downRef = pressed_.lock();
        // Cleared before the handlers run, so touchTarget() is null for them; downRef keeps the
        // object in memory.
        pressed_.reset();
        auto* down = static_cast<UIObject*>(downRef.get());
        if (down && down->IsAlive()) {
            ForChain(down, [&](UIObject& o) { o.OnTouchEnded(p); });
            UIEventContext ctx;
            ctx.position = p;
            if (down->IsAlive()) down->BubbleEvent("onTouchEnd", ctx);
        }
        // Read before PointerReleased can change it: a release that ends a drag is not a click as
        // well.
        const bool dropped = drag && drag->dragging();
        if (dropped) drag->PointerReleased(p);
        UIObject* up = HitTest(p);
        if (!dropped && down && down->IsAlive() && up) {
            // Pressing a button's label and releasing on its icon clicks the button.
            if (UIObject* target = CommonAncestor(down, up)) {
                Ref<Object> holdTarget = target->shared_from_this();
                ForChain(target, [&](UIObject& o) { o.OnClicked(p); });
                UIEventContext ctx;
                ctx.position = p;
                if (target->IsAlive()) target->BubbleEvent("onClick", ctx);
            }
        }
    }
}

void UIStage::HandleKeys() {
    auto* in = dynamic_cast<UITextInput*>(focus());
    if (!in || !in->IsAlive() || !input_.anyKey()) return;
    Ref<Object> hold = in->shared_from_this();
    const bool shift = input_.GetKey(KeyCode::LeftShift) || input_.GetKey(KeyCode::RightShift);
    // Keys pressed in the same frame arrive in the order of kEditKeys, not of typing, and all go
    // to the input that had the focus at the start.
    for (KeyCode k : kEditKeys)
        if (input_.GetKeyDown(k) && in->IsAlive()) in->HandleKey(static_cast<int>(k), shift);
}

void UIStage::Advance() {
    EnsureRoot();
    HandlePointer();
    HandleKeys();
    if (UITweenManager* t = engine_.findService<UITweenManager>()) t->Advance(engine_.deltaTime(), engine_.unscaledDeltaTime());
    // The caret gets unscaled time, so it blinks the same whatever the time scale is.
    if (UICaret* c = engine_.findService<UICaret>()) c->Advance(engine_.unscaledDeltaTime());
}

const UIDrawList& UIStage::DrawList() {
    EnsureRoot();
    const Screen& screen = engine_.service<Screen>();
    const float scale = contentScale();
    const Vector2 size{static_cast<float>(screen.width()), static_cast<float>(screen.height())};
    // Text depends on the fonts and the emoji table as well as on the tree.
    std::uint64_t key = revision_ * 1000003u + engine_.service<UIFontManager>().version();
    if (const auto& table = UIConfig::Get().emojies) key = key * 31 + table->version() + 1;
    if (listRevision_ == key && listScale_ == scale && listSize_ == size) return list_;
    list_.Clear();
    UIDrawContext dc{list_};
    dc.scale = {scale, scale};
    root_->Draw(dc);
    listRevision_ = key;
    listScale_ = scale;
    listSize_ = size;
    return list_;
}

void UIStage::EmitOverlay(keel::DrawList& out) {
    const UIDrawList& list = DrawList();
    // Quads keep their order. A uv with y 0 and height 0.25, the top quarter, becomes v 0.75.
    for (const UIQuad& q : list.quads) {
        // The renderer's texture coordinates count v from the image's bottom row.
        OverlayQuad o(q.rect, q.color, q.texture, {q.uv.x, 1 - q.uv.y - q.uv.height, q.uv.width, q.uv.height});
        if (q.clip >= 0) o.clip = list.clips[static_cast<std::size_t>(q.clip)];
        out.AddQuad(std::move(o));
    }
}

Ref<Texture2D> UIStage::Capture(Color background) {
    const Screen& screen = engine_.service<Screen>();
    auto tex = Texture2D::Create(screen.width(), screen.height(), "UICapture");
    UISoftwareRenderer::Render(DrawList(), *tex, background);
    return tex;
}

void UIStage::Dispose() {
    // Goes first so the focused input gets its onFocusOut before the tree is disposed.
    SetFocus(nullptr);
    pressed_.reset();
    touchDown_ = false;
    if (root_) {
        // root_ is emptied before the disposal, so code that asks for root() meanwhile gets a new
        // tree, not the one being taken down.
        Ref<UIComponent> r = std::move(root_);
        root_.reset();
        r->Dispose();
    }
    list_.Clear();
    Invalidate();
}

// ---------------------------------------------------------------- UICaret

UICaret& UICaret::Get() { return Engine::Get().service<UICaret>(); }

UITextInput* UICaret::input() const {
    auto p = input_.lock();
    return p && p->IsAlive() ? static_cast<UITextInput*>(p.get()) : nullptr;
}

void UICaret::Attach(UITextInput* in) {
    input_ = in ? in->weak_from_this() : std::weak_ptr<Object>();
    Reset();
}

void UICaret::Detach(UITextInput* in) {
    // Does nothing if another input has the caret by now.
    if (input() == in) input_.reset();
}

void UICaret::Reset() {
    phase_ = 0;
    // Already visible means nothing to redraw here, so callers that moved the caret mark the
    // change themselves.
    if (!visible_) {
        visible_ = true;
        if (UITextInput* in = input()) in->MarkChanged();
    }
}

void UICaret::Advance(float dt) {
    UITextInput* in = input();
    if (!in) return;
    const float rate = UIConfig::Get().caretBlinkRate;
    if (rate <= 0) return;
    phase_ += dt;
    // At most one flip per call, and the time left over is dropped: rate 0.5 with steps of 0.2
    // flips on every third call.
    if (phase_ >= rate) {
        phase_ = 0;
        visible_ = !visible_;
        in->MarkChanged();
    }
}

void UICaret::Dispose() {
    input_.reset();
    phase_ = 0;
    visible_ = true;
}

}  // namespace keel
