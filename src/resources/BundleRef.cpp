#include "resources/BundleRef.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "platform/Engine.h"
#include "platform/Log.h"
#include "platform/Statics.h"
#include "resources/ResMgr.h"

namespace keel {

namespace {

struct RefState {
    BundleRef::Table infos;
    // The waiting records in the order they started waiting, and where each is in that order:
    // a revival or an expiry takes one out without a walk of all the others.
    BundleRef::WaitList waiting;
    // Keyed by views of the waiting records' names.
    std::unordered_map<std::string_view, BundleRef::WaitList::iterator, BundleRef::NameHash, std::equal_to<>> waitingByName;

    void Wait(const std::shared_ptr<BundleRefInfo>& rec) {
        waiting.push_back(rec);
        waitingByName[rec->bundleName] = std::prev(waiting.end());
    }
    // Takes the waiting record of that name out (null when none waits).
    std::shared_ptr<BundleRefInfo> StopWaiting(std::string_view name) {
        auto it = waitingByName.find(name);
        if (it == waitingByName.end()) return nullptr;
        std::shared_ptr<BundleRefInfo> rec = std::move(*it->second);
        waiting.erase(it->second);
        waitingByName.erase(it);
        return rec;
    }
};

RefState& St() { return Statics::Get<RefState>(); }

double Now() {
    // The core start-up clock: real time since the application started.
    return static_cast<float>(Engine::Get().realtimeSinceStartup());
}

template <class Add>
void AddReference(std::string_view name, std::string_view refBy, Add add) {
    auto& st = St();
    // A name is referenced or waits, never both: a record starts waiting as it leaves the
    // referenced table and leaves the waiting list before it enters that table.
    if (auto it = st.infos.find(name); it != st.infos.end()) {
        add(*it->second, refBy);
        return;
    }
    // A waiting record is revived: its bundle was never unloaded.
    std::shared_ptr<BundleRefInfo> rec = st.StopWaiting(name);
    if (!rec) rec = std::make_shared<BundleRefInfo>(std::string(name));
    BundleRefInfo& r = *rec;
    st.infos.emplace(r.bundleName, std::move(rec));
    add(r, refBy);
}

template <class Del>
void DropReference(std::string_view name, std::string_view refBy, Del del) {
    auto& st = St();
    auto it = st.infos.find(name);
    if (it == st.infos.end()) return;
    std::shared_ptr<BundleRefInfo> rec = it->second;
    del(*rec, refBy);
    if (rec->refCount == 0) {
        st.infos.erase(it);
        rec->UnusedAt = Now();
        st.Wait(rec);
    }
}

bool AddTo(std::unique_ptr<std::set<std::string, std::less<>>>& set, std::string_view v) {
    if (!set) set = std::make_unique<std::set<std::string, std::less<>>>();
    return set->emplace(v).second;
}

bool RemoveFrom(std::unique_ptr<std::set<std::string, std::less<>>>& set, std::string_view v) {
    if (!set) return false;
    auto it = set->find(v);
    if (it == set->end()) return false;
    set->erase(it);
    return true;
}

}  // namespace

void BundleRefInfo::AddAssetRef(std::string_view refBy) {
    if (AddTo(AssetRef, refBy)) ++refCount;
}
void BundleRefInfo::AddBundleRef(std::string_view refBy) {
    if (AddTo(BundleRef, refBy)) ++refCount;
}
void BundleRefInfo::DelAssetRef(std::string_view refBy) {
    if (RemoveFrom(AssetRef, refBy)) --refCount;
}
void BundleRefInfo::DelBundleRef(std::string_view refBy) {
    if (RemoveFrom(BundleRef, refBy)) --refCount;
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
    return it == byName.end() ? nullptr : *it->second;
}

void BundleRef::Clear() { St().infos.clear(); }

void BundleRef::RefByAsset(std::string_view b, std::string_view r) {
    AddReference(b, r, [](BundleRefInfo& i, std::string_view x) { i.AddAssetRef(x); });
}
void BundleRef::RefByBundle(std::string_view b, std::string_view r) {
    AddReference(b, r, [](BundleRefInfo& i, std::string_view x) { i.AddBundleRef(x); });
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
