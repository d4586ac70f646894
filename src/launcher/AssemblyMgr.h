#pragma once
// Supplementary metadata for the ahead-of-time compiled modules, and hot-update code modules
// loaded from bytes once per process.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Object.h"

namespace keel {

class CodeModule;

class AssemblyMgr {
public:
    // The seven modules that receive supplementary metadata, in order; each name is also the
    // file name of its metadata image.
    static const std::vector<std::string>& AotDllList();
    // Loaded hot-update modules by name; never cleared, not even by a restart.
    static std::map<std::string, Ref<CodeModule>, std::less<>>& asmMap();

    static void LoadMetadataForAOTAssembly();
    static Ref<CodeModule> LoadAssembly(std::string_view asmName);
    static Ref<CodeModule> LoadAssemblyAOT(std::string_view asmName);
};

// Pins container instantiations that hot-update modules use; nothing calls it.
enum class AOTEnum { Enum0 = 0, Enum1 = 1 };
class RefTypes {
public:
    static void MyAOTRefs();
};

}  // namespace keel
