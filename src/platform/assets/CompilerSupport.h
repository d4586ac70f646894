#pragma once
// Helpers the asset compilers share (AssetCompiler.cpp, BankCompiler.cpp).
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/Bytes.h"

namespace keel::compile {

// Throws AssetCompileError("path: reason").
[[noreturn]] void Fail(const std::string& path, const std::string& reason);
// The JSON of a source file; a syntax error is reported with its line and column.
nlohmann::json ParseSource(const std::string& path, ByteSpan content);
// The lower-cased extension with its dot (".png"), or "" when the file name has none.
std::string Extension(std::string_view path);
// The file name without directory and extension, case kept.
std::string FileStem(std::string_view path);
bool ReadWhole(const std::filesystem::path& p, Bytes& out);
// A path written in a source file, as a path relative to the source root: resource paths are
// below "Assets/BundleResources/"; paths that start with "Assets/" are taken as they are (art
// kept outside the bundled tree).
std::string SourceRelative(const std::string& p);
// A JSON pointer segment ("~" and "/" escaped).
std::string PointerSegment(std::string_view key);

}  // namespace keel::compile
