/*
 * Keeps one emoji table that the manager and the toolkit's UIConfig share, so an entry added here
 * is in the toolkit's table at once. Shared builds the manager and installs its table together;
 * the static helpers convert between code points, hexadecimal names and UTF-8 text without
 * touching the table.
 */
#include "ui/EmojiMgr.h"

#include "platform/Error.h"
#include "platform/Statics.h"
#include "platform/ui/UIConfig.h"
#include "platform/ui/UIPackage.h"
#include "platform/ui/UIText.h"

namespace keel {

namespace {
struct EmojiState {
    std::shared_ptr<EmojiMgr> emojiMgr;
};
}  // namespace

std::shared_ptr<EmojiMgr> EmojiMgr::Shared() {
    auto& st = Statics::Get<EmojiState>();
    if (!st.emojiMgr) {
        st.emojiMgr = std::make_shared<EmojiMgr>();
        st.emojiMgr->_emoji = std::make_shared<UIEmojiTable>();
        // Replaces the table of an earlier manager, whose entries are not carried over.
        UIConfig::Get().emojies = st.emojiMgr->_emoji;
    }
    return st.emojiMgr;
}

EmojiMgr& EmojiMgr::getInstance() { return *Shared(); }

// UIConfig still holds the old table, which therefore stays in use until the next Shared call.
void EmojiMgr::Clear() { Statics::Get<EmojiState>().emojiMgr.reset(); }

std::string EmojiMgr::Hex(std::uint32_t cp) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // A do-while, so that 0 gives "0" and not an empty string. Digits come out lowest first, hence
    // the insertion at the front.
    do {
        out.insert(out.begin(), digits[cp & 0xF]);
        cp >>= 4;
    } while (cp);
    return out;
}

void EmojiMgr::AddEmoji(std::uint32_t key, const std::string& pkgName, const std::string&) {
    const std::string url = UIPackage::GetItemURL(pkgName, Hex(key));
    // Nothing is remembered for a failed lookup; the emoji has to be added again once its package
    // is there.
    if (!url.empty()) _emoji->Set(key, UIEmoji{url});
}

void EmojiMgr::TextInputAddEmoji(UITextInput& input, const std::string& resName) {
    input.ReplaceSelection(GetEmojiByResName(resName));
}

std::string EmojiMgr::GetEmojiByResName(const std::string& resName) {
    // Eight digits are the most that fit 32 bits, so the sum below cannot overflow.
    if (resName.empty() || resName.size() > 8) throw FormatError("GetEmojiByResName: \"" + resName + "\" is not a hexadecimal code point.");
    std::uint32_t cp = 0;
    for (char c : resName) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else throw FormatError("GetEmojiByResName: \"" + resName + "\" is not a hexadecimal code point.");
        // "1f600" runs through 1, 31, 502, 8032 and 128512, which is 0x1F600.
        cp = cp * 16 + static_cast<std::uint32_t>(d);
    }
    // Surrogates (D800 to DFFF) are not characters and have no valid UTF-8 form.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        throw FormatError("GetEmojiByResName: U+" + Hex(cp) + " is not a valid Unicode code point.");
    std::string out;
    utf8::Append(out, cp);
    return out;
}

std::string EmojiMgr::EmojiTo16String(const std::string& text) {
    if (text.empty()) throw ArgumentError("EmojiTo16String: the text is empty.");
    const std::u32string cps = utf8::Decode(text);
    // Later code points are ignored, so an emoji built from several yields only the first one's
    // name.
    return Hex(static_cast<std::uint32_t>(cps.front()));
}

}  // namespace keel
