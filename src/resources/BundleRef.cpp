#include "resources/BundleRef.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "platform/Engine.h"
#include "platform/Log.h"
#include "platform/Statics.h"
#include "resources/ResMgr.h"

namespace keel {

namespace detail {

using RefSet = std::set<std::string, std::less<>>;

// A load and a release move a record between the tables and the waiting list, and add or take
// out one referrer: the nodes are moved or kept for the next one, not freed and allocated again.
struct RefState {
    BundleRef::Table infos;
    // The waiting records, of the same type as infos, so that a record moves with its node.
    BundleRef::Table waitingByName;
    // The waiting records in the order they started waiting; each knows its place in it, so a
    // revival or an expiry takes one out without a walk of all the others.
    BundleRef::WaitList waiting;
    // List nodes of records that stopped waiting (empty), and referrer nodes taken out of a
    // set, for the next ones. Neither holds more than the peak of what was in use.
    BundleRef::WaitList spareWaitSlots;
    std::vector<RefSet::node_type> spareReferrers;

    void Wait(BundleRef::Table::node_type node) {
        const std::shared_ptr<BundleRefInfo>& rec = node.mapped();
        if (spareWaitSlots.empty()) {
            waiting.push_back(rec);
        } else {
            waiting.splice(waiting.end(), spareWaitSlots, spareWaitSlots.begin());
            waiting.back() = rec;
        }
        rec->waitAt_ = std::prev(waiting.end());
        waitingByName.insert(std::move(node));
    }
    // Takes the waiting record of that name out (an empty node when none waits).
    BundleRef::Table::node_type StopWaiting(std::string_view name) {
        auto it = waitingByName.find(name);
        if (it == waitingByName.end()) return {};
        BundleRef::Table::node_type node = waitingByName.extract(it);
        const auto at = node.mapped()->waitAt_;
        at->reset();
        spareWaitSlots.splice(spareWaitSlots.begin(), waiting, at);
        return node;
    }

    bool AddTo(std::unique_ptr<RefSet>& set, std::string_view v) {
        if (!set) set = std::make_unique<RefSet>();
        const auto at = set->lower_bound(v);
        if (at != set->end() && *at == v) return false;
        if (spareReferrers.empty()) {
            set->emplace_hint(at, v);
        } else {
            RefSet::node_type node = std::move(spareReferrers.back());
            spareReferrers.pop_back();
            node.value().assign(v);
            set->insert(at, std::move(node));
        }
        return true;
    }

    bool RemoveFrom(std::unique_ptr<RefSet>& set, std::string_view v) {
        if (!set) return false;
        auto it = set->find(v);
        if (it == set->end()) return false;
        spareReferrers.push_back(set->extract(it));
        return true;
    }
};

}  // namespace detail

namespace {

using detail::RefState;

RefState& St() { return Statics::Get<RefState>(); }

double Now() {
    // The core start-up clock: real time since the application started.
    return static_cast<float>(Engine::Get().realtimeSinceStartup());
}

template <class Add>
BundleRefInfo& AddReference(std::string_view name, std::string_view refBy, Add add) {
    auto& st = St();
    // A name is referenced or waits, never both: a record starts waiting as it leaves the
    // referenced table and leaves the waiting list before it enters that table.
    if (auto it = st.infos.find(name); it != st.infos.end()) {
        add(*it->second, refBy);
        return *it->second;
    }
    // A waiting record is revived: its bundle was never unloaded.
    BundleRefInfo* r;
    if (BundleRef::Table::node_type node = st.StopWaiting(name)) {
        r = node.mapped().get();
        st.infos.insert(std::move(node));
    } else {
        auto rec = std::make_shared<BundleRefInfo>(std::string(name));
        r = rec.get();
        st.infos.emplace(r->bundleName, std::move(rec));
    }
    add(*r, refBy);
    return *r;
}

template <class Del>
void DropReference(std::string_view name, std::string_view refBy, Del del) {
    auto& st = St();
    auto it = st.infos.find(name);
    if (it == st.infos.end()) return;
    BundleRefInfo& rec = *it->second;
    del(rec, refBy);
    if (rec.refCount == 0) {
        rec.UnusedAt = Now();
        st.Wait(st.infos.extract(it));
    }
}

}  // namespace

void BundleRefInfo::AddAssetRef(std::string_view refBy) {
    if (St().AddTo(AssetRef, refBy)) ++refCount;
}
void BundleRefInfo::AddBundleRef(std::string_view refBy) {
    if (St().AddTo(BundleRef, refBy)) ++refCount;
}
void BundleRefInfo::DelAssetRef(std::string_view refBy) {
    if (St().RemoveFrom(AssetRef, refBy)) --refCount;
}
void BundleRefInfo::DelBundleRef(std::string_view refBy) {
    if (St().RemoveFrom(BundleRef, refBy)) --refCount;
}

void BundleRefInfo::PrintInfo() const {
    if (AssetRef)
        for (const auto& r : *AssetRef) Log::Info(r);
    if (BundleRef)
        for (const auto& r : *BundleRef) Log::Info(r);
}

BundleRef::Table& BundleRef::BundleRefInfos() { return St().infos; }
const BundleRef::WaitList& BundleRef::WaitingDisposeBundle() { return St().waiting; }

std::shared_ptr<BundleRefInfo> BundleRef::FindWaiting(std::string_view bundleName) {
    auto& byName = St().waitingByName;
    auto it = byName.find(bundleName);
    return it == byName.end() ? nullptr : it->second;
}

void BundleRef::Clear() { St().infos.clear(); }

void BundleRef::RefByAsset(std::string_view b, std::string_view r) {
    AddReference(b, r, [](BundleRefInfo& i, std::string_view x) { i.AddAssetRef(x); });
}
void BundleRef::RefByBundle(std::string_view b, std::string_view r) {
    AddReference(b, r, [](BundleRefInfo& i, std::string_view x) { i.AddBundleRef(x); });
}
BundleRefInfo& BundleRef::Reference(std::string_view b, std::string_view r, bool byBundle) {
    if (byBundle) return AddReference(b, r, [](BundleRefInfo& i, std::string_view x) { i.AddBundleRef(x); });
    return AddReference(b, r, [](BundleRefInfo& i, std::string_view x) { i.AddAssetRef(x); });
}
void BundleRef::DelRefByAsset(std::string_view b, std::string_view r) {
    DropReference(b, r, [](BundleRefInfo& i, std::string_view x) { i.DelAssetRef(x); });
}
void BundleRef::DelRefByBundle(std::string_view b, std::string_view r) {
    DropReference(b, r, [](BundleRefInfo& i, std::string_view x) { i.DelBundleRef(x); });
}

void BundleRef::PrintInfo() {
    for (const auto& [name, rec] : St().infos) {
        Log::Info(rec->bundleName);
        Log::Info(std::to_string(rec->refCount));
        Log::Info(detail::ToText(rec->UnusedAt));
    }
}

void BundleRef::CheckExpiredBundle(bool immediately) {
    const double now = Now();
    const double threshold = immediately ? 0 : kExpirySeconds;
    std::vector<std::string> expired;
    for (const auto& rec : St().waiting) {
        if (now - rec->UnusedAt > threshold) {
            expired.push_back(rec->bundleName);
            if (static_cast<int>(expired.size()) == kMaxUnloadsPerCheck) break;
        }
    }
    for (const auto& name : expired) {
        St().StopWaiting(name);
        ResMgr::UnloadBundle(name, true);
    }
}

}  // namespace keel
