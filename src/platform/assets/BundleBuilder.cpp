#include "platform/assets/BundleBuilder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <utility>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/LazyLibrary.h"
#include "platform/Sha256.h"
#include "platform/assets/AssetCompiler.h"
#include "platform/assets/BundleFormat.h"
#include "platform/assets/BundleManifest.h"

namespace keel {

namespace fs = std::filesystem;

namespace {

// 2: the binary cache below (1 was JSON, which took as long to read as a whole build's work).
// 3: each asset names its bundle's file, and each file keeps its offset. Bump it whenever the
// recipe of a bundle's key changes, since unchanged bundles take their keys from the cache.
constexpr int kCacheVersion = 3;
// File times are coarse (a few milliseconds, two seconds on some file systems): a file changed
// this close to the previous scan may still carry the stamp that scan saw, so it is compiled again
// rather than trusted.
constexpr std::chrono::seconds kRacyWindow{2};
// Compiled payloads kept between checking and writing; past this they are compiled again.
constexpr std::size_t kPayloadBudget = 64u << 20;

// The crypto library is bound by the first build, not at every program's start.
#define KEEL_BUILDER_CRYPTO(X) X(EVP_MD_fetch) X(EVP_sha256) X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) \
    X(EVP_DigestInit_ex) X(EVP_DigestUpdate) X(EVP_DigestFinal_ex)
KEEL_LAZY_FUNCTIONS(KEEL_BUILDER_CRYPTO, LoadCrypto, "libcrypto.so.3")

// SHA-256 as the crypto library implements it, looked up once (a lookup per digest costs more
// than hashing a short key). Its first use loads the library's configuration and providers.
const EVP_MD* KeyDigest() {
    static const EVP_MD* const md = [] {
        LoadCrypto();
        const EVP_MD* m = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        return m ? m : EVP_sha256();
    }();
    return md;
}

// The build's keys: SHA-256 of the parts, each text ended by a NUL so that parts cannot run
// into each other. The crypto library's digest uses the processor's SHA instructions, which the
// hashing of every asset path and hash of a big tree notices. Short parts are gathered and
// hashed in one go: a bundle's key has two parts per asset, and each update has a fixed cost.
class KeyHash {
public:
    KeyHash() {
        const EVP_MD* md = KeyDigest();  // binds the library first
        ctx_ = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx_, md, nullptr);
    }
    ~KeyHash() { EVP_MD_CTX_free(ctx_); }
    KeyHash(const KeyHash&) = delete;
    KeyHash& operator=(const KeyHash&) = delete;
    KeyHash& Add(const void* p, std::size_t n) {
        if (pending_.size() + n > kGather) Flush();
        if (n >= kGather) {
            EVP_DigestUpdate(ctx_, p, n);
        } else {
            pending_.append(static_cast<const char*>(p), n);
        }
        return *this;
    }
    KeyHash& Add(std::string_view s) {
        Add(s.data(), s.size());
        return Add("\0", 1);
    }
    KeyHash& Add(ByteSpan b) { return Add(b.data(), b.size()); }
    std::string Hex() {
        Flush();
        Sha256::Digest md{};
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx_, md.data(), &n);
        return Sha256::Hex(md);
    }

private:
    static constexpr std::size_t kGather = 16u << 10;
    void Flush() {
        if (!pending_.empty()) EVP_DigestUpdate(ctx_, pending_.data(), pending_.size());
        pending_.clear();
    }
    EVP_MD_CTX* ctx_ = nullptr;
    std::string pending_;
};

struct Stamp {
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
};

Stamp StampFrom(const struct stat& st) {
    // On the clock of std::filesystem::file_time_type, which the scan time is read from (its
    // epoch is not the system clock's).
    const std::chrono::sys_time<std::chrono::nanoseconds> t{std::chrono::seconds(st.st_mtim.tv_sec) +
                                                            std::chrono::nanoseconds(st.st_mtim.tv_nsec)};
    const fs::file_time_type ft = fs::file_time_type::clock::from_sys(t);
    return Stamp{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(ft.time_since_epoch().count())};
}

// Size and modification time in one stat call.
std::optional<Stamp> StampOf(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return StampFrom(st);
}

// A folder input stands for its list of images.
std::string ListingHash(const fs::path& root, const std::string& folder) {
    KeyHash h;
    for (auto& f : AssetCompiler::ListImages(root, folder)) h.Add(f);
    return h.Hex();
}

// What an asset's compilation read besides its own file: a file's stamp, or a folder's listing
// hash; None when the file could not be stamped (or its stamp is too recent to trust).
struct Input {
    enum class Kind : std::uint8_t { None, Stamp, Listing };
    std::string path;  // source-relative; a folder ends with "/"
    Kind kind = Kind::None;
    Stamp stamp;
    std::string listing;
    friend bool operator==(const Input&, const Input&) = default;
};

// The input as it is now: a folder's listing hash, a file's stamp when trusted(stamp), or None.
template <class Trusted>
Input InputNow(const fs::path& root, const std::string& path, Trusted trusted) {
    Input in;
    in.path = path;
    if (!path.empty() && path.back() == '/') {
        in.kind = Input::Kind::Listing;
        in.listing = ListingHash(root, path);
    } else if (auto s = StampOf(root / path); s && trusted(*s)) {
        in.kind = Input::Kind::Stamp;
        in.stamp = *s;
    }
    return in;
}

