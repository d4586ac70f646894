// Text bytes, data tables, the protocol package and the Lua chunk lookup.
#include "util/ArchiveApi.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>

#include "launcher/EntranceUtil.h"
#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/assets/TextAsset.h"
#include "resources/ResMgr.h"
#include "resources/ResMgrState.h"
#include "resources/ResourcePaths.h"
#include "util/Util.h"

namespace keel {

Bytes ResMgr::LoadTextBytes(std::string_view path) {
    Ref<TextAsset> t = LoadTextAsset(path);
    return t ? t->bytes() : Bytes{};
}

Bytes ResMgr::LoadGameData(std::string_view path) { return LoadTextBytes("Data/" + std::string(path)); }

Bytes ResMgr::GetLuaFile(std::string_view luaPath) {
    if (luaPath == kBindingUtilityModule) return {};
    // The module name is used as written: dots are not turned into slashes.
    return LoadTextBytes("LDt/" + std::string(luaPath) + ".txt");
}

void ResMgr::UpdateNet(std::string_view base64) {
    const Bytes data = Util::FromBase64String(base64);  // a failed decode writes nothing
    CoreUtil::WriteDocFile("Lua/clientNet.zip", data);
}

void ResMgr::doPreloadLua(std::string_view prefix, std::string_view relPath) {
    const std::string path = ResourcePaths::Instance().Resolve("Lua/" + std::string(relPath));
    if (path.empty()) return;
    loadLuaZip(prefix, path);
}

OptBytes ResMgr::GetPbFile() { return ResState().pbFile; }

namespace {

constexpr const char* kProtocolEntry = "Lua/gen/net/protocol.pb";

struct ArchiveCloser {
    archive* a;
    ~ArchiveCloser() {
        if (a) Archive().read_free(a);
    }
};

std::string ArchiveError(archive* a, const char* fallback) {
    const char* e = Archive().error_string(a);
    return e ? e : fallback;
}

// Reads the entry's `size` bytes, kept in `out` when asked. The buffer grows as the data arrives:
// a damaged local header may claim far more than the package holds. Then reads the end of the
// entry, where the zip reader checks the CRC the archive records for it.
void ReadEntry(archive* a, std::size_t size, const std::string& name, Bytes* out) {
    std::uint8_t chunk[64 * 1024];
    std::size_t got = 0;
    while (got < size) {
        const la_ssize_t n = Archive().read_data(a, chunk, std::min(sizeof chunk, size - got));
        if (n < 0) throw IoError(ArchiveError(a, "bad zip data"));
        if (n == 0) throw IoError("zip entry shorter than its recorded size: " + name);
        if (out) out->insert(out->end(), chunk, chunk + n);
        got += static_cast<std::size_t>(n);
    }
    const la_ssize_t n = Archive().read_data(a, chunk, 1);
    if (n < 0) throw IoError(ArchiveError(a, "bad zip data"));
    if (n > 0) throw IoError("zip entry longer than its recorded size: " + name);
}

}  // namespace

void ResMgr::loadLuaZip(std::string_view prefix, const std::string& path) {
    try {
        // A plain file open: application-archive URLs are not files.
        const Bytes raw = EntranceUtil::ReadAllBytes(path);
        // Undo the package obfuscation; an untransformed zip is used as it is.
        const Bytes zip = Util::Strip(raw);
        archive* a = Archive().read_new();
        ArchiveCloser closer{a};
        // Streamed zip reading: each entry is read by the size its local header records.
        Archive().read_support_format_zip_streamable(a);
        if (Archive().read_open_memory(a, zip.data(), zip.size()) != ARCHIVE_OK)
            throw IoError(ArchiveError(a, "not a zip archive"));
        archive_entry* entry = nullptr;
        for (;;) {
            const int r = Archive().read_next_header(a, &entry);
            if (r == ARCHIVE_EOF) break;
            if (r != ARCHIVE_OK && r != ARCHIVE_WARN) throw IoError(ArchiveError(a, "bad zip entry"));
            std::string name = Archive().entry_pathname(entry) ? Archive().entry_pathname(entry) : "";
            for (char& c : name)
                if (c == '\\') c = '/';
            const std::string key = std::string(prefix) + name;
            if (Archive().entry_filetype(entry) == AE_IFDIR) continue;
            if (!Archive().entry_size_is_set(entry)) throw IoError("zip entry without a recorded size: " + name);
            const la_int64_t size = Archive().entry_size(entry);
            if (size < 0 || size >= (la_int64_t{1} << 31)) throw OverflowError("zip entry too large: " + name);
            // Other entries are read (and checked) too, then dropped.
            const bool keep = key == kProtocolEntry;
            Bytes content;
            ReadEntry(a, static_cast<std::size_t>(size), name, keep ? &content : nullptr);
            if (keep) ResState().pbFile = std::move(content);
        }
    } catch (const std::exception&) {
        Log::Warning("load zip fail: " + std::string(prefix) + " " + path);
    }
}

}  // namespace keel
