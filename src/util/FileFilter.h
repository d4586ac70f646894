#pragma once
// The two halves of the packing filter, shared by IsIgnoreFile and PackZip.
#include <string>
#include <string_view>

namespace keel::detail {

// A path that begins with "." or contains ".idea", ".meta" or ".vscode".
bool IgnoredPath(std::string_view path);
// A hidden file: its name begins with "." (the file must exist; IoError otherwise).
bool IsHiddenFile(const std::string& path);

}  // namespace keel::detail