// The build cache: what the last build saw and wrote. A binary file of our own (little-endian):
//   "KBC" 0 | u32 cache version | u32 bundle format version | i64 scan time
//   u32 n, n assets: str path | stamp | str hash | u32 file | u32 k, k str refs | u32 m, m inputs
//        (str path | u8 kind | stamp when 1 | str listing when 2)
//   u32 n, n files: str name | str key | u8 has stamp | stamp | u32 crc | u64 size | u64 assets
//        | u32 offset
//   u32 CRC-32 of everything before it
// where str is u32 length + bytes, stamp is u64 size + i64 mtime, and an asset's file is the
// index of its bundle's file in the list of files. A file that does not read back whole is no
// cache: everything is built again.
// A cache read back keeps its bytes; the paths and hashes of its assets point into them, so
// reading it costs no allocation per asset.
const std::vector<std::string> kNoRefs;
const std::vector<Input> kNoInputs;

struct AssetLinks {
    std::vector<std::string> refs;
    std::vector<Input> inputs;
};
struct CachedAsset {
    Stamp stamp;
    std::string_view hash;
    std::uint32_t file = 0;              // its bundle's, in BuildCache::fileAt
    std::unique_ptr<AssetLinks> links;  // none for the many assets without references or inputs
    const std::vector<std::string>& Refs() const { return links ? links->refs : kNoRefs; }
    const std::vector<Input>& Inputs() const { return links ? links->inputs : kNoInputs; }
};
struct CachedFile {
    std::string key;
    std::optional<Stamp> stamp;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::uint64_t assets = 0;
    std::uint32_t offset = 0;
    friend bool operator==(const CachedFile&, const CachedFile&) = default;
};
// A file's bytes, mapped read-only: the pages the system already holds, neither copied nor
// faulted one by one. The builder only ever replaces its cache by renaming a new file over it,
// so the file mapped is never cut short while it is read.
class MappedFile {
public:
    MappedFile() = default;
    MappedFile(MappedFile&& o) noexcept : p_(std::exchange(o.p_, nullptr)), n_(std::exchange(o.n_, 0)) {}
    MappedFile& operator=(MappedFile&& o) noexcept {
        std::swap(p_, o.p_);
        std::swap(n_, o.n_);
        return *this;
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile() {
        if (p_) ::munmap(p_, n_);
    }
    // False for a file that cannot be opened or mapped, or is not a regular file; an empty file
    // maps to no bytes.
    bool Open(const fs::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return false;
        struct stat st {};
        bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (ok && st.st_size > 0) {
            void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            ok = p != MAP_FAILED;
            if (ok) {
                *this = MappedFile();
                p_ = p;
                n_ = static_cast<std::size_t>(st.st_size);
            }
        }
        ::close(fd);
        return ok;
    }
    ByteSpan Span() const { return ByteSpan(static_cast<const std::uint8_t*>(p_), n_); }

private:
    void* p_ = nullptr;
    std::size_t n_ = 0;
};

struct BuildCache {
    MappedFile raw;  // the file read back
    std::int64_t scanned = 0;
    std::vector<std::pair<std::string_view, CachedAsset>> assets;  // sorted by path
    std::map<std::string, CachedFile> files;
    std::vector<std::map<std::string, CachedFile>::const_iterator> fileAt;  // in the order read
};

constexpr char kCacheMagic[4] = {'K', 'B', 'C', 0};

class CacheWriter {
public:
    void U8(std::uint8_t v) { out_.push_back(v); }
    void U32(std::uint32_t v) { Put(v, 4); }
    void U64(std::uint64_t v) { Put(v, 8); }
    void Str(std::string_view s) {
        U32(static_cast<std::uint32_t>(s.size()));
        out_.insert(out_.end(), s.begin(), s.end());
    }
    void StampOut(const Stamp& s) {
        U64(s.size);
        U64(static_cast<std::uint64_t>(s.mtime));
    }
    Bytes Finish() {
        U32(bundle_format::Crc32(out_));
        return std::move(out_);
    }
    Bytes out_;

private:
    void Put(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
};

class CacheReader {
public:
    explicit CacheReader(ByteSpan b) : p_(b.data()), end_(b.data() + b.size()) {}
    bool ok() const { return ok_; }
    bool done() const { return p_ == end_; }
    std::uint8_t U8() { return static_cast<std::uint8_t>(Get(1)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Get(4)); }
    std::uint64_t U64() { return Get(8); }
    // Points into the bytes read.
    std::string_view View() {
        const std::uint32_t n = U32();
        if (!ok_ || static_cast<std::size_t>(end_ - p_) < n) return Fail(), std::string_view();
        const std::string_view s(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return s;
    }
    std::string Str() { return std::string(View()); }
    Stamp StampIn() {
        Stamp s;
        s.size = U64();
        s.mtime = static_cast<std::int64_t>(U64());
        return s;
    }
    // A count of records of at least `least` bytes each that can still be there.
    std::uint32_t Count(std::size_t least) {
        const std::uint32_t n = U32();
        if (ok_ && n > static_cast<std::size_t>(end_ - p_) / least) Fail();
        return ok_ ? n : 0;
    }

private:
    void Fail() {
        ok_ = false;
        p_ = end_;
    }
    std::uint64_t Get(int n) {
        if (!ok_ || end_ - p_ < n) return Fail(), 0;
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p_[i]) << (8 * i);
        p_ += n;
        return v;
    }
    const std::uint8_t* p_;
    const std::uint8_t* end_;
    bool ok_ = true;
};

Bytes WriteCache(const BuildCache& c) {
    CacheWriter w;
    for (const char m : kCacheMagic) w.U8(static_cast<std::uint8_t>(m));
    w.U32(kCacheVersion);
    w.U32(bundle_format::kVersion);
    w.U64(static_cast<std::uint64_t>(c.scanned));
    w.U32(static_cast<std::uint32_t>(c.assets.size()));
    for (const auto& [path, a] : c.assets) {
        w.Str(path);
        w.StampOut(a.stamp);
        w.Str(a.hash);
        w.U32(a.file);
        w.U32(static_cast<std::uint32_t>(a.Refs().size()));
        for (const auto& r : a.Refs()) w.Str(r);
        w.U32(static_cast<std::uint32_t>(a.Inputs().size()));
        for (const Input& in : a.Inputs()) {
            w.Str(in.path);
            w.U8(static_cast<std::uint8_t>(in.kind));
            if (in.kind == Input::Kind::Stamp) w.StampOut(in.stamp);
            if (in.kind == Input::Kind::Listing) w.Str(in.listing);
        }
    }
    w.U32(static_cast<std::uint32_t>(c.files.size()));
    for (const auto& [name, f] : c.files) {
        w.Str(name);
        w.Str(f.key);
        w.U8(f.stamp ? 1 : 0);
        w.StampOut(f.stamp.value_or(Stamp{}));
        w.U32(f.crc);
        w.U64(f.size);
        w.U64(f.assets);
        w.U32(f.offset);
    }
    return w.Finish();
}

// False (and an empty cache) for a file that is not a whole cache of this version.
bool ReadCache(MappedFile file, BuildCache& c) {
    c = {};
    c.raw = std::move(file);
    const ByteSpan raw = c.raw.Span();
    if (raw.size() < 8 || std::memcmp(raw.data(), kCacheMagic, 4) != 0) return c = {}, false;
    const ByteSpan body = raw.first(raw.size() - 4);
    CacheReader crc(raw.subspan(raw.size() - 4));
    if (crc.U32() != bundle_format::Crc32(body)) return c = {}, false;
    CacheReader r(body.subspan(4));
    if (r.U32() != static_cast<std::uint32_t>(kCacheVersion) || r.U32() != bundle_format::kVersion) return c = {}, false;
    c.scanned = static_cast<std::int64_t>(r.U64());
    const std::uint32_t assets = r.Count(4 + 16 + 4 + 4 + 4 + 4);
    c.assets.reserve(assets);
    for (std::uint32_t i = 0; i < assets && r.ok(); ++i) {
        const std::string_view path = r.View();
        CachedAsset a;
        a.stamp = r.StampIn();
        a.hash = r.View();
        a.file = r.U32();
        const std::uint32_t refs = r.Count(4);
        if (refs > 0) a.links = std::make_unique<AssetLinks>();
        for (std::uint32_t k = 0; k < refs && r.ok(); ++k) a.links->refs.push_back(r.Str());
        const std::uint32_t inputs = r.Count(5);
        if (inputs > 0 && !a.links) a.links = std::make_unique<AssetLinks>();
        for (std::uint32_t k = 0; k < inputs && r.ok(); ++k) {
            Input in;
            in.path = r.Str();
            const std::uint8_t kind = r.U8();
            if (kind > 2) return c = {}, false;
            in.kind = static_cast<Input::Kind>(kind);
            if (in.kind == Input::Kind::Stamp) in.stamp = r.StampIn();
            if (in.kind == Input::Kind::Listing) in.listing = r.Str();
            a.links->inputs.push_back(std::move(in));
        }
        c.assets.emplace_back(path, std::move(a));
    }
    const std::uint32_t files = r.Count(4 + 4 + 1 + 16 + 4 + 8 + 8 + 4);
    c.fileAt.reserve(files);
    for (std::uint32_t i = 0; i < files && r.ok(); ++i) {
        std::string name = r.Str();
        CachedFile f;
        f.key = r.Str();
        const bool stamped = r.U8() != 0;
        const Stamp st = r.StampIn();
        if (stamped) f.stamp = st;
        f.crc = r.U32();
        f.size = r.U64();
        f.assets = r.U64();
        f.offset = r.U32();
        const auto [at, added] = c.files.emplace(std::move(name), std::move(f));
        if (!added) return c = {}, false;
        c.fileAt.push_back(at);
    }
    if (!r.ok() || !r.done()) return c = {}, false;
    return true;
}

bool ReadAll(const fs::path& p, Bytes& out) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    out.resize(ok ? static_cast<std::size_t>(st.st_size) : 0);
    std::size_t got = 0;
    while (ok && got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(got);
    return ok;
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

struct BundleRec;

// What compiling an asset gave besides its hash.
struct CompiledRec {
    std::vector<std::string> refs;
    std::vector<Input> inputs;
    Bytes payload;
    bool havePayload = false;
};

constexpr std::uint32_t kNotCached = static_cast<std::uint32_t>(-1);

// One asset. The scanning thread that found its file makes it in that thread's list, where it
// stays; the build orders pointers to it. Plain data, so that a growing list moves it cheaply.
struct AssetRec {
    // Texts taken by the scan, in its thread's text chunks.
    std::string_view path;        // resource path
    std::string_view shortName;   // AssetShortName(path)
    std::string_view bundleName;  // what the caller named its bundle, or why it could not (namingFailed)
    BundleRec* bundle = nullptr;  // null when it could not be given one
    Stamp stamp;
    std::string_view hash;  // of kind, payload and references: in the cache's bytes or in Build's list
    // Its references and inputs: the cache's record when clean, its compilation's when compiled.
    const std::vector<std::string>* refs = &kNoRefs;
    const std::vector<Input>* inputs = &kNoInputs;
    CompiledRec* compiled = nullptr;
    std::uint32_t cacheIndex = kNotCached;  // its record in the cache, when clean
    AssetKind kind = AssetKind::TextAsset;
    bool namingFailed = false;  // bundleNameOf threw
    bool stamped = false;       // stamp taken by the scan
    bool clean = false;
};

using NameOf = std::function<std::string(const std::string&)>;

// What one scanning thread found. Its texts go into large chunks that never move, so that the
// records can point at them at once: a scanning thread makes a few large allocations rather than
// several per file, since each time a thread's heap grows the whole address space is locked, and
// the other threads' page faults wait for it.
class ScanPart {
public:
    std::vector<AssetRec> found;
    std::vector<AssetRec*> sorted;  // found, by path, once the scan is over
    std::string scratch;            // the path as bundleNameOf takes it
    std::unique_ptr<char[]> dents = std::make_unique_for_overwrite<char[]>(kDents);
    static constexpr std::size_t kDents = 32u << 10;

    std::string_view Keep(std::string_view v) {
        if (v.size() > left_) {
            const std::size_t n = std::max(kChunk, v.size());
            chunks_.push_back(std::make_unique_for_overwrite<char[]>(n));
            at_ = chunks_.back().get();
            left_ = n;
        }
        if (!v.empty()) std::memcpy(at_, v.data(), v.size());
        const std::string_view kept(at_, v.size());
        at_ += v.size();
        left_ -= v.size();
        return kept;
    }
    // Neighbouring files mostly share a bundle: its name is kept once for them.
    std::string_view KeepName(std::string_view name) {
        if (name != lastName_) lastName_ = Keep(name);
        return lastName_;
    }

private:
    static constexpr std::size_t kChunk = 256u << 10;
    std::vector<std::unique_ptr<char[]>> chunks_;
    char* at_ = nullptr;
    std::size_t left_ = 0;
    std::string_view lastName_;
};

// Reads one folder of the tree: its files with their stamps and bundle names into `part`, its
// folders into `folders` (relative paths ending with "/"). The entries are read straight into
// the thread's buffer, and each stat resolves one name, relative to the folder.
bool ReadFolder(int rootFd, const std::string& prefix, const NameOf& nameOf, ScanPart& part,
                std::vector<std::string>& folders, std::string& error) {
    const int fd = prefix.empty() ? rootFd : ::openat(rootFd, prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    bool ok = true;
    char* const buf = part.dents.get();
    for (;;) {
        const ssize_t got = ::getdents64(fd, buf, ScanPart::kDents);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            ok = false;
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
            at += e->d_reclen;
            const char* name = e->d_name;
            if (name[0] == '.') continue;  // ".", ".." and hidden entries
            bool folder = e->d_type == DT_DIR;
            struct stat st {};
            if (!folder) {
                if (::fstatat(fd, name, &st, 0) != 0) continue;  // a dangling link
                if (e->d_type == DT_UNKNOWN && S_ISDIR(st.st_mode)) {
                    struct stat own {};
                    folder = ::fstatat(fd, name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(own.st_mode);
                }
            }
            if (folder) {
                folders.push_back(prefix + name + "/");
            } else if (S_ISREG(st.st_mode)) {
                std::string& path = part.scratch;
                path.assign(prefix).append(name);
                AssetRec& a = part.found.emplace_back();
                a.path = part.Keep(path);
                a.shortName = part.Keep(AssetShortName(path));
                a.kind = AssetCompiler::KindOf(path);
                a.stamp = StampFrom(st);
                a.stamped = true;
                try {
                    a.bundleName = part.KeepName(nameOf(path));
                } catch (const std::exception& ex) {
                    a.bundleName = part.Keep(ex.what());
                    a.namingFailed = true;
                }
            }
        }
    }
    if (fd != rootFd) ::close(fd);
    return ok;
}

// Every regular file below root (names starting with "." skipped, folders with them), with its
// stamp and bundle name, sorted by path. Links are followed to files but not to folders, as a
// recursive listing does. Its cost is one stat per file, so several threads share the folders: on
// a large tree with nothing to build the scan is most of the run. The naming runs there too, and
// each thread sorts what it found and hands it to `sorted`; the sorted lists are merged at the end.
// The calling thread runs `meanwhile` once the other threads are started, then joins the scan.
// `parts` keeps the records that `out` points to.
bool ScanTree(const fs::path& root, const NameOf& nameOf, const std::function<void()>& meanwhile,
              const std::function<void(std::vector<AssetRec*>&)>& sorted, std::vector<ScanPart>& parts,
              std::vector<AssetRec*>& out, std::string& error) {
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) {
        error = std::strerror(errno);
        return false;
    }
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::string> pending{""};  // folders still to read
    std::size_t reading = 0;               // folders being read, whose subfolders may still come
    bool ok = true;
    std::exception_ptr failure;  // thrown by a thread once its list is done, thrown again here
    auto work = [&](ScanPart& mine) {
        std::vector<std::string> found;
        std::string why;
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return !ok || !pending.empty() || reading == 0; });
            if (!ok || pending.empty()) break;
            const std::string prefix = std::move(pending.back());
            pending.pop_back();
            ++reading;
            lock.unlock();
            found.clear();
            const bool read = ReadFolder(rootFd, prefix, nameOf, mine, found, why);
            lock.lock();
            --reading;
            if (!read && ok) {
                ok = false;
                error = why;
            }
            for (auto& f : found) pending.push_back(std::move(f));
            // This thread takes the next folder itself; the others are woken for any more, and
            // all of them at the end.
            if (!ok || (pending.empty() && reading == 0) || found.size() > 1) wake.notify_all();
        }
        const bool sort = ok;
        lock.unlock();
        // Nothing is added to this thread's list any more, so its records stay where they are.
        if (!sort) return;
        try {
            mine.sorted.reserve(mine.found.size());
            for (AssetRec& a : mine.found) mine.sorted.push_back(&a);
            std::sort(mine.sorted.begin(), mine.sorted.end(),
                      [](const AssetRec* a, const AssetRec* b) { return a->path < b->path; });
            sorted(mine.sorted);
        } catch (...) {
            std::lock_guard failed(mutex);
            if (!failure) failure = std::current_exception();
        }
    };
    // Past about eight threads the stats queue up in the file system.
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    parts.clear();
    parts.resize(n);
    for (auto& part : parts) part.found.reserve(2048);
    {
        std::vector<std::jthread> helpers;
        for (unsigned i = 1; i < n; ++i) helpers.emplace_back([&, i] { work(parts[i]); });
        try {
            meanwhile();
        } catch (...) {
            std::lock_guard failed(mutex);
            if (!failure) failure = std::current_exception();
        }
        work(parts[0]);
    }
    ::close(rootFd);
    if (failure) std::rethrow_exception(failure);
    if (!ok) return false;
    // The threads' lists merged two at a time, between two buffers.
    std::vector<std::size_t> ends;  // of each run in `out`
    out.clear();
    for (auto& part : parts) {
        out.insert(out.end(), part.sorted.begin(), part.sorted.end());
        ends.push_back(out.size());
        std::vector<AssetRec*>().swap(part.sorted);
    }
    std::vector<AssetRec*> other(out.size());
    const auto byPath = [](const AssetRec* a, const AssetRec* b) { return a->path < b->path; };
    while (ends.size() > 1) {
        std::vector<std::size_t> merged;
        std::size_t begin = 0;
        for (std::size_t r = 0; r < ends.size(); r += 2) {
            const std::size_t mid = ends[r], end = r + 1 < ends.size() ? ends[r + 1] : mid;
            std::merge(out.begin() + static_cast<std::ptrdiff_t>(begin), out.begin() + static_cast<std::ptrdiff_t>(mid),
                       out.begin() + static_cast<std::ptrdiff_t>(mid), out.begin() + static_cast<std::ptrdiff_t>(end),
                       other.begin() + static_cast<std::ptrdiff_t>(begin), byPath);
            merged.push_back(end);
            begin = end;
        }
        out.swap(other);
        ends.swap(merged);
    }
    return true;
}

