#pragma once
// The launcher's file reads. A file downloaded into the document directory wins over the copy
// packed inside the application; this is the single implementation of that rule, reused by the
// resource manager and the build-stage reader.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace keel {

class EntranceUtil {
public:
    // File name of the native library that exports the byte transforms "escape" and "strip".
    static const char* const LUADLL;

    // The persistent data directory followed by "/".
    static std::string DocumentPath();
    // A document-directory file, or null (with the warning "ReadDocFile not exists: " + path).
    static OptBytes ReadDocFile(std::string_view path);
    // A packed file, or null (with the warning "LoadInAppFileBytes not exists: " + path).
    static OptBytes LoadInAppFileBytes(std::string_view path);
    static bool IsInAppFileExists(std::string_view path);
    // The whole file; IoError when it cannot be read, OverflowError above 2,147,483,647 bytes.
    static Bytes ReadAllBytes(const std::string& resPath);

    // Metadata image / hot-update module N: document copy first, then the packed one. A
    // document copy was downloaded, so it is used only when its detached signature verifies.
    static OptBytes LoadAOTDLL(std::string_view name);
    static OptBytes LoadAssemblyData(std::string_view name);

    // The native byte transforms, bound by name from LUADLL on first call (C calling contract:
    // input address, input length, address of the output length -> output address).
    static std::uint8_t* escape(const std::uint8_t* in, std::int32_t len, std::int32_t* outLen);
    static std::uint8_t* strip(const std::uint8_t* in, std::int32_t len, std::int32_t* outLen);

    // Packed path of a relative path on platforms other than Android (back-slashes become "/").
    static std::string InAppPath(std::string_view path);

private:
    static OptBytes LoadDownloadedOrPacked(const std::string& docPath, const std::string& packedPath);
};

}  // namespace keel
