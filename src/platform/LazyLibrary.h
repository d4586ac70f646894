#pragma once
// A shared library opened on first use. Large libraries that only some runs need (the HTTP
// client, the archive reader) are bound this way, so a client that never uses them does not pay
// for loading them at start-up.
#include <mutex>
#include <string>
#include <vector>

// In a source file that calls a C library's functions by their own names: LIST(X) names them
// (X(name) each); this declares, in the enclosing namespace, a pointer per function that hides the
// library's prototype there, and LOADER(), which sets them all once from SONAME (IoError when the
// library or a function is missing). Every call must come after LOADER().
#define KEEL_LAZY_FUNCTIONS(LIST, LOADER, SONAME) KEEL_LAZY_DEFINE(LIST, LOADER, SONAME)
// The same for functions called from several source files: KEEL_LAZY_DECLARE(LIST, LOADER) in a
// header, KEEL_LAZY_DEFINE(LIST, LOADER, SONAME) in one source, both in the same namespace.
#define KEEL_LAZY_DECLARE(LIST, LOADER) \
    LIST(KEEL_LAZY_EXTERN_)             \
    void LOADER();
#define KEEL_LAZY_DEFINE(LIST, LOADER, SONAME)                          \
    LIST(KEEL_LAZY_POINTER_)                                            \
    void LOADER() {                                                     \
        static ::keel::LazyLibrary lib(SONAME);                         \
        static std::once_flag once;                                     \
        std::call_once(once, [] { LIST(KEEL_LAZY_LOAD_) });             \
    }
#define KEEL_LAZY_POINTER_(f) decltype(&::f) f = nullptr;
#define KEEL_LAZY_EXTERN_(f) extern decltype(&::f) f;
#define KEEL_LAZY_LOAD_(f) f = lib.Function<decltype(&::f)>(#f);

namespace keel {

// The existing copies of one of the program's own libraries: next to the running executable,
// then in ../lib from it. Empty when the program's location is unknown or neither exists.
std::vector<std::string> ProgramLibraryPaths(const std::string& fileName);

class LazyLibrary {
public:
    // A system library, found on the loader's search path.
    explicit LazyLibrary(const char* soname) : soname_(soname) {}
    // One of the program's own libraries (ProgramLibraryPaths, then the loader's search path).
    struct Own {};
    LazyLibrary(Own, const char* fileName) : soname_(fileName), own_(true) {}
    // The symbol's address; IoError when the library or the symbol is missing.
    void* Symbol(const char* name);
    template <class F>
    F Function(const char* name) {
        return reinterpret_cast<F>(Symbol(name));
    }

private:
    const char* soname_;
    bool own_ = false;
    std::once_flag once_;
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace keel
