#pragma once
// UTF-8 decoding and encoding shared by the text and file operations. Malformed input never
// reads past the end: each maximal ill-formed subsequence decodes as one U+FFFD.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace keel::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at s[i] and advances i past it (or past the ill-formed subsequence).
char32_t Next(std::string_view s, std::size_t& i);
void Append(std::string& out, char32_t cp);
// The bytes as well-formed UTF-8 (the input itself when it already is).
std::string Sanitize(ByteSpan bytes);
// All the code points of a text, and back.
std::u32string Decode(std::string_view s);
std::string Encode(std::u32string_view s);

}  // namespace keel::utf8
