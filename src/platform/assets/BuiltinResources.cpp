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
        std::ifstream f(file, std::ios::binary);
        if (!f) continue;
        // Only the head is checked here; the rest is read when the font is first drawn with.
        std::uint8_t head[12];
        if (!f.read(reinterpret_cast<char*>(head), sizeof head) || !Font::LooksLikeFont(ByteSpan(head, sizeof head)))
            return nullptr;
        return std::make_shared<Font>(AssetShortName(path), Font::FromFile{file.string()});
    }
    return nullptr;
}

}  // namespace keel
