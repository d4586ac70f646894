#include "resources/BundleRef.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "platform/Engine.h"
#include "platform/Log.h"
#include "platform/Statics.h"
#include "resources/ResMgr.h"

namespace keel {

namespace detail {

using RefSet = std::set<std::string, std::less<>>;

// A load and a release move a record between the referenced slots and the waiting list, and add
// or take out one referrer: the list nodes and referrer nodes are kept for the next ones, not
// freed and allocated again.
struct RefState {
    BundleRef::Table infos;
    // The waiting records in the order they started waiting; each knows its place in it, so a
    // revival or an expiry takes one out without a walk of all the others.
    BundleRef::WaitList waiting;
    // List nodes of records that stopped waiting (empty), and referrer nodes taken out of a
    // set, for the next ones. Neither holds more than the peak of what was in use.
    BundleRef::WaitList spareWaitSlots;
    std::vector<RefSet::node_type> spareReferrers;
    // Counts records forgotten (cleared or expired): a caller that keeps a record across a call
    // that may reach a script uses it only while the count stands.
    std::uint64_t forgotten = 0;

    // The referenced record of that name, made or revived from the waiting list when needed.
    BundleRefInfo& Referenced(std::string_view name) {
        BundleRefInfo* r = infos.Lookup(name);
        if (r && r->slot_ >= 0) return *r;
        std::shared_ptr<BundleRefInfo> rec;
        if (r) {
            // A waiting record is revived: its bundle was never unloaded.
            rec = std::move(*r->waitAt_);
            spareWaitSlots.splice(spareWaitSlots.begin(), waiting, r->waitAt_);
        } else {
            rec = std::make_shared<BundleRefInfo>(std::string(name));
            r = rec.get();
            infos.all_.Insert(r->hash_, r);
        }
        r->slot_ = static_cast<std::ptrdiff_t>(infos.refd_.size());
        infos.refd_.emplace_back(r->bundleName, std::move(rec));
        return *r;
    }

    // The referenced record of that name, or null.
    BundleRefInfo* FindReferenced(std::string_view name) const {
        BundleRefInfo* r = infos.Lookup(name);
        return r && r->slot_ >= 0 ? r : nullptr;
    }

    // The waiting record of that name, or null.
    BundleRefInfo* FindWaiting(std::string_view name) const {
        BundleRefInfo* r = infos.Lookup(name);
        return r && r->slot_ < 0 ? r : nullptr;
    }

    // Moves a referenced record to the end of the waiting list.
    void Wait(BundleRefInfo& r) {
        auto& refd = infos.refd_;
        std::shared_ptr<BundleRefInfo> rec = std::move(refd[static_cast<std::size_t>(r.slot_)].second);
        if (r.slot_ + 1 != static_cast<std::ptrdiff_t>(refd.size())) {
            refd[static_cast<std::size_t>(r.slot_)] = std::move(refd.back());
            refd[static_cast<std::size_t>(r.slot_)].second->slot_ = r.slot_;
        }
        refd.pop_back();
        r.slot_ = -1;
        if (spareWaitSlots.empty()) {
            waiting.push_back(std::move(rec));
        } else {
            waiting.splice(waiting.end(), spareWaitSlots, spareWaitSlots.begin());
            waiting.back() = std::move(rec);
        }
        r.waitAt_ = std::prev(waiting.end());
    }

    // Forgets the waiting record of that name, if one waits.
    void Forget(std::string_view name) {
        BundleRefInfo* r = FindWaiting(name);
        if (!r) return;
        infos.all_.EraseOne(r->hash_, [r](BundleRefInfo* x) { return x == r; });
        ++forgotten;
        const auto at = r->waitAt_;
        spareWaitSlots.splice(spareWaitSlots.begin(), waiting, at);
        at->reset();
    }

    // Forgets every referenced record; the waiting ones stay.
    void ClearReferenced() {
        for (const auto& [name, rec] : infos.refd_) {
            BundleRefInfo* r = rec.get();
            infos.all_.EraseOne(r->hash_, [r](BundleRefInfo* x) { return x == r; });
        }
        ++forgotten;
        infos.refd_.clear();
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
    // A name is referenced or waits, never both: a revived record leaves the waiting list.
    BundleRefInfo& r = St().Referenced(name);
    add(r, refBy);
    return r;
}

template <class Del>
void DropReference(std::string_view name, std::string_view refBy, Del del) {
    auto& st = St();
    BundleRefInfo* rec = st.FindReferenced(name);
    if (!rec) return;
    del(*rec, refBy);
    if (rec->refCount == 0) {
        rec->UnusedAt = Now();
        st.Wait(*rec);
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

const std::shared_ptr<BundleRefInfo>& BundleRefTable::at(std::string_view name) const {
    const auto it = find(name);
    if (it == end()) throw std::out_of_range("no referenced bundle " + std::string(name));
    return it->second;
}

std::shared_ptr<BundleRefInfo> BundleRef::FindWaiting(std::string_view bundleName) {
    BundleRefInfo* r = St().FindWaiting(bundleName);
    return r ? *r->waitAt_ : nullptr;
}

std::uint64_t BundleRef::Forgotten() { return St().forgotten; }

void BundleRef::Clear() { St().ClearReferenced(); }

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
        St().Forget(name);
        ResMgr::UnloadBundle(name, true);
    }
}

}  // namespace keel
