#pragma once
// The bundle manifest, held by the platform bundle: every bundle name and its dependencies.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Bytes.h"
#include "platform/assets/Asset.h"
#include "platform/assets/NameHash.h"

namespace keel {

class BundleManifest final : public Asset {
public:
    static constexpr AssetKind kKind = AssetKind::BundleManifest;
    // Short name of the manifest asset inside the platform bundle.
    static constexpr const char* kAssetName = "bundlemanifest";

    // Bundle name -> direct dependencies.
    explicit BundleManifest(std::map<std::string, std::vector<std::string>> direct,
                            std::string name = kAssetName);

    // Sorted.
    std::vector<std::string> GetAllBundles() const;
    // Sorted; empty for an unknown bundle.
    std::vector<std::string> GetDirectDependencies(std::string_view bundle) const;
    // Direct and indirect dependencies, each once, every bundle after the bundles it depends on
    // (dependencies visited in name order). Empty for an unknown bundle.
    std::vector<std::string> GetAllDependencies(std::string_view bundle) const;
    // The same list, worked out once per bundle and shared (every bundle load asks for it): the
    // manifest's own handle, so that a caller copies it only to keep the list. Main thread only,
    // as the loads are.
    const std::shared_ptr<const std::vector<std::string>>& AllDependencies(std::string_view bundle) const;
    // Tells manifests apart for whoever keeps what one answered: unlike an address, never reused.
    std::uint64_t Serial() const { return serial_; }
    // A dependency cycle as a path ending where it starts ("a", "b", "a"); empty when none.
    std::vector<std::string> FindCycle() const;

    Bytes Serialize() const;
    // Null with a reason for malformed data.
    static Ref<BundleManifest> Parse(ByteSpan json, std::string* reason = nullptr);

private:
    void ReleaseData() override {
        all_.clear();
        index_.clear();
        direct_.clear();
    }
    const std::vector<std::string>* Find(std::string_view bundle) const;

    const std::uint64_t serial_;

    std::map<std::string, std::vector<std::string>, std::less<>> direct_;
    // The same entries by hash: every bundle load asks for its dependencies, and a game has
    // thousands of bundles.
    std::unordered_map<std::string_view, const std::vector<std::string>*, NameHash> index_;
    // AllDependencies already worked out, by the manifest's own names.
    mutable std::unordered_map<std::string_view, std::shared_ptr<const std::vector<std::string>>, NameHash> all_;
};

}  // namespace keel
