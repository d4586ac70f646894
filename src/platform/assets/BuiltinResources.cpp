#include "platform/assets/BuiltinResources.h"

#include <filesystem>
#include <fstream>

#include "platform/assets/AppArchive.h"

namespace keel {

Ref<Font> BuiltinResources::LoadFont(std::string_view path) {
    if (path.find("..") != std::string_view::npos) return nullptr;
    for (const char* ext : {".ttf", ".otf"}) {
        const std::filesystem::path file =
            std::filesystem::path(engine_.packedFilesPath()) / "Resources" / (std::string(path) + ext);
        std::ifstream f(file, std::ios::binary | std::ios::ate);
        if (!f) continue;
        const auto size = static_cast<std::size_t>(f.tellg());
        Bytes bytes(size);
        f.seekg(0);
        if (!f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) return nullptr;
        if (!Font::LooksLikeFont(bytes)) return nullptr;
        return std::make_shared<Font>(AssetShortName(path), std::move(bytes));
    }
    return nullptr;
}

}  // namespace keel
