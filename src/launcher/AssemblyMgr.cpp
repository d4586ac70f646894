/*
 * Feeds metadata images to the hot-update runtime and loads code modules from bytes by name.
 * CoreMain::Init loads the metadata first, and gotoGame then asks for its module through
 * LoadAssembly. The bytes come from EntranceUtil, which chooses between a downloaded and a packed
 * copy, and loaded modules stay in a shared map.
 */
#include "launcher/AssemblyMgr.h"

#include <deque>
#include <functional>
#include <list>
#include <stack>
#include <unordered_set>

#include "launcher/EntranceUtil.h"
#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/HotUpdate.h"
#include "platform/Log.h"
#include "platform/Statics.h"

namespace keel {

namespace {
struct AssemblyState {
    std::map<std::string, Ref<CodeModule>, std::less<>> modules;
};
}  // namespace

const std::vector<std::string>& AssemblyMgr::AotDllList() {
    static const std::vector<std::string> list(std::begin(kAotModuleNames), std::end(kAotModuleNames));
    return list;
}

std::map<std::string, Ref<CodeModule>, std::less<>>& AssemblyMgr::asmMap() { return Statics::Get<AssemblyState>().modules; }

void AssemblyMgr::LoadMetadataForAOTAssembly() {
    auto& runtime = Engine::Get().service<HotUpdateRuntime>();
    for (const std::string& name : AotDllList()) {
        OptBytes image = EntranceUtil::LoadAOTDLL(name);
        // A missing image gives the runtime nothing to read: it raises, and the start-up stops.
        if (!image) throw ArgumentError("Value cannot be null. Parameter name: metadata image of " + name);
        // The result code is only logged: whatever it is, the loop goes on to the next image.
        const MetadataResult ret = runtime.LoadMetadataForAOTAssembly(*image, MetadataMode::SuperSet);
        Log::Info(FormatComposite("LoadMetadataForAOTAssembly:{0}. ret:{1}", {name, MetadataResultName(ret)}));
    }
}

Ref<CodeModule> AssemblyMgr::LoadAssembly(std::string_view asmName) {
    auto& map = asmMap();
    // A restart runs gotoGame again and gets the same module from here, so a newer file on disk
    // takes effect only in a new process. The map's std::less<> lets find take the string_view
    // without building a string.
    if (auto it = map.find(asmName); it != map.end()) return it->second;
    OptBytes data = EntranceUtil::LoadAssemblyData(asmName);
    if (!data) throw ArgumentError("Value cannot be null. Parameter name: hot-update module " + std::string(asmName));
    Ref<CodeModule> module = Engine::Get().service<HotUpdateRuntime>().LoadModule(*data);
    // Stored only after LoadModule has returned, so a load that throws leaves no entry and a later
    // call tries again.
    map.emplace(std::string(asmName), module);
    return module;
}

// Finds modules built into the program; they are not entered in asmMap.
Ref<CodeModule> AssemblyMgr::LoadAssemblyAOT(std::string_view asmName) {
    return Engine::Get().service<HotUpdateRuntime>().FindCompiledModule(asmName);
}

// Naming the types in real code is what makes the compiler instantiate them.
void RefTypes::MyAOTRefs() {
    // Constructs and drops one instance of each container the hot-update module relies on.
    { std::deque<std::string> q; }
    { std::deque<AOTEnum> q; }
    { std::stack<std::string> s; }
    { std::list<std::string> l; }
    { std::unordered_set<std::size_t> h; std::function<void()> f; (void)f; }
}

}  // namespace keel