// False when no two of the assets share a short name and kind; true when two may (their hashes
// are equal). `table` is the caller's, kept between calls.
bool MayShareShortNames(const std::vector<AssetRec*>& assets, std::vector<std::uint64_t>& table) {
    std::size_t size = 16;
    while (size < assets.size() * 2) size *= 2;
    table.assign(size, 0);
    for (const AssetRec* a : assets) {
        const std::uint64_t h =
            (std::hash<std::string_view>()(a->shortName) ^ (static_cast<std::uint64_t>(a->kind) * 0x9E3779B97F4A7C15u)) |
            1u;  // 0 marks a free slot
        for (std::size_t i = h & (size - 1);; i = (i + 1) & (size - 1)) {
            if (table[i] == 0) {
                table[i] = h;
                break;
            }
            if (table[i] == h) return true;
        }
    }
    return false;
}

// Calls fn(i) for every i below n, on up to four threads that take the indices in small runs.
// The first exception stops the work and is thrown again here.
template <class Fn>
void OnThreads(std::size_t n, const Fn& fn) {
    constexpr std::size_t kRun = 16;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::exception_ptr failure;
    auto run = [&] {
        try {
            for (std::size_t i; (i = next.fetch_add(kRun)) < n;)
                for (std::size_t end = std::min(n, i + kRun); i < end; ++i) fn(i);
        } catch (...) {
            std::lock_guard lock(mutex);
            if (!failure) failure = std::current_exception();
            next = n;
        }
    };
    {
        const std::size_t threads = std::min<std::size_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u),
                                                           (n + kRun - 1) / kRun);
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(run);
        run();
    }
    if (failure) std::rethrow_exception(failure);
}

