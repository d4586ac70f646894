#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hotupdate/HotUpdateTestSupport.h"
#include "platform/HotUpdate.h"
#include "platform/ModuleExport.h"

namespace {
std::vector<std::string> g_calls;

struct Entry {
    static void Run() { g_calls.push_back("Entry.Run"); }
};
}  // namespace

// Registered during static initialisation, as the program's own modules are.
KEEL_COMPILED_MODULE("TestCompiled", KEEL_CLASS("Entry", KEEL_STATIC("Run", &Entry::Run)))
KEEL_COMPILED_MODULE("TestCompiledBare")

namespace keel {
namespace {

using test::HotUpdateTest;
using ::testing::Contains;

TEST_F(HotUpdateTest, FindsModulesCompiledIntoTheProgram) {
    for (const char* name : kAotModuleNames) {
        SCOPED_TRACE(name);
        auto m = runtime().FindCompiledModule(name);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->name(), name);
        EXPECT_TRUE(m->compiled());
        EXPECT_EQ(m->fingerprint(), HotUpdateRuntime::ProgramFingerprint());
        EXPECT_TRUE(m->ClassNames().empty());
    }
    ASSERT_TRUE(runtime().FindCompiledModule("TestCompiledBare"));
    EXPECT_TRUE(runtime().FindCompiledModule("TestCompiledBare")->ClassNames().empty());
    EXPECT_EQ(runtime().FindCompiledModule("NoSuchModule"), nullptr);
    EXPECT_EQ(runtime().FindCompiledModule("keeljson"), nullptr);

    auto m = runtime().FindCompiledModule("TestCompiled");
    ASSERT_TRUE(m);
    EXPECT_EQ(runtime().FindCompiledModule("TestCompiled"), m);
    g_calls.clear();
    m->FindClass("Entry")->Invoke("Run");
    EXPECT_EQ(g_calls, std::vector<std::string>{"Entry.Run"});
    EXPECT_THROW(m->FindClass("Entry")->Invoke("Stop"), KeyError);

    // The registry outlives engines: it is filled before any engine exists.
    MakeEngine();
    EXPECT_TRUE(runtime().FindCompiledModule("TestCompiled"));
    EXPECT_THAT(HotUpdateRuntime::CompiledModuleNames(), Contains("TestCompiled"));
}

TEST_F(HotUpdateTest, CompiledModuleRegistrationRefusesClashesAndMalformedTables) {
    static const ModuleStaticDef noFunction[] = {{"Run", nullptr}};
    static const ModuleStaticDef twice[] = {{"Run", &Entry::Run}, {"Run", &Entry::Run}};
    static const ModuleClassDef badOp[] = {{"Entry", noFunction, 1}};
    static const ModuleClassDef dupOp[] = {{"Entry", twice, 2}};
    static const ModuleClassDef dupClass[] = {{"Entry", nullptr, 0}, {"Entry", nullptr, 0}};
    static const ModuleTable tables[] = {
        {"TestCompiled", KEEL_ABI_FINGERPRINT, nullptr, 0},  // name taken by another table
        {"KeelJson", KEEL_ABI_FINGERPRINT, nullptr, 0},      // name taken by a built-in module
        {"", KEEL_ABI_FINGERPRINT, nullptr, 0},
        {"Bad/Name", KEEL_ABI_FINGERPRINT, nullptr, 0},
        {"NoFingerprint", "", nullptr, 0},
        {"NullOperation", KEEL_ABI_FINGERPRINT, badOp, 1},
        {"DuplicateOperation", KEEL_ABI_FINGERPRINT, dupOp, 1},
        {"DuplicateClass", KEEL_ABI_FINGERPRINT, dupClass, 2},
        {"NullClasses", KEEL_ABI_FINGERPRINT, nullptr, 3},
    };
    for (const auto& t : tables) {
        SCOPED_TRACE(t.name);
        EXPECT_THROW(HotUpdateRuntime::RegisterCompiledModule(t), ArgumentError);
    }
    for (const char* name : {"NoFingerprint", "NullOperation", "DuplicateOperation", "DuplicateClass", "NullClasses"})
        EXPECT_EQ(runtime().FindCompiledModule(name), nullptr);

    // The same table again is harmless.
    static const ModuleTable once{"RegisteredOnce", KEEL_ABI_FINGERPRINT, nullptr, 0};
    HotUpdateRuntime::RegisterCompiledModule(once);
    EXPECT_NO_THROW(HotUpdateRuntime::RegisterCompiledModule(once));
    EXPECT_TRUE(runtime().FindCompiledModule("RegisteredOnce"));
}

}  // namespace
}  // namespace keel
