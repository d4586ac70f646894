// Resource trees, bundle naming, bundle offsets and the document file operations.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/BuildStage.h"
#include "launcher/EntranceDefine.h"
#include "launcher/EntranceUtil.h"
#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/assets/TextWords.h"
#include "platform/assets/AppArchive.h"
#include "platform/assets/SpriteAtlasManager.h"
#include "resources/ResMgr.h"
#include "resources/ResMgrState.h"
#include "resources/ResourcePaths.h"
#include "util/Util.h"

namespace keel {

namespace fs = std::filesystem;

const std::string ResMgr::BundlePath = "Assets/BundleResources/";

namespace {

std::string Doc() { return Engine::Get().persistentDataPath() + "/"; }

// One stat call, without building a std::filesystem::path: this runs for every bundle load.
bool IsFile(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

constexpr std::uint64_t kHigh = 0x8080808080808080ull;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;

// Bit 7 set in each byte of x equal to c, exactly per byte (any byte values).
inline std::uint64_t BytesEqual(std::uint64_t x, char c) {
    const std::uint64_t y = x ^ (static_cast<unsigned char>(c) * kEveryByte);
    return ~(((y & kLow7) + kLow7) | y | kLow7);
}

template <std::size_t N>
constexpr std::uint64_t Pack(const char (&p)[N]) {
    std::uint64_t x = 0;
    for (std::size_t k = N - 1; k-- > 0;) x = (x << 8) | static_cast<unsigned char>(p[k]);
    return x;
}

// A lower-cased path with the places of its "/" separators: the first few and the last.
// The text is read back only in whole words at the offsets it was written at, which the CPU
// forwards from its pending stores; narrower or shifted reads of it would wait for them.
struct Lowered {
    static constexpr int kKept = 6;  // the deepest cap of the naming rules
    std::string_view text;           // readable in whole words up to the one holding its end
    // The caller's text when it is ASCII: the hashed part is lowered again from it straight into
    // the MD5 block. Null when text is the only form (long or non-ASCII paths).
    const char* source = nullptr;
    int slashes = 0;
    std::size_t at[kKept];  // only the first min(slashes, kKept) are set; zeroing costs a rep stos
    std::size_t last = 0;

    void Note(std::size_t i) {
        if (slashes < kKept) at[slashes] = i;
        last = i;
        ++slashes;
    }

    std::uint64_t Word(std::size_t k) const {
        std::uint64_t x;
        std::memcpy(&x, text.data() + 8 * k, 8);
        return x;
    }

    // Whether text holds p (at most eight characters) at pos.
    template <std::size_t N>
    bool Has(std::size_t pos, const char (&p)[N]) const {
        constexpr std::size_t len = N - 1;
        static_assert(len >= 1 && len <= 8);
        if (pos + len > text.size()) return false;
        const std::size_t k = pos / 8, r = pos % 8;
        std::uint64_t x = Word(k) >> (8 * r);
        if (r + len > 8) x |= Word(k + 1) << (64 - 8 * r);
        constexpr std::uint64_t mask = len == 8 ? ~0ull : (1ull << (8 * len)) - 1;
        return (x & mask) == Pack(p);
    }

    // The first c at or after from, or npos.
    std::size_t Find(char c, std::size_t from) const {
        const std::size_t n = text.size();
        for (std::size_t k = from / 8; 8 * k < n; ++k) {
            std::uint64_t hit = BytesEqual(Word(k), c);
            if (k == from / 8) hit &= ~0ull << (8 * (from % 8));
            if (hit) {
                const std::size_t i = 8 * k + static_cast<std::size_t>(__builtin_ctzll(hit)) / 8;
                return i < n ? i : std::string_view::npos;
            }
        }
        return std::string_view::npos;
    }

    // The length of c1/.../ck, the first k "/"-separated components, k = min(components - 1,
    // cap); the whole length when the path has fewer than minComponents + 1 components.
    std::size_t Group(int cap, int minComponents) const {
        if (slashes < minComponents) return text.size();
        return slashes <= cap ? last : at[cap - 1];
    }
};

// prefix + the MD5 of text[start, end) as 32 lower-case hexadecimal digits, built in place: the
// only allocation of a hashed bundle name.
std::string HashedName(std::string_view prefix, const Lowered& l, std::size_t start, std::size_t end) {
    std::string out(prefix.size() + 32, '\0');
    std::copy(prefix.begin(), prefix.end(), out.begin());
    char* hex = out.data() + prefix.size();
    const std::size_t n = end - start;
    if (l.source && n <= Util::kMd5BlockText) {
        Util::Md5Block block;
        for (std::size_t i = 0, k = 0; i < n; i += 8, ++k) block.words[k] = AsciiLowerWord(TextWord(l.source + start, i, n));
        Util::md5hexOfBlock(block, n, hex);
    } else {
        Util::md5hexTo(l.text.substr(start, n), hex);
    }
    return out;
}

// The naming rules on a lowered path, tried in order; the first whose prefix matches decides.
std::string NameOfLowered(const Lowered& l) {
    const std::string_view v = l.text;
    const std::size_t n = v.size();
    if (l.Has(0, "ui/")) {
        if (v.find("_uidef") != std::string_view::npos) {
            const std::size_t dot = v.rfind('.');
            if (dot == std::string_view::npos)
                throw ArgumentError("Length cannot be less than zero. Parameter name: length (" + std::string(v) + ")");
            return std::string(v.substr(0, dot));
        }
        const std::size_t us = v.find('_');
        if (us == std::string_view::npos) return std::string(v);
        std::string out;
        out.reserve(us + 4);
        out.append(v.substr(0, us)).append("_res");
        return out;
    }
    if (l.Has(0, "ldt/")) return HashedName({}, l, 0, l.Group(6, 1));
    if (l.Has(0, "atlas/")) return HashedName({}, l, 0, std::min(l.Find('.', 6), n));
    if (l.Has(0, "dynamicr") && l.Has(8, "es/")) {
        constexpr std::size_t kRest = 11;  // "dynamicres/"
        if (l.Has(kRest, "atlas/") || l.Has(kRest, "si/"))
            return HashedName("dynamicres/", l, kRest, std::min(l.Find('.', kRest), n));
        // The group keeps "dynamicres/" and at least one more component.
        return HashedName("dynamicres/", l, 0, l.Group(3, 2));
    }
    return HashedName({}, l, 0, l.Group(3, 1));
}

// Long or non-ASCII paths: the invariant lower-casing, then the same rules.
[[gnu::noinline]] std::string NameOfAnyPath(std::string_view path) {
    std::string text = ToLowerInvariant(path);
    const std::size_t n = text.size();
    text.append(8, '\0');  // whole words up to the end
    Lowered l;
    l.text = std::string_view(text.data(), n);
    for (std::size_t i = 0; i < n; ++i)
        if (text[i] == '/') l.Note(i);
    return NameOfLowered(l);
}

}  // namespace

std::string pathToAbName(std::string_view path) {
    std::size_t start = path.find_last_of("/\\");
    start = start == std::string_view::npos ? 0 : start + 1;
    std::string_view file = path.substr(start);
    const std::size_t dot = file.rfind('.');
    if (dot != std::string_view::npos) file = file.substr(0, dot);
    return ToLowerInvariant(file);
}


// This runs on every uncached load: short ASCII paths (nearly all of them) are lowered on the
// stack in one pass that also counts the separators, with no branch in the loop.
std::string ResMgr::GetBundleName(std::string_view path) {
    constexpr std::size_t kMax = 256;
    if (path.size() > kMax) return NameOfAnyPath(path);
    // Eight characters at a time in a 64-bit word: ASCII upper case to lower case, and the
    // places of the separators. Bytes at or above 0x80 send the path to the general rules.
    static_assert(std::endian::native == std::endian::little, "byte i of the word is character i");
    char buf[kMax + 8];
    Lowered l;
    const std::size_t n = path.size();
    for (std::size_t i = 0; i < n; i += 8) {
        // Zero bytes after the end fill the last word; they are neither letters nor separators.
        const std::uint64_t x = TextWord(path.data(), i, n);
        if (x & kHigh) return NameOfAnyPath(path);
        const std::uint64_t lower = AsciiLowerWord(x);
        std::memcpy(buf + i, &lower, 8);
        std::uint64_t slash = BytesEqual(x, '/');
        while (slash) {
            l.Note(i + static_cast<std::size_t>(__builtin_ctzll(slash)) / 8);
            slash &= slash - 1;
        }
    }
    l.text = std::string_view(buf, n);
    l.source = path.data();
    return NameOfLowered(l);
}

namespace {
bool IsDir(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reports changes to the entries that decide whether the document trees exist ("cur" and
// "dynamic" in the document folder, "bundle" in "cur"), so that a counted load can keep the last
// look at them: a change made before a load starts is queued by the kernel when it is made, and
// the load reads the queue (one call, no path walk) instead of looking at both trees again.
// Without a working watch (no document folder, inotify unavailable or out of watches, or fewer
// than kLooksBeforeTreeWatch looks so far), every counted load looks again.
class TreeWatch {
public:
    TreeWatch() = default;
    TreeWatch(const TreeWatch&) = delete;
    TreeWatch& operator=(const TreeWatch&) = delete;
    ~TreeWatch() { Close(); }

    // Whether what was seen for doc (a folder path ending in "/") still holds.
    bool Unchanged(const std::string& doc) {
        if (!armed_ || doc != doc_) return false;
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return armed_;
            if (n <= 0) {
                Close();  // the queue cannot be read: look every time
                return false;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
                if (Decides(*ev)) armed_ = false;
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
    }

    // Watches doc again; called before looking at the trees, so that no change after the look
    // goes unreported.
    void Arm(const std::string& doc) {
        Close();
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) return;
        constexpr std::uint32_t kMask =
            IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
        docWd_ = ::inotify_add_watch(fd_, doc.c_str(), kMask);
        if (docWd_ < 0) return Close();
        // "cur" may be missing (its creation is reported on doc) or not a folder.
        curWd_ = ::inotify_add_watch(fd_, (doc + "cur").c_str(), kMask);
        if (curWd_ < 0 && errno != ENOENT && errno != ENOTDIR) return Close();
        doc_ = doc;
        armed_ = true;
    }

    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = docWd_ = curWd_ = -1;
        armed_ = false;
    }

private:
    bool Decides(const inotify_event& ev) const {
        // Overflow, a watch gone, the folder itself moved, removed or changed: look again.
        if (ev.mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) return true;
        if (ev.len == 0) return true;
        const std::string_view name(ev.name);
        if (ev.wd == docWd_) return name == "cur" || name == "dynamic";
        return ev.wd == curWd_ && name == "bundle";
    }

    int fd_ = -1;
    int docWd_ = -1, curWd_ = -1;
    std::string doc_;
    bool armed_ = false;
};

// The document trees as one DocTreeLook saw them (main thread only, as the loads are).
struct DocTrees {
    int looks = 0;  // DocTreeLook objects alive
    bool seen = false;
    bool cur = false, dyn = false;
    TreeWatch watch;
};
thread_local DocTrees t_docTrees;
}  // namespace

DocTreeLook::DocTreeLook() { ++t_docTrees.looks; }

DocTreeLook::~DocTreeLook() {
    if (--t_docTrees.looks == 0) t_docTrees.seen = false;
}

std::string ResMgr::GetResPath(std::string_view bundleName) {
    if (!EntranceDefine::ReadInnerOnly) {
        DocTrees& trees = t_docTrees;
        if (trees.looks > 0 && !trees.seen) {
            const std::string doc = Doc();
            if (!trees.watch.Unchanged(doc)) {
                if (++ResState().treeLooks > kLooksBeforeTreeWatch)
                    trees.watch.Arm(doc);
                else
                    trees.watch.Close();  // one armed by an earlier engine, for another folder
                trees.cur = IsDir(doc + "cur/bundle");
                trees.dyn = IsDir(doc + "dynamic");
            }
            trees.seen = true;
        }
        const bool all = trees.looks == 0;
        if (all || trees.cur) {
            std::string cur = Doc().append("cur/bundle/").append(bundleName);
            if (IsFile(cur)) return cur;
        }
        if (all || trees.dyn) {
            std::string dyn = Doc().append("dynamic/").append(bundleName);
            if (IsFile(dyn)) return dyn;
        }
    }
    return ResourcePaths::Instance().InAppLocation("Bundles/", bundleName);
}

int ResMgr::BundleOffset(std::string_view bundleName) {
    auto& known = ResState().offsets;
    if (auto it = known.find(bundleName); it != known.end()) return it->second;
    const int offset = Util::BundleOffset(bundleName);
    known.emplace(std::string(bundleName), offset);
    return offset;
}

OptBytes ResMgr::LoadBundleBytes(std::string_view path) {
    const std::string rel(path);
    if (!EntranceDefine::ReadInnerOnly) {
        for (const char* tree : {"cur/bundle/", "dynamic/"}) {
            const std::string full = Doc() + tree + rel;
            if (IsFile(full)) return EntranceUtil::ReadAllBytes(full);
        }
    }
    return EntranceUtil::LoadInAppFileBytes("Bundles/" + rel);
}

bool ResMgr::ExistsBundle(std::string_view path) { return IsFile(Doc() + "dynamic/" + std::string(path)); }
bool ResMgr::ExistDynaBundle(std::string_view path) { return ExistsBundle(path); }

OptBytes ResMgr::ReadDocFile(std::string_view path) { return EntranceUtil::ReadDocFile(path); }
OptBytes ResMgr::LoadInAppFileBytes(std::string_view path) { return EntranceUtil::LoadInAppFileBytes(path); }

void ResMgr::WriteDocFile(std::string_view path, ByteSpan bytes) { CoreUtil::WriteDocFile(path, bytes); }

void ResMgr::DeleteDocDir(std::string_view path) { CoreUtil::DeleteDir(Doc() + std::string(path)); }

namespace {
void MoveOrCopy(std::string_view relPath, std::string_view toPath, bool move, const char* warning) {
    const std::string src = Doc() + std::string(relPath);
    if (!IsFile(src)) {
        Log::Warning(warning);
        return;
    }
    const std::string dst = Doc() + std::string(toPath);
    Util::EnsureHaveDir(dst);
    std::error_code ec;
    // Deleting the target first would delete the source when both name the same file.
    if (fs::equivalent(src, dst, ec)) return;
    if (move) {
        fs::remove(dst, ec);
        ec.clear();
        fs::rename(src, dst, ec);
    } else {
        fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec);
    }
    if (ec) throw IoError(std::string(move ? "Could not move '" : "Could not copy '") + src + "' to '" + dst + "': " + ec.message());
}
}  // namespace

void ResMgr::MoveDocFile(std::string_view relPath, std::string_view toPath) {
    MoveOrCopy(relPath, toPath, true, "MoveDocFile: file_not_exist");
}

void ResMgr::CopyDocFile(std::string_view relPath, std::string_view toPath) {
    MoveOrCopy(relPath, toPath, false, "CopyDocFile: file_not_exist");
}

void ResMgr::CopyFileToDoc(std::string_view relPath, std::string_view toPath) {
    OptBytes bytes = EntranceUtil::LoadInAppFileBytes(relPath);
    if (!bytes) {
        Log::Warning("CopyFileToDoc: file_not_exist");
        return;
    }
    CoreUtil::WriteDocFile(toPath, *bytes);
}

void ResMgr::CopyFile(std::string_view relPath) {
    OptBytes bytes = EntranceUtil::LoadInAppFileBytes(relPath);
    if (!bytes) throw NullReferenceError("CopyFile: the packed file " + std::string(relPath) + " does not exist");
    CoreUtil::WriteDocFile(relPath, *bytes);
}

std::string ResMgr::GetDocPath() { return Doc(); }

std::string ResMgr::GetBuildPlatformName() { return ResourcePaths::Instance().PlatformName(); }

bool ResMgr::IsReadDirect() { return EntranceDefine::IsReadDirect(); }
bool ResMgr::IsFormal() { return BuildStage::stage() == "formal"; }
std::string ResMgr::GetBuildStage() { return BuildStage::stage(); }

void ResMgr::Init() {
    // A second Init (scripts may call one after DisposeAll) replaces the handler: two would answer
    // every atlas request twice.
    auto& atlases = Engine::Get().service<SpriteAtlasManager>();
    auto& st = ResState();
    if (st.atlasHandler) atlases.RemoveAtlasRequestedHandler(st.atlasHandler);
    st.atlasHandler = atlases.AddAtlasRequestedHandler(
        [this](std::string name, std::function<void(Ref<SpriteAtlas>)> cb) { OnAtlasRequested(name, cb); });
    preloadManifest();
}

// ---------------------------------------------------------------- CoreUtil

std::string CoreUtil::DocumentPath() { return Doc(); }
void CoreUtil::DeleteDir(const std::string& path) { Util::DeleteDir(path); }
void CoreUtil::WriteDocFile(std::string_view path, ByteSpan bytes) { WriteFile(Doc() + std::string(path), bytes); }
void CoreUtil::WriteFile(const std::string& path, ByteSpan bytes) { Util::WriteFile(path, bytes); }
void CoreUtil::EnsureHaveDir(const std::string& path) { Util::EnsureHaveDir(path); }
Bytes CoreUtil::UnzipBytes(ByteSpan bytes) { return Util::UnzipBytes(bytes); }
std::string CoreUtil::Unzip(ByteSpan bytes) { return Util::Unzip(bytes); }

}  // namespace keel