struct BundleRec {
    std::string name;
    std::vector<AssetRec*> assets;
    int offset = 0;
    std::string key;
    bool write = false;
    std::uint32_t file = 0;  // its index among the files of the cache written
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

    // The previous build (its cache, and the stamps of the files it wrote) is read by this thread
    // while the others scan. Without a cache every asset is compiled and hashed, so the crypto
    // library's set-up on its first digest is done meanwhile too; a rebuild may need no digest.
    BuildCache cache;
    std::map<std::string_view, Stamp> outputStamps;  // of the cache's files that are there now
    std::mutex cacheMutex;
    std::condition_variable cacheWake;
    bool cacheRead = false;
    auto readPrevious = [&] {
        try {
            MappedFile raw;
            if (!raw.Open(opt.outputDir / kCacheFileName) || !ReadCache(std::move(raw), cache)) KeyDigest();
            const int outFd = ::open(opt.outputDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (outFd < 0) return;
            std::string reason;
            try {
                for (const auto& [name, file] : cache.files) {
                    struct stat st {};
                    // Never a name that would leave the folder, which only a damaged cache holds.
                    if (ValidBundleName(name, reason) && ::fstatat(outFd, name.c_str(), &st, 0) == 0)
                        outputStamps.emplace(name, StampFrom(st));
                }
            } catch (...) {
                ::close(outFd);
                throw;
            }
            ::close(outFd);
        } catch (...) {
            cache = {};  // out of memory: no cache, so a full build
            outputStamps.clear();
        }
    };
    auto previousBuild = [&] {
        readPrevious();
        std::lock_guard lock(cacheMutex);
        cacheRead = true;
        cacheWake.notify_all();
    };

    const std::int64_t& lastScan = cache.scanned;  // read once the cache is
    const auto window = static_cast<std::uint64_t>(
        std::chrono::duration_cast<fs::file_time_type::duration>(kRacyWindow).count());
    auto trusted = [&](const Stamp& s) {
        if (lastScan == 0 || lastScan <= s.mtime) return false;
        return static_cast<std::uint64_t>(lastScan) - static_cast<std::uint64_t>(s.mtime) > window;
    };
    // Each scanning thread, once its list is sorted, pairs it with the cache's (sorted by path as
    // well) and marks the assets that did not change; each cache record goes to at most one asset.
    auto pairWithCache = [&](std::vector<AssetRec*>& sorted) {
        {
            std::unique_lock lock(cacheMutex);
            cacheWake.wait(lock, [&] { return cacheRead; });
        }
        const auto& list = cache.assets;
        std::size_t at = 0;
        for (AssetRec* a : sorted) {
            if (at >= list.size()) break;
            if (list[at].first != a->path) {
                at = static_cast<std::size_t>(
                    std::lower_bound(list.begin() + static_cast<std::ptrdiff_t>(at), list.end(), a->path,
                                     [](const auto& entry, std::string_view path) { return entry.first < path; }) -
                    list.begin());
                if (at >= list.size() || list[at].first != a->path) continue;
            }
            const CachedAsset& c = list[at].second;
            const std::size_t index = at++;
            if (c.stamp != a->stamp || !trusted(a->stamp)) continue;
            bool same = true;
            for (const Input& in : c.Inputs()) {
                if (InputNow(opt.sourceRoot, in.path, trusted) != in) {
                    same = false;
                    break;
                }
            }
            if (!same) continue;
            a->clean = true;
            a->cacheIndex = static_cast<std::uint32_t>(index);
            a->hash = c.hash;
            a->inputs = &c.Inputs();
            a->refs = &c.Refs();
        }
    };

    // ---- scan
    std::vector<ScanPart> scanParts;
    std::vector<AssetRec*> assets;
    if (!ScanTree(resRoot, opt.bundleNameOf, previousBuild, pairWithCache, scanParts, assets, why)) {
        res.errors.push_back("cannot list " + resRoot.string() + ": " + why);
        return res;
    }
    res.assetCount = assets.size();
    progress("scan", assets.size(), assets.size(), {});
    const auto scanned = static_cast<std::int64_t>(fs::file_time_type::clock::now().time_since_epoch().count());

    // ---- previous build
    const std::map<std::string, CachedFile>& cachedFiles = cache.files;

    // ---- group by bundle; decide which assets changed
    std::map<std::string, BundleRec> bundles;
    BundleRec* last = nullptr;  // the assets come sorted, so neighbours mostly share a bundle
    for (AssetRec* ap : assets) {
        AssetRec& a = *ap;
        if (a.namingFailed) {
            res.errors.push_back(std::string(a.path) + ": cannot name its bundle: " + std::string(a.bundleName));
            continue;
        }
        if (!last || last->name != a.bundleName) {
            const std::string bundle(a.bundleName);
            if (!ValidBundleName(bundle, why)) {
                res.errors.push_back(std::string(a.path) + ": " + why);
                continue;
            }
            if (bundle == opt.platformBundleName) {
                res.errors.push_back(std::string(a.path) + ": bundle name " + bundle + " is the platform bundle's");
                continue;
            }
            last = &bundles[bundle];
            last->name = bundle;
        }
        last->assets.push_back(ap);
        a.bundle = last;

        if (!a.stamped) res.errors.push_back(std::string(a.path) + ": cannot read the file");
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
    std::deque<std::string> hashes;  // of the assets compiled; a deque keeps them in place
    std::deque<CompiledRec> compiledRecs;
    std::size_t budget = kPayloadBudget;
    auto compile = [&](AssetRec& a) -> bool {
        try {
            CompiledAsset c = compiler.Compile(std::string(a.path));
            ++res.assetsCompiled;
            progress("compile", res.assetsCompiled, assets.size(), a.path);
            KeyHash h;
            const auto kindByte = static_cast<std::uint8_t>(c.kind);
            h.Add(&kindByte, 1).Add(ByteSpan(c.payload));
            for (auto& r : c.refs) h.Add(r);
            a.hash = hashes.emplace_back(h.Hex());
            CompiledRec& out = a.compiled ? *a.compiled : compiledRecs.emplace_back();
            a.compiled = &out;
            out.refs = std::move(c.refs);
            out.inputs.clear();
            for (auto& in : c.inputs) {
                Input now = InputNow(opt.sourceRoot, in, [](const Stamp&) { return true; });
                // An input that cannot be stamped is not recorded (it is compiled again next time
                // only through its own asset's change).
                if (now.kind != Input::Kind::None) out.inputs.push_back(std::move(now));
            }
            a.refs = &out.refs;
            a.inputs = &out.inputs;
            out.payload = std::move(c.payload);
            out.havePayload = true;
            return true;
        } catch (const std::exception& e) {
            res.errors.push_back(e.what());
            return false;
        }
    };
    for (AssetRec* a : assets) {
        if (a->clean || !a->bundle) continue;
        if (compile(*a)) {
            CompiledRec& c = *a->compiled;
            if (c.payload.size() <= budget) {
                budget -= c.payload.size();
            } else {
                Bytes().swap(c.payload);
                c.havePayload = false;
            }
        }
    }

    // ---- dependencies
    // Assets by lower-cased path, made when the first reference is resolved.
    std::unordered_map<std::string, const AssetRec*> byLowerPath;
    auto lowerPaths = [&]() -> const std::unordered_map<std::string, const AssetRec*>& {
        if (byLowerPath.empty())
            for (const AssetRec* a : assets)
                if (a->bundle) byLowerPath.emplace(AsciiLower(a->path), a);
        return byLowerPath;
    };
    std::map<std::string, std::vector<std::string>> direct;
    for (auto& [n, b] : bundles) {
        std::set<std::string> deps;
        for (AssetRec* a : b.assets) {
            for (auto& r : *a->refs) {
                std::string key = AsciiLower(r);
                if (key.starts_with("assets/bundleresources/")) key.erase(0, std::string_view("assets/bundleresources/").size());
                const auto& index = lowerPaths();
                auto it = index.find(key);
                if (it == index.end()) {
                    res.errors.push_back(std::string(a->path) + ": refers to " + r + ", which is not in the resource tree");
                    continue;
                }
                const std::string& dep = it->second->bundle->name;
                if (dep != n) deps.insert(dep);
            }
        }
        direct[n].assign(deps.begin(), deps.end());
    }
    // When the tree is laid out as at the last build (the same assets, all clean, each in the
    // bundle it was in), the dependencies are the last build's, which had no cycle, and so is the
    // manifest: it is made only if its file must be written again.
    bool sameLayout = res.errors.empty() && assets.size() == cache.assets.size();
    for (std::size_t i = 0; sameLayout && i < assets.size(); ++i)
        sameLayout = assets[i]->clean && assets[i]->cacheIndex == i;
    for (auto it = bundles.begin(); sameLayout && it != bundles.end(); ++it) {
        const std::uint32_t file = cache.assets[it->second.assets.front()->cacheIndex].second.file;
        sameLayout = file < cache.fileAt.size() && cache.fileAt[file]->first == it->first;
        for (const AssetRec* a : it->second.assets) sameLayout = sameLayout && cache.assets[a->cacheIndex].second.file == file;
    }
    std::optional<BundleManifest> manifest;
    if (!sameLayout) {
        manifest.emplace(direct);
        if (auto cycle = manifest->FindCycle(); !cycle.empty()) {
            std::string s;
            for (auto& c : cycle) s += (s.empty() ? "" : " -> ") + c;
            res.errors.push_back("bundle dependency cycle: " + s);
        }
    }
    // Short names shared within a bundle: sorted by name, kind and path, so the asset that loads
    // by that name (the first by path) leads each run of equal names. Most bundles share none,
    // which a table of hashes shows without sorting.
    std::vector<std::uint64_t> seen;
    for (const auto& [n, b] : bundles) {
        if (!MayShareShortNames(b.assets, seen)) continue;
        std::vector<std::tuple<std::string_view, int, std::string_view>> shortNames;
        shortNames.reserve(b.assets.size());
        for (const AssetRec* a : b.assets) shortNames.emplace_back(a->shortName, static_cast<int>(a->kind), a->path);
        std::sort(shortNames.begin(), shortNames.end());
        for (std::size_t i = 1, first = 0; i < shortNames.size(); ++i) {
            const bool same = std::get<0>(shortNames[i]) == std::get<0>(shortNames[first]) &&
                              std::get<1>(shortNames[i]) == std::get<1>(shortNames[first]);
            if (!same) {
                first = i;
                continue;
            }
            const std::string leader(std::get<2>(shortNames[first]));
            res.warnings.push_back("bundle " + b.name + ": " + leader + " and " + std::string(std::get<2>(shortNames[i])) +
                                   " share the short name " + std::string(std::get<0>(shortNames[i])) +
                                   "; loads by that name find " + leader);
        }
    }
    if (!res.errors.empty()) return res;

    // The platform bundle's data (the manifest), made beside the bundles' keys unless the layout
    // is the last build's.
    Bytes platformData;
    std::exception_ptr platformFailure;
    auto makePlatformData = [&] {
        try {
            if (!manifest) manifest.emplace(direct);
            BundleWriter w(opt.platformBundleName);
            w.Add(BundleManifest::kAssetName, AssetKind::BundleManifest, "", manifest->Serialize());
            platformData = w.Finish();
        } catch (...) {
            platformFailure = std::current_exception();
        }
    };
    std::jthread platformMaking;
    if (!sameLayout) platformMaking = std::jthread(makePlatformData);

    // ---- decide what to write
    // The files are as the cache says, when they have not been written since it was read.
    auto fileIntact = [&](const std::string& name, const CachedFile& cached) {
        const auto st = outputStamps.find(name);
        return st != outputStamps.end() && cached.stamp == st->second;
    };
    std::map<std::string, CachedFile> newFiles;
    std::vector<BundleRec*> keyed;
    keyed.reserve(bundles.size());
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
        keyed.push_back(&b);
    }
    if (!res.errors.empty()) return res;
    // A bundle whose assets are all clean and are the ones it had at the last build, under the
    // same offset, takes its key from then: the key would be made of exactly the same parts.
    auto cachedKey = [&](const BundleRec& b) -> const std::string* {
        const auto c = cachedFiles.find(b.name);
        if (c == cachedFiles.end() || c->second.offset != static_cast<std::uint32_t>(b.offset) ||
            c->second.assets != b.assets.size())
            return nullptr;
        for (const AssetRec* a : b.assets) {
            if (!a->clean) return nullptr;
            const std::uint32_t file = cache.assets[a->cacheIndex].second.file;
            if (file >= cache.fileAt.size() || cache.fileAt[file] != c) return nullptr;
        }
        return &c->second.key;
    };
    std::vector<BundleRec*> unkeyed;
    for (BundleRec* b : keyed) {
        if (const std::string* key = cachedKey(*b)) {
            b->key = *key;
        } else {
            unkeyed.push_back(b);
        }
    }
    // Any other bundle's key hashes the paths and hashes of all its assets: a few threads share them.
    OnThreads(unkeyed.size(), [&](std::size_t i) {
        BundleRec& b = *unkeyed[i];
        KeyHash k;
        k.Add(std::to_string(bundle_format::kVersion)).Add(b.name).Add(std::to_string(b.offset));
        for (const AssetRec* a : b.assets) k.Add(a->path).Add(a->hash);
        b.key = k.Hex();
    });
    std::vector<BundleRec*> toWrite;
    for (BundleRec* b : keyed) {
        auto c = cachedFiles.find(b->name);
        b->write = c == cachedFiles.end() || c->second.key != b->key || !fileIntact(b->name, c->second);
        if (b->write) {
            toWrite.push_back(b);
        } else {
            newFiles[b->name] = c->second;
        }
    }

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
        newFiles[name] = CachedFile{key, StampOf(p), bb.crc, bb.fileSize, count, static_cast<std::uint32_t>(offset)};
        res.bundles.push_back(std::move(bb));
        progress("write", ++written, toWrite.size() + 1, name);
        return true;
    };
    for (BundleRec* b : toWrite) {
        BundleWriter w(b->name);
        for (AssetRec* a : b->assets) {
            if (!(a->compiled && a->compiled->havePayload) && !compile(*a)) return res;
            CompiledRec& c = *a->compiled;
            w.Add(std::string(a->shortName), a->kind, std::string(a->path), std::move(c.payload), *a->refs);
            Bytes().swap(c.payload);
            c.havePayload = false;
        }
        if (!emit(b->name, b->offset, w.Finish(), b->key, b->assets.size(), direct[b->name])) return res;
    }
    // Bundles left as they were are reported from the cache.
    for (auto& [n, b] : bundles) {
        if (b.write) continue;
        const CachedFile& c = newFiles[n];
        res.bundles.push_back({n, b.assets.size(), c.size, c.crc, direct[n], false});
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
        auto c = cachedFiles.find(opt.platformBundleName);
        auto keep = [&] {
            newFiles[opt.platformBundleName] = c->second;
            res.bundles.push_back({opt.platformBundleName, 1, c->second.size, c->second.crc, {}, false});
        };
        const bool intact = c != cachedFiles.end() && fileIntact(opt.platformBundleName, c->second);
        if (sameLayout && intact && c->second.offset == static_cast<std::uint32_t>(offset)) {
            keep();  // the same data under the same offset: the same key
        } else {
            if (platformMaking.joinable()) {
                platformMaking.join();
            } else {
                makePlatformData();
            }
            if (platformFailure) std::rethrow_exception(platformFailure);
            const Bytes& data = platformData;
            KeyHash k;
            k.Add(std::to_string(offset)).Add(ByteSpan(data));
            const std::string key = k.Hex();
            if (intact && c->second.key == key) {
                keep();
            } else if (!emit(opt.platformBundleName, offset, data, key, 1, {})) {
                return res;
            }
        }
    }

