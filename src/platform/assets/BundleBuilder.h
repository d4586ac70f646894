#pragma once
// Builds the bundles of a resource tree. Every file below "<source root>/Assets/BundleResources/"
// (names starting with "." skipped) is an asset; the caller says which bundle each resource path
// goes to and how many filler bytes each bundle file starts with. The builder compiles the assets
// (AssetCompiler.h), groups them by bundle, derives the bundle dependencies from the references
// between assets (a reference into another bundle makes the referring bundle depend on it; a cycle
// is an error), and writes
//   out/<bundle name>          filler + bundle data, for every bundle
//   out/<platform bundle>      the bundle holding the BundleManifest
//   out/.keel-build-cache      what the last build wrote, for incremental builds
// Builds are incremental: a bundle whose inputs did not change is not compiled again, a file whose
// bytes would not change is not written, and the files of bundles that no longer exist are
// deleted. When any asset fails to compile, or the tree is inconsistent, nothing is written.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace keel {

struct BuildProgress {
    std::string_view phase;  // "scan", "compile", "write"
    std::size_t done = 0;
    std::size_t total = 0;
    std::string_view item;   // resource path or bundle name
};

struct BuildOptions {
    std::filesystem::path sourceRoot;  // the folder that holds "Assets/BundleResources/"
    std::filesystem::path outputDir;
    std::string platformBundleName;    // "Android", ...
    // Resource path relative to "Assets/BundleResources/", as written -> bundle name. The scan
    // calls it from several threads at once.
    std::function<std::string(const std::string& resourcePath)> bundleNameOf;
    // Bundle name -> filler length of its file.
    std::function<int(const std::string& bundleName)> bundleOffsetOf;
    std::function<void(const BuildProgress&)> progress;  // optional
};

struct BuiltBundle {
    std::string name;
    std::size_t assets = 0;
    std::uint64_t fileSize = 0;  // filler included
    std::uint32_t crc = 0;       // CRC-32 of the bundle data (the value Bundle::LoadFromFile checks)
    std::vector<std::string> dependencies;  // direct
    bool rewritten = false;
};

struct BuildResult {
    bool ok = false;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::vector<BuiltBundle> bundles;  // by name; the platform bundle last
    std::size_t assetCount = 0;
    std::size_t assetsCompiled = 0;
    std::size_t filesRewritten = 0;
    std::size_t filesDeleted = 0;
    std::uint64_t bytesWritten = 0;

    std::string Summary() const;
};

class BundleBuilder {
public:
    static constexpr const char* kCacheFileName = ".keel-build-cache";

    BuildResult Build(const BuildOptions& options);
};

}  // namespace keel
