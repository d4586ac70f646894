/*
 * Lower-cases UTF-8 text independently of the process locale. A first pass lowers ASCII in a copy
 * and returns it if nothing else occurs. Otherwise the input is decoded, mapped and re-encoded one
 * code point at a time, with U+FFFD in place of bytes that do not decode.
 */
#include "platform/TextCase.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace keel {

namespace {

// Decodes one code point at s[i] (U+FFFD for an ill-formed sequence) and advances i.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0x00-0x7F is 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4. Anything
    // else, such as a stray continuation byte, gives 0.
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        // Only the lead byte is skipped, so the bytes after it are decoded afresh.
        if ((b >> 6) != 0x2) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += static_cast<std::size_t>(len);
    return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string ToLowerInvariant(std::string_view s) {
    std::string out(s);
    bool ascii = true;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            ascii = false;
            // The partly lowered copy is dropped; the slow path starts again from s.
            break;
        }
        if (u >= 'A' && u <= 'Z') c = static_cast<char>(u + 32);
    }
    if (ascii) return out;
    // Created once, on the first non-ASCII text, and kept for the life of the process. If it is
    // null, non-ASCII letters pass through unchanged.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string res;
    res.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp = NextCodePoint(s, i);
        if (cp < 0x80) {
            if (cp >= 'A' && cp <= 'Z') cp += 32;
        } else if (unicode) {
            // For example C3 89 decodes to U+00C9, maps to U+00E9 and is written as C3 A9.
            cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), unicode));
        }
        AppendUtf8(res, cp);
    }
    return res;
}

}  // namespace keel
