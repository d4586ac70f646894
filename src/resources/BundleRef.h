#pragma once
// Who uses each bundle. Every reference has a name (the referrer): the asset short name for an
// asset load, the parent bundle's name for a dependency, "fixed" for a permanent load, or any
// name a script chooses. Referencing twice under the same referrer counts once. A bundle whose
// count drops to 0 waits; the expiry check unloads it once it has stayed unused long enough.
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/assets/NameHash.h"

namespace keel {

namespace detail {
struct RefState;
}

class BundleRefInfo {
public:
    explicit BundleRefInfo(std::string name) : bundleName(std::move(name)) {}

    // The tables key on views of it, so it never changes.
    const std::string bundleName;
    int refCount = 0;
    double UnusedAt = 0;
    // The bundle's offset in its file, once a counted load has asked for it (-1 before).
    int bundleOffset = -1;
    std::unique_ptr<std::set<std::string, std::less<>>> AssetRef;   // created on first use
    std::unique_ptr<std::set<std::string, std::less<>>> BundleRef;  // created on first use

    void AddAssetRef(std::string_view refBy);
    void AddBundleRef(std::string_view refBy);
    void DelAssetRef(std::string_view refBy);
    void DelBundleRef(std::string_view refBy);
    bool IsEmpty() const { return refCount == 0; }
    void PrintInfo() const;

private:
    friend struct detail::RefState;
    // Where the record is in the waiting list, while it waits.
    std::list<std::shared_ptr<BundleRefInfo>>::iterator waitAt_;
};

class BundleRef {
public:
    // Takes std::string_view keys without a copy.
    using NameHash = keel::NameHash;
    // By hash: every bundle load and release looks its record up. The keys are views of the
    // records' own names, so adding a record copies no name.
    using Table = std::unordered_map<std::string_view, std::shared_ptr<BundleRefInfo>, NameHash, std::equal_to<>>;
    using WaitList = std::list<std::shared_ptr<BundleRefInfo>>;

    static Table& BundleRefInfos();
    // Waiting records in the order they started waiting (the expiry check walks them in it).
    static const WaitList& WaitingDisposeBundle();

    static void Clear();
    static void RefByAsset(std::string_view bundleName, std::string_view refBy);
    static void RefByBundle(std::string_view bundleName, std::string_view refBy);
    // The record of bundleName after a reference by refBy (a bundle's when byBundle, else an
    // asset's): a counted load keeps what it works out for the name in it.
    static BundleRefInfo& Reference(std::string_view bundleName, std::string_view refBy, bool byBundle);
    static void DelRefByAsset(std::string_view bundleName, std::string_view refBy);
    static void DelRefByBundle(std::string_view bundleName, std::string_view refBy);
    static void PrintInfo();
    static void CheckExpiredBundle(bool immediately);

    static std::shared_ptr<BundleRefInfo> FindWaiting(std::string_view bundleName);
    static constexpr double kExpirySeconds = 300;
    static constexpr int kMaxUnloadsPerCheck = 10;
};

}  // namespace keel