    // ---- files of bundles that no longer exist
    for (auto& [n, c] : cachedFiles) {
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
    // The scan time only matters while some stamp is recent enough to be doubted; leaving it
    // alone otherwise keeps an unchanged build from rewriting the cache.
    bool racy = false;
    for (const AssetRec* a : assets) racy = racy || !trusted(a->stamp);
    const std::int64_t newScanned = racy || lastScan == 0 ? scanned : lastScan;
    // Unchanged: the same assets, every one taken from the cache, and the same files.
    bool unchanged = newScanned == lastScan && assets.size() == cache.assets.size() && newFiles == cache.files;
    for (std::size_t i = 0; unchanged && i < assets.size(); ++i) unchanged = assets[i]->cacheIndex == i;
    if (!unchanged) {
        BuildCache newCache;
        newCache.scanned = newScanned;
        std::uint32_t index = 0;
        for (const auto& [n, f] : newFiles) {
            if (auto b = bundles.find(n); b != bundles.end()) b->second.file = index;
            ++index;
        }
        newCache.assets.reserve(assets.size());
        for (const AssetRec* a : assets) {
            CachedAsset& c = newCache.assets.emplace_back(a->path, CachedAsset{a->stamp, a->hash, a->bundle->file, {}}).second;
            if (!a->refs->empty() || !a->inputs->empty())
                c.links = std::make_unique<AssetLinks>(AssetLinks{*a->refs, *a->inputs});
        }
        newCache.files = std::move(newFiles);
        if (!WriteFileAtomic(opt.outputDir / kCacheFileName, WriteCache(newCache), why)) {
            res.errors.push_back(why);
            return res;
        }
    }
    res.ok = true;
    return res;
}

}  // namespace keel
