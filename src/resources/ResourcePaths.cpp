#include "resources/ResourcePaths.h"

#include <clocale>
#include <cwctype>
#include <filesystem>
#include <locale.h>

#include "launcher/entry/AndroidPlugin.h"
#include "launcher/entry/EntranceUtil.h"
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

std::string ResourcePaths::DocumentPath() const { return Engine::Get().persistentDataPath() + "/"; }

std::string ResourcePaths::InAppLocation(std::string_view relPath) const {
    Engine& e = Engine::Get();
    if (e.platform() == PlatformKind::Android) {
        if (!AndroidPlugin::IsAssetExists(relPath)) return "";
        return AppArchiveUrl(e, relPath);
    }
    return EntranceUtil::InAppPath(relPath);
}

std::string ResourcePaths::Resolve(std::string_view relPath) const {
    const std::string doc = DocumentPath() + std::string(relPath);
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
    return "Linux";
}

std::string ToLowerInvariant(std::string_view s) {
    std::string out(s);
    bool ascii = true;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            ascii = false;
            break;
        }
        if (u >= 'A' && u <= 'Z') c = static_cast<char>(u + 32);
    }
    if (ascii) return out;
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string res;
    res.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp = utf8::Next(s, i);
        if (cp < 0x80) {
            if (cp >= 'A' && cp <= 'Z') cp += 32;
        } else if (unicode) {
            cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), unicode));
        }
        utf8::Append(res, cp);
    }
    return res;
}

}  // namespace keel
