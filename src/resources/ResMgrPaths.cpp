// Resource trees, bundle naming, bundle offsets and the document file operations.
#include <filesystem>

#include "launcher/entry/BuildStage.h"
#include "launcher/entry/EntranceDefine.h"
#include "launcher/entry/EntranceUtil.h"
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

bool IsFile(const std::string& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// c1/.../ck: the first k "/"-separated components, k = min(components - 1, cap), or nothing
// when the path has fewer than minComponents + 1 components.
bool DirectoryGroup(std::string_view p, int cap, int minComponents, std::string_view& group) {
    int slashes = 0;
    std::size_t cut = std::string_view::npos;
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '/') continue;
        ++slashes;
        if (slashes <= cap) cut = i;
    }
    if (slashes < minComponents || cut == std::string_view::npos) return false;
    group = p.substr(0, cut);
    return true;
}

std::string Md5(std::string_view text) { return Util::md5str(text); }

}  // namespace

std::string pathToAbName(std::string_view path) {
    std::size_t start = path.find_last_of("/\\");
    start = start == std::string_view::npos ? 0 : start + 1;
    std::string_view file = path.substr(start);
    const std::size_t dot = file.rfind('.');
    if (dot != std::string_view::npos) file = file.substr(0, dot);
    return ToLowerInvariant(file);
}

std::string ResMgr::GetBundleName(std::string_view path) {
    const std::string p = ToLowerInvariant(path);
    std::string_view v = p;
    if (StartsWith(v, "ui/")) {
        if (v.find("_uidef") != std::string_view::npos) {
            const std::size_t dot = v.rfind('.');
            if (dot == std::string_view::npos)
                throw ArgumentError("Length cannot be less than zero. Parameter name: length (" + p + ")");
            return std::string(v.substr(0, dot));
        }
        const std::size_t us = v.find('_');
        if (us == std::string_view::npos) return p;
        return std::string(v.substr(0, us)) + "_res";
    }
    if (StartsWith(v, "ldt/")) {
        std::string_view g;
        return Md5(DirectoryGroup(v, 6, 1, g) ? g : v);
    }
    if (StartsWith(v, "atlas/")) return Md5(v.substr(0, v.find('.')));
    if (StartsWith(v, "dynamicres/atlas/") || StartsWith(v, "dynamicres/si/")) {
        std::string_view rest = v.substr(11);
        return "dynamicres/" + Md5(rest.substr(0, rest.find('.')));
    }
    if (StartsWith(v, "dynamicres/")) {
        std::string_view g;
        // The group keeps "dynamicres/" and at least one more component.
        return "dynamicres/" + Md5(DirectoryGroup(v, 3, 2, g) ? g : v);
    }
    std::string_view g;
    return Md5(DirectoryGroup(v, 3, 1, g) ? g : v);
}

std::string ResMgr::GetResPath(std::string_view bundleName) {
    const std::string name(bundleName);
    if (!EntranceDefine::ReadInnerOnly) {
        const std::string cur = Doc() + "cur/bundle/" + name;
        if (IsFile(cur)) return cur;
        const std::string dyn = Doc() + "dynamic/" + name;
        if (IsFile(dyn)) return dyn;
    }
    return ResourcePaths::Instance().InAppLocation("Bundles/" + name);
}

int ResMgr::BundleOffset(std::string_view bundleName) { return Util::BundleOffset(bundleName); }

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
