/*
 * Loads a shared library on demand and keeps two function pointers from it in one mutex-guarded
 * state. Get() binds when nothing is ready, UseLibrary() resets the state so that the next Get()
 * binds again, and Install() fills it without a library.
 */
#include "util/Native.h"

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>

#include "platform/Error.h"
#include "platform/LazyLibrary.h"
#include "platform/Statics.h"

namespace keel {

namespace {

struct BindingState {
    std::mutex mutex;
    std::string library = kNativeLibraryName;
    NativeTransforms bound;
    bool ready = false;
};

void* OpenLibrary(const std::string& name) {
    if (name.find('/') == std::string::npos)
        for (const std::string& candidate : ProgramLibraryPaths(name))
            if (void* h = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    if (void* h = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    // Describes the last attempt, the plain name, not the candidates tried before it.
    const char* err = ::dlerror();
    throw IoError(err ? err : name + ": cannot open shared object file");
}

// Takes over the handle on failure: it is closed before the throw, so the caller must not use it
// afterwards.
NativeTransformFn Symbol(void* handle, const char* name) {
    ::dlerror();
    void* sym = ::dlsym(handle, name);
    if (!sym) {
        const char* err = ::dlerror();
        // Copied before dlclose, which may invalidate the text dlerror returned.
        const std::string message = err ? err : std::string("undefined symbol: ") + name;
        ::dlclose(handle);
        throw IoError(message);
    }
    return reinterpret_cast<NativeTransformFn>(sym);
}

}  // namespace

NativeTransforms NativeBinding::Get() {
    auto& s = Statics::Get<BindingState>();
    std::lock_guard lock(s.mutex);
    if (!s.ready) {
        // The handle stays open for the life of the process, like the binding.
        void* h = OpenLibrary(s.library);
        // Filled locally so that a missing second symbol leaves the shared state unbound.
        NativeTransforms t;
        t.escape = Symbol(h, "escape");
        t.strip = Symbol(h, "strip");
        s.bound = t;
        s.ready = true;
    }
    return s.bound;
}

void NativeBinding::UseLibrary(std::string fileName) {
    auto& s = Statics::Get<BindingState>();
    std::lock_guard lock(s.mutex);
    s.library = std::move(fileName);
    s.bound = {};
    s.ready = false;
}

void NativeBinding::Install(NativeTransforms transforms) {
    auto& s = Statics::Get<BindingState>();
    std::lock_guard lock(s.mutex);
    s.bound = transforms;
    // With either pointer null the state stays unready, and the next Get() binds the library over
    // it.
    s.ready = transforms.escape && transforms.strip;
}

}  // namespace keel
