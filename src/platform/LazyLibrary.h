#pragma once
// A shared library opened on first use. Large libraries that only some runs need (the HTTP
// client, the archive reader) are bound this way, so a client that never uses them does not pay
// for loading them at start-up.
#include <mutex>
#include <string>

// In a source file that calls a C library's functions by their own names: LIST(X) names them
// (X(name) each); this declares, in the enclosing namespace, a pointer per function that hides the
// library's prototype there, and LOADER(), which sets them all once from SONAME (IoError when the
// library or a function is missing). Every call must come after LOADER().
#define KEEL_LAZY_FUNCTIONS(LIST, LOADER, SONAME)                       \
    LIST(KEEL_LAZY_POINTER_)                                            \
    void LOADER() {                                                     \
        static ::keel::LazyLibrary lib(SONAME);                         \
        static std::once_flag once;                                     \
        std::call_once(once, [] { LIST(KEEL_LAZY_LOAD_) });             \
    }
#define KEEL_LAZY_POINTER_(f) decltype(&::f) f = nullptr;
#define KEEL_LAZY_LOAD_(f) f = lib.Function<decltype(&::f)>(#f);

namespace keel {

class LazyLibrary {
public:
    explicit LazyLibrary(const char* soname) : soname_(soname) {}
    // The symbol's address; IoError when the library or the symbol is missing.
    void* Symbol(const char* name);
    template <class F>
    F Function(const char* name) {
        return reinterpret_cast<F>(Symbol(name));
    }

private:
    const char* soname_;
    std::once_flag once_;
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace keel
