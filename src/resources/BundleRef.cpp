#include "resources/BundleRef.h"

#include <algorithm>
#include <vector>

#include "platform/Engine.h"
#include "platform/Log.h"
#include "platform/Statics.h"
#include "resources/ResMgr.h"

namespace keel {

namespace {

struct RefState {
    BundleRef::Table infos;
    std::vector<std::shared_ptr<BundleRefInfo>> waiting;
};

RefState& St() { return Statics::Get<RefState>(); }

double Now() {
    // The core start-up clock: real time since the application started.
    return static_cast<float>(Engine::Get().realtimeSinceStartup());
}

template <class Add>
void AddReference(std::string_view name, std::string_view refBy, Add add) {
    auto& st = St();
    std::shared_ptr<BundleRefInfo> rec;
    auto w = std::find_if(st.waiting.begin(), st.waiting.end(), [&](auto& r) { return r->bundleName == name; });
    if (w != st.waiting.end()) {
        rec = *w;  // revived: its bundle was never unloaded
        st.waiting.erase(w);
    } else if (auto it = st.infos.find(name); it != st.infos.end()) {
        rec = it->second;
    } else {
        rec = std::make_shared<BundleRefInfo>(std::string(name));
    }
    st.infos[std::string(name)] = rec;
    add(*rec, refBy);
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
        st.waiting.push_back(rec);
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
std::vector<std::shared_ptr<BundleRefInfo>>& BundleRef::WaitingDisposeBundle() { return St().waiting; }

std::shared_ptr<BundleRefInfo> BundleRef::FindWaiting(std::string_view bundleName) {
    for (auto& r : St().waiting)
        if (r->bundleName == bundleName) return r;
    return nullptr;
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
        auto& w = St().waiting;
        w.erase(std::remove_if(w.begin(), w.end(), [&](auto& r) { return r->bundleName == name; }), w.end());
        ResMgr::UnloadBundle(name, true);
    }
}

}  // namespace keel
