#pragma once
// On Android the application's packed files sit inside its archive and are addressed by
// application-archive URLs: "jar:file://" + packed-files path + "!/assets/" + relative path.
// Bundle::LoadFromFile[Async] accept such URLs and read the entry from the engine's packed-files
// directory; other file opens do not.
#include <optional>
#include <string>
#include <string_view>

#include "platform/Engine.h"

namespace keel {

std::string AppArchiveUrl(const Engine& engine, std::string_view relPath);
bool IsAppArchiveUrl(std::string_view url);
// The file an application-archive URL of this engine names. Null with a reason for a URL of
// another archive, an empty entry, or an entry path that is absolute or steps out with "..".
std::optional<std::string> AppArchiveFilePath(const Engine& engine, std::string_view url,
                                              std::string* reason = nullptr);

}  // namespace keel
