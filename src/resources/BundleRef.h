#pragma once
// Who uses each bundle. Every reference has a name (the referrer): the asset short name for an
// asset load, the parent bundle's name for a dependency, "fixed" for a permanent load, or any
// name a script chooses. Referencing twice under the same referrer counts once. A bundle whose
// count drops to 0 waits; the expiry check unloads it once it has stayed unused long enough.
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/FlatIndex.h"
#include "platform/assets/NameHash.h"

namespace keel {

namespace detail {
struct RefState;
}

class BundleRefInfo {
public:
    explicit BundleRefInfo(std::string name) : bundleName(std::move(name)), hash_(HashName(bundleName)) {}

    // The tables key on it, so it never changes.
    const std::string bundleName;
    int refCount = 0;
    double UnusedAt = 0;
    // The bundle's offset in its file, once a counted load has asked for it (-1 before).
    int bundleOffset = -1;
    // The serial of the manifest that listed no dependencies for the bundle (0: not known).
    std::uint64_t noDepsIn = 0;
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
    friend class BundleRefTable;
    friend class BundleRef;
    const std::uint64_t hash_;
    // The record's place among the referenced records, or -1 while it waits.
    std::ptrdiff_t slot_ = -1;
    // Where the record is in the waiting list, while it waits.
    std::list<std::shared_ptr<BundleRefInfo>>::iterator waitAt_;
};

// The referenced records by bundle name, read-only to all but the reference counter. Every
// record, referenced or waiting, is found through one flat index: a counted load looks its name
// up once, where node-based tables walked cold nodes in each table the record passes through.
class BundleRefTable {
public:
    using value_type = std::pair<std::string_view, std::shared_ptr<BundleRefInfo>>;
    using const_iterator = std::vector<value_type>::const_iterator;
    using iterator = const_iterator;

    const_iterator begin() const { return refd_.begin(); }
    const_iterator end() const { return refd_.end(); }
    std::size_t size() const { return refd_.size(); }
    bool empty() const { return refd_.empty(); }
    const_iterator find(std::string_view name) const {
        const BundleRefInfo* r = Lookup(name);
        return r && r->slot_ >= 0 ? refd_.begin() + r->slot_ : refd_.end();
    }
    std::size_t count(std::string_view name) const { return find(name) == end() ? 0 : 1; }
    bool contains(std::string_view name) const { return count(name) != 0; }
    // Throws std::out_of_range when the name is not referenced, as a map's at does.
    const std::shared_ptr<BundleRefInfo>& at(std::string_view name) const;

private:
    friend struct detail::RefState;
    // The record of that name, referenced or waiting; null when there is none.
    BundleRefInfo* Lookup(std::string_view name) const {
        BundleRefInfo* found = nullptr;
        all_.Find(HashName(name), [&](BundleRefInfo* r) {
            if (r->bundleName != name) return false;
            found = r;
            return true;
        });
        return found;
    }

    std::vector<value_type> refd_;  // the referenced records; each knows its slot
    FlatIndex<BundleRefInfo*> all_;  // referenced and waiting records by their names' hash
};

class BundleRef {
public:
    // Takes std::string_view keys without a copy.
    using NameHash = keel::NameHash;
    using Table = BundleRefTable;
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
    // How many times records were forgotten (cleared or expired): a record returned by
    // Reference is alive while this stands.
    static std::uint64_t Forgotten();
    static constexpr double kExpirySeconds = 300;
    static constexpr int kMaxUnloadsPerCheck = 10;
};

}  // namespace keel
