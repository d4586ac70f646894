#pragma once
// Rich text: the elements laid out by text fields (runs of styled text and inline images), the
// UBB markup parser that produces them, and the emoji table that turns code points into images.
//
// UBB tags: [b]...[/b], [i]...[/i], [u]...[/u], [color=#rrggbb]...[/color], [size=N]...[/size],
// [font=name]...[/font], [url=link]...[/url] (or [url]link[/url]), [img]url[/img]. A tag that is
// not one of these, or a closing tag without its opening one, stays in the text as written.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Utf8.h"
#include "platform/assets/UIPackageDesc.h"

namespace keel {

struct RichElement {
    enum class Kind { Text, Image };
    Kind kind = Kind::Text;
    std::string text;         // UTF-8
    UITextFormat format;
    std::string link;         // the [url] the element is inside
    std::string imageUrl;     // an image element's "ui://" item
    float imageWidth = 0, imageHeight = 0;  // 0: the line's font size
    friend bool operator==(const RichElement&, const RichElement&) = default;
};

class UBBParser {
public:
    // The elements of a marked-up text, styled from `base`.
    std::vector<RichElement> Parse(std::string_view text, const UITextFormat& base) const;
    // The text without its tags (what Parse would show, images left out).
    std::string StripTags(std::string_view text) const;
    // Size of [img] images; 0 for the font size.
    float defaultImgWidth = 0;
    float defaultImgHeight = 0;
};

// An emoji: a package image that rich text and text inputs show in place of a code point.
struct UIEmoji {
    std::string url;  // "ui://pkg/item"
    float width = 0, height = 0;  // 0: the font size
};

// The table rich text reads its emoji from; the game installs one (UIConfig::emojies).
class UIEmojiTable {
public:
    void Set(std::uint32_t codePoint, UIEmoji e);
    const UIEmoji* Find(std::uint32_t codePoint) const;
    bool Remove(std::uint32_t codePoint);
    std::size_t size() const { return entries_.size(); }
    const std::map<std::uint32_t, UIEmoji>& entries() const { return entries_; }
    // Counts changes, so laid-out text knows when to look again.
    std::uint64_t version() const { return version_; }

private:
    std::map<std::uint32_t, UIEmoji> entries_;
    std::uint64_t version_ = 0;
};

// Splits text elements at the code points the table has, giving image elements for them.
std::vector<RichElement> ApplyEmoji(std::vector<RichElement> elements, const UIEmojiTable& table);

}  // namespace keel
