/*
 * Turns a relative resource path into a place to read it from, answering with a file path, an
 * archive URL or an empty string. Resolve looks in the document directory first, so a file there
 * hides the packed one of the same name, and then falls back on InAppLocation. The form of that
 * fallback depends on the platform the engine reports.
 */
#include "resources/ResourcePaths.h"

#include <algorithm>
#include <clocale>
#include <cwctype>
#include <filesystem>
#include <locale.h>

#include "launcher/AndroidPlugin.h"
#include "launcher/EntranceUtil.h"
#include "platform/Engine.h"
#include "platform/Log.h"
#include "platform/Statics.h"
#include "platform/assets/AppArchive.h"
#include "util/Utf8.h"

namespace keel {

namespace {
struct PathsState {
    ResourcePaths paths;
};
}  // namespace

ResourcePaths::ResourcePaths() = default;

ResourcePaths& ResourcePaths::Instance() { return Statics::Get<PathsState>().paths; }
bool ResourcePaths::Exists() { return Statics::Exists<PathsState>(); }

// The trailing slash lets Resolve append a relative path directly.
std::string ResourcePaths::DocumentPath() const { return Engine::Get().persistentDataPath() + "/"; }

std::string ResourcePaths::InAppLocation(std::string_view dir, std::string_view name) const {
    Engine& e = Engine::Get();
    if (e.platform() == PlatformKind::Android) {
        // Keeps its capacity between calls, and each thread has its own, so concurrent callers
        // don't overwrite each other's path.
        thread_local std::string rel;  // reused
        rel.assign(dir).append(name);
        if (!AndroidPlugin::IsAssetExists(rel)) return "";
        return AppArchiveUrl(e, rel);
    }
    // As EntranceUtil::InAppPath: the packed files' root, "/", and the relative path with each
    // backslash turned into "/".
    const std::string& root = e.packedFilesPath();
    std::string p;
    p.reserve(root.size() + 1 + dir.size() + name.size());
    p.append(root).append(1, '/').append(dir).append(name);
    // Replacement starts just after the root, whose own backslashes stay: root "C:\app" with
    // "ui\a.png" gives "C:\app/ui/a.png".
    if (dir.find('\\') != std::string_view::npos || name.find('\\') != std::string_view::npos)
        std::replace(p.begin() + static_cast<std::ptrdiff_t>(root.size()), p.end(), '\\', '/');
    return p;
}

std::string ResourcePaths::Resolve(std::string_view relPath) const {
    const std::string doc = DocumentPath() + std::string(relPath);
    // With an error code the check doesn't throw: a failed query counts as no document copy.
    std::error_code ec;
    if (std::filesystem::is_regular_file(doc, ec)) return doc;
    if (EntranceUtil::IsInAppFileExists(relPath)) return InAppLocation(relPath);
    Log::Warning("resource not found: " + std::string(relPath));
    return "";
}

std::string ResourcePaths::PlatformName() const {
    switch (Engine::Get().platform()) {
        case PlatformKind::Android: return "Android";
        case PlatformKind::IPhonePlayer: return "iOS";
        case PlatformKind::WindowsPlayer: return "Windows";
        case PlatformKind::OSXPlayer: return "MacOS";
        case PlatformKind::LinuxPlayer:
        case PlatformKind::LinuxEditor: return "Linux";
    }
    // Any platform without a case above is answered as Linux.
    return "Linux";
}

}  // namespace keel
