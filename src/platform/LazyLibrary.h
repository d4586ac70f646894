#pragma once
// A shared library opened on first use. Large libraries that only some runs need (the HTTP
// client, the archive reader) are bound this way, so a client that never uses them does not pay
// for loading them at start-up.
#include <mutex>
#include <string>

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
