/*
 * Loads code modules from bytes, finds those compiled into the program by name, and checks
 * metadata images against the latter. Compiled tables sit in one process-wide registry under a
 * mutex, while each runtime keeps its own modules and metadata records in members that no lock
 * here guards. Both kinds of module end as a CodeModule, whose classes map names to function
 * pointers taken from a ModuleTable. A module from bytes has its descriptor and fingerprint
 * checked before dlopen, since opening a library can already run its static initialisers; its
 * table is compared with that descriptor afterwards.
 */
#include "platform/HotUpdate.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "keel/AbiFingerprint.h"
#include "platform/ModuleImage.h"
#include "platform/Signature.h"

namespace keel {

namespace {

// Modules compiled into the program. Process-wide and only ever added to: registrations happen
// during static initialisation, before any engine exists, so an engine reset must not drop them.
struct CompiledRegistry {
    std::mutex mutex;
    // Holds pointers, not copies, so a registered table must outlive the registry.
    std::map<std::string, const ModuleTable*, std::less<>> tables;

    CompiledRegistry() {
        // Static, because the map keeps the addresses of these entries after the constructor
        // returns.
        static const ModuleTable aot[] = {
            {kAotModuleNames[0], KEEL_ABI_FINGERPRINT, nullptr, 0}, {kAotModuleNames[1], KEEL_ABI_FINGERPRINT, nullptr, 0},
            {kAotModuleNames[2], KEEL_ABI_FINGERPRINT, nullptr, 0}, {kAotModuleNames[3], KEEL_ABI_FINGERPRINT, nullptr, 0},
            {kAotModuleNames[4], KEEL_ABI_FINGERPRINT, nullptr, 0}, {kAotModuleNames[5], KEEL_ABI_FINGERPRINT, nullptr, 0},
            {kAotModuleNames[6], KEEL_ABI_FINGERPRINT, nullptr, 0},
        };
        static_assert(std::size(aot) == kAotModuleNames.size());
        for (const auto& t : aot) tables.emplace(t.name, &t);
    }
};

// The local static is built on first use, so static initialisers in other translation units can
// register whatever order they run in.
CompiledRegistry& Registry() {
    static CompiledRegistry r;
    return r;
}

std::string Quoted(std::string_view s) {
    std::string q;
    q.reserve(s.size() + 2);
    q += '"';
    q += s;
    q += '"';
    return q;
}

// Why a table cannot be used, or empty when it can.
std::string TableProblem(const ModuleTable& t) {
    // The name is tested first because the later messages quote it.
    if (!t.name || !IsValidModuleName(t.name)) return "module name is missing or invalid";
    if (!t.fingerprint || !*t.fingerprint) return "module " + Quoted(t.name) + " has no fingerprint";
    if (t.classCount && !t.classes) return "module " + Quoted(t.name) + " has a null class list";
    // Duplicates are refused here because the maps built from the table use emplace, which would
    // silently keep the first entry and drop the second.
    std::set<std::string_view> classes;
    for (std::size_t i = 0; i < t.classCount; ++i) {
        const ModuleClassDef& c = t.classes[i];
        if (!c.name || !*c.name) return "module " + Quoted(t.name) + " has a class without a name";
        if (!classes.insert(c.name).second) return "module " + Quoted(t.name) + " defines class " + Quoted(c.name) + " twice";
        if (c.staticCount && !c.statics) return "class " + Quoted(c.name) + " has a null operation list";
        std::set<std::string_view> ops;
        for (std::size_t j = 0; j < c.staticCount; ++j) {
            const ModuleStaticDef& s = c.statics[j];
            if (!s.name || !*s.name || !s.operation)
                return "class " + Quoted(c.name) + " has an operation without a name or a function";
            if (!ops.insert(s.name).second)
                return "class " + Quoted(c.name) + " defines operation " + Quoted(s.name) + " twice";
        }
    }
    return {};
}

bool WriteAll(int fd, ByteSpan bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered: with 60 of 100 written, the next call offers
        // the 40 from offset 60. After EINTR the same range is tried again. On false, errno still
        // holds the cause for the caller.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

namespace detail {
// The constant result lets a static variable be initialised by this call. An ArgumentError that
// escapes such an initialiser ends the program through std::terminate.
bool RegisterCompiledTable(const ModuleTable& table) {
    HotUpdateRuntime::RegisterCompiledModule(table);
    return true;
}
}  // namespace detail

const char* MetadataResultName(MetadataResult r) {
    switch (r) {
        case MetadataResult::OK: return "OK";
        case MetadataResult::BAD_IMAGE: return "BAD_IMAGE";
        case MetadataResult::NOT_AOT_MODULE: return "NOT_AOT_MODULE";
        case MetadataResult::ABI_MISMATCH: return "ABI_MISMATCH";
        case MetadataResult::NOT_CONSISTENT: return "NOT_CONSISTENT";
        case MetadataResult::ALREADY_LOADED: return "ALREADY_LOADED";
    }
    return "UNKNOWN";
}

const char* HotUpdateErrorCodeName(HotUpdateErrorCode c) {
    switch (c) {
        case HotUpdateErrorCode::BAD_IMAGE: return "BAD_IMAGE";
        case HotUpdateErrorCode::ABI_MISMATCH: return "ABI_MISMATCH";
        case HotUpdateErrorCode::LOAD_FAILED: return "LOAD_FAILED";
        case HotUpdateErrorCode::BAD_SIGNATURE: return "BAD_SIGNATURE";
    }
    return "UNKNOWN";
}

// --- ModuleClass, CodeModule ---

ModuleClass::ModuleClass(std::string module, const ModuleClassDef& def) : module_(std::move(module)), name_(def.name) {
    // Names and function pointers are copied, so lookups no longer touch the table. The names must
    // be non-null and unique, which CodeModule checks before it builds a class.
    for (std::size_t i = 0; i < def.staticCount; ++i) statics_.emplace(def.statics[i].name, def.statics[i].operation);
}

ModuleOperation ModuleClass::FindStatic(std::string_view name) const {
    auto it = statics_.find(name);
    return it == statics_.end() ? nullptr : it->second;
}

void ModuleClass::Invoke(std::string_view name) const {
    ModuleOperation op = FindStatic(name);
    if (!op)
        throw KeyError("no static operation " + Quoted(name) + " in class " + Quoted(name_) + " of module " +
                       Quoted(module_));
    op();
}

CodeModule::CodeModule(const ModuleTable& table, bool compiled) : compiled_(compiled) {
    // This comes before the rest because building a std::string from a null pointer is undefined.
    if (auto problem = TableProblem(table); !problem.empty()) throw ArgumentError(problem);
    name_ = table.name;
    fingerprint_ = table.fingerprint;
    for (std::size_t i = 0; i < table.classCount; ++i)
        classes_.emplace(table.classes[i].name, std::make_unique<ModuleClass>(name_, table.classes[i]));
}

// The pointer is borrowed: the module owns its classes, so it is good as long as the CodeModule
// lives.
ModuleClass* CodeModule::FindClass(std::string_view name) const {
    auto it = classes_.find(name);
    return it == classes_.end() ? nullptr : it->second.get();
}

// The names come out in the map's sorted order, not in table order.
std::vector<std::string> CodeModule::ClassNames() const {
    std::vector<std::string> out;
    for (const auto& [n, c] : classes_) out.push_back(n);
    return out;
}

// --- HotUpdateRuntime ---

HotUpdateRuntime::HotUpdateRuntime(Engine&) {}
// This releases the runtime's references to its modules. The libraries and their descriptors stay
// open, as nothing here calls dlclose.
HotUpdateRuntime::~HotUpdateRuntime() = default;

const char* HotUpdateRuntime::ProgramFingerprint() { return KEEL_ABI_FINGERPRINT; }

void HotUpdateRuntime::RegisterCompiledModule(const ModuleTable& table) {
    if (auto problem = TableProblem(table); !problem.empty())
        throw ArgumentError("cannot register compiled module: " + problem);
    auto& reg = Registry();
    std::lock_guard lock(reg.mutex);
    // emplace leaves an existing entry alone and returns it, so comparing pointers tells a
    // repeated registration from a second table under a taken name. The built-in names are taken
    // from the start: another table called "KeelJson" is refused.
    auto [it, added] = reg.tables.emplace(table.name, &table);
    if (!added && it->second != &table)
        throw ArgumentError("compiled module " + Quoted(table.name) + " is already registered");
}

std::vector<std::string> HotUpdateRuntime::CompiledModuleNames() {
    auto& reg = Registry();
    std::lock_guard lock(reg.mutex);
    std::vector<std::string> out;
    for (const auto& [n, t] : reg.tables) out.push_back(n);
    return out;
}

Ref<CodeModule> HotUpdateRuntime::FindCompiledModule(std::string_view name) {
    // A compiled module is wrapped once per runtime, so repeated calls return the same CodeModule.
    if (auto it = compiled_.find(name); it != compiled_.end()) return it->second;
    const ModuleTable* table = nullptr;
    {
        // The lock covers just the lookup. The pointer stays good after it is released, since
        // entries are never removed and tables have static storage duration.
        auto& reg = Registry();
        std::lock_guard lock(reg.mutex);
        auto it = reg.tables.find(name);
        if (it == reg.tables.end()) return nullptr;
        table = it->second;
    }
    auto module = std::make_shared<CodeModule>(*table, true);
    compiled_.emplace(module->name(), module);
    return module;
}

MetadataResult HotUpdateRuntime::LoadMetadataForAOTAssembly(std::optional<ByteSpan> image, MetadataMode mode) {
    if (!image) throw ArgumentError("metadata image is null");
    if (mode != MetadataMode::Consistent && mode != MetadataMode::SuperSet) throw ArgumentError("unknown metadata mode");
    std::string why;
    auto parsed = ReadMetadataImage(*image, why);
    // The reason text is dropped here; the caller gets the result code alone.
    if (!parsed) return MetadataResult::BAD_IMAGE;
    const ModuleTable* table = nullptr;
    {
        auto& reg = Registry();
        std::lock_guard lock(reg.mutex);
        auto it = reg.tables.find(parsed->module);
        if (it != reg.tables.end()) table = it->second;
    }
    if (!table) return MetadataResult::NOT_AOT_MODULE;
    // The order of the tests decides what is reported when several apply: an image with a foreign
    // fingerprint and an extension gives ABI_MISMATCH, not NOT_CONSISTENT.
    if (parsed->fingerprint != table->fingerprint) return MetadataResult::ABI_MISMATCH;
    if (mode == MetadataMode::Consistent && !parsed->extension.empty()) return MetadataResult::NOT_CONSISTENT;
    // Recorded last, so a refused image leaves no entry and a good one can still follow. The first
    // mode stays: after a SuperSet load for a module, a matching Consistent image gives
    // ALREADY_LOADED.
    if (!metadata_.emplace(parsed->module, mode).second) return MetadataResult::ALREADY_LOADED;
    return MetadataResult::OK;
}

bool HotUpdateRuntime::HasMetadata(std::string_view module) const { return metadata_.find(module) != metadata_.end(); }

Ref<CodeModule> HotUpdateRuntime::LoadModule(std::optional<ByteSpan> bytes) {
    if (!bytes) throw ArgumentError("module image is null");
    std::string why;
    auto id = ReadModuleDescriptor(*bytes, why);
    if (!id) throw HotUpdateError(HotUpdateErrorCode::BAD_IMAGE, "hot-update module refused: " + why);
    const std::string name = Quoted(id->name);
    if (id->fingerprint != KEEL_ABI_FINGERPRINT)
        throw HotUpdateError(HotUpdateErrorCode::ABI_MISMATCH,
                             "hot-update module " + name + " was built against framework ABI " + id->fingerprint +
                                 ", this program is " + KEEL_ABI_FINGERPRINT);

    // The memfd name is a label and need not be unique. MFD_CLOEXEC closes the descriptor in
    // programs started by exec.
    const int fd = ::memfd_create(("keel-module:" + id->name).c_str(), MFD_CLOEXEC);
    if (fd < 0)
        throw HotUpdateError(HotUpdateErrorCode::LOAD_FAILED,
                             "hot-update module " + name + ": memfd_create failed: " + std::strerror(errno));
    if (!WriteAll(fd, *bytes)) {
        // The text is taken before close, which may change errno.
        const std::string err = std::strerror(errno);
        ::close(fd);
        throw HotUpdateError(HotUpdateErrorCode::LOAD_FAILED, "hot-update module " + name + ": write failed: " + err);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // RTLD_NOW makes an unresolved function fail here rather than in the middle of a later call.
    // RTLD_LOCAL keeps the module's symbols out of the lookup for libraries loaded later, so
    // several modules can export the same entry symbol.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // No library was loaded from this path, so here the descriptor can be closed and its
        // number reused.
        const char* err = ::dlerror();
        ::close(fd);
        throw HotUpdateError(HotUpdateErrorCode::LOAD_FAILED,
                             "hot-update module " + name + " failed to load: " + (err ? err : "unknown error"));
    }
    // From here on the descriptor stays open for the life of the process, as the library stays
    // loaded: the loader knows the library by its path, so a reused descriptor number would make a
    // later dlopen hand back this library for other bytes.

    ::dlerror();
    auto entry = reinterpret_cast<ModuleEntry>(::dlsym(handle, kModuleEntrySymbol));
    if (!entry)
        throw HotUpdateError(HotUpdateErrorCode::BAD_IMAGE, "hot-update module " + name + " exports no module table");
    const ModuleTable* table = entry();
    // The fingerprint check above judged the descriptor, so the table must agree with it or that
    // check would say nothing about this module. The null tests come first because comparing a
    // string with a null pointer is undefined.
    if (!table || !table->name || !table->fingerprint || id->name != table->name || id->fingerprint != table->fingerprint)
        throw HotUpdateError(HotUpdateErrorCode::BAD_IMAGE,
                             "hot-update module " + name + ": its table does not match its descriptor");
    // Without this check the CodeModule constructor would find the same problem but raise
    // ArgumentError instead of a HotUpdateError with BAD_IMAGE.
    if (auto problem = TableProblem(*table); !problem.empty())
        throw HotUpdateError(HotUpdateErrorCode::BAD_IMAGE, "hot-update module " + name + ": " + problem);
    auto module = std::make_shared<CodeModule>(*table, false);
    // The runtime keeps a reference to each load, so loading the same bytes twice adds two
    // entries.
    loaded_.push_back(module);
    return module;
}

Ref<CodeModule> HotUpdateRuntime::LoadVerifiedModule(ByteSpan bytes, ByteSpan signature, std::string_view publicKeyPem) {
    // The signature is checked over the whole image before any of it is parsed. Both steps read
    // through the same span, so its bytes must stay unchanged until this returns.
    if (!Signature::Verify(bytes, signature, publicKeyPem))
        throw HotUpdateError(HotUpdateErrorCode::BAD_SIGNATURE,
                             "hot-update module refused: its signature does not verify with the publisher key");
    return LoadModule(bytes);
}

}  // namespace keel
