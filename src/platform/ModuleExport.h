#pragma once
// What a code module publishes: its name, the framework ABI it was built against, and its classes
// with their static parameterless operations, which the runtime finds by name.
//
// A hot-update module (a shared library loaded from bytes) names itself once, in one source:
//
//   KEEL_MODULE("GameLogic",
//       KEEL_CLASS("GameMain", KEEL_STATIC("Init", &GameMain::Init)))
//
// A module compiled into the program uses KEEL_COMPILED_MODULE with the same arguments; it
// registers itself with the runtime during static initialisation (the object file that holds
// it must be linked in, so keep it in a source the program references or link it whole).
// Either may have no classes: KEEL_MODULE("Name").
//
// Targets that include this header depend on keel_abi and have ${CMAKE_BINARY_DIR}/generated
// on their include path (the ABI fingerprint is generated there).
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "keel/AbiFingerprint.h"

// The fingerprint a module records. A build may override it (a stale module is built this way).
#ifndef KEEL_MODULE_FINGERPRINT
#define KEEL_MODULE_FINGERPRINT KEEL_ABI_FINGERPRINT
#endif

// The ELF section that carries a module's descriptor (a literal: section attributes need one).
#define KEEL_MODULE_SECTION ".keel_module"

namespace keel {

using ModuleOperation = void (*)();

struct ModuleStaticDef {
    const char* name;
    ModuleOperation operation;
};

struct ModuleClassDef {
    const char* name;
    const ModuleStaticDef* statics;
    std::size_t staticCount;
};

// A module's registration table. Tables have static storage duration and never change.
struct ModuleTable {
    const char* name;
    const char* fingerprint;
    const ModuleClassDef* classes;
    std::size_t classCount;
};

// The fixed-size copy of a module's identity in the KEEL_MODULE_SECTION section of a hot-update
// module, so the runtime can check a module from its bytes before any of its code runs. Integers
// are in the byte order of the module's machine; the strings are NUL-terminated and NUL-padded.
inline constexpr char kModuleDescriptorMagic[8] = {'K', 'E', 'E', 'L', 'M', 'O', 'D', '\0'};
inline constexpr std::uint32_t kModuleDescriptorVersion = 1;
inline constexpr std::size_t kModuleFingerprintCapacity = 72;
inline constexpr std::size_t kModuleNameCapacity = 120;

struct ModuleDescriptor {
    char magic[8];
    std::uint32_t version;
    std::uint32_t size;  // sizeof(ModuleDescriptor); a reader refuses any other size
    char fingerprint[kModuleFingerprintCapacity];
    char name[kModuleNameCapacity];
};
static_assert(sizeof(ModuleDescriptor) == 208, "the descriptor layout is a file format");

// The exported function of a hot-update module that returns its table.
inline constexpr char kModuleEntrySymbol[] = "keel_module_table";
using ModuleEntry = const ModuleTable* (*)();

namespace detail {

constexpr std::size_t Length(const char* s) {
    std::size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

// Evaluated at compile time; a name or fingerprint that does not fit stops the build.
constexpr ModuleDescriptor MakeDescriptor(const char* name, const char* fingerprint) {
    ModuleDescriptor d{};
    for (std::size_t i = 0; i < sizeof d.magic; ++i) d.magic[i] = kModuleDescriptorMagic[i];
    d.version = kModuleDescriptorVersion;
    d.size = sizeof(ModuleDescriptor);
    const std::size_t nameLength = Length(name);
    const std::size_t fingerprintLength = Length(fingerprint);
    if (nameLength == 0 || nameLength >= kModuleNameCapacity) throw "module name is empty or too long";
    if (fingerprintLength == 0 || fingerprintLength >= kModuleFingerprintCapacity) throw "fingerprint is empty or too long";
    for (std::size_t i = 0; i < nameLength; ++i) d.name[i] = name[i];
    for (std::size_t i = 0; i < fingerprintLength; ++i) d.fingerprint[i] = fingerprint[i];
    return d;
}

// Defined by the runtime (HotUpdate.cpp); returns true so it can initialise a static.
bool RegisterCompiledTable(const ModuleTable& table);

}  // namespace detail
}  // namespace keel

#define KEEL_STATIC(opName, fn) ::keel::ModuleStaticDef{opName, fn}

// The trailing null entry keeps the array non-empty for a class without operations.
#define KEEL_CLASS(className, ...)                                                                \
    [] {                                                                                          \
        static constexpr ::keel::ModuleStaticDef keel_statics[] = {                               \
            __VA_ARGS__ __VA_OPT__(, )::keel::ModuleStaticDef{nullptr, nullptr}};                 \
        return ::keel::ModuleClassDef{className, keel_statics, std::size(keel_statics) - 1};      \
    }()

#define KEEL_MODULE_TABLE_BODY(moduleName, ...)                                                   \
    static const ::keel::ModuleClassDef keel_classes[] = {                                        \
        __VA_ARGS__ __VA_OPT__(, )::keel::ModuleClassDef{nullptr, nullptr, 0}};                   \
    static const ::keel::ModuleTable keel_table{moduleName, KEEL_MODULE_FINGERPRINT, keel_classes, \
                                                std::size(keel_classes) - 1};                     \
    return &keel_table;

#define KEEL_MODULE(moduleName, ...)                                                              \
    [[gnu::used, gnu::section(KEEL_MODULE_SECTION)]] static constexpr ::keel::ModuleDescriptor    \
        keel_module_descriptor = ::keel::detail::MakeDescriptor(moduleName, KEEL_MODULE_FINGERPRINT); \
    extern "C" [[gnu::visibility("default")]] const ::keel::ModuleTable* keel_module_table() {    \
        KEEL_MODULE_TABLE_BODY(moduleName __VA_OPT__(, ) __VA_ARGS__)                             \
    }

#define KEEL_MODULE_CONCAT_(a, b) a##b
#define KEEL_MODULE_CONCAT(a, b) KEEL_MODULE_CONCAT_(a, b)

#define KEEL_COMPILED_MODULE(moduleName, ...)                                                     \
    namespace {                                                                                   \
    const ::keel::ModuleTable* KEEL_MODULE_CONCAT(keel_compiled_table_, __LINE__)() {             \
        KEEL_MODULE_TABLE_BODY(moduleName __VA_OPT__(, ) __VA_ARGS__)                             \
    }                                                                                             \
    [[maybe_unused]] const bool KEEL_MODULE_CONCAT(keel_compiled_registered_, __LINE__) =         \
        ::keel::detail::RegisterCompiledTable(*KEEL_MODULE_CONCAT(keel_compiled_table_, __LINE__)()); \
    }
