/*
 * Turns marked-up text into a flat list of styled elements. The parser keeps a stack of open tags,
 * gathers plain characters in a buffer and cuts an element from it whenever the style or link is
 * about to change; whatever it can't take as a tag goes back into the buffer as written.
 * ApplyEmoji is a second pass that cuts the text elements again at the code points found in the
 * emoji table. The table's version number tells holders of laid-out text that it changed.
 */
#include "platform/ui/UIRichText.h"

#include <cstdlib>

namespace keel {

// ---------------------------------------------------------------- UBB

namespace {

// Changes ASCII letters only, so the bytes of UTF-8 sequences pass through and the length stays
// the same.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Takes #rrggbb or #rrggbbaa; without the last pair alpha stays 1. Each pair becomes a channel
// from 0 to 1, so "80" gives 128 / 255, about 0.5. c is written only on success, so a bad value
// leaves the inherited colour alone.
bool ParseHexColor(std::string_view s, Color& c) {
    if ((s.size() != 7 && s.size() != 9) || s[0] != '#') return false;
    float v[4] = {0, 0, 0, 1};
    for (std::size_t k = 0; k * 2 + 1 < s.size(); ++k) {
        int x = 0;
        for (std::size_t j = 1 + k * 2; j < 3 + k * 2; ++j) {
            const char ch = s[j];
            int d;
            if (ch >= '0' && ch <= '9') d = ch - '0';
            else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
            else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
            else return false;
            x = x * 16 + d;
        }
        v[k] = static_cast<float>(x) / 255.0f;
    }
    c = {v[0], v[1], v[2], v[3]};
    return true;
}

}  // namespace

std::vector<RichElement> UBBParser::Parse(std::string_view text, const UITextFormat& base) const {
    struct Frame {
        std::string tag;
        UITextFormat format;
        std::string link;
    };
    // The bottom frame carries the base style and is never popped, so stack.back() is valid
    // throughout.
    std::vector<Frame> stack{{"", base, ""}};
    std::vector<RichElement> out;
    std::string buf;
    // Must run before the stack changes: the buffered text belongs to the style and link that are
    // on top now.
    auto flush = [&] {
        if (buf.empty()) return;
        RichElement e;
        e.text = std::move(buf);
        e.format = stack.back().format;
        e.link = stack.back().link;
        out.push_back(std::move(e));
        buf.clear();
    };
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '[') {
            buf += text[i++];
            continue;
        }
        const std::size_t close = text.find(']', i + 1);
        if (close == std::string_view::npos) {
            buf.append(text.substr(i));
            break;
        }
        const std::string_view inner = text.substr(i + 1, close - i - 1);
        if (!inner.empty() && inner[0] == '/') {
            const std::string name = Lower(inner.substr(1));
            std::size_t at = stack.size();
            // Searches from the innermost tag outwards and stops above the base frame, whose empty
            // name would otherwise match "[/]".
            for (std::size_t k = stack.size(); k-- > 1;)
                if (stack[k].tag == name) {
                    at = k;
                    break;
                }
            if (at == stack.size()) {
                buf += text[i++];
                continue;
            }
            flush();
            // Tags left open inside the closed one end with it: in "[b][i]x[/b]y" the y is neither
            // bold nor italic.
            stack.resize(at);
            i = close + 1;
            continue;
        }
        const auto eq = inner.find('=');
        const std::string name = Lower(inner.substr(0, eq));
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : inner.substr(eq + 1);
        const bool hasValue = eq != std::string_view::npos;
        if ((name == "img" || name == "url") && !hasValue) {
            const std::string endTag = "[/" + name + "]";
            std::size_t end = std::string_view::npos;
            // The body is taken raw up to the first end tag in any letter case, so tags inside it
            // aren't parsed.
            for (std::size_t k = close + 1; k + endTag.size() <= text.size(); ++k)
                if (Lower(text.substr(k, endTag.size())) == endTag) {
                    end = k;
                    break;
                }
            if (end == std::string_view::npos) {
                buf += text[i++];
                continue;
            }
            const std::string content(text.substr(close + 1, end - close - 1));
            flush();
            RichElement e;
            e.format = stack.back().format;
            if (name == "img") {
                e.kind = RichElement::Kind::Image;
                e.imageUrl = content;
                e.imageWidth = defaultImgWidth;
                e.imageHeight = defaultImgHeight;
                e.link = stack.back().link;
            } else {
                e.text = content;
                e.link = content;
            }
            out.push_back(std::move(e));
            i = end + endTag.size();
            continue;
        }
        // A new tag starts from the enclosing style and link and changes one thing, which is how
        // nested tags add up.
        Frame f{name, stack.back().format, stack.back().link};
        bool known = true;
        if (name == "b" && !hasValue) f.format.bold = true;
        else if (name == "i" && !hasValue) f.format.italic = true;
        else if (name == "u" && !hasValue) f.format.underline = true;
        else if (name == "color" && hasValue) known = ParseHexColor(value, f.format.color);
        else if (name == "size" && hasValue) {
            char* endp = nullptr;
            // strtol needs a terminated string, and endp must reach its end, so "12px" is refused
            // and the tag stays as text.
            const std::string v(value);
            const long n = std::strtol(v.c_str(), &endp, 10);
            known = !v.empty() && endp && *endp == 0 && n >= 1 && n <= 512;
            if (known) f.format.fontSize = static_cast<int>(n);
        } else if (name == "font" && hasValue && !value.empty()) f.format.font = std::string(value);
        else if (name == "url" && hasValue) f.link = std::string(value);
        else known = false;
        if (!known) {
            // Only the bracket is kept as text and scanning goes on right after it, so in "[x[b]y"
            // the inner [b] still counts.
            buf += text[i++];
            continue;
        }
        flush();
        stack.push_back(std::move(f));
        i = close + 1;
    }
    flush();
    return out;
}

