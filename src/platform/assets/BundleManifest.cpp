/*
 * Turns bundle dependency lists into a graph that can be queried, written as JSON and read back.
 * Parse hands its lists to the constructor, which normalises them into direct_ and builds index_
 * over it. Look-ups by name go through index_, and AllDependencies keeps in all_ what
 * GetAllDependencies works out. Both hash maps hold views or pointers into direct_, so its entries
 * must stay put while those are in use.
 */
#include "platform/assets/BundleManifest.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <unordered_set>

#include <nlohmann/json.hpp>

namespace keel {

namespace {
// Serials start at 1. Relaxed order is enough, since only the number's uniqueness counts and it
// publishes no other data.
std::atomic<std::uint64_t> g_lastSerial{0};
}  // namespace

BundleManifest::BundleManifest(std::map<std::string, std::vector<std::string>> direct, std::string name)
    : Asset(kKind, std::move(name)), serial_(g_lastSerial.fetch_add(1, std::memory_order_relaxed) + 1) {
    for (auto& [b, deps] : direct) {
        // For bundle "a", {"b", "a", "b"} becomes {"b"}. The sorting gives GetAllDependencies its
        // visiting order, and dropping the bundle itself means FindCycle meets no cycle of a
        // single bundle.
        std::vector<std::string> d = deps;
        std::sort(d.begin(), d.end());
        d.erase(std::unique(d.begin(), d.end()), d.end());
        std::erase(d, b);
        direct_.emplace(b, std::move(d));
    }
    index_.reserve(direct_.size());
    for (auto& [b, d] : direct_) index_.emplace(b, &d);
}

const std::vector<std::string>* BundleManifest::Find(std::string_view bundle) const {
    auto it = index_.find(bundle);
    return it == index_.end() ? nullptr : it->second;
}

std::vector<std::string> BundleManifest::GetAllBundles() const {
    std::vector<std::string> out;
    out.reserve(direct_.size());
    for (auto& [b, d] : direct_) out.push_back(b);
    return out;
}

std::vector<std::string> BundleManifest::GetDirectDependencies(std::string_view bundle) const {
    const auto* d = Find(bundle);
    return d ? *d : std::vector<std::string>{};
}

std::vector<std::string> BundleManifest::GetAllDependencies(std::string_view bundle) const {
    std::vector<std::string> out;
    const std::vector<std::string>* root = Find(bundle);
    if (!root || root->empty()) return out;
    // Views of the manifest's own names.
    std::unordered_set<std::string_view> seen;
    seen.reserve(root->size() + 1);
    // Counts as seen from the start, so that a cycle leading back to the bundle does not list it
    // among its own dependencies.
    seen.insert(bundle);
    // Post-order, iteratively: a damaged manifest may be deep or cyclic.
    struct Frame {
        const std::vector<std::string>* deps;
        std::size_t next;
        const std::string* name;
    };
    std::vector<Frame> stack{{root, 0, nullptr}};
    // With a -> {b, c} and b -> {c}, the walk from a goes through b to c, emits c, then b, and
    // skips the second c: {c, b}.
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next < f.deps->size()) {
            const std::string& d = (*f.deps)[f.next++];
            if (!seen.insert(d).second) continue;
            static const std::vector<std::string> kNone;
            // A dependency without an entry of its own is still listed, as a bundle that needs
            // nothing.
            const std::vector<std::string>* dd = Find(d);
            // The push may reallocate the stack and leave f dangling, so f is not touched after
            // it.
            stack.push_back({dd ? dd : &kNone, 0, &d});
            continue;
        }
        if (stack.size() > 1) out.push_back(*f.name);
        stack.pop_back();
    }
    return out;
}

const std::shared_ptr<const std::vector<std::string>>& BundleManifest::AllDependencies(std::string_view bundle) const {
    static const auto kNone = std::make_shared<const std::vector<std::string>>();
    const auto at = index_.find(bundle);
    if (at == index_.end() || at->second->empty()) return kNone;
    // Keyed by the manifest's own name, since the caller's view may not live as long as the entry.
    auto& known = all_[at->first];
    if (!known) known = std::make_shared<const std::vector<std::string>>(GetAllDependencies(bundle));
    return known;
}

std::vector<std::string> BundleManifest::FindCycle() const {
    enum class Mark { None, Active, Done };
    std::map<std::string, Mark, std::less<>> mark;
    std::vector<std::string> path;
    std::vector<std::string> cycle;
    std::function<bool(const std::string&)> visit = [&](const std::string& b) {
        Mark& m = mark[b];
        if (m == Mark::Done) return false;
        // An active bundle is on the current path, so the cycle runs from there to the path's end:
        // a -> b -> c -> b gives {b, c, b}.
        if (m == Mark::Active) {
            auto it = std::find(path.begin(), path.end(), b);
            cycle.assign(it, path.end());
            cycle.push_back(b);
            return true;
        }
        m = Mark::Active;
        path.push_back(b);
        if (auto it = direct_.find(b); it != direct_.end())
            for (auto& d : it->second)
                if (visit(d)) return true;
        path.pop_back();
        mark[b] = Mark::Done;
        return false;
    };
    for (auto& [b, d] : direct_)
        if (visit(b)) return cycle;
    return {};
}

Bytes BundleManifest::Serialize() const {
    // Starts as an array so that an empty manifest writes [] and not null, which Parse refuses.
    nlohmann::json bundles = nlohmann::json::array();
    for (auto& [b, d] : direct_) bundles.push_back({{"name", b}, {"deps", d}});
    return ToBytes(nlohmann::json{{"bundles", bundles}}.dump());
}

Ref<BundleManifest> BundleManifest::Parse(ByteSpan text, std::string* reason) {
    auto fail = [&](const char* r) -> Ref<BundleManifest> {
        if (reason) *reason = r;
        return nullptr;
    };
    const auto j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return fail("the manifest is not a JSON object");
    auto bs = j.find("bundles");
    if (bs == j.end() || !bs->is_array()) return fail("the manifest has no bundle list");
    std::map<std::string, std::vector<std::string>> direct;
    for (auto& b : *bs) {
        if (!b.is_object() || !b.contains("name") || !b["name"].is_string())
            return fail("a manifest entry has no name");
        std::vector<std::string> deps;
        if (auto d = b.find("deps"); d != b.end()) {
            if (!d->is_array()) return fail("a manifest entry has a bad dependency list");
            for (auto& x : *d) {
                if (!x.is_string()) return fail("a manifest entry has a bad dependency list");
                deps.push_back(x.get<std::string>());
            }
        }
        // For a repeated name the last entry wins; a missing "deps" counts as no dependencies.
        direct[b["name"].get<std::string>()] = std::move(deps);
    }
    return std::make_shared<BundleManifest>(std::move(direct));
}

}  // namespace keel

