#pragma once
// The hot-update runtime: code modules loaded from bytes, modules compiled into the program found
// by name, and the supplementary metadata images that describe the compiled modules.
//
// A hot-update module is a shared library built against the framework headers (ModuleExport.h).
// It is loaded from memory: the bytes go into an anonymous memory file (memfd) that is opened as
// "/proc/self/fd/N", so no file is ever written. Before anything is loaded the module's
// descriptor is read from the bytes and its ABI fingerprint compared with the program's; the
// framework symbols the module calls are resolved from the program, which exports them.
//
// Loaded libraries are never unloaded: code, static objects and vtables of a module may be
// referenced from anywhere once its operations have run.
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/ModuleExport.h"

namespace keel {

// The ahead-of-time modules that receive supplementary metadata, in hand-over order: the core
// runtime library, the system library, the system-core library, the engine core module, the JSON
// library, the Lua binding's module and the tween library's module. Each name is also the file
// name of its metadata image. All seven are compiled into the program (they have no classes).
inline constexpr std::array<const char*, 7> kAotModuleNames = {
    "KeelRuntime", "KeelSystem", "KeelSystemCore", "KeelEngineCore", "KeelJson", "KeelLuaBinding", "KeelTween"};

enum class MetadataMode {
    Consistent,  // the image describes exactly the compiled module: no extension allowed
    SuperSet,    // the image may describe more than the compiled module holds: extension ignored
};

enum class MetadataResult {
    OK,              // the image matches its compiled module; its metadata is now loaded
    BAD_IMAGE,       // not a metadata image: empty, truncated, corrupted or of an unknown version
    NOT_AOT_MODULE,  // the image names a module that is not compiled into this program
    ABI_MISMATCH,    // the image was made for another framework ABI
    NOT_CONSISTENT,  // Consistent mode only: the image carries more than the compiled module holds
    ALREADY_LOADED,  // metadata for this module was already loaded by this runtime
};

// "OK", "BAD_IMAGE", ... exactly as the enumerators are written.
const char* MetadataResultName(MetadataResult r);

enum class HotUpdateErrorCode {
    BAD_IMAGE,      // not a code module for this machine (truncated, foreign, no descriptor, bad table)
    ABI_MISMATCH,   // built against another framework ABI; refused before any of its code ran
    LOAD_FAILED,    // the system loader refused it (for example an unresolved symbol)
    BAD_SIGNATURE,  // LoadVerifiedModule: the signature does not verify with the publisher key
};

const char* HotUpdateErrorCodeName(HotUpdateErrorCode c);

class HotUpdateError : public Error {
public:
    HotUpdateError(HotUpdateErrorCode code, const std::string& message) : Error(message), code_(code) {}
    const char* kind() const noexcept override { return "HotUpdateError"; }
    HotUpdateErrorCode code() const { return code_; }

private:
    HotUpdateErrorCode code_;
};

// A class of a code module with its static parameterless operations.
class ModuleClass {
public:
    ModuleClass(std::string module, const ModuleClassDef& def);
    const std::string& name() const { return name_; }
    // The operation, or null when the class has none of that name.
    ModuleOperation FindStatic(std::string_view name) const;
    // Runs the operation; KeyError when it is missing. Errors it raises propagate unchanged.
    void Invoke(std::string_view name) const;

private:
    std::string module_;
    std::string name_;
    std::map<std::string, ModuleOperation, std::less<>> statics_;
};

class CodeModule {
public:
    CodeModule(const ModuleTable& table, bool compiled);
    const std::string& name() const { return name_; }
    const std::string& fingerprint() const { return fingerprint_; }
    // True for a module compiled into the program, false for one loaded from bytes.
    bool compiled() const { return compiled_; }
    // The class, or null when the module has none of that name.
    ModuleClass* FindClass(std::string_view name) const;
    std::vector<std::string> ClassNames() const;

private:
    std::string name_;
    std::string fingerprint_;
    bool compiled_;
    std::map<std::string, std::unique_ptr<ModuleClass>, std::less<>> classes_;
};

class HotUpdateRuntime : public EngineService {
public:
    explicit HotUpdateRuntime(Engine& engine);
    ~HotUpdateRuntime() override;

    static HotUpdateRuntime& Get() { return Engine::Get().service<HotUpdateRuntime>(); }

    // The framework ABI fingerprint of this program.
    static const char* ProgramFingerprint();

    // Checks a metadata image against the module compiled into the program that it names.
    // std::nullopt stands for "no image" (the file was found nowhere) and raises ArgumentError
    // ("metadata image is null"); an image that is present but empty or malformed is BAD_IMAGE.
    // Bytes, OptBytes and ByteSpan all convert to the parameter.
    MetadataResult LoadMetadataForAOTAssembly(std::optional<ByteSpan> image, MetadataMode mode);
    bool HasMetadata(std::string_view module) const;

    // Loads a hot-update module from its bytes. std::nullopt raises ArgumentError ("module image
    // is null"); a refused module raises HotUpdateError with its code. Each call is a new load,
    // also for bytes loaded before: callers that want one load per module name cache it.
    Ref<CodeModule> LoadModule(std::optional<ByteSpan> bytes);
    // LoadModule after checking a detached Ed25519 signature of the bytes with the publisher's
    // public key (PEM); a signature that does not verify raises BAD_SIGNATURE and loads nothing.
    Ref<CodeModule> LoadVerifiedModule(ByteSpan bytes, ByteSpan signature, std::string_view publicKeyPem);

    // The module of that name compiled into the program, or null when there is none.
    Ref<CodeModule> FindCompiledModule(std::string_view name);

    // Adds a module compiled into the program (KEEL_COMPILED_MODULE calls this during static
    // initialisation). The table must have static storage duration. Registering the same table
    // again does nothing; another table under a registered name, or a malformed table, raises
    // ArgumentError.
    static void RegisterCompiledModule(const ModuleTable& table);
    static std::vector<std::string> CompiledModuleNames();

private:
    std::vector<Ref<CodeModule>> loaded_;
    std::map<std::string, Ref<CodeModule>, std::less<>> compiled_;
    std::map<std::string, MetadataMode, std::less<>> metadata_;
};

}  // namespace keel
