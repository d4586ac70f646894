// The Lua environment: creation and disposal, chunk lookup in the bundles, require and the
// import cache, script classes, chunks run directly and the built-in modules.
#include <gtest/gtest.h>

#include "LuaHostFixture.h"
#include "scripting/LuaEvent.h"

namespace keel {
namespace {

using lua::LuaValue;
using test::LuaHostTest;

// Adds nothing to the fixture: each test calls Start with just the modules it needs. Two caches
// matter throughout, the import cache of LuaModule and Lua's own package.loaded. Chunks count
// their runs in globals such as RUNS, which tells a cached value from one made by running the
// chunk again.
class LuaModuleTest : public LuaHostTest {};

TEST_F(LuaModuleTest, InitEnvKeepsTheFirstEnvironmentAndDisposeEnvEmptiesTheCache) {
    Start({{"Counted", "COUNT = (COUNT or 0) + 1; return {n = COUNT}"}});
    // The address is kept only to be compared with the one after the second InitEnv.
    lua::LuaEnv* first = &lua().env();
    // A global as a marker: it survives while the Lua state is the same and is nil in a new one.
    Run("MARK = 'first'");
    lua().InitEnv();
    EXPECT_EQ(&lua().env(), first);
    EXPECT_EQ(Run("return MARK").asString(), "first");

    EXPECT_EQ(lua().Import("Counted").asTable().Get("n").asInteger(), 1);
    EXPECT_EQ(lua().importCacheSize(), 1u);
    lua().DisposeEnv();
    EXPECT_FALSE(lua().hasEnv());
    // Cached values belong to the disposed environment, so the cache has to be emptied with it.
    EXPECT_EQ(lua().importCacheSize(), 0u);
    lua().DisposeEnv();  // nothing to dispose
    EXPECT_EQ(lua().importCacheSize(), 0u);

    // The fixture's InitEnv, not the module's, so that the recording helpers exist in the new
    // environment too.
    InitEnv();
    EXPECT_TRUE(Run("return MARK").isNil());
    // A new environment runs the module again: nothing cached from the old one is returned.
    EXPECT_EQ(lua().Import("Counted").asTable().Get("n").asInteger(), 1);
}

TEST_F(LuaModuleTest, AnEnvironmentDisposedBehindTheModuleIsReplacedByInitEnv) {
    Start({});
    // Disposes the environment directly and not through DisposeEnv, so the module gets no call of
    // its own. It must still report that it has none, and InitEnv must not take the dead one for a
    // first environment worth keeping.
    lua().env().Dispose();
    EXPECT_FALSE(lua().hasEnv());
    EXPECT_THROW(lua().CallScript("Init"), NullReferenceError);
    InitEnv();
    ASSERT_TRUE(lua().hasEnv());
    EXPECT_EQ(Run("return 40 + 2").asInteger(), 42);
}

TEST_F(LuaModuleTest, ImportRunsEachModuleOnceAndCachesWhatItReturned) {
    Start({{"Nothing", "RUNS = (RUNS or 0) + 1"},
           {"Table", "TRUNS = (TRUNS or 0) + 1; return {x = 1}"},
           {"Game/Deep", "return 'deep'"},
           {"dotted.name", "return 'read as written'"}});
    // A module that returns nothing: require's own value for it (true) is cached, and the
    // module does not run again.
    const LuaValue a = lua().Import("Nothing");
    const LuaValue b = lua().Import("Nothing");
    EXPECT_EQ(a, b);
    EXPECT_EQ(Run("return RUNS").asInteger(), 1);

    const LuaValue t = lua().Import("Table");
    // Two table values are equal only if they are the same table, so this shows that no second one
    // was made.
    EXPECT_EQ(lua().Import("Table"), t);
    EXPECT_EQ(Run("return TRUNS").asInteger(), 1);
    // ClearCache forgets only its own entry; require still has the module, so the same value
    // comes back without running the chunk again.
    EXPECT_TRUE(lua().ClearCache("Table"));
    // The result tells whether there was an entry to remove: true the first time, false once it is
    // gone or for a name never imported.
    EXPECT_FALSE(lua().ClearCache("Table"));
    EXPECT_FALSE(lua().ClearCache("NeverImported"));
    EXPECT_EQ(lua().Import("Table"), t);
    EXPECT_EQ(Run("return TRUNS").asInteger(), 1);
    // Forgotten in require too: the chunk runs again and makes a new table.
    lua().ClearAllCache();
    EXPECT_EQ(lua().importCacheSize(), 0u);
    // Both caches must forget the module before its chunk can run again; the step above showed
    // that clearing the import cache alone is not enough.
    Run("package.loaded['Table'] = nil");
    EXPECT_NE(lua().Import("Table"), t);
    EXPECT_EQ(Run("return TRUNS").asInteger(), 2);

    // Module names are used as written: slashes are folders, dots are not.
    EXPECT_EQ(lua().CallScript("Game/Deep").asString(), "deep");
    EXPECT_EQ(lua().CallScript("dotted.name").asString(), "read as written");
}

// The bundle loader is one of several searchers that require asks in turn. When it has no answer
// it must decline, so that the ones after it get their chance.
TEST_F(LuaModuleTest, MissingChunksAndTheUtilityModuleFallThroughToTheNextSearchers) {
    // A chunk under the utility module's name exists in the bundles, yet the loader must not
    // answer it.
    Start({{"keel.util", "return 'from the bundles'"}});
    // The test searcher goes to the end of the list and notes each name that reaches it. Removing
    // the preload entry is needed, as require would otherwise find the utility module there before
    // asking the loader.
    Run(R"(
        ASKED = {}
        table.insert(package.searchers, function(name)
            ASKED[#ASKED + 1] = name
            if name == "FromLast" then return function() return "last searcher" end end
            return "\n\tno field in the test searcher"
        end)
        package.preload["keel.util"] = nil
    )");
    EXPECT_FALSE(LuaModule::CustomLoader("keel.util").has_value());
    EXPECT_FALSE(LuaModule::CustomLoader("Missing").has_value());
    EXPECT_EQ(lua().CallScript("FromLast").asString(), "last searcher");
    EXPECT_THROW(lua().CallScript("keel.util"), LuaError);
    // Both names got past the bundle loader. "Missing" is not in the list, since until now it was
    // only given to CustomLoader directly and not to require.
    EXPECT_EQ(Run("return table.concat(ASKED, ',')").asString(), "FromLast,keel.util");

    // Nobody has it: require's module-not-found error, naming our searcher's place too.
    try {
        lua().Import("Missing");
        FAIL() << "no error";
    } catch (const LuaError& e) {
        const std::string m = e.what();
        EXPECT_NE(m.find("module 'Missing' not found"), std::string::npos) << m;
        EXPECT_NE(m.find("no chunk 'LDt/Missing.txt' in the bundles"), std::string::npos) << m;
    }
    // Neither the failed import nor the CallScript calls left an entry in the import cache.
    EXPECT_EQ(lua().importCacheSize(), 0u);
}

TEST_F(LuaModuleTest, TheUtilityModuleComesFromThePreloadTable) {
    Start({});
    // Comparing the functions themselves shows that the module hands out the framework's own Await
    // and not a copy or wrapper.
    EXPECT_TRUE(Run("return require('keel.util').await == keel.Await").asBool());
    EXPECT_FALSE(log.Contains("keel.util"));  // the resources were never asked
}

TEST_F(LuaModuleTest, ModulesThatFailAreNeverCached) {
    Start({{"Broken", "local = 1"},
           {"Raises", "RAISED = (RAISED or 0) + 1; error('module failed on purpose')"},
           {"Binary", "\x1bLuaT precompiled"}});
    // One failure for each stage: a chunk that does not compile, one that raises while running,
    // and one that starts with the mark of precompiled Lua code.
    const struct {
        const char* module;
        const char* fragment;
    } cases[] = {
        {"Broken", "error loading module 'Broken' from LDt/Broken.txt"},
        {"Raises", "module failed on purpose"},
        {"Binary", "error loading module 'Binary'"},  // text chunks only
    };
    for (const auto& c : cases) {
        // The second attempt must fail with the same message. If the first had left something in a
        // cache, Import would return it without an error.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                lua().Import(c.module);
                // ADD_FAILURE and not FAIL, which would leave the test and skip the remaining
                // cases.
                ADD_FAILURE() << c.module << ": no error";
            } catch (const LuaError& e) {
                EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << c.module << ": " << e.what();
            }
        }
    }
    EXPECT_EQ(lua().importCacheSize(), 0u);
    EXPECT_EQ(Run("return RAISED").asInteger(), 2);  // neither cache kept it
    EXPECT_TRUE(Run("return package.loaded['Raises']").isNil());
    // Placed after the check of RAISED because it makes the chunk run a third time.
    EXPECT_THROW(lua().CreateByNew("Raises", {}), LuaError);
}

// A name must reach require as a value. Pasted between quotes in a piece of code, the apostrophe
// in "it's" would end the string early.
TEST_F(LuaModuleTest, ModuleNamesAreNeverPastedIntoCode) {
    Start({{"it's", "return 'quoted name'"}});
    EXPECT_EQ(lua().CallScript("it's").asString(), "quoted name");
    Run("INJECTED = false");
    // Pasted into require('...') this name would close the call, set INJECTED and comment out the
    // rest. Taken as a plain name it is a module that nobody has, hence the LuaError.
    EXPECT_THROW(lua().CallScript("x') INJECTED = true --"), LuaError);
    EXPECT_FALSE(Run("return INJECTED").asBool());
}

// The error type tells the stage: NullReferenceError when there is no New function to call,
// KeyError when New returns nothing, and LuaError when a script raises or the module is not found.
TEST_F(LuaModuleTest, CreateByNewMakesTheInstanceOrSaysWhyNot) {
    Start({{"Class", "local C = {}; C.__index = C\n"
                     "function C.New(target) return setmetatable({target = target}, C) end\n"
                     "return C"},
           {"Inherited", "local Base = {New = function(t) return {inherited = t} end}\n"
                         "return setmetatable({}, {__index = Base})"},
           {"NotTable", "return 42"},
           {"NoNew", "return {}"},
           {"NewNotFunction", "return {New = 5}"},
           {"NewReturnsNothing", "return {New = function() end}"},
           {"NewReturnsNumber", "return {New = function() return 7 end}"},
           {"NewRaises", "return {New = function() error('New refused') end}"}});
    const lua::LuaTable inst = lua().CreateByNew("Class", LuaValue("host"));
    ASSERT_FALSE(inst.empty());
    EXPECT_EQ(inst.Get("target").asString(), "host");
    // New is not in the module table itself but is reached through __index, so the lookup has to
    // respect metatables.
    EXPECT_EQ(lua().CreateByNew("Inherited", LuaValue(3)).Get("inherited").asInteger(), 3);
    // A result that is not a table does not throw; the caller gets an empty handle and has to
    // check for it.
    EXPECT_TRUE(lua().CreateByNew("NewReturnsNumber", {}).empty());

    EXPECT_THROW(lua().CreateByNew("NotTable", {}), NullReferenceError);
    EXPECT_THROW(lua().CreateByNew("NoNew", {}), NullReferenceError);
    EXPECT_THROW(lua().CreateByNew("NewNotFunction", {}), NullReferenceError);
    EXPECT_THROW(lua().CreateByNew("NewReturnsNothing", {}), KeyError);
    EXPECT_THROW(lua().CreateByNew("NewRaises", {}), LuaError);
    EXPECT_THROW(lua().CreateByNew("Absent", {}), LuaError);
}

TEST_F(LuaModuleTest, ExecuteScriptUnwrapsASingleResult) {
    Start({});
    EXPECT_EQ(lua().ExecuteScript("c", AsSpan("return 7")).asInteger(), 7);
    EXPECT_TRUE(lua().ExecuteScript("c", AsSpan("local x = 1")).isNil());
    LuaValue ret;
    // This overload hands the value out through its last argument and returns whether the chunk
    // ran.
    EXPECT_TRUE(lua().ExecuteScript("c", AsSpan("return {k = 'v'}"), ret));
    EXPECT_EQ(ret.asTable().Get("k").asString(), "v");
    // Several results keep their order and their nils.
    lua().env().Globals().Set("R", lua().ExecuteScript("c", AsSpan("return 1, nil, 3")));
    // Three results arrive as one table. The nil keeps its place, so the third value is at index 3
    // and not 2.
    EXPECT_EQ(Run("return R[1] .. ',' .. tostring(R[2]) .. ',' .. R[3]").asString(), "1,nil,3");
    // The chunk name reaches error messages; precompiled chunks are refused.
    try {
        lua().ExecuteScript("Scripts/Tool", AsSpan("error('tool failed')"));
        FAIL();
    } catch (const LuaError& e) {
        EXPECT_NE(std::string(e.what()).find("Scripts/Tool"), std::string::npos) << e.what();
    }
    // string.dump gives real precompiled code of this Lua version, so the refusal is not merely
    // due to damaged input.
    const std::string dumped = Run("return string.dump(function() return 1 end)").asString();
    EXPECT_THROW(lua().ExecuteScript("dumped", AsSpan(dumped)), LuaError);
}

// Start gets no modules and no environment. An absent chunk gives LuaError elsewhere, so
// NullReferenceError here shows that the environment is checked before the module is looked for.
TEST_F(LuaModuleTest, EverythingButInitEnvNeedsAnEnvironment) {
    Start({}, {}, false);
    const std::pair<const char*, std::function<void()>> ops[] = {
        {"CallScript", [] { lua().CallScript("Init"); }},
        {"Import", [] { lua().Import("Init"); }},
        {"ClearCache", [] { lua().ClearCache("Init"); }},
        {"ClearAllCache", [] { lua().ClearAllCache(); }},
        {"CreateByNew", [] { lua().CreateByNew("Init", {}); }},
        {"ExecuteScript", [] { lua().ExecuteScript("c", AsSpan("return 1")); }},
        {"ExecuteScript/ret", [] {
             LuaValue r;
             lua().ExecuteScript("c", AsSpan("return 1"), r);
         }},
    };
    for (const auto& [name, op] : ops) EXPECT_THROW(op(), NullReferenceError) << name;
    // The exception among the calls: it needs no environment and returns the path unchanged.
    EXPECT_EQ(lua().GetScriptPath("LDt/Init"), "LDt/Init");
}

TEST_F(LuaModuleTest, BuiltInModulesAreRegisteredInEveryEnvironment) {
    Start({});
    // The second round runs in a new environment, so a registration made only once for the process
    // would fail there.
    for (int round = 0; round < 2; ++round) {
        // A name is kept only if its preload entry is a function and require returns a table, so
        // the compared string shows which module is absent.
        EXPECT_EQ(Run(R"(
            local names = {}
            for _, n in ipairs {"pb", "pb.io", "pb.conv", "pb.buffer", "pb.slice", "pb.unsafe", "sqlite", "CJson"} do
                if type(package.preload[n]) == "function" and type(require(n)) == "table" then names[#names + 1] = n end
            end
            return table.concat(names, ",")
        )").asString(),
                  "pb,pb.io,pb.conv,pb.buffer,pb.slice,pb.unsafe,sqlite,CJson");
        EXPECT_EQ(Run("return require('CJson').encode({1, 'two', true})").asString(), "[1,\"two\",true]");
        EXPECT_EQ(Run(R"(
            local db = require('sqlite').open_memory()
            local n
            for row in db:nrows("SELECT 6 * 7 AS n") do n = row.n end
            db:close()
            return n
        )").asInteger(),
                  42);
        // Disposal has to come first, because InitEnv would keep an existing environment and the
        // second round would test the same one.
        lua().DisposeEnv();
        InitEnv();
    }
}

TEST_F(LuaModuleTest, PrintWritesToTheEngineLog) {
    Start({});
    Run("print('a', 1, nil, true)");
    // One print call makes one log entry, with its arguments turned to text and joined by tabs,
    // nil included.
    EXPECT_EQ(log.Count(LogType::Log, "a\t1\tnil\ttrue"), 1);
}

}  // namespace
}  // namespace keel
