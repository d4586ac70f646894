// SQL functions, aggregates, collations, hooks and handlers written in Lua, and what happens
// when their Lua code fails: what lsqlite3 does, without the error unwinding through SQLite.
#include "LuaSqliteFixture.h"

namespace keel::test {
namespace {

// Every case registers a function of its own, f1, f2 and so on, which calls the named context
// method. Asking for typeof() next to the value matters because text and blob both read back as
// Lua strings, and result_number(3) must be stored as real although 3 is an integer in Lua. The
// zero bytes show that lengths are passed on and strings are not cut. A table given to result
// raises inside the callback, which reaches the caller through the failing query.
TEST_F(LuaSqlite, ScalarFunctionsSetEveryKindOfResult) {
    EXPECT_EQ(Run(R"lua(
        local db = sqlite3.open_memory()
        local cases = {
          -- method, argument, value read back, typeof()
          {"result", 7, 7, "integer"},
          {"result", 2.5, 2.5, "real"},
          {"result", "txt", "txt", "text"},
          {"result", nil, nil, "null"},
          {"result_null", nil, nil, "null"},
          {"result_number", 3, 3.0, "real"},
          {"result_double", 0.5, 0.5, "real"},
          {"result_int", math.mininteger, math.mininteger, "integer"},
          {"result_text", "t\0x", "t\0x", "text"},
          {"result_blob", "b\0y", "b\0y", "blob"},
        }
        for i, c in ipairs(cases) do
          db:create_function("f" .. i, 0, function(ctx) ctx[c[1]](ctx, c[2]) end)
          local st = db:prepare("SELECT typeof(f" .. i .. "()), f" .. i .. "()")
          eq(st:step(), sqlite3.ROW, "step of case " .. i)
          eq(st:get_value(0), c[4], "SQL type of case " .. i)
          eq(st:get_value(1), c[3], "value of case " .. i)
          st:finalize()
        end
        db:create_function("bad_result", 0, function(ctx) ctx:result({}) end)
        raises("number, string or nil expected", function() db:urows("SELECT bad_result()")() end)
    )lua"), "");
}

// The count -1 accepts any number of arguments. The callback counts with select("#", ...) because
// a trailing NULL arrives as nil, which the length of a table would not count reliably; five
// arguments must give 5. A blob arrives as a plain string, so its type can't be told from text
// here. With a fixed count the wrong call already fails in prepare, before the Lua function could
// run, and an argument count of 1000 is answered with false, not with a raised error.
TEST_F(LuaSqlite, FunctionsReceiveTheirArgumentsAndUserData) {
    EXPECT_EQ(Run(R"lua(
        local db = sqlite3.open_memory()
        local ud = {tag = "mine"}
        assert(db:create_function("describe", -1, function(ctx, ...)
          local parts = {ctx:user_data().tag, select("#", ...)}
          for i = 1, select("#", ...) do
            local v = select(i, ...)
            parts[#parts + 1] = math.type(v) or type(v)
          end
          ctx:result_text(table.concat(parts, ","))
        end, ud))
        eq(db:urows("SELECT describe(1, 1.5, 'a', x'00', NULL)")(), "mine,5,integer,float,string,string,nil")
        eq(db:urows("SELECT describe()")(), "mine,0")
        -- a fixed argument count is enforced by SQLite
        assert(db:create_function("one", 1, function(ctx, a) ctx:result(a) end))
        local st, code = db:prepare("SELECT one(1, 2)")
        eq(st, nil); eq(code, sqlite3.ERROR)
        eq(db:create_function("too_many", 1000, function() end), false)
    )lua"), "");
}

// An error set through the context is an ordinary result code, so nothing is raised in Lua: step
// and exec return ERROR and the text is read from errmsg. The ERROR from reset does not mean that
// the reset failed, since SQLite repeats there the error of the last step.
TEST_F(LuaSqlite, ResultErrorFailsTheStatementWithItsMessage) {
    EXPECT_EQ(Run(R"lua(
        local db = sqlite3.open_memory()
        db:create_function("refuse", 0, function(ctx) ctx:result_error("refused by script") end)
        local st = db:prepare("SELECT refuse()")
        eq(st:step(), sqlite3.ERROR)
        eq(db:errmsg(), "refused by script")
        eq(st:reset(), sqlite3.ERROR)
        eq(db:exec("SELECT refuse()"), sqlite3.ERROR)
    )lua"), "");
}

// Level 0 in error() keeps Lua from adding the source position, so the message can be compared
// exactly. A number is kept as its text, while a table has no text and leaves an empty message. In
// the nested case the inner iterator raises inside the outer function, whose own failure then
// carries "boom" to the outer query. The yield runs within a coroutine, where yielding would
// otherwise be allowed: co() must return exec's code and not a yielded value. The closing insert
// and count show that the connection still works.
TEST_F(LuaSqlite, LuaErrorsInFunctionsFailTheStatementWithTheirText) {
    EXPECT_EQ(Run(R"lua(
        local db = sqlite3.open_memory()
        db:exec("CREATE TABLE t(a); INSERT INTO t VALUES(1)")
        db:create_function("boom", 0, function() error("boom", 0) end)
        local cases = {
          -- the error value, the message SQLite keeps
          {"boom", "boom"}, {42, "42"}, {{reason = "a table"}, ""},
        }
        for i, c in ipairs(cases) do
          db:create_function("throw" .. i, 0, function() error(c[1], 0) end)
          local st = db:prepare("SELECT throw" .. i .. "()")
          eq(st:step(), sqlite3.ERROR, "step of case " .. i)
          eq(db:errcode(), sqlite3.ERROR)
          eq(db:errmsg(), c[2], "message of case " .. i)
          st:finalize()
        end
        eq(db:exec("SELECT boom()"), sqlite3.ERROR)
        eq(db:errmsg(), "boom")

        -- an iterator raises SQLite's message, also from a nested query inside another function
        raises("boom", function() for _ in db:nrows("SELECT boom() FROM t") do end end)
        db:create_function("nested", 0, function(ctx) ctx:result(db:urows("SELECT boom()")()) end)
        raises("boom", function() db:urows("SELECT nested()")() end)

        -- callbacks that try to yield fail cleanly as well
        db:create_function("yielder", 0, function() coroutine.yield() end)
        local co = coroutine.wrap(function() return db:exec("SELECT yielder()") end)
        eq(co(), sqlite3.ERROR)
        assert(db:errmsg():find("yield", 1, true), db:errmsg())

        eq(db:exec("INSERT INTO t VALUES(2)"), sqlite3.OK)
        eq(db:urows("SELECT count(*) FROM t")(), 2)
    )lua"), "");
}

// The first step of a group finds no data, hence the "or {}", and each step stores the table again
// for the next one. Group a collects 1, 2 and 4 and ends as "1+2+4#3@u", where 3 is the number of
// steps and u the user data. The query without rows has no GROUP BY, so it still yields one row
// and final runs without any step before it. That makes three finals: two groups and the empty
// query. When a step fails, its error wins over the 0 that final would set, and the next aggregate
// query is unaffected.
TEST_F(LuaSqlite, AggregatesKeepDataPerGroup) {
    EXPECT_EQ(Run(R"lua(
        local db = sqlite3.open_memory()
        db:exec([[CREATE TABLE s(g, v);
                  INSERT INTO s VALUES('a', 1); INSERT INTO s VALUES('a', 2);
                  INSERT INTO s VALUES('b', 10); INSERT INTO s VALUES('a', 4)]])
        local finals = 0
        assert(db:create_aggregate("joined", 1,
          function(ctx, v)
            local acc = ctx:get_aggregate_data() or {}
            acc[#acc + 1] = v
            ctx:set_aggregate_data(acc)
          end,
          function(ctx)
            finals = finals + 1
            local acc = ctx:get_aggregate_data()
            ctx:result(acc and (table.concat(acc, "+") .. "#" .. ctx:aggregate_count() .. "@" .. ctx:user_data())
                       or "empty")
          end, "u"))
        local got = {}
        for g, j in db:urows("SELECT g, joined(v) FROM s GROUP BY g ORDER BY g") do got[#got + 1] = g .. "=" .. j end
        eq(table.concat(got, " "), "a=1+2+4#3@u b=10#1@u")
        eq(db:urows("SELECT joined(v) FROM s WHERE 0")(), "empty", "no rows: final still answers")
        eq(finals, 3)

        -- aggregate-only context methods refuse a scalar function's context
        db:create_function("scalar", 0, function(ctx) ctx:set_aggregate_data(1) end)
        raises("not an aggregate", function() db:urows("SELECT scalar()")() end)

        db:create_aggregate("failing", 1, function() error("step failed") end, function(ctx) ctx:result(0) end)
        raises("step failed", function() db:urows("SELECT failing(v) FROM s")() end)
        eq(db:urows("SELECT joined(v) FROM s WHERE g = 'b'")(), "10#1@u")
    )lua"), "");
}

// The column declares CINSENS, so both ORDER BY and the comparison with 'B' use it without naming
// it. A COLLATE written in the query overrides the column's, which lets each broken collation be
// tried on the same table: if every comparison says equal, 'zzz' matches all 3 rows. SQLite
// refuses to replace or remove a collation while statements are active, so close_vm(true) has to
// come before NOTNUM is removed. After that, preparing a query that names it fails, but the
// connection goes on working.
TEST_F(LuaSqlite, CollationsOrderTextAndReportFailures) {
    EXPECT_EQ(Run(R"lua(
        local db = sqlite3.open_memory()
        db:create_collation("CINSENS", function(a, b)
          a, b = a:lower(), b:lower()
          return a == b and 0 or (a < b and -1 or 1)
        end)
        db:exec([[CREATE TABLE w(x COLLATE CINSENS);
                  INSERT INTO w VALUES('b'); INSERT INTO w VALUES('A'); INSERT INTO w VALUES('c')]])
        local got = {}
        for x in db:urows("SELECT x FROM w ORDER BY x") do got[#got + 1] = x end
        eq(table.concat(got), "Abc")
        eq(db:urows("SELECT count(*) FROM w WHERE x = 'B'")(), 1)
        db:close_vm(true)  -- that iterator's statement stays active until finalized

        -- a failing collation, or one answering no number or a fraction, says "equal"
        for name, answer in pairs {BROKEN = function() error("cannot compare") end, NOTNUM = function() return "x" end,
                                   HALF = function() return 0.5 end} do
          db:create_collation(name, answer)
          eq(db:urows("SELECT count(*) FROM w WHERE x = 'zzz' COLLATE " .. name)(), 3, name)
        end
        db:close_vm(true)

        db:create_collation("NOTNUM", nil)
        local st, code = db:prepare("SELECT x FROM w ORDER BY x COLLATE NOTNUM")
        eq(st, nil); eq(db:errmsg(), "no such collation sequence: NOTNUM")
        eq(db:exec("SELECT 1"), sqlite3.OK)
    )lua"), "");
}

// SQLite's context pointer is valid only while the function runs, but a script can keep the Lua
// object for longer. Setting a result through a kept object therefore has to raise and not touch
// the old pointer. The user data does not depend on that pointer and stays readable. The text form
// shows the state too: an address during the call, "closed" after it.
TEST_F(LuaSqlite, ContextsAreUsableOnlyDuringTheirCallback) {
    EXPECT_EQ(Run(R"lua(
        local db = sqlite3.open_memory()
        local kept
        db:create_function("keep", 0, function(ctx) kept = ctx; ctx:result(1) end, "ud")
        eq(db:urows("SELECT keep()")(), 1)
        raises("outside its callback", kept.result, kept, 2)
        raises("outside its callback", kept.result_error, kept, "late")
        eq(kept:user_data(), "ud")
        eq(tostring(kept), "sqlite function context (closed)")
        db:create_function("show", 0, function(ctx) ctx:result(tostring(ctx)) end)
        assert(db:urows("SELECT show()")():match("^sqlite function context %(0x%x+%)$"))
    )lua"), "");
}

// Outside a transaction every statement commits by itself, so each change logs its update and then
// a commit. The DELETE needs its WHERE: without one SQLite may clear the table in one go and skip
// the update hook. The first commit hook returns nothing, which lets the commit pass. When it
// returns true, COMMIT fails with CONSTRAINT, the rollback hook runs and the row is gone.
// Assigning a new table to log is enough to start over, as the hooks share that variable and do
// not hold the old table.
TEST_F(LuaSqlite, DataChangeCommitAndRollbackHooks) {
    EXPECT_EQ(Run(R"lua(
        local db = sqlite3.open_memory()
        db:exec("CREATE TABLE t(a)")
        local log = {}
        db:update_hook(function(ud, op, dbname, tbl, rowid)
          log[#log + 1] = table.concat({ud, op, dbname, tbl, rowid}, "/")
        end, "u")
        db:commit_hook(function(ud) log[#log + 1] = "commit:" .. ud end, "c")
        db:rollback_hook(function(ud) log[#log + 1] = "rollback:" .. ud end, "r")
        db:exec("INSERT INTO t VALUES(1); UPDATE t SET a = 2; DELETE FROM t WHERE a = 2")
        eq(table.concat(log, " "), string.format("u/%d/main/t/1 commit:c u/%d/main/t/1 commit:c u/%d/main/t/1 commit:c",
                                                 sqlite3.INSERT, sqlite3.UPDATE, sqlite3.DELETE))

        -- a true answer from the commit hook turns the commit into a rollback
        log = {}
        db:update_hook(nil)
        db:commit_hook(function() return true end)
        eq(db:exec("BEGIN; INSERT INTO t VALUES(5); COMMIT"), sqlite3.CONSTRAINT)
        eq(table.concat(log, " "), "rollback:r")
        eq(db:urows("SELECT count(*) FROM t")(), 0)

        db:commit_hook(nil); db:rollback_hook(nil)
        log = {}
        db:exec("BEGIN; INSERT INTO t VALUES(6); ROLLBACK; INSERT INTO t VALUES(7)")
        eq(#log, 0, "removed hooks are not called")
    )lua"), "");
}

// The trace gets the SQL with bound values filled in, so "SELECT ?" is logged as "SELECT 42", and
// exec passes each statement separately, with its semicolon if it has one. The recursive query
// only has to run long enough for the progress handler to be called repeatedly. With user data 3
// the handler answers false twice and true on the third call, so calls ends at 3. An interrupt
// ends just the running statement: the same query finishes again under the next handler.
TEST_F(LuaSqlite, TraceAndProgressHandler) {
    EXPECT_EQ(Run(R"lua(
        local db = sqlite3.open_memory()
        local traced = {}
        db:trace(function(ud, sql) traced[#traced + 1] = ud .. ":" .. sql end, "tr")
        db:exec("SELECT 1; SELECT 2")
        local st = db:prepare("SELECT ?")
        st:bind(1, 42); st:step(); st:finalize()
        eq(table.concat(traced, "|"), "tr:SELECT 1;|tr:SELECT 2|tr:SELECT 42")
        db:trace(nil)

        local long = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000) SELECT count(*) FROM c"
        local calls = 0
        db:progress_handler(100, function(ud) calls = calls + 1; return calls >= ud end, 3)
        eq(db:exec(long), sqlite3.INTERRUPT)
        eq(calls, 3)
        -- nil and false let the statement go on; any true value interrupts, 0 as well, and so
        -- does a failing handler
        db:progress_handler(1000, function() return false end)
        eq(db:urows(long)(), 100000)
        db:progress_handler(1000, function() end)
        eq(db:urows(long)(), 100000)
        for _, answer in ipairs {function() return 0 end, function() error("progress failed") end} do
          db:progress_handler(1000, answer)
          eq(db:exec(long), sqlite3.INTERRUPT)
        end
        db:progress_handler(1, nil)
        eq(db:urows(long)(), 100000)
    )lua"), "");
}

// The database must be a file, because two in-memory connections would not share their data or
// locks. While a holds the exclusive lock, b's handler is asked with the number of earlier calls:
// 0 and 1 answer true and mean try again, 2 answers false, so three tries are logged before BUSY.
// A connection has one busy handler, which is why setting a timeout silences the Lua function.
// Once a commits, the same query on b succeeds, so the failures before it left nothing locked.
TEST_F(LuaSqlite, BusyHandlerAndTimeoutBetweenTwoConnections) {
    EXPECT_EQ(Run(R"lua(
        local path = tmpdir .. "/busy.db"
        local a, b = sqlite3.open(path), sqlite3.open(path)
        a:exec("CREATE TABLE t(x)")
        eq(a:exec("BEGIN EXCLUSIVE"), sqlite3.OK)

        local tries = {}
        b:busy_handler(function(ud, n) tries[#tries + 1] = ud .. n; return n < 2 end, "try")
        eq(b:exec("SELECT * FROM t"), sqlite3.BUSY)
        eq(table.concat(tries, ","), "try0,try1,try2")

        b:busy_timeout(20)
        tries = {}
        eq(b:exec("SELECT * FROM t"), sqlite3.BUSY)
        eq(#tries, 0, "a timeout replaces the handler")

        b:busy_handler(function() error("busy failed") end)
        eq(b:exec("SELECT * FROM t"), sqlite3.BUSY, "a failing busy handler stops waiting")
        b:busy_handler(nil)
        eq(b:exec("SELECT * FROM t"), sqlite3.BUSY)
        a:exec("COMMIT")
        eq(b:exec("SELECT * FROM t"), sqlite3.OK)
    )lua"), "");
}

// For each hook, 1 and 99 must be stored and 2 rolled back, which leaves 2 rows; a commit hook
// that fails must not count as a true answer and undo the inserts. The hook is removed before the
// count and the DELETE, so the next round starts from an empty table with no hook set. In the exec
// part the table has two rows, yet calls must be 1, because the abort comes at the first. The
// INSERT of 3 behind the query is not reached either, so the last count is still 2.
TEST_F(LuaSqlite, FailingHooksAreIgnoredAndExecCallbacksAbort) {
    EXPECT_EQ(Run(R"lua(
        local db = sqlite3.open_memory()
        db:exec("CREATE TABLE t(a)")
        -- the statement and the one after it run as if the hook had returned nothing
        for _, hook in ipairs {"update_hook", "trace", "commit_hook", "rollback_hook"} do
          db[hook](db, function() error(hook .. " failed") end)
          eq(db:exec("INSERT INTO t VALUES(1); INSERT INTO t VALUES(99)"), sqlite3.OK, hook)
          eq(db:exec("BEGIN; INSERT INTO t VALUES(2); ROLLBACK"), sqlite3.OK, hook)
          db[hook](db, nil)
          eq(db:urows("SELECT count(*) FROM t")(), 2, hook .. ": rows")
          db:exec("DELETE FROM t")
        end
        -- an exec callback that fails, or answers anything but a number, aborts exec
        db:exec("INSERT INTO t VALUES(1); INSERT INTO t VALUES(2)")
        for _, answer in ipairs {function() error("row failed") end, function() end, function() return "yes" end} do
          local calls = 0
          eq(db:exec("SELECT a FROM t; INSERT INTO t VALUES(3)", function() calls = calls + 1; return answer() end),
             sqlite3.ABORT)
          eq(calls, 1)
        end
        eq(db:exec("SELECT a FROM t", function() return "0" end), sqlite3.OK, "a numeric string is a number")
        eq(db:urows("SELECT count(*) FROM t")(), 2)
    )lua"), "");
}

// Once the hook removes itself, the connection has no more need of its function, and the forced
// collection would free it in the middle of the call if nothing else held it. The callback has to
// stay alive until it returns, and the second INSERT then finds no hook, so calls stays 1. In the
// second part create_function answers false while its own query runs; tostring is needed because
// result takes a number, a string or nil, but no boolean.
TEST_F(LuaSqlite, CallbacksMayReplaceThemselvesWhileRunning) {
    EXPECT_EQ(Run(R"lua(
        local db = sqlite3.open_memory()
        db:exec("CREATE TABLE t(a)")
        local calls = 0
        db:update_hook(function()
          calls = calls + 1
          db:update_hook(nil)
          collectgarbage()
        end)
        db:exec("INSERT INTO t VALUES(1); INSERT INTO t VALUES(2)")
        eq(calls, 1)
        -- a function cannot be redefined while a statement runs: SQLite says busy
        db:create_function("again", 0, function(ctx)
          ctx:result(tostring(db:create_function("again", 0, function() end)))
        end)
        eq(db:urows("SELECT again()")(), "false")
    )lua"), "");
}

}  // namespace
}  // namespace keel::test
