/*
 * Finds and opens a shared library with dlopen on the first symbol request, then resolves names in
 * it with dlsym. The open handle or the failure text is kept in the object for later requests.
 */
#include "platform/LazyLibrary.h"

#include <dlfcn.h>

#include <filesystem>

#include "platform/Error.h"

namespace keel {

std::vector<std::string> ProgramLibraryPaths(const std::string& fileName) {
    std::vector<std::string> out;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return out;
    const auto dir = exe.parent_path();
    // For /opt/app/bin/tool the candidates are /opt/app/bin/name and /opt/app/bin/../lib/name, in
    // that order.
    for (const auto& candidate : {dir / fileName, dir / ".." / "lib" / fileName})
        if (std::filesystem::is_regular_file(candidate, ec)) out.push_back(candidate.string());
    return out;
}

void* LazyLibrary::Symbol(const char* name) {
    // The search runs once even with concurrent callers; a failed one is not repeated, so later
    // calls throw with the same stored error_.
    std::call_once(once_, [this] {
        if (own_)
            for (const std::string& path : ProgramLibraryPaths(soname_))
                if ((handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))) return;
        handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* e = dlerror();
            error_ = e ? e : "unknown error";
        }
    });
    if (!handle_) throw IoError(std::string("The library ") + soname_ + " could not be loaded: " + error_);
    dlerror();
    void* sym = dlsym(handle_, name);
    if (!sym) throw IoError(std::string("The library ") + soname_ + " has no symbol " + name);
    return sym;
}

}  // namespace keel
