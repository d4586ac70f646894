#include "platform/assets/BundleBuilder.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <unordered_map>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "platform/assets/AssetCompiler.h"
#include "platform/assets/BundleFormat.h"
#include "platform/assets/BundleManifest.h"

namespace keel {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int kCacheVersion = 1;
// File times are coarse (a few milliseconds, two seconds on some file systems): a file changed
// this close to the previous scan may still carry the stamp that scan saw, so it is compiled again
// rather than trusted.
constexpr std::chrono::seconds kRacyWindow{2};
// Compiled payloads kept between checking and writing; past this they are compiled again.
constexpr std::size_t kPayloadBudget = 64u << 20;

class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(ctx_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    Sha256& Add(const void* p, std::size_t n) {
        EVP_DigestUpdate(ctx_, p, n);
        return *this;
    }
    Sha256& Add(std::string_view s) {
        Add(s.data(), s.size());
        return Add("\0", 1);
    }
    Sha256& Add(ByteSpan b) { return Add(b.data(), b.size()); }
    std::string Hex() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx_, md, &n);
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (unsigned i = 0; i < n; ++i) {
            out += digits[md[i] >> 4];
            out += digits[md[i] & 15];
        }
        return out;
    }

private:
    EVP_MD_CTX* ctx_;
};

struct Stamp {
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
};

std::optional<Stamp> StampOf(const fs::path& p) {
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    if (ec) return std::nullopt;
    const auto t = fs::last_write_time(p, ec);
    if (ec) return std::nullopt;
    return Stamp{size, static_cast<std::int64_t>(t.time_since_epoch().count())};
}

// A folder input stands for its list of images.
std::string ListingHash(const fs::path& root, const std::string& folder) {
    Sha256 h;
    for (auto& f : AssetCompiler::ListImages(root, folder)) h.Add(f);
    return h.Hex();
}

json StampJson(const Stamp& s) { return json::array({s.size, s.mtime}); }
std::optional<Stamp> StampFrom(const json& j) {
    if (!j.is_array() || j.size() != 2 || !j[0].is_number_unsigned() || !j[1].is_number_integer()) return std::nullopt;
    return Stamp{j[0].get<std::uint64_t>(), j[1].get<std::int64_t>()};
}

bool ReadAll(const fs::path& p, Bytes& out) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

