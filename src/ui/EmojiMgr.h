#pragma once
// The emoji registry: Unicode code points mapped to images of UI packages, so that rich text and
// text inputs show emoji as pictures. The registry is the toolkit's rich-text emoji table.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/UIRichText.h"

namespace keel {

class UITextInput;

class EmojiMgr : public std::enable_shared_from_this<EmojiMgr> {
public:
    // The singleton, created (with a new registry installed in the toolkit) on first call.
    static EmojiMgr& getInstance();
    // The same, shared (scripts hold it past a Clear).
    static std::shared_ptr<EmojiMgr> Shared();
    // Forgets the singleton; the next getInstance installs a new, empty registry.
    static void Clear();

    const std::shared_ptr<UIEmojiTable>& GetEmoji() const { return _emoji; }
    // Registers the image of pkgName named by key in lower-case hexadecimal ("1f600"); nothing
    // when the package has no such item. resName is not consulted.
    void AddEmoji(std::uint32_t key, const std::string& pkgName, const std::string& resName);
    // Replaces the input's selection with the emoji of resName.
    void TextInputAddEmoji(UITextInput& input, const std::string& resName);
    // The character of a hexadecimal code point, as text. FormatError for text that is not
    // hexadecimal or a code point that is not a Unicode scalar value.
    static std::string GetEmojiByResName(const std::string& resName);
    // The first code point of the text in lower-case hexadecimal. ArgumentError for "".
    static std::string EmojiTo16String(const std::string& text);
    // Lower-case hexadecimal without leading zeros.
    static std::string Hex(std::uint32_t codePoint);

    UBBParser UbbParser;

private:
    std::shared_ptr<UIEmojiTable> _emoji;
};

}  // namespace keel
