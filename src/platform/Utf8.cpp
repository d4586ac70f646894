/*
 * Decodes and encodes UTF-8 strictly, one code point at a time. Next and Append do the work;
 * Sanitize, Decode and Encode loop over them. Every call of Next moves the index on by at least
 * one byte, which is what ends those loops.
 */
#include "platform/Utf8.h"

namespace keel {

namespace utf8 {

char32_t Next(std::string_view s, std::size_t& i) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    // The caller must make sure that i < s.size(); only the bytes after the first are checked
    // against the end.
    const std::uint8_t b0 = b(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t need;
    std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    char32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;       // no overlong forms
        else if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        else if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        // Continuation bytes without a lead, C0, C1 and F5 to FF can never start a sequence.
        ++i;
        return kReplacement;
    }
    std::size_t k = i + 1;
    for (std::size_t n = 0; n < need; ++n, ++k) {
        const std::uint8_t lower = n == 0 ? lo : 0x80, upper = n == 0 ? hi : 0xBF;
        if (k >= s.size() || b(k) < lower || b(k) > upper) {
            // Stops at the offending byte without consuming it: E2 82 41 gives one U+FFFD and then
            // "A".
            i = k;
            return kReplacement;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    i = k;
    return cp;
}

void Append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string Sanitize(ByteSpan bytes) {
    const std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t i = 0;
    // Fast path: well-formed text is returned as it is.
    while (i < s.size()) {
        if (static_cast<std::uint8_t>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t at = i;
        // A U+FFFD that is really in the text also decodes to kReplacement, so the three bytes are
        // compared to tell it from an error.
        if (Next(s, i) == kReplacement && !(i - at == 3 && s.compare(at, 3, "\xEF\xBF\xBD") == 0)) {
            // Back to the start of the bad sequence: the prefix before it is copied as it is, and
            // the loop below replaces from here on.
            i = at;
            break;
        }
    }
    if (i == s.size()) return std::string(s);
    std::string out(s.substr(0, i));
    out.reserve(s.size() + 16);
    while (i < s.size()) Append(out, Next(s, i));
    return out;
}

std::u32string Decode(std::string_view s) {
    std::u32string out;
    // Each code point takes at least one byte, so the byte count is an upper bound.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) out.push_back(Next(s, i));
    return out;
}

std::string Encode(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) Append(out, c);
    return out;
}

}  // namespace utf8

}  // namespace keel