bool ValidBundleName(const std::string& n, std::string& reason) {
    if (n.empty()) {
        reason = "empty bundle name";
        return false;
    }
    if (n.front() == '/' || n.find('\\') != std::string::npos || n.find('\0') != std::string::npos) {
        reason = "bundle name " + n + " is not a relative path";
        return false;
    }
    std::size_t start = 0;
    for (;;) {
        const auto slash = n.find('/', start);
        const std::string seg = n.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (seg.empty() || seg == "." || seg == "..") {
            reason = "bundle name " + n + " has an empty, \".\" or \"..\" part";
            return false;
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (n == BundleBuilder::kCacheFileName) {
        reason = "bundle name " + n + " is reserved for the build cache";
        return false;
    }
    return true;
}

// Writes through a temporary file so that an interrupted build leaves the old file whole.
bool WriteFileAtomic(const fs::path& p, const Bytes& bytes, std::string& reason) {
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    if (ec) {
        reason = "cannot create " + p.parent_path().string() + ": " + ec.message();
        return false;
    }
    const fs::path tmp = p.string() + ".keel-tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (f) f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!f) {
            reason = "cannot write " + tmp.string();
            fs::remove(tmp, ec);
            return false;
        }
    }
    fs::rename(tmp, p, ec);
    if (ec) {
        reason = "cannot replace " + p.string() + ": " + ec.message();
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

struct AssetRec {
    std::string path;  // resource path
    AssetKind kind = AssetKind::TextAsset;
    Stamp stamp;
    bool clean = false;
    bool compiled = false;
    std::string hash;  // of kind, payload and references
    std::vector<std::string> refs;
    std::vector<std::pair<std::string, json>> inputs;  // source-relative path -> stamp or listing hash
    Bytes payload;
    bool havePayload = false;
};

struct BundleRec {
    std::string name;
    std::vector<AssetRec*> assets;
    int offset = 0;
    std::string key;
    bool write = false;
};

}  // namespace

std::string BuildResult::Summary() const {
    std::string s = (ok ? "build succeeded: " : "build failed: ") + std::to_string(bundles.size()) + " bundles, " +
                    std::to_string(assetCount) + " assets (" + std::to_string(assetsCompiled) + " compiled), " +
                    std::to_string(filesRewritten) + " files written (" + std::to_string(bytesWritten) + " bytes), " +
                    std::to_string(filesDeleted) + " deleted";
    if (!errors.empty()) s += ", " + std::to_string(errors.size()) + " errors";
    if (!warnings.empty()) s += ", " + std::to_string(warnings.size()) + " warnings";
    return s;
}

BuildResult BundleBuilder::Build(const BuildOptions& opt) {
    BuildResult res;
    auto progress = [&](std::string_view phase, std::size_t done, std::size_t total, std::string_view item) {
        if (opt.progress) opt.progress(BuildProgress{phase, done, total, item});
    };
    if (!opt.bundleNameOf || !opt.bundleOffsetOf) {
        res.errors.push_back("the build needs bundleNameOf and bundleOffsetOf");
        return res;
    }
    std::string why;
    if (!ValidBundleName(opt.platformBundleName, why)) {
        res.errors.push_back("platform bundle: " + why);
        return res;
    }
    const fs::path resRoot = opt.sourceRoot / AssetCompiler::kResourceRoot;
    std::error_code ec;
    if (!fs::is_directory(resRoot, ec)) {
        res.errors.push_back("no resource folder " + resRoot.string());
        return res;
    }

    // ---- scan
    std::vector<AssetRec> assets;
    for (fs::recursive_directory_iterator it(resRoot, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".")) {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ec)) continue;
        AssetRec a;
        a.path = it->path().lexically_relative(resRoot).generic_string();
        a.kind = AssetCompiler::KindOf(a.path);
        assets.push_back(std::move(a));
    }
    if (ec) {
        res.errors.push_back("cannot list " + resRoot.string() + ": " + ec.message());
        return res;
    }
    std::sort(assets.begin(), assets.end(), [](const AssetRec& a, const AssetRec& b) { return a.path < b.path; });
    res.assetCount = assets.size();
    progress("scan", assets.size(), assets.size(), {});
    const auto scanned = static_cast<std::int64_t>(fs::file_time_type::clock::now().time_since_epoch().count());

    // ---- previous build
    json cache = json::object();
    {
        Bytes raw;
        if (ReadAll(opt.outputDir / kCacheFileName, raw)) {
            cache = json::parse(raw.begin(), raw.end(), nullptr, false);
            if (cache.is_discarded() || !cache.is_object() || cache.value("version", 0) != kCacheVersion ||
                cache.value("format", 0) != bundle_format::kVersion)
                cache = json::object();
        }
    }
    const json& cachedAssets = cache.contains("assets") && cache["assets"].is_object() ? cache["assets"] : json::object();
    const json& cachedFiles = cache.contains("files") && cache["files"].is_object() ? cache["files"] : json::object();
    const std::int64_t lastScan = cache.value("scanned", std::int64_t{0});
    const auto window = static_cast<std::uint64_t>(
        std::chrono::duration_cast<fs::file_time_type::duration>(kRacyWindow).count());
    auto trusted = [&](const Stamp& s) {
        if (lastScan == 0 || lastScan <= s.mtime) return false;
        return static_cast<std::uint64_t>(lastScan) - static_cast<std::uint64_t>(s.mtime) > window;
    };

    // ---- group by bundle; decide which assets changed
    std::map<std::string, BundleRec> bundles;
    std::unordered_map<std::string, const AssetRec*> byLowerPath;
    std::unordered_map<const AssetRec*, std::string> bundleOf;
    for (auto& a : assets) {
        std::string bundle;
        try {
            bundle = opt.bundleNameOf(a.path);
        } catch (const std::exception& e) {
            res.errors.push_back(a.path + ": cannot name its bundle: " + e.what());
            continue;
        }
        if (!ValidBundleName(bundle, why)) {
            res.errors.push_back(a.path + ": " + why);
            continue;
        }
        if (bundle == opt.platformBundleName) {
            res.errors.push_back(a.path + ": bundle name " + bundle + " is the platform bundle's");
            continue;
        }
        BundleRec& b = bundles[bundle];
        b.name = bundle;
        b.assets.push_back(&a);
        bundleOf[&a] = bundle;
        byLowerPath.emplace(AsciiLower(a.path), &a);

        auto st = StampOf(resRoot / a.path);
        if (!st) {
            res.errors.push_back(a.path + ": cannot read the file");
            continue;
        }
        a.stamp = *st;
        auto c = cachedAssets.find(a.path);
        if (c == cachedAssets.end() || !c->is_object() || StampFrom(c->value("stamp", json())) != a.stamp ||
            !trusted(a.stamp) || !c->contains("hash") || !(*c)["hash"].is_string())
            continue;
        bool same = true;
        std::vector<std::pair<std::string, json>> inputs;
        for (auto& in : c->value("inputs", json::array())) {
            if (!in.is_array() || in.size() != 2 || !in[0].is_string()) {
                same = false;
                break;
            }
            const std::string p = in[0].get<std::string>();
            json now;
            if (!p.empty() && p.back() == '/') {
                now = ListingHash(opt.sourceRoot, p);
            } else if (auto s = StampOf(opt.sourceRoot / p); s && trusted(*s)) {
                now = StampJson(*s);
            }
            if (now != in[1]) {
                same = false;
                break;
            }
            inputs.emplace_back(p, now);
        }
        if (!same) continue;
        a.clean = true;
        a.hash = (*c)["hash"].get<std::string>();
        a.inputs = std::move(inputs);
        for (auto& r : c->value("refs", json::array()))
            if (r.is_string()) a.refs.push_back(r.get<std::string>());
    }

    // ---- bundle names must be able to live side by side as files
    {
        std::set<std::string> names;
        for (auto& [n, b] : bundles) names.insert(n);
        names.insert(opt.platformBundleName);
        for (auto& n : names)
            for (auto slash = n.find('/'); slash != std::string::npos; slash = n.find('/', slash + 1))
                if (names.count(n.substr(0, slash)))
                    res.errors.push_back("bundle " + n.substr(0, slash) + " would need to be a folder for bundle " + n);
    }

    // ---- compile what changed
    AssetCompiler compiler(opt.sourceRoot);
    std::size_t budget = kPayloadBudget;
    auto compile = [&](AssetRec& a) -> bool {
        try {
            CompiledAsset c = compiler.Compile(a.path);
            ++res.assetsCompiled;
            progress("compile", res.assetsCompiled, assets.size(), a.path);
            Sha256 h;
            const auto kindByte = static_cast<std::uint8_t>(c.kind);
            h.Add(&kindByte, 1).Add(ByteSpan(c.payload));
            for (auto& r : c.refs) h.Add(r);
            a.hash = h.Hex();
            a.refs = std::move(c.refs);
            a.inputs.clear();
            for (auto& in : c.inputs) {
                if (!in.empty() && in.back() == '/')
                    a.inputs.emplace_back(in, ListingHash(opt.sourceRoot, in));
                else if (auto s = StampOf(opt.sourceRoot / in))
                    a.inputs.emplace_back(in, StampJson(*s));
            }
            a.payload = std::move(c.payload);
            a.havePayload = true;
            a.compiled = true;
            return true;
        } catch (const std::exception& e) {
            res.errors.push_back(e.what());
            return false;
        }
    };
    for (auto& a : assets) {
        if (a.clean || !bundleOf.count(&a)) continue;
        if (compile(a)) {
            if (a.payload.size() <= budget) {
                budget -= a.payload.size();
            } else {
                Bytes().swap(a.payload);
                a.havePayload = false;
            }
        }
    }

    // ---- dependencies
    std::map<std::string, std::vector<std::string>> direct;
    for (auto& [n, b] : bundles) {
        std::set<std::string> deps;
        for (AssetRec* a : b.assets) {
            for (auto& r : a->refs) {
                std::string key = AsciiLower(r);
                if (key.starts_with("assets/bundleresources/")) key.erase(0, std::string_view("assets/bundleresources/").size());
                auto it = byLowerPath.find(key);
                if (it == byLowerPath.end()) {
                    res.errors.push_back(a->path + ": refers to " + r + ", which is not in the resource tree");
                    continue;
                }
                const std::string& dep = bundleOf[it->second];
                if (dep != n) deps.insert(dep);
            }
        }
        direct[n].assign(deps.begin(), deps.end());
    }
    BundleManifest manifest(direct);
    if (auto cycle = manifest.FindCycle(); !cycle.empty()) {
        std::string s;
        for (auto& c : cycle) s += (s.empty() ? "" : " -> ") + c;
        res.errors.push_back("bundle dependency cycle: " + s);
    }
    for (auto& [n, b] : bundles) {
        std::map<std::pair<std::string, int>, std::string> seen;
        for (AssetRec* a : b.assets) {
            auto [it, fresh] = seen.emplace(std::pair{AssetShortName(a->path), static_cast<int>(a->kind)}, a->path);
            if (!fresh)
                res.warnings.push_back("bundle " + n + ": " + it->second + " and " + a->path + " share the short name " +
                                       it->first.first + "; loads by that name find " + it->second);
        }
    }
    if (!res.errors.empty()) return res;

    // ---- decide what to write
    auto fileIntact = [&](const std::string& name, const json& cached) {
        auto st = StampOf(opt.outputDir / name);
        return st && cached.is_object() && StampFrom(cached.value("stamp", json())) == *st;
    };
    json newFiles = json::object();
    std::vector<BundleRec*> toWrite;
    for (auto& [n, b] : bundles) {
        try {
            b.offset = opt.bundleOffsetOf(n);
        } catch (const std::exception& e) {
            res.errors.push_back("bundle " + n + ": cannot get its offset: " + e.what());
            continue;
        }
        if (b.offset < 0) {
            res.errors.push_back("bundle " + n + ": negative offset " + std::to_string(b.offset));
            continue;
        }
        Sha256 k;
        k.Add(std::to_string(bundle_format::kVersion)).Add(n).Add(std::to_string(b.offset));
        for (AssetRec* a : b.assets) k.Add(a->path).Add(a->hash);
        b.key = k.Hex();
        auto c = cachedFiles.find(n);
        b.write = c == cachedFiles.end() || !c->is_object() || c->value("key", std::string()) != b.key ||
                  !fileIntact(n, *c);
        if (b.write) {
            toWrite.push_back(&b);
        } else {
            newFiles[n] = *c;
        }
    }
    if (!res.errors.empty()) return res;

    // ---- write
    std::size_t written = 0;
    auto emit = [&](const std::string& name, int offset, const Bytes& data, const std::string& key, std::size_t count,
                    const std::vector<std::string>& deps) -> bool {
        Bytes file(static_cast<std::size_t>(offset), 0);
        file.insert(file.end(), data.begin(), data.end());
        const fs::path p = opt.outputDir / name;
        Bytes old;
        bool same = false;
        if (auto st = StampOf(p); st && st->size == file.size() && ReadAll(p, old)) same = old == file;
        BuiltBundle bb{name, count, file.size(), bundle_format::Crc32(data), deps, !same};
        if (!same) {
            if (!WriteFileAtomic(p, file, why)) {
                res.errors.push_back(why);
                return false;
            }
            ++res.filesRewritten;
            res.bytesWritten += file.size();
        }
        auto st = StampOf(p);
        newFiles[name] = {{"key", key}, {"stamp", st ? StampJson(*st) : json()}, {"crc", bb.crc},
                          {"size", bb.fileSize}, {"assets", count}};
        res.bundles.push_back(std::move(bb));
        progress("write", ++written, toWrite.size() + 1, name);
        return true;
    };
    for (BundleRec* b : toWrite) {
        BundleWriter w(b->name);
        for (AssetRec* a : b->assets) {
            if (!a->havePayload && !compile(*a)) return res;
            w.Add(AssetShortName(a->path), a->kind, a->path, std::move(a->payload), a->refs);
            Bytes().swap(a->payload);
            a->havePayload = false;
        }
        if (!emit(b->name, b->offset, w.Finish(), b->key, b->assets.size(), direct[b->name])) return res;
    }
    // Bundles left as they were are reported from the cache.
    for (auto& [n, b] : bundles) {
        if (b.write) continue;
        const json& c = newFiles[n];
        res.bundles.push_back({n, b.assets.size(), c.value("size", std::uint64_t{0}), c.value("crc", std::uint32_t{0}),
                               direct[n], false});
    }
    std::sort(res.bundles.begin(), res.bundles.end(),
              [](const BuiltBundle& a, const BuiltBundle& b) { return a.name < b.name; });

    // The platform bundle with the manifest.
    {
        int offset = 0;
        try {
            offset = opt.bundleOffsetOf(opt.platformBundleName);
        } catch (const std::exception& e) {
            res.errors.push_back("bundle " + opt.platformBundleName + ": cannot get its offset: " + e.what());
            return res;
        }
        if (offset < 0) {
            res.errors.push_back("bundle " + opt.platformBundleName + ": negative offset " + std::to_string(offset));
            return res;
        }
        BundleWriter w(opt.platformBundleName);
        w.Add(BundleManifest::kAssetName, AssetKind::BundleManifest, "", manifest.Serialize());
        const Bytes data = w.Finish();
        Sha256 k;
        k.Add(std::to_string(offset)).Add(ByteSpan(data));
        const std::string key = k.Hex();
        auto c = cachedFiles.find(opt.platformBundleName);
        if (c != cachedFiles.end() && c->is_object() && c->value("key", std::string()) == key &&
            fileIntact(opt.platformBundleName, *c)) {
            newFiles[opt.platformBundleName] = *c;
            res.bundles.push_back({opt.platformBundleName, 1, c->value("size", std::uint64_t{0}),
                                   c->value("crc", std::uint32_t{0}), {}, false});
        } else if (!emit(opt.platformBundleName, offset, data, key, 1, {})) {
            return res;
        }
    }

    // ---- files of bundles that no longer exist
    for (auto& [n, c] : cachedFiles.items()) {
        if (newFiles.contains(n)) continue;
        if (!ValidBundleName(n, why)) continue;  // never follow a damaged cache out of the folder
        const fs::path p = opt.outputDir / n;
        if (fs::remove(p, ec)) ++res.filesDeleted;
        // Drop the folders of the bundle name that the deletion leaves empty; never the output
        // folder or anything above it.
        const auto levels = static_cast<std::size_t>(std::count(n.begin(), n.end(), '/'));
        fs::path d = p.parent_path();
        for (std::size_t i = 0; i < levels; ++i, d = d.parent_path())
            if (!fs::is_empty(d, ec) || ec || !fs::remove(d, ec)) break;
    }

    // ---- the cache, written only when it changed
    json newAssets = json::object();
    for (auto& a : assets) {
        json inputs = json::array();
        for (auto& [p, s] : a.inputs) inputs.push_back({p, s});
        newAssets[a.path] = {{"stamp", StampJson(a.stamp)}, {"hash", a.hash}, {"refs", a.refs}, {"inputs", inputs}};
    }
    json newCache = {{"version", kCacheVersion}, {"format", bundle_format::kVersion},
                     {"assets", newAssets}, {"files", newFiles}, {"scanned", lastScan}};
    // The scan time only matters while some stamp is recent enough to be doubted; leaving it
    // alone otherwise keeps an unchanged build from rewriting the cache.
    bool racy = false;
    for (auto& a : assets) racy = racy || !trusted(a.stamp);
    if (racy || lastScan == 0) newCache["scanned"] = scanned;
    if (newCache != cache) {
        if (!WriteFileAtomic(opt.outputDir / kCacheFileName, ToBytes(newCache.dump(1)), why)) {
            res.errors.push_back(why);
            return res;
        }
    }
    res.ok = true;
    return res;
}

}  // namespace keel
