// The module table: constants, module functions, its read-only face, and the stand-alone build
// loaded by the stock interpreter.
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "LuaSqliteFixture.h"

namespace keel::test {
namespace {

// A missing constant reads as nil and is reported under its name. Equal numbers are no mistake,
// because the names belong to separate sqlite sets: ERROR, INTEGER and CREATE_INDEX are all 1, as
// a result code, a column type and an authorizer action.
TEST_F(LuaSqlite, ConstantsHaveTheDocumentedValues) {
    EXPECT_EQ(Run(R"lua(
        local expected = {
          OK = 0, ERROR = 1, INTERNAL = 2, PERM = 3, ABORT = 4, BUSY = 5, LOCKED = 6, NOMEM = 7,
          READONLY = 8, INTERRUPT = 9, IOERR = 10, CORRUPT = 11, NOTFOUND = 12, FULL = 13,
          CANTOPEN = 14, PROTOCOL = 15, EMPTY = 16, SCHEMA = 17, TOOBIG = 18, CONSTRAINT = 19,
          MISMATCH = 20, MISUSE = 21, NOLFS = 22, FORMAT = 24, RANGE = 25, NOTADB = 26,
          ROW = 100, DONE = 101,
          INTEGER = 1, FLOAT = 2, TEXT = 3, BLOB = 4, NULL = 5,
          CREATE_INDEX = 1, CREATE_TABLE = 2, CREATE_TEMP_INDEX = 3, CREATE_TEMP_TABLE = 4,
          CREATE_TEMP_TRIGGER = 5, CREATE_TEMP_VIEW = 6, CREATE_TRIGGER = 7, CREATE_VIEW = 8,
          DELETE = 9, DROP_INDEX = 10, DROP_TABLE = 11, DROP_TEMP_INDEX = 12, DROP_TEMP_TABLE = 13,
          DROP_TEMP_TRIGGER = 14, DROP_TEMP_VIEW = 15, DROP_TRIGGER = 16, DROP_VIEW = 17,
          INSERT = 18, PRAGMA = 19, READ = 20, SELECT = 21, TRANSACTION = 22, UPDATE = 23,
          ATTACH = 24, DETACH = 25, ALTER_TABLE = 26, REINDEX = 27, ANALYZE = 28,
          CREATE_VTABLE = 29, DROP_VTABLE = 30, FUNCTION = 31, SAVEPOINT = 32,
          OPEN_READONLY = 0x1, OPEN_READWRITE = 0x2, OPEN_CREATE = 0x4, OPEN_URI = 0x40,
          OPEN_MEMORY = 0x80, OPEN_NOMUTEX = 0x8000, OPEN_FULLMUTEX = 0x10000,
          OPEN_SHAREDCACHE = 0x20000, OPEN_PRIVATECACHE = 0x40000,
        }
        for name, value in pairs(expected) do eq(sqlite3[name], value, name) end
        for _, name in ipairs({"open", "open_memory", "open_ptr", "backup_init", "complete",
                               "temp_directory", "version", "lversion"}) do
          eq(type(sqlite3[name]), "function", name)
        end
    )lua"), "");
}

// Assigning to an existing key must raise just like adding a new one. Lua consults __newindex only
// for absent keys, so a filled table with that metamethod alone would let `sqlite3.open = nil`
// through. pairs must list the contents all the same, and the lower bound on names keeps an empty
// walk from passing. A __metatable field of false accounts for both getmetatable's answer and
// setmetatable's refusal.
TEST_F(LuaSqlite, ModuleTableIsReadOnly) {
    EXPECT_EQ(Run(R"lua(
        raises("the sqlite module table is read-only", function() sqlite3.open = nil end)
        raises("the sqlite module table is read-only", function() sqlite3.extra = 1 end)
        eq(type(sqlite3.open), "function")
        eq(getmetatable(sqlite3), false)
        raises("cannot change a protected metatable", setmetatable, sqlite3, {})
        local names = 0
        for k, v in pairs(sqlite3) do
          names = names + 1
          eq(sqlite3[k], v)
        end
        assert(names > 80, "pairs lists the contents: " .. names)
        eq(require("sqlite"), sqlite3)
    )lua"), "");
}

// The expected version comes from the linked sqlite library, so no number is fixed here.
// complete() wants a closing semicolon outside strings and comments: in the third case the last
// one stands inside quotes, so the answer is false. sqlite's temp directory is one setting for the
// whole process, so the old value is put back at the end.
TEST_F(LuaSqlite, VersionsCompleteAndTempDirectory) {
    EXPECT_EQ(Run("eq(sqlite3.version(), '" + std::string(sqlite3_libversion()) + "')"), "");
    EXPECT_EQ(Run(R"lua(
        assert(sqlite3.lversion():match("^%d+%.%d+%.%d+$"), sqlite3.lversion())
        local cases = {
          {"SELECT 1;", true}, {"SELECT 1", false}, {"CREATE TABLE t(a); INSERT INTO t VALUES(';'", false},
          {"", false}, {"-- comment\nSELECT 'a;b';", true},
        }
        for _, c in ipairs(cases) do eq(sqlite3.complete(c[1]), c[2], c[1]) end

        local old = sqlite3.temp_directory()
        eq(sqlite3.temp_directory(tmpdir), old, "setting answers the previous value")
        eq(sqlite3.temp_directory(), tmpdir)
        eq(sqlite3.temp_directory(old), tmpdir)
        eq(sqlite3.temp_directory(), old)
    )lua"), "");
}

// Runs a shell command, answering its exit status and standard output.
int Shell(const std::string& cmd, std::string* out) {
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    // pclose answers a wait status in waitpid's form, so on Linux an exit code of 1 arrives as
    // 256. 0 still means that the command succeeded.
    return ::pclose(p);
}

// The script runs in a separate interpreter process, so the module is loaded as a shared library
// through cpath and not from the preload entry the fixture registers.
TEST_F(LuaSqlite, StockInterpreterLoadsTheStandaloneModule) {
#ifdef KEEL_TSAN
    GTEST_SKIP() << "the stock interpreter cannot load a module built with ThreadSanitizer";
#endif

    const std::string script = tmp.Write("check.lua", R"lua(
        package.cpath = arg[1] .. "/lib/lua/?.so"
        local sqlite3 = require "lsqlite3"
        local db = assert(sqlite3.open(arg[2] .. "/stock.db"))
        assert(db:exec("CREATE TABLE t(a INTEGER, b TEXT)") == sqlite3.OK)
        local ins = db:prepare("INSERT INTO t VALUES(?, ?)")
        for i = 1, 3 do ins:bind_values(i, "v" .. i); assert(ins:step() == sqlite3.DONE); ins:reset() end
        ins:finalize()
        db:create_function("twice", 1, function(ctx, x) ctx:result(x * 2) end)
        local out = {}
        for r in db:nrows("SELECT a, b, twice(a) AS t FROM t ORDER BY a") do
          out[#out + 1] = r.a .. r.b .. r.t .. math.type(r.a)
        end
        assert(not pcall(db.load_extension, db, "x"))
        assert(db:close() == sqlite3.OK)
        print(table.concat(out, ","))
    )lua");
    std::string cmd;
#ifdef KEEL_ASAN_RUNTIME
    // The module is instrumented; the interpreter is not, so the runtime has to come first.
    cmd = "LD_PRELOAD=" KEEL_ASAN_RUNTIME " ";
#endif
    // The script sees the build directory as arg[1] and the temporary directory as arg[2]. A
    // failed assert in it makes the interpreter exit with a nonzero status, and 2>&1 brings its
    // message into `out`.
    cmd += "/usr/bin/lua5.4 " + script + " " + BuildDir() + " " + tmp.str() + " 2>&1";
    std::string out;
    ASSERT_EQ(Shell(cmd, &out), 0) << out;
    // Row 2 reads as a = 2, b = "v2", twice(a) = 4 and the type of a, giving 2v24integer. The
    // suffix shows that integer columns do not come back as floats.
    EXPECT_EQ(out, "1v12integer,2v24integer,3v36integer\n");
}

}  // namespace
}  // namespace keel::test
