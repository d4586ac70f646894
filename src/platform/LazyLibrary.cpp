#include "platform/LazyLibrary.h"

#include <dlfcn.h>

#include "platform/Error.h"

namespace keel {

void* LazyLibrary::Symbol(const char* name) {
    std::call_once(once_, [this] {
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
