/*
 * Keeps a text field's string and format, lays them out on demand and draws the result. Changes
 * end in Invalidate, which marks the layout dirty; layout() checks that mark and the outside
 * things a layout depends on, and if needed Relayout turns Elements() into glyphs and lines and
 * may resize the field. Drawing, link lookup and caret placement all read that one layout. A text
 * input adds a caret and an anchor, counted in code points, and sends edits from keys through
 * ReplaceSelection.
 */
#include "platform/ui/UIText.h"

#include <algorithm>

#include "platform/Engine.h"
#include "platform/Input.h"
#include "platform/UIRoot.h"
#include "platform/ui/UIConfig.h"
#include "platform/ui/UIDraw.h"
#include "platform/ui/UIFonts.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIPackage.h"
#include "platform/ui/UIStage.h"

namespace keel {

namespace {

UIFontManager* Fonts() {
    Engine* e = Engine::TryGet();
    return e ? &e->service<UIFontManager>() : nullptr;
}

float PixelScale() {
    Engine* e = Engine::TryGet();
    return e ? e->service<UIRoot>().contentScaleFactor() : 1.0f;
}

// The image a rich-text element shows.
Ref<Sprite> ImageOf(const std::string& url, UIImageSettings& settings) {
    // Gives null for an address that doesn't split, a package that isn't found or an item that is
    // no image; DrawLayout then draws nothing in its place.
    std::string pkg, item;
    if (!UIPackageDesc::SplitUrl(url, pkg, item)) return nullptr;
    auto p = UIPackage::GetByName(pkg);
    return p && p->HasImage(item) ? p->GetImage(item, &settings) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- UITextField

void UITextField::SetText(std::string text) {
    if (text == text_) return;
    text_ = std::move(text);
    Invalidate();
}

void UITextField::SetTextFormat(const UITextFormat& f) {
    if (f == format_) return;
    format_ = f;
    Invalidate();
}

void UITextField::SetFont(std::string font) {
    UITextFormat f = format_;
    f.font = std::move(font);
    SetTextFormat(f);
}

void UITextField::SetFontSize(int size) {
    UITextFormat f = format_;
    // The same range as [size=N] accepts, but sizes outside it are pulled in here, not refused: 0
    // becomes 1.
    f.fontSize = std::clamp(size, 1, 512);
    SetTextFormat(f);
}

void UITextField::SetColor(Color c) {
    UITextFormat f = format_;
    f.color = c;
    SetTextFormat(f);
}

void UITextField::SetAlign(UIAlign a) {
    UITextFormat f = format_;
    f.align = a;
    SetTextFormat(f);
}

void UITextField::SetVerticalAlign(UIVertAlign v) {
    UITextFormat f = format_;
    f.valign = v;
    SetTextFormat(f);
}

void UITextField::SetAutoSize(UIAutoSize a) {
    if (a == autoSize_) return;
    autoSize_ = a;
    Invalidate();
}

void UITextField::SetSingleLine(bool s) {
    if (s == singleLine_) return;
    singleLine_ = s;
    Invalidate();
}

void UITextField::SetUBBEnabled(bool u) {
    if (u == ubb_) return;
    ubb_ = u;
    Invalidate();
}

void UITextField::Invalidate() {
    // With a fixed size the work waits for the next layout() call, so several setters in a row
    // cost one layout.
    dirty_ = true;
    // Auto-sized text knows its size at once.
    if (autoSize_ != UIAutoSize::None) Relayout();
    MarkChanged();
}

void UITextField::OnSizeChanged() {
    // sizing_ marks a resize that Relayout makes itself, which must not ask for another layout.
    // With Both the width comes from the text, so an outside resize changes nothing in it.
    if (!sizing_ && autoSize_ != UIAutoSize::Both) dirty_ = true;
}

std::vector<RichElement> UITextField::Elements() const {
    if (ubb_) return UBBParser().Parse(text_, format_);
    RichElement e;
    e.text = text_;
    e.format = format_;
    return {std::move(e)};
}

bool UITextField::Stale() const {
    if (dirty_) return true;
    UIFontManager* fonts = Fonts();
    if (fonts && fonts->version() != fontVersion_) return true;
    if (PixelScale() != pixelScale_) return true;
    const auto& table = UIConfig::Get().emojies;
    // The pointer is compared as well as the version, because a newly installed table can have the
    // same version as the old one.
    if (table.get() != emojiTable_ || (table && table->version() != emojiVersion_)) return true;
    return false;
}

void UITextField::Relayout() const {
    UIFontManager* fonts = Fonts();
    TextLayoutOptions o;
    o.pixelScale = PixelScale();
    o.singleLine = singleLine_;
    // With Both the text sets the width, so 0 is handed in; the other modes lay out within the
    // field's own width.
    o.maxWidth = autoSize_ == UIAutoSize::Both ? 0 : width();
    o.areaWidth = autoSize_ == UIAutoSize::Both ? 0 : width();
    layout_ = LayoutText(Elements(), o, fonts);
    // The mark and the versions are settled before SetSize below, so a layout() call made during
    // the resize finds a fresh layout and doesn't come back here.
    dirty_ = false;
    fontVersion_ = fonts ? fonts->version() : 0;
    pixelScale_ = o.pixelScale;
    const auto& table = UIConfig::Get().emojies;
    emojiTable_ = table.get();
    emojiVersion_ = table ? table->version() : 0;
    if (autoSize_ != UIAutoSize::None && !sizing_) {
        auto* self = const_cast<UITextField*>(this);
        self->sizing_ = true;
        if (autoSize_ == UIAutoSize::Both)
            self->SetSize(layout_.textWidth, layout_.textHeight);
        else
            self->SetSize(width(), layout_.textHeight);
        self->sizing_ = false;
    }
}

const TextLayout& UITextField::layout() const {
    if (Stale()) Relayout();
    return layout_;
}

float UITextField::textWidth() const { return layout().textWidth; }
float UITextField::textHeight() const { return layout().textHeight; }

// For Middle, a 100 high field with 35 high text gives 32.5, rounded to 33. Text taller than the
// field gives a negative offset, so Middle lets it stick out at both ends and Bottom at the top. x
// is always 0.
Vector2 UITextField::TextOffset(const TextLayout& l) const {
    switch (format_.valign) {
        case UIVertAlign::Middle: return {0, std::round((height() - l.textHeight) / 2)};
        case UIVertAlign::Bottom: return {0, height() - l.textHeight};
        case UIVertAlign::Top: break;
    }
    return {0, 0};
}

void UITextField::DrawLayout(UIDrawContext& dc, const TextLayout& l, Vector2 off, float alpha) const {
    for (const auto& g : l.glyphs) {
        Color c = g.color;
        c.a *= alpha;
        dc.AddQuad(g.page, {g.rect.x + off.x, g.rect.y + off.y, g.rect.width, g.rect.height}, g.uv, c);
    }
    for (const auto& [r, color] : l.underlines) {
        Color c = color;
        c.a *= alpha;
        dc.AddRect({r.x + off.x, r.y + off.y, r.width, r.height}, c);
    }
    // Images take only the alpha, not the text colour, so they keep their own colours.
    for (const auto& im : l.images) {
        UIImageSettings st;
        if (Ref<Sprite> s = ImageOf(im.url, st))
            UIImage::DrawSprite(dc, *s, st, {im.rect.x + off.x, im.rect.y + off.y, im.rect.width, im.rect.height},
                                {1, 1, 1, alpha});
    }
}

void UITextField::Draw(UIDrawContext& dc) const {
    const TextLayout& l = layout();
    DrawLayout(dc, l, TextOffset(l), 1);
}

void UITextField::Setup(const UINodeDesc& node) {
    UIObject::Setup(node);
    // The fields are set directly, not through setters, so the one Invalidate at the end covers
    // them all.
    format_ = node.format;
    autoSize_ = node.autoSize;
    singleLine_ = node.singleLine;
    ubb_ = node.ubb || dynamic_cast<UIRichTextField*>(this) != nullptr;
    text_ = node.text;
    Invalidate();
}

// ---------------------------------------------------------------- UIRichTextField

std::vector<RichElement> UIRichTextField::Elements() const {
    std::vector<RichElement> e = UBBParser().Parse(text_, format_);
    // Emoji come after the markup, so an emoji in a styled or linked run keeps both, and image
    // addresses are not searched.
    if (const auto& table = UIConfig::Get().emojies) e = ApplyEmoji(std::move(e), *table);
    return e;
}

UIEventListener* UIRichTextField::FindListener(std::string_view type) {
    if (type == "onClickLink") return &onClickLink_;
    return UITextField::FindListener(type);
}

// Link areas are in layout space, so the vertical alignment offset comes off the local point
// first. Edges are half open: x 10 with width 20 covers 10 up to but not 30. The result is an
// empty string where there is no link.
std::string UIRichTextField::LinkAt(Vector2 rootPoint) const {
    const TextLayout& l = layout();
    const Vector2 off = TextOffset(l);
    Vector2 p = RootToLocal(rootPoint);
    p = {p.x - off.x, p.y - off.y};
    for (const auto& a : l.links)
        if (p.x >= a.rect.x && p.x < a.rect.x + a.rect.width && p.y >= a.rect.y && p.y < a.rect.y + a.rect.height)
            return a.link;
    return {};
}

void UIRichTextField::OnClicked(Vector2 rootPoint) {
    const std::string link = LinkAt(rootPoint);
    if (link.empty() || onClickLink_.empty()) return;
    UIEventContext ctx = UIEventContext::For("onClickLink", this, this);
    ctx.position = rootPoint;
    ctx.text = link;
    Ref<Object> hold = shared_from_this();
    onClickLink_.Call(ctx);
}

// ---------------------------------------------------------------- UITextInput

UITextInput::UITextInput() {
    autoSize_ = UIAutoSize::None;
    singleLine_ = true;
}

int UITextInput::length() const { return static_cast<int>(utf8::Decode(text_).size()); }

// A limit of 0 means none. With a limit of 5, "abcdefg" becomes "abcde" and a caret at 7 moves to
// 5. Unlike ReplaceSelection, this raises no onChanged.
void UITextInput::SetText(std::string text) {
    if (maxLength_ > 0) {
        std::u32string cps = utf8::Decode(text);
        if (static_cast<int>(cps.size()) > maxLength_) {
            cps.resize(static_cast<std::size_t>(maxLength_));
            text = utf8::Encode(cps);
        }
    }
    if (text == text_) return;
    text_ = std::move(text);
    const int n = length();
    caret_ = std::min(caret_, n);
    anchor_ = std::min(anchor_, n);
    Invalidate();
}

void UITextInput::SetPromptText(std::string p) {
    prompt_ = std::move(p);
    Invalidate();
}

void UITextInput::SetMaxLength(int n) {
    maxLength_ = std::max(0, n);
    // Passes the current text back in so that a lower limit cuts it at once.
    SetText(text_);
}

void UITextInput::SetDisplayAsPassword(bool p) {
    password_ = p;
    Invalidate();
}

void UITextInput::SetCaretPosition(int p) {
    caret_ = anchor_ = std::clamp(p, 0, length());
    if (Engine* e = Engine::TryGet()) e->service<UICaret>().Reset();
    // Needed beside Reset, which marks a change only when the caret was hidden.
    MarkChanged();
}

void UITextInput::SetSelection(int start, int len) {
    const int n = length();
    start = std::clamp(start, 0, n);
    anchor_ = start;
    // A negative length selects to the end. In a text of 5, start 3 and length 10 give anchor 3
    // and caret 5.
    caret_ = len < 0 ? n : std::clamp(start + len, start, n);
    MarkChanged();
}

std::string UITextInput::selectedText() const {
    const std::u32string cps = utf8::Decode(text_);
    return utf8::Encode(std::u32string_view(cps).substr(static_cast<std::size_t>(selectionStart()),
                                                      static_cast<std::size_t>(selectionEnd() - selectionStart())));
}

// Empty text deletes the selection; with no selection the text goes in at the caret. Newlines are
// dropped before the room is measured, so they don't use it up. With a limit of 5 and 2 of 5
// characters selected, room is 5 - (5 - 2) = 2, so "abc" is cut to "ab". onChanged is raised even
// if the text comes out the same.
void UITextInput::ReplaceSelection(std::string_view text) {
    std::u32string cps = utf8::Decode(text_);
    const int a = std::clamp(selectionStart(), 0, static_cast<int>(cps.size()));
    const int b = std::clamp(selectionEnd(), a, static_cast<int>(cps.size()));
    std::u32string add = utf8::Decode(text);
    if (singleLine_) std::erase(add, U'\n');
    if (maxLength_ > 0) {
        const int room = maxLength_ - (static_cast<int>(cps.size()) - (b - a));
        if (static_cast<int>(add.size()) > room) add.resize(static_cast<std::size_t>(std::max(0, room)));
    }
    cps.replace(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a), add);
    text_ = utf8::Encode(cps);
    caret_ = anchor_ = a + static_cast<int>(add.size());
    Changed();
}

void UITextInput::Changed() {
    Invalidate();
    if (Engine* e = Engine::TryGet()) e->service<UICaret>().Reset();
    UIEventContext ctx = UIEventContext::For("onChanged", this, this);
    ctx.text = text_;
    Ref<Object> hold = shared_from_this();
    onChanged_.Call(ctx);
}

void UITextInput::HandleKey(int keyCode, bool shift) {
    // An input that isn't editable ignores caret keys and Return too, not only typing.
    if (!editable_) return;
    const auto k = static_cast<KeyCode>(keyCode);
    const int n = length();
    auto move = [&](int to) {
        caret_ = std::clamp(to, 0, n);
        // With shift the anchor stays put, so the selection grows or shrinks from it.
        if (!shift) anchor_ = caret_;
        if (Engine* e = Engine::TryGet()) e->service<UICaret>().Reset();
        MarkChanged();
    };
    if (k >= KeyCode::A && k <= KeyCode::Z) {
        const char c = static_cast<char>((shift ? 'A' : 'a') + (static_cast<int>(k) - static_cast<int>(KeyCode::A)));
        ReplaceSelection(std::string(1, c));
    } else if (k >= KeyCode::Alpha0 && k <= KeyCode::Alpha9) {
        ReplaceSelection(std::string(1, static_cast<char>('0' + (static_cast<int>(k) - static_cast<int>(KeyCode::Alpha0)))));
    } else if (k == KeyCode::Space) {
        ReplaceSelection(" ");
    } else if (k == KeyCode::Backspace || k == KeyCode::Delete) {
        if (selectionStart() == selectionEnd()) {
            if (k == KeyCode::Backspace && caret_ == 0) return;
            if (k == KeyCode::Delete && caret_ == n) return;
            // Without a selection, one character is selected first and then removed by the call
            // below: Backspace at caret 3 selects 2 to 3.
            anchor_ = k == KeyCode::Backspace ? caret_ - 1 : caret_ + 1;
        }
        ReplaceSelection("");
    } else if (k == KeyCode::LeftArrow) {
        // Without shift an existing selection only collapses: with 2 to 5 selected, Left goes to 2
        // and Right to 5.
        move(!shift && selectionStart() != selectionEnd() ? selectionStart() : caret_ - 1);
    } else if (k == KeyCode::RightArrow) {
        move(!shift && selectionStart() != selectionEnd() ? selectionEnd() : caret_ + 1);
    } else if (k == KeyCode::Home) {
        move(0);
    } else if (k == KeyCode::End) {
        move(n);
    } else if (k == KeyCode::Return) {
        if (singleLine_) {
            UIEventContext ctx = UIEventContext::For("onSubmit", this, this);
            ctx.text = text_;
            Ref<Object> hold = shared_from_this();
            onSubmit_.Call(ctx);
        } else {
            ReplaceSelection("\n");
        }
    }
}

bool UITextInput::focused() const {
    Engine* e = Engine::TryGet();
    UIStage* s = e ? e->findService<UIStage>() : nullptr;
    return s && s->focus() == this;
}

UIEventListener* UITextInput::FindListener(std::string_view type) {
    if (type == "onChanged") return &onChanged_;
    if (type == "onFocusIn") return &onFocusIn_;
    if (type == "onFocusOut") return &onFocusOut_;
    if (type == "onSubmit") return &onSubmit_;
    return UITextField::FindListener(type);
}

std::vector<RichElement> UITextInput::Elements() const {
    RichElement e;
    e.format = format_;
    if (text_.empty()) {
        e.text = prompt_;
        e.format.color.a *= 0.5f;
        return {std::move(e)};
    }
    if (password_) {
        // One asterisk per code point keeps caret and selection indices in step with the layout's
        // characters. Returning here also skips the emoji pass.
        e.text.assign(utf8::Decode(text_).size(), '*');
        return {std::move(e)};
    }
    e.text = text_;
    std::vector<RichElement> out{std::move(e)};
    if (const auto& table = UIConfig::Get().emojies) out = ApplyEmoji(std::move(out), *table);
    return out;
}

Rect UITextInput::CaretRect() const {
    const TextLayout& l = layout();
    const Vector2 off = TextOffset(l);
    Rect r = l.CaretRect(text_.empty() ? 0 : caret_, static_cast<float>(format_.fontSize));
    // Without text the layout is the prompt's, so the caret goes to the start of its first line.
    if (text_.empty() && !l.lines.empty()) r.x = l.lines.front().x;
    return {r.x + off.x, r.y + off.y, std::max(1.0f, static_cast<float>(format_.fontSize) / 16), r.height};
}

void UITextInput::Draw(UIDrawContext& dc) const {
    const TextLayout& l = layout();
    const Vector2 off = TextOffset(l);
    if (focused() && !text_.empty() && selectionStart() != selectionEnd()) {
        Color sel{0.3f, 0.5f, 1.0f, 0.35f};
        // Added before the glyphs so it lies behind them, one rectangle per character, so a
        // selection over several lines needs no special case.
        for (int i = selectionStart(); i < selectionEnd() && i < static_cast<int>(l.chars.size()); ++i) {
            const auto& c = l.chars[static_cast<std::size_t>(i)];
            const auto& line = l.lines[static_cast<std::size_t>(c.line)];
            dc.AddRect({c.left + off.x, line.y + off.y, c.right - c.left, line.height}, sel);
        }
    }
    DrawLayout(dc, l, off, 1);
    if (focused()) {
        Engine* e = Engine::TryGet();
        if (e && e->service<UICaret>().visible()) dc.AddRect(CaretRect(), format_.color);
    }
}

void UITextInput::Setup(const UINodeDesc& node) {
    // Set before the base Setup, since its closing Invalidate may lay out at once and Elements
    // reads prompt_ and password_.
    prompt_ = node.prompt;
    maxLength_ = node.maxLength;
    password_ = node.password;
    UITextField::Setup(node);
}

}  // namespace keel