// Unknown tags survive here because Parse returns them as text, and so does the address in
// [url]...[/url].
std::string UBBParser::StripTags(std::string_view text) const {
    std::string out;
    for (const RichElement& e : Parse(text, {}))
        if (e.kind == RichElement::Kind::Text) out += e.text;
    return out;
}

// ---------------------------------------------------------------- emoji

void UIEmojiTable::Set(std::uint32_t cp, UIEmoji e) {
    entries_[cp] = std::move(e);
    // Counts even when the same emoji is set again, which costs only a fresh layout.
    ++version_;
}

// The pointer stays good until that entry is removed.
const UIEmoji* UIEmojiTable::Find(std::uint32_t cp) const {
    auto it = entries_.find(cp);
    return it == entries_.end() ? nullptr : &it->second;
}

bool UIEmojiTable::Remove(std::uint32_t cp) {
    if (!entries_.erase(cp)) return false;
    ++version_;
    return true;
}

std::vector<RichElement> ApplyEmoji(std::vector<RichElement> elements, const UIEmojiTable& table) {
    if (table.size() == 0) return elements;
    std::vector<RichElement> out;
    out.reserve(elements.size());
    for (RichElement& e : elements) {
        if (e.kind != RichElement::Kind::Text) {
            out.push_back(std::move(e));
            continue;
        }
        // Matching goes by single code points. "a", an emoji and "b" become text, image, text,
        // each with the format and link of e; no empty text element is made between neighbouring
        // emoji.
        const std::u32string cps = utf8::Decode(e.text);
        std::u32string run;
        bool split = false;
        for (std::size_t k = 0; k < cps.size(); ++k) {
            const UIEmoji* em = table.Find(cps[k]);
            if (!em) {
                run.push_back(cps[k]);
                continue;
            }
            split = true;
            if (!run.empty()) {
                RichElement t = e;
                t.text = utf8::Encode(run);
                out.push_back(std::move(t));
                run.clear();
            }
            RichElement img;
            img.kind = RichElement::Kind::Image;
            img.format = e.format;
            img.link = e.link;
            img.imageUrl = em->url;
            img.imageWidth = em->width;
            img.imageHeight = em->height;
            out.push_back(std::move(img));
            // The emoji presentation selector belongs to the emoji.
            if (k + 1 < cps.size() && cps[k + 1] == 0xFE0F) ++k;
        }
        // Nothing matched, so the element goes on unchanged, even if its text is empty.
        if (!split) {
            out.push_back(std::move(e));
        } else if (!run.empty()) {
            RichElement t = e;
            t.text = utf8::Encode(run);
            out.push_back(std::move(t));
        }
    }
    return out;
}

}  // namespace keel
