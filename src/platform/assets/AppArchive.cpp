/*
 * Builds and takes apart the URLs that name packed files inside the application archive.
 * AppArchiveUrl joins the parts without checking them; AppArchiveFilePath does the reverse and
 * stops at the first check that fails. Both take the archive path from the engine, so a URL
 * resolves only against an engine with the same packed-files path.
 */
#include "platform/assets/AppArchive.h"

namespace keel {

namespace {
constexpr std::string_view kScheme = "jar:file://";
constexpr std::string_view kAssets = "!/assets/";
}  // namespace

std::string AppArchiveUrl(const Engine& engine, std::string_view relPath) {
    std::string url(kScheme);
    url += engine.packedFilesPath();
    url += kAssets;
    url += relPath;
    return url;
}

bool IsAppArchiveUrl(std::string_view url) { return url.starts_with(kScheme); }

std::optional<std::string> AppArchiveFilePath(const Engine& engine, std::string_view url, std::string* reason) {
    auto fail = [&](const char* r) -> std::optional<std::string> {
        if (reason) *reason = r;
        return std::nullopt;
    };
    if (!IsAppArchiveUrl(url)) return fail("not an application-archive URL");
    const std::string_view rest = url.substr(kScheme.size());
    const std::string& archive = engine.packedFilesPath();
    // The marker must follow the archive path at once: with archive "/a/app", the rest
    // "/a/app2!/assets/x" is refused. An empty archive path would be a prefix of any URL.
    if (archive.empty() || !rest.starts_with(archive) || rest.substr(archive.size()).find(kAssets) != 0)
        return fail("the URL does not name this application's archive");
    const std::string_view rel = rest.substr(archive.size() + kAssets.size());
    if (rel.empty()) return fail("the URL names no archive entry");
    if (rel.front() == '/') return fail("the archive entry path is absolute");
    if (rel.find('\0') != std::string_view::npos) return fail("the archive entry path holds a NUL byte");
    std::size_t start = 0;
    // Only a whole ".." segment fails: "a/../b" is refused, "a..b" passes.
    while (start <= rel.size()) {
        const auto slash = rel.find('/', start);
        const std::string_view seg = rel.substr(start, slash == std::string_view::npos ? rel.npos : slash - start);
        if (seg == "..") return fail("the archive entry path steps out of the archive");
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    std::string file = archive;
    if (file.back() != '/') file += '/';
    file += rel;
    return file;
}

}  // namespace keel
