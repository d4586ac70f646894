#pragma once
// The framework's resource-path service: the document directory, the packed bundle prefix
// "Bundles/", the in-app location of a relative path and the build platform's name.
#include <string>
#include <string_view>

#include "platform/TextCase.h"

namespace keel {

class ResourcePaths {
public:
    static ResourcePaths& Instance();
    static bool Exists();

    std::string DocumentPath() const;
    const std::string& BundlePrefix() const { return bundlePrefix_; }
    // On Android the application-archive URL of the entry when it exists ("" otherwise); on
    // other platforms the packed path, without an existence check.
    std::string InAppLocation(std::string_view relPath) const { return InAppLocation({}, relPath); }
    // The same for dir + name (dir ends with "/"), built in one allocation: every bundle load asks.
    std::string InAppLocation(std::string_view dir, std::string_view name) const;
    // The document copy when it exists, else the in-app location when the application holds the
    // file, else "" (logged).
    std::string Resolve(std::string_view relPath) const;
    std::string PlatformName() const;

    ResourcePaths();

private:
    std::string bundlePrefix_ = "Bundles/";
};


}  // namespace keel
