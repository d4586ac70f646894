#pragma once
// The asset-helper Java class of the Android application: the only way to reach packed files
// there.
#include <optional>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace keel {

class AndroidPlugin {
public:
    static OptBytes GetAssetBytes(std::string_view path);
    static bool IsAssetExists(std::string_view path);
    static std::optional<std::string> GetAssetString(std::string_view path);
    // The Java class name of the asset helper.
    static const std::string& ClassName();
};

}  // namespace keel
