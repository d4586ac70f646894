// Resource trees, bundle naming, bundle offsets and the document file operations.
#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>

#include "launcher/BuildStage.h"
#include "launcher/EntranceDefine.h"
#include "launcher/EntranceUtil.h"
#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/Log.h"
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

template <std::size_t N>
bool HasPrefix(std::string_view s, const char (&prefix)[N]) {
    return s.size() >= N - 1 && std::memcmp(s.data(), prefix, N - 1) == 0;
}

// A lower-cased path with the places of its "/" separators: the first few and the last.
struct Lowered {
    static constexpr int kKept = 6;  // the deepest cap of the naming rules
    std::string_view text;
    int slashes = 0;
    std::size_t at[kKept] = {};
    std::size_t last = 0;

    void Note(std::size_t i) {
        if (slashes < kKept) at[slashes] = i;
        last = i;
        ++slashes;
    }

    // c1/.../ck: the first k "/"-separated components, k = min(components - 1, cap), or false
    // when the path has fewer than minComponents + 1 components.
    bool Group(int cap, int minComponents, std::string_view& group) const {
        if (slashes < minComponents) return false;
        group = text.substr(0, slashes <= cap ? last : at[cap - 1]);
        return true;
    }
};

// prefix + the MD5 of text as 32 lower-case hexadecimal digits, built in place: the only
// allocation of a hashed bundle name.
std::string HashedName(std::string_view prefix, std::string_view text) {
    std::string out(prefix.size() + 32, '\0');
    std::copy(prefix.begin(), prefix.end(), out.begin());
    Util::md5hexTo(text, out.data() + prefix.size());
    return out;
}

// The naming rules on a lowered path, tried in order; the first whose prefix matches decides.
std::string NameOfLowered(const Lowered& lowered) {
    const std::string_view v = lowered.text;
    std::string_view g;
    if (HasPrefix(v, "ui/")) {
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
    if (HasPrefix(v, "ldt/")) return HashedName({}, lowered.Group(6, 1, g) ? g : v);
    if (HasPrefix(v, "atlas/")) return HashedName({}, v.substr(0, v.find('.')));
    if (HasPrefix(v, "dynamicres/")) {
        const std::string_view rest = v.substr(11);
        if (HasPrefix(rest, "atlas/") || HasPrefix(rest, "si/"))
            return HashedName("dynamicres/", rest.substr(0, rest.find('.')));
        // The group keeps "dynamicres/" and at least one more component.
        return HashedName("dynamicres/", lowered.Group(3, 2, g) ? g : v);
    }
    return HashedName({}, lowered.Group(3, 1, g) ? g : v);
}

// Long or non-ASCII paths: the invariant lower-casing, then the same rules.
[[gnu::noinline]] std::string NameOfAnyPath(std::string_view path) {
    const std::string text = ToLowerInvariant(path);
    Lowered l;
    l.text = text;
    for (std::size_t i = 0; i < text.size(); ++i)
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

namespace {
// Up to eight characters of s from i on as one little-endian word, zero bytes after the end. The
// words are loaded from the caller's text itself: copying the path to a buffer first and loading
// the words back costs a stalled store-to-load forward per word.
inline std::uint64_t WordAt(const char* s, std::size_t i, std::size_t n) {
    std::uint64_t x = 0;
    const std::size_t left = n - i;
    if (left >= 8) {
        std::memcpy(&x, s + i, 8);
    } else if (n >= 8) {
        // The last eight characters, shifted so that character i comes first.
        std::memcpy(&x, s + n - 8, 8);
        x >>= 8 * (8 - left);
    } else {
        for (std::size_t k = left; k-- > 0;) x = (x << 8) | static_cast<unsigned char>(s[i + k]);
    }
    return x;
}
}  // namespace

// This runs on every uncached load: short ASCII paths (nearly all of them) are lowered on the
// stack in one pass that also counts the separators, with no branch in the loop.
std::string ResMgr::GetBundleName(std::string_view path) {
    constexpr std::size_t kMax = 256;
    if (path.size() > kMax) return NameOfAnyPath(path);
    // Eight characters at a time in a 64-bit word: ASCII upper case to lower case, and the
    // places of the separators. Bytes at or above 0x80 send the path to the general rules.
    static_assert(std::endian::native == std::endian::little, "byte i of the word is character i");
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    char buf[kMax + 8];
    Lowered l;
    const std::size_t n = path.size();
    for (std::size_t i = 0; i < n; i += 8) {
        // Zero bytes after the end fill the last word; they are neither letters nor separators.
        const std::uint64_t x = WordAt(path.data(), i, n);
        if (x & kHigh) return NameOfAnyPath(path);
        // Bit 7 of a byte is set from 'A' up (x + 0x3F) and above 'Z' (x + 0x25); no byte carries
        // into the next one since every byte is below 0x80.
        const std::uint64_t upper = (x + 0x3F * kOnes) & ~(x + 0x25 * kOnes) & kHigh;
        const std::uint64_t lower = x | (upper >> 2);
        std::memcpy(buf + i, &lower, 8);
        // Bytes equal to '/': bit 7 set where y is zero, exactly per byte.
        const std::uint64_t y = x ^ ('/' * kOnes);
        std::uint64_t slash = ~(((y & kLow7) + kLow7) | y | kLow7);
        while (slash) {
            l.Note(i + static_cast<std::size_t>(__builtin_ctzll(slash)) / 8);
            slash &= slash - 1;
        }
    }
    l.text = std::string_view(buf, n);
    return NameOfLowered(l);
}

namespace {
// The document trees as one DocTreeLook saw them (main thread only, as the loads are).
struct DocTrees {
    int looks = 0;  // DocTreeLook objects alive
    bool seen = false;
    bool cur = false, dyn = false;
};
thread_local DocTrees t_docTrees;

bool IsDir(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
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
            trees.cur = IsDir(doc + "cur/bundle");
            trees.dyn = IsDir(doc + "dynamic");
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
