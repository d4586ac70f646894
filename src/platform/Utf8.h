#pragma once
// UTF-8 of the engine's text: one decoder and encoder for lower-casing and UI text.
#include <cstddef>
#include <string>
#include <string_view>

namespace keel {

// Decodes one code point at s[i] (U+FFFD for an ill-formed sequence) and advances i.
char32_t NextUtf8(std::string_view s, std::size_t& i);
void AppendUtf8(std::string& out, char32_t cp);
std::u32string DecodeUtf8(std::string_view s);
std::string EncodeUtf8(std::u32string_view s);

}  // namespace keel
