// Text measures and Base64.
#include <algorithm>
#include <array>
#include <chrono>

#include "util/Utf8.h"
#include "util/Util.h"

namespace keel {

// ---------------------------------------------------------------- GBK

namespace {

// Code points above U+007F that GBK (CP936) encodes in two bytes, as inclusive ranges. Taken from
// the standard GBK mapping table (21,791 characters); private-use code points are not included.
struct Range {
    char16_t first, last;
};
// The ranges must stay sorted by their first value and must not overlap, because GbkEncodes
// bisects the table and tests a single candidate range.
constexpr Range kGbkRanges[] = {
    {0x00A4, 0x00A4}, {0x00A7, 0x00A8}, {0x00B0, 0x00B1}, {0x00B7, 0x00B7}, {0x00D7, 0x00D7}, {0x00E0, 0x00E1},
    {0x00E8, 0x00EA}, {0x00EC, 0x00ED}, {0x00F2, 0x00F3}, {0x00F7, 0x00F7}, {0x00F9, 0x00FA}, {0x00FC, 0x00FC},
    {0x0101, 0x0101}, {0x0113, 0x0113}, {0x011B, 0x011B}, {0x012B, 0x012B}, {0x0144, 0x0144}, {0x0148, 0x0148},
    {0x014D, 0x014D}, {0x016B, 0x016B}, {0x01CE, 0x01CE}, {0x01D0, 0x01D0}, {0x01D2, 0x01D2}, {0x01D4, 0x01D4},
    {0x01D6, 0x01D6}, {0x01D8, 0x01D8}, {0x01DA, 0x01DA}, {0x01DC, 0x01DC}, {0x0251, 0x0251}, {0x0261, 0x0261},
    {0x02C7, 0x02C7}, {0x02C9, 0x02CB}, {0x02D9, 0x02D9}, {0x0391, 0x03A1}, {0x03A3, 0x03A9}, {0x03B1, 0x03C1},
    {0x03C3, 0x03C9}, {0x0401, 0x0401}, {0x0410, 0x044F}, {0x0451, 0x0451}, {0x2010, 0x2010}, {0x2013, 0x2016},
    {0x2018, 0x2019}, {0x201C, 0x201D}, {0x2025, 0x2026}, {0x2030, 0x2030}, {0x2032, 0x2033}, {0x2035, 0x2035},
    {0x203B, 0x203B}, {0x2103, 0x2103}, {0x2105, 0x2105}, {0x2109, 0x2109}, {0x2116, 0x2116}, {0x2121, 0x2121},
    {0x2160, 0x216B}, {0x2170, 0x2179}, {0x2190, 0x2193}, {0x2196, 0x2199}, {0x2208, 0x2208}, {0x220F, 0x220F},
    {0x2211, 0x2211}, {0x2215, 0x2215}, {0x221A, 0x221A}, {0x221D, 0x2220}, {0x2223, 0x2223}, {0x2225, 0x2225},
    {0x2227, 0x222B}, {0x222E, 0x222E}, {0x2234, 0x2237}, {0x223D, 0x223D}, {0x2248, 0x2248}, {0x224C, 0x224C},
    {0x2252, 0x2252}, {0x2260, 0x2261}, {0x2264, 0x2267}, {0x226E, 0x226F}, {0x2295, 0x2295}, {0x2299, 0x2299},
    {0x22A5, 0x22A5}, {0x22BF, 0x22BF}, {0x2312, 0x2312}, {0x2460, 0x2469}, {0x2474, 0x249B}, {0x2500, 0x254B},
    {0x2550, 0x2573}, {0x2581, 0x258F}, {0x2593, 0x2595}, {0x25A0, 0x25A1}, {0x25B2, 0x25B3}, {0x25BC, 0x25BD},
    {0x25C6, 0x25C7}, {0x25CB, 0x25CB}, {0x25CE, 0x25CF}, {0x25E2, 0x25E5}, {0x2605, 0x2606}, {0x2609, 0x2609},
    {0x2640, 0x2640}, {0x2642, 0x2642}, {0x3000, 0x3003}, {0x3005, 0x3017}, {0x301D, 0x301E}, {0x3021, 0x3029},
    {0x3041, 0x3093}, {0x309B, 0x309E}, {0x30A1, 0x30F6}, {0x30FC, 0x30FE}, {0x3105, 0x3129}, {0x3220, 0x3229},
    {0x3231, 0x3231}, {0x32A3, 0x32A3}, {0x338E, 0x338F}, {0x339C, 0x339E}, {0x33A1, 0x33A1}, {0x33C4, 0x33C4},
    {0x33CE, 0x33CE}, {0x33D1, 0x33D2}, {0x33D5, 0x33D5}, {0x4E00, 0x9FA5}, {0xF92C, 0xF92C}, {0xF979, 0xF979},
    {0xF995, 0xF995}, {0xF9E7, 0xF9E7}, {0xF9F1, 0xF9F1}, {0xFA0C, 0xFA0F}, {0xFA11, 0xFA11}, {0xFA13, 0xFA14},
    {0xFA18, 0xFA18}, {0xFA1F, 0xFA21}, {0xFA23, 0xFA24}, {0xFA27, 0xFA29}, {0xFE30, 0xFE31}, {0xFE33, 0xFE44},
    {0xFE49, 0xFE52}, {0xFE54, 0xFE57}, {0xFE59, 0xFE66}, {0xFE68, 0xFE6B}, {0xFF01, 0xFF5E}, {0xFFE0, 0xFFE5},
};

// False for ASCII too, as the table starts at U+00A4; GetGBLength counts those bytes before it
// gets here.
bool GbkEncodes(char32_t cp) {
    if (cp >= 0x4E00 && cp <= 0x9FA5) return true;  // the bulk of the table
    if (cp > 0xFFFF) return false;
    // Finds the first range that starts after cp, so the range just before it is the one that
    // could hold cp. For U+00A8 the search stops at 00B0, and the range before it, 00A7 to 00A8,
    // matches. U+00A9 lands on the same range but lies past its end, so the result is false.
    const auto it = std::upper_bound(std::begin(kGbkRanges), std::end(kGbkRanges), cp,
                                     [](char32_t c, const Range& r) { return c < r.first; });
    // A code point below the first range has no predecessor, so this test must come before
    // std::prev.
    return it != std::begin(kGbkRanges) && cp <= std::prev(it)->last;
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Builds the inverse of the alphabet at compile time: a byte maps to its 6-bit value, or to -1
// when it is not in the alphabet. '=' and white space map to -1 as well, so FromBase64String has
// to sort them out before it looks a character up.
constexpr std::array<std::int8_t, 256> MakeBase64Decode() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<std::uint8_t>(kBase64Alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto kBase64Decode = MakeBase64Decode();

// One message serves every way the input can be malformed, so callers cannot tell the cases apart.
[[noreturn]] void BadBase64() {
    throw FormatError(
        "The input is not a valid Base-64 string as it contains a non-base 64 character, more than two padding "
        "characters, or an illegal character among the padding characters.");
}

}  // namespace

// Returns what follows the last underscore: "a_b_12" gives "12". Without an underscore the whole
// text comes back, and a trailing one gives an empty string.
std::string Util::Uid(std::string_view uid) {
    const auto pos = uid.rfind('_');
    return std::string(pos == std::string_view::npos ? uid : uid.substr(pos + 1));
}

// Counts two for a character that GBK encodes in two bytes and one for anything else, including
// characters GBK lacks. The letter a, U+4E2D and U+1F600 together measure 1 + 2 + 1 = 4.
std::int32_t Util::GetGBLength(std::string_view s) {
    std::int64_t n = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<std::uint8_t>(s[i]) < 0x80) {
            ++n;
            ++i;
            continue;
        }
        // Next has to move i past the character it decodes; nothing else advances the loop on this
        // path.
        n += GbkEncodes(utf8::Next(s, i)) ? 2 : 1;
    }
    // The count is kept in 64 bits and capped here, so a huge text gives INT32_MAX instead of
    // wrapping to a negative length.
    return static_cast<std::int32_t>(std::min<std::int64_t>(n, INT32_MAX));
}

std::string Util::ToBase64String(ByteSpan bytes) {
    std::string out;
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    // The writes through o below rely on this exact size.
    out.resize((bytes.size() + 2) / 3 * 4);
    char* o = out.data();
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form one 24-bit number that is cut into four 6-bit indexes. "Man" is
        // 0x4D616E, which splits into 19, 22, 5 and 46 and so becomes "TWFu".
        const std::uint32_t v = std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        *o++ = kBase64Alphabet[v >> 18];
        *o++ = kBase64Alphabet[(v >> 12) & 63];
        *o++ = kBase64Alphabet[(v >> 6) & 63];
        *o++ = kBase64Alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest) {
        // One or two leftover bytes keep their place at the top of the 24 bits, with zeros below.
        // "M" gives 0x4D0000, hence the indexes 19 and 16 and the text "TQ==".
        std::uint32_t v = std::uint32_t(bytes[i]) << 16;
        if (rest == 2) v |= std::uint32_t(bytes[i + 1]) << 8;
        *o++ = kBase64Alphabet[v >> 18];
        *o++ = kBase64Alphabet[(v >> 12) & 63];
        *o++ = rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    return out;
}

// Works in two passes: the first checks every character and the total, so the second can decode
// without testing for bad input. Spaces, tabs and line breaks are ignored anywhere, and empty
// input gives empty output.
Bytes Util::FromBase64String(std::string_view str) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Count the significant characters and the padding first, so the output is sized once.
    std::size_t count = 0, padding = 0;
    for (char c : str) {
        if (isSpace(c)) continue;
        if (c == '=') {
            ++padding;
        } else {
            // Once a '=' has been seen, anything but more padding or white space is refused, which
            // keeps padding at the end. The cast matters because a char may be negative and would
            // index before the table.
            if (padding || kBase64Decode[static_cast<std::uint8_t>(c)] < 0) BadBase64();
        }
        ++count;
    }
    // The count includes the padding, so "TQ" without its "==" is refused, and so is "====".
    if (count % 4 != 0 || padding > 2) BadBase64();
    Bytes out;
    out.reserve(count / 4 * 3);
    std::uint32_t acc = 0;
    int have = 0;
    for (char c : str) {
        if (isSpace(c) || c == '=') continue;
        acc = acc << 6 | static_cast<std::uint32_t>(kBase64Decode[static_cast<std::uint8_t>(c)]);
        if (++have == 4) {
            out.push_back(static_cast<std::uint8_t>(acc >> 16));
            out.push_back(static_cast<std::uint8_t>(acc >> 8));
            out.push_back(static_cast<std::uint8_t>(acc));
            acc = 0;
            have = 0;
        }
    }
    // The last group holds 4 - padding characters: 2 give one byte, 3 give two.
    if (have == 2) {
        // Two characters carry 12 bits, of which the low four are filler. For "TQ==" acc is 0x4D0,
        // and the shift leaves 0x4D, "M".
        out.push_back(static_cast<std::uint8_t>(acc >> 4));
    } else if (have == 3) {
        // Three characters carry 18 bits, the low two being filler: "TWE=" gives 0x4D and 0x61,
        // "Ma".
        out.push_back(static_cast<std::uint8_t>(acc >> 10));
        out.push_back(static_cast<std::uint8_t>(acc >> 2));
    } else if (have != 0) {
        BadBase64();
    }
    return out;
}

// Milliseconds since the Unix epoch by the wall clock. The value can jump when the system time is
// changed, so differences between two calls are not a reliable duration.
std::int64_t Util::GetTime() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace keel
