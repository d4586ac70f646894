#pragma once
// Binding of the native byte transforms ("escape", "strip") from the client's native library.
// The library is bound by name on the first call and the binding is kept; a library that cannot
// be found, or lacks an entry point, makes that call raise IoError with the loader's message, and
// the next call tries again.
#include <cstdint>
#include <string>

namespace keel {

// The file name of the native library (the launcher's LUADLL).
inline constexpr const char kNativeLibraryName[] = "libkeelnative.so";

using NativeTransformFn = std::uint8_t* (*)(const std::uint8_t* in, std::int32_t len, std::int32_t* outLen);

struct NativeTransforms {
    NativeTransformFn escape = nullptr;
    NativeTransformFn strip = nullptr;
};

class NativeBinding {
public:
    // The bound transforms; binds on first use. A bare file name is looked for next to the
    // running executable (its directory, then ../lib), then on the loader's search path; a name
    // with a "/" is opened as given.
    static NativeTransforms Get();
    // Forgets the binding; the next call binds this library instead (tools and tests).
    static void UseLibrary(std::string fileName);
    // Binds these functions directly, without a library (tests).
    static void Install(NativeTransforms transforms);
};

}  // namespace keel
