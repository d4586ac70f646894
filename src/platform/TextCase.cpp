#include "platform/TextCase.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

#include "platform/Utf8.h"

namespace keel {

std::string ToLowerInvariant(std::string_view s) {
    std::string out(s);
    bool ascii = true;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            ascii = false;
            break;
        }
        if (u >= 'A' && u <= 'Z') c = static_cast<char>(u + 32);
    }
    if (ascii) return out;
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string res;
    res.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp = NextUtf8(s, i);
        if (cp < 0x80) {
            if (cp >= 'A' && cp <= 'Z') cp += 32;
        } else if (unicode) {
            cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), unicode));
        }
        AppendUtf8(res, cp);
    }
    return res;
}

}  // namespace keel
