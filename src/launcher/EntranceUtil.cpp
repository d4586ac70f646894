/*
 * Finds and reads the launcher's files in two places: the writable document directory and the
 * files packed with the application. Code modules and metadata images prefer the downloaded copy,
 * but only if its signature verifies, and otherwise use the packed one. A missing file gives
 * nullopt and a warning, while a file that exists but cannot be read throws. Packed files on
 * Android go through AndroidPlugin instead of the file system.
 */
#include "launcher/EntranceUtil.h"

#include <cstdio>
#include <filesystem>
#include <limits>

#include "launcher/AndroidPlugin.h"
#include "launcher/EntranceDefine.h"
#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/Signature.h"
#include "util/Native.h"

namespace keel {

namespace fs = std::filesystem;

const char* const EntranceUtil::LUADLL = kNativeLibraryName;

std::string EntranceUtil::DocumentPath() { return Engine::Get().persistentDataPath() + "/"; }

OptBytes EntranceUtil::ReadDocFile(std::string_view path) {
    const std::string full = Engine::Get().persistentDataPath() + "/" + std::string(path);
    std::error_code ec;
    // With an error_code, a failed lookup counts as "not a file" instead of throwing.
    if (fs::is_regular_file(full, ec)) return ReadAllBytes(full);
    Log::Warning("ReadDocFile not exists: " + std::string(path));
    return std::nullopt;
}

// Joins the packed root and the path, turning backslashes into slashes: "ui\main.txt" becomes root
// + "/ui/main.txt". Each character maps to one, so the reserved size is exact.
std::string EntranceUtil::InAppPath(std::string_view path) {
    const std::string& root = Engine::Get().packedFilesPath();
    std::string p;
    p.reserve(root.size() + 1 + path.size());
    p.append(root).push_back('/');
    for (char c : path) p.push_back(c == '\\' ? '/' : c);
    return p;
}

bool EntranceUtil::IsInAppFileExists(std::string_view path) {
    if (Engine::Get().platform() == PlatformKind::Android) return AndroidPlugin::IsAssetExists(path);
    std::error_code ec;
    return fs::is_regular_file(InAppPath(path), ec);
}

OptBytes EntranceUtil::LoadInAppFileBytes(std::string_view path) {
    if (IsInAppFileExists(path)) {
        // InAppPath is of no use here on Android, where packed files are reached through the Java
        // helper.
        if (Engine::Get().platform() == PlatformKind::Android) return AndroidPlugin::GetAssetBytes(path);
        return ReadAllBytes(InAppPath(path));
    }
    Log::Warning("LoadInAppFileBytes not exists: " + std::string(path));
    return std::nullopt;
}

Bytes EntranceUtil::ReadAllBytes(const std::string& resPath) {
    std::FILE* f = std::fopen(resPath.c_str(), "rb");
    if (!f) throw IoError("Could not open file '" + resPath + "'.");
    // Closes the file on every way out, including the throws below and a failed allocation of the
    // buffer.
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    if (std::fseek(f, 0, SEEK_END) != 0) throw IoError("Could not seek in file '" + resPath + "'.");
    const long long len = ftello(f);
    if (len < 0) throw IoError("Could not read the length of file '" + resPath + "'.");
    // The largest length accepted is 2147483647 bytes; one byte more throws before any memory is
    // allocated.
    if (len > std::numeric_limits<std::int32_t>::max())
        throw OverflowError("The file '" + resPath + "' is too long. This operation is currently limited to supporting files less than 2 gigabytes in size.");
    std::rewind(f);
    Bytes data(static_cast<std::size_t>(len));
    // An empty file skips the read and returns an empty array, which callers can tell from the
    // nullopt of a missing file.
    if (len > 0 && std::fread(data.data(), 1, data.size(), f) != data.size())
        throw IoError("Could not read the whole file '" + resPath + "'.");
    return data;
}

// Tries the copy under the document directory, then the packed one. Each refusal logs its own
// reason and falls through to the packed copy. An IoError while reading the downloaded file or its
// signature is not caught here, so it reaches the caller without that fallback.
OptBytes EntranceUtil::LoadDownloadedOrPacked(const std::string& docPath, const std::string& packedPath) {
    OptBytes doc = ReadDocFile(docPath);
    if (doc) {
        // Downloaded code and metadata run only with the publisher's signature.
        const std::string sigPath = Engine::Get().persistentDataPath() + "/" + docPath + ".sig";
        const std::string& key = Deployment::Current().publisherPublicKey;
        std::error_code ec;
        bool verified = false;
        if (key.empty()) {
            Log::Error("Refusing downloaded " + docPath + ": no publisher key is configured");
        } else if (!fs::is_regular_file(sigPath, ec)) {
            Log::Error("Refusing downloaded " + docPath + ": its signature file " + docPath + ".sig is missing");
        } else {
            const Bytes sig = ReadAllBytes(sigPath);
            // Checks the bytes already in memory, the same ones returned below, so a change to the
            // file on disk in between has no effect on what is loaded.
            verified = Signature::Verify(*doc, sig, key);
            if (!verified) Log::Error("Refusing downloaded " + docPath + ": its signature does not verify");
        }
        if (verified) return doc;
    }
    return LoadInAppFileBytes(packedPath);
}

// For the name "A", the downloaded copy is cur/bundle/metadata/A, its signature
// cur/bundle/metadata/A.sig, and the packed copy Bundles/metadata/A.
OptBytes EntranceUtil::LoadAOTDLL(std::string_view name) {
    return LoadDownloadedOrPacked("cur/bundle/metadata/" + std::string(name), "Bundles/metadata/" + std::string(name));
}

OptBytes EntranceUtil::LoadAssemblyData(std::string_view name) {
    return LoadDownloadedOrPacked("cur/bundle/assembly/" + std::string(name), "Bundles/assembly/" + std::string(name));
}

// Forwards to the bound native library; the length of the result comes back through outLen, as it
// does for strip.
std::uint8_t* EntranceUtil::escape(const std::uint8_t* in, std::int32_t len, std::int32_t* outLen) {
    return NativeBinding::Get().escape(in, len, outLen);
}

std::uint8_t* EntranceUtil::strip(const std::uint8_t* in, std::int32_t len, std::int32_t* outLen) {
    return NativeBinding::Get().strip(in, len, outLen);
}

}  // namespace keel
