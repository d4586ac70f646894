#pragma once
// Text: plain text fields (optionally reading UBB), rich text fields (UBB, emoji, links) and
// text inputs (editable, with a selection and the stage's shared caret). The layout is kept
// until the text, its format, its width, the fonts, the emoji table or the content scale change.
#include <algorithm>
#include <string>

#include "platform/assets/UIPackageDesc.h"
#include "platform/ui/UIObject.h"
#include "platform/ui/UITextLayout.h"

namespace keel {

class UITextField : public UIObject {
public:
    std::string_view KindName() const override { return "UITextField"; }

    const std::string& text() const { return text_; }
    virtual void SetText(std::string text);
    const UITextFormat& textFormat() const { return format_; }
    void SetTextFormat(const UITextFormat& f);
    void SetFont(std::string font);
    void SetFontSize(int size);
    void SetColor(Color c);
    void SetAlign(UIAlign a);
    void SetVerticalAlign(UIVertAlign v);
    UIAutoSize autoSize() const { return autoSize_; }
    void SetAutoSize(UIAutoSize a);
    bool singleLine() const { return singleLine_; }
    void SetSingleLine(bool s);
    bool ubbEnabled() const { return ubb_; }
    void SetUBBEnabled(bool u);

    // The laid-out text's size in UI units.
    float textWidth() const;
    float textHeight() const;
    const TextLayout& layout() const;

    void Setup(const UINodeDesc& node) override;
    void Draw(UIDrawContext& dc) const override;

protected:
    // What the layout shows: the text as one element, or its UBB elements.
    virtual std::vector<RichElement> Elements() const;
    void OnSizeChanged() override;
    void Invalidate();
    // Draws the laid-out glyphs, images and underlines at an offset.
    void DrawLayout(UIDrawContext& dc, const TextLayout& l, Vector2 offset, float alpha) const;
    // Where the laid-out text starts in the field (vertical alignment).
    Vector2 TextOffset(const TextLayout& l) const;

    std::string text_;
    UITextFormat format_;
    UIAutoSize autoSize_ = UIAutoSize::Both;
    bool singleLine_ = false;
    bool ubb_ = false;

private:
    void Relayout() const;
    bool Stale() const;

    mutable TextLayout layout_;
    mutable bool dirty_ = true;
    mutable std::uint64_t fontVersion_ = 0, emojiVersion_ = 0;
    mutable float pixelScale_ = 0;
    mutable const void* emojiTable_ = nullptr;
    mutable bool sizing_ = false;
};

class UIRichTextField : public UITextField {
public:
    UIRichTextField() { ubb_ = true; }
    std::string_view KindName() const override { return "UIRichTextField"; }
    // A touch released on a [url] raises onClickLink with the link as the context's text.
    UIEventListener& onClickLink() { return onClickLink_; }
    UIEventListener* FindListener(std::string_view type) override;
    // The link at a point of the root, "" when there is none.
    std::string LinkAt(Vector2 rootPoint) const;
    void OnClicked(Vector2 rootPoint) override;

protected:
    std::vector<RichElement> Elements() const override;

private:
    UIEventListener onClickLink_;
};

class UITextInput : public UITextField {
public:
    UITextInput();
    std::string_view KindName() const override { return "UITextInput"; }

    void SetText(std::string text) override;
    const std::string& promptText() const { return prompt_; }
    void SetPromptText(std::string p);
    int maxLength() const { return maxLength_; }
    void SetMaxLength(int n);
    bool displayAsPassword() const { return password_; }
    void SetDisplayAsPassword(bool p);
    bool editable() const { return editable_; }
    void SetEditable(bool e) { editable_ = e; }

    // Positions count characters (code points); the selection runs from its start for its length.
    int caretPosition() const { return caret_; }
    void SetCaretPosition(int p);
    int selectionStart() const { return std::min(anchor_, caret_); }
    int selectionEnd() const { return std::max(anchor_, caret_); }
    void SetSelection(int start, int length);
    std::string selectedText() const;
    // Replaces the selection (or inserts at the caret) and puts the caret after the new text;
    // maxLength cuts what does not fit. Raises onChanged.
    void ReplaceSelection(std::string_view text);
    // Applies one key press while focused: characters, Backspace, Delete, arrows, Home, End, Return.
    void HandleKey(int keyCode, bool shift);

    bool focused() const;
    UIEventListener& onChanged() { return onChanged_; }
    UIEventListener& onFocusIn() { return onFocusIn_; }
    UIEventListener& onFocusOut() { return onFocusOut_; }
    UIEventListener& onSubmit() { return onSubmit_; }
    UIEventListener* FindListener(std::string_view type) override;

    void Setup(const UINodeDesc& node) override;
    void Draw(UIDrawContext& dc) const override;

    // The rectangle of the caret in the input's units.
    Rect CaretRect() const;

protected:
    std::vector<RichElement> Elements() const override;

private:
    int length() const;
    void Changed();

    std::string prompt_;
    int maxLength_ = 0;
    bool password_ = false;
    bool editable_ = true;
    int caret_ = 0, anchor_ = 0;
    UIEventListener onChanged_, onFocusIn_, onFocusOut_, onSubmit_;
};

}  // namespace keel
