// Closed and finalized objects, closing from inside callbacks, garbage collection in any order,
// connections shared through get_ptr/open_ptr (also between Lua states), and online backups.
#include <thread>

#include "LuaSqliteFixture.h"

namespace keel::test {
namespace {

// Closing the database also ends st, which was prepared from it, so the statement checks need no
// finalize of their own. Each onDb entry wraps one call in a function so that pcall can catch its
// error, and the index i tells which entry failed. The two backup_init entries use the closed
// database first as target, then as source, with the open `other` opposite. bind and get_value
// stand apart from onStmt because they take arguments besides the statement. The last three checks
// use live objects, so the error comes from the type of self and not from a closed one.
TEST_F(LuaSqlite, ClosedAndFinalizedObjectsRaiseClearErrors) {
    EXPECT_EQ(Run(R"lua(
        local other = sqlite3.open_memory()
        local db = sqlite3.open_memory()
        local st = db:prepare("SELECT 1")
        eq(db:close(), sqlite3.OK)
        eq(db:isopen(), false)
        eq(tostring(db), "sqlite database (closed)")
        local onDb = {
          function() db:exec("SELECT 1") end, function() db:prepare("SELECT 1") end,
          function() db:rows("SELECT 1") end, function() db:nrows("SELECT 1") end,
          function() db:urows("SELECT 1") end, function() db:errcode() end, function() db:errmsg() end,
          function() db:changes() end, function() db:total_changes() end, function() db:last_insert_rowid() end,
          function() db:interrupt() end, function() db:db_filename("main") end, function() db:get_ptr() end,
          function() db:busy_timeout(1) end, function() db:busy_handler(print) end,
          function() db:progress_handler(1, print) end, function() db:trace(print) end,
          function() db:commit_hook(print) end, function() db:update_hook(print) end,
          function() db:create_function("f", 0, print) end, function() db:create_aggregate("f", 0, print, print) end,
          function() db:create_collation("c", print) end, function() db:close_vm() end, function() db:close() end,
          function() sqlite3.backup_init(db, "main", other, "main") end,
          function() sqlite3.backup_init(other, "main", db, "main") end,
        }
        for i, f in ipairs(onDb) do
          local ok, err = pcall(f)
          eq(ok, false, "call " .. i)
          assert(err:find("attempt to use closed sqlite database", 1, true), "error of call " .. i .. ": " .. err)
        end

        eq(st:isopen(), false, "closing finalized the statement")
        eq(tostring(st), "sqlite virtual machine (closed)")
        local onStmt = {"step", "reset", "finalize", "columns", "get_values", "get_names", "get_uvalues",
                        "bind_values", "rows", "nrows", "urows", "last_insert_rowid", "bind_parameter_count"}
        for _, name in ipairs(onStmt) do raises("attempt to use closed sqlite virtual machine", st[name], st) end
        raises("attempt to use closed sqlite virtual machine", st.bind, st, 1, 1)
        raises("attempt to use closed sqlite virtual machine", st.get_value, st, 0)

        -- methods called on the wrong kind of object
        local live = other:prepare("SELECT 1")
        raises("sqlite3 database expected", other.exec, live, "SELECT 1")
        raises("sqlite3 statement expected", live.step, other)
        raises("sqlite3 statement expected", live.step, nil)
    )lua"), "");
}

// What matters is a step in progress, not a loop that is still open. A Lua function called from
// SQL runs inside sqlite's own step, so closing the connection or finalizing the statement there
// would free memory sqlite is still using. The refusal becomes the function's error and so the
// statement's. `st` is declared before the self_ functions are made, so each one reaches the very
// statement that is calling it. Between two rows no step is on the stack: db:close() succeeds and
// the loop's next fetch raises.
TEST_F(LuaSqlite, NothingClosesOrFinalizesWhatIsRunning) {
    EXPECT_EQ(Run(R"lua(
        local db = sqlite3.open_memory()
        db:exec("CREATE TABLE n(a); INSERT INTO n VALUES(1); INSERT INTO n VALUES(2)")
        -- refused from inside a function: the function's error fails the statement
        db:create_function("close_db", 0, function() db:close() end)
        eq(db:exec("SELECT close_db()"), sqlite3.ERROR)
        assert(db:errmsg():find("cannot close a sqlite3 database while it runs a statement", 1, true), db:errmsg())
        db:create_function("close_vms", 0, function() db:close_vm() end)
        raises("sqlite3 statement is running", function() db:urows("SELECT close_vms()")() end)

        local st
        for _, op in ipairs({"finalize", "reset", "step"}) do
          db:create_function("self_" .. op, 0, function() st[op](st) end)
          st = db:prepare("SELECT self_" .. op .. "()")
          eq(st:step(), sqlite3.ERROR)
          assert(db:errmsg():find("sqlite3 statement is running", 1, true), db:errmsg())
          st:finalize()
        end
        eq(db:isopen(), true)

        -- between the rows of a loop nothing runs: closing is allowed and the loop then fails
        local ok, err = pcall(function() for _ in db:nrows("SELECT a FROM n") do db:close() end end)
        eq(ok, false); assert(err:find("attempt to use closed sqlite virtual machine", 1, true), err)
        eq(db:isopen(), false)
    )lua"), "");
}

// The first block drops the script's only reference to the database while st stands on a row. The
// collections would destroy it if the statement did not hold on to it. They come in pairs because
// Lua runs a finalizer in one cycle and frees the object in a later one. The second part calls
// __gc by hand with the database first, then the statement, the backup and the database again, so
// each finalizer has to cope with an object that is already closed.
TEST_F(LuaSqlite, FinalizersRunInAnyOrder) {
    EXPECT_EQ(Run(R"lua(
        do
          local db = sqlite3.open_memory()
          db:exec("CREATE TABLE t(a); INSERT INTO t VALUES(1)")
          local st = db:prepare("SELECT a FROM t")
          st:step()
          db = nil
          collectgarbage(); collectgarbage()
          eq(st:get_value(0), 1, "a statement keeps its database alive")
        end
        collectgarbage(); collectgarbage()

        -- a database finalized before its statements and backups
        local db = sqlite3.open_memory()
        local st = db:prepare("SELECT 1")
        local target = sqlite3.open_memory()
        local bu = sqlite3.backup_init(target, "main", db, "main")
        db:create_function("f", 0, function(ctx) ctx:result(1) end)
        db:update_hook(function() end)
        getmetatable(db).__gc(db)
        eq(db:isopen(), false)
        raises("attempt to use closed sqlite virtual machine", st.step, st)
        raises("attempt to use finished sqlite3 backup", bu.step, bu, 1)
        getmetatable(st).__gc(st); getmetatable(bu).__gc(bu); getmetatable(db).__gc(db)
        getmetatable(db).__gc(st)  -- a finalizer given the wrong object does nothing
        eq(target:exec("SELECT 1"), sqlite3.OK)
    )lua"), "");
}

// `held` has weak keys, so tracking a value does not keep it alive and count() sees just what is
// still referenced elsewhere. Seven remain after the last round: a function and a user data table
// for each of create_function, update_hook and progress_handler (3 x 2 = 6), plus the collation
// function. The tables {1} and {2} set as aggregate data must be gone, although the error at v ==
// 2 stops the aggregate halfway. One round runs before the registry is measured, so first-time
// growth is not counted; one leaked reference per round would then add 50 against the 2 allowed.
TEST_F(LuaSqlite, CallbackReferencesAreReleased) {
    // What callbacks hold (functions, user data, aggregate data) is let go when replaced, when a
    // statement ends halfway and when the database closes.
    EXPECT_EQ(Run(R"lua(
        local held = setmetatable({}, {__mode = "k"})
        local function track(v) held[v] = true; return v end
        local function count() collectgarbage(); collectgarbage(); local n = 0; for _ in pairs(held) do n = n + 1 end; return n end
        local function registrySize() collectgarbage(); return #debug.getregistry() end
        local db = sqlite3.open_memory()
        db:exec("CREATE TABLE s(v); INSERT INTO s VALUES(1); INSERT INTO s VALUES(2)")
        local function round()
          db:create_function("f", 0, track(function(ctx) ctx:result(1) end), track({}))
          db:update_hook(track(function() end), track({}))
          db:progress_handler(10, track(function() end), track({}))
          db:create_collation("c", track(function() return 0 end))
          db:create_aggregate("agg", 1,
            function(ctx, v) ctx:set_aggregate_data(track({v})); if v == 2 then error("stop") end end,
            function(ctx) ctx:result(0) end)
          pcall(db.exec, db, "SELECT agg(v) FROM s")
          local st = db:prepare("SELECT agg(v) FROM s")
          pcall(st.step, st)
          st:finalize()
        end
        round()
        local before = registrySize()
        for _ = 1, 50 do round() end
        assert(registrySize() <= before + 2, "registry grew from " .. before .. " to " .. registrySize())
        eq(count(), 7, "only the last round's callbacks and user data are held")
        db:close()
        eq(count(), 0, "closing released them all")
    )lua"), "");
}

// db, pending, iter and backup are globals, so no collection can free them before the state
// closes. By then a transaction is open with a rollback hook that raises, an aggregate query
// stands on the first of its three groups, an iterator has given one row and a backup has not
// taken a step. The setup is an ASSERT because closing proves nothing unless all of this is in
// place.
TEST_F(LuaSqlite, ClosingAStateWithEverythingStillOpen) {
    ASSERT_EQ(Run(R"lua(
        db = sqlite3.open(tmpdir .. "/open.db")
        db:exec("CREATE TABLE s(g, v); INSERT INTO s VALUES('a', 1); INSERT INTO s VALUES('b', 2)")
        db:create_function("f", 1, function(ctx, v) ctx:result(v) end)
        db:create_aggregate("agg", 1, function(ctx, v) ctx:set_aggregate_data(v) end,
                            function(ctx) ctx:result(ctx:get_aggregate_data()) end)
        db:create_collation("c", function() return 0 end)
        db:update_hook(function() end)
        db:rollback_hook(function() error("not during close") end)
        db:trace(function() end)
        db:exec("BEGIN; INSERT INTO s VALUES('c', 3)")
        pending = db:prepare("SELECT g, agg(v) FROM s GROUP BY g")
        pending:step()
        iter = {db:nrows("SELECT f(v) FROM s")}
        iter[1](iter[2])
        backup = sqlite3.backup_init(sqlite3.open_memory(), "main", db, "main")
    )lua"),
              "");
    // There is no value to compare: the test passes when lua_close returns normally and SUCCEED is
    // reached.
    CloseState(L);  // finalizers run in creation order's reverse; must not run script code
    SUCCEED();
}

// The refusal is checked at two levels. The method raises the same message with and without a
// path, so the arguments make no difference, and the SQL function of the same name is turned down
// by sqlite itself. Because pcall calls the method directly, there is no Lua caller whose line
// could be put in front of the message, so eq can compare the whole text.
TEST_F(LuaSqlite, LoadExtensionIsDisabled) {
    EXPECT_EQ(Run(R"lua(
        local db = sqlite3.open_memory()
        local ok, err = pcall(db.load_extension, db, "/tmp/anything.so")
        eq(ok, false); eq(err, "load_extension is disabled")
        ok, err = pcall(db.load_extension, db)
        eq(err, "load_extension is disabled")
        eq(db:exec("SELECT load_extension('/tmp/anything.so')"), sqlite3.ERROR)
        eq(db:errmsg(), "not authorized")
    )lua"), "");
}

// Two handles share one sqlite connection. A function registered through `again` can be called
// through db, yet it lives only as long as the handle that registered it: once `again` is closed,
// preparing the same SQL through db gives nil. The connection itself ends with the last handle.
// From then on ptr must be refused with an error and not followed, since it points to a connection
// that is gone. A string holding an address is refused by its type.
TEST_F(LuaSqlite, OpenPtrSharesAConnectionWithinAState) {
    EXPECT_EQ(Run(R"lua(
        local db = sqlite3.open_memory()
        db:exec("CREATE TABLE t(a); INSERT INTO t VALUES(1)")
        local ptr = db:get_ptr()
        eq(type(ptr), "userdata")
        local again = sqlite3.open_ptr(ptr)
        eq(again:urows("SELECT a FROM t")(), 1)
        again:create_function("from_again", 0, function(ctx) ctx:result("again") end)
        eq(db:urows("SELECT from_again()")(), "again", "same state: its functions serve every handle")
        db:close_vm(true); again:close_vm(true)
        eq(again:close(), sqlite3.OK)
        eq(db:exec("INSERT INTO t VALUES(2)"), sqlite3.OK, "the other handle keeps the connection")
        local st, code = db:prepare("SELECT from_again()")
        eq(st, nil, "a closed handle takes its functions along")
        eq(db:close(), sqlite3.OK)
        raises("not an open sqlite3 database pointer", sqlite3.open_ptr, ptr)
        raises("userdata expected", sqlite3.open_ptr, "0x1234")
    )lua"), "");
}

// sqlite keeps functions and hooks per connection, while a Lua function can run only in the state
// that created it, so sharing a connection brings the two into conflict. The test follows one
// connection through states a, b and c. Table t gains one row from a's setup, one from b and one
// more from a, which is why c counts 3 at the end. `updates` sees just the last of these: the
// first came before the hook was set and the second was b's.
TEST_F(LuaSqlite, OpenPtrAcrossLuaStatesKeepsCallbacksInTheirOwnState) {
    // db, updates and ptr are globals because each later RunIn is a chunk of its own and could not
    // see this one's locals.
    ASSERT_EQ(Run(R"lua(
        db = sqlite3.open_memory()
        db:exec("CREATE TABLE t(a); INSERT INTO t VALUES(1)")
        db:create_function("in_a", 0, function(ctx) ctx:result("a") end)
        updates = 0
        db:update_hook(function() updates = updates + 1 end)
        ptr = db:get_ptr()
    )lua"),
              "");
    lua_State* a = L;
    lua_State* b = NewState();
    // Values cannot be moved between states that do not share a main state, so the bare address is
    // read from a's stack and pushed anew onto b's as light userdata. The pop leaves a's stack as
    // it was.
    lua_getglobal(a, "ptr");
    lua_pushlightuserdata(b, lua_touserdata(a, -1));
    lua_pop(a, 1);
    lua_setglobal(b, "ptr");

    // Preparing in_a() works, since the connection knows the name. The refusal comes at step, when
    // the call would have to enter state a.
    ASSERT_EQ(RunIn(b, R"lua(
        db = sqlite3.open_ptr(ptr)
        eq(db:urows("SELECT count(*) FROM t")(), 1)
        local st = db:prepare("SELECT in_a()")
        eq(st:step(), sqlite3.ERROR)
        eq(db:errmsg(), "sqlite function is not available in this Lua state")
        st:finalize()
        eq(db:exec("INSERT INTO t VALUES(2)"), sqlite3.OK)
        db:create_function("in_b", 0, function(ctx) ctx:result("b") end)
    )lua"),
              "");
    EXPECT_EQ(RunIn(a, R"lua(
        eq(updates, 0, "a's hook does not run for b's statements")
        db:exec("INSERT INTO t VALUES(3)")
        eq(updates, 1)
        local st = db:prepare("SELECT in_b()")
        eq(st:step(), sqlite3.ERROR)
        st:finalize()
    )lua"),
              "");
    EXPECT_EQ(RunIn(b, "eq(db:close(), sqlite3.OK)"), "");
    // Before b closed, this prepare succeeded and only the step failed. A nil statement now shows
    // that the function was removed from the connection and is not merely out of reach, while a's
    // own function still works.
    EXPECT_EQ(RunIn(a, R"lua(
        local st = db:prepare("SELECT in_b()")
        eq(st, nil, "b's function left with b's handle")
        eq(db:urows("SELECT in_a()")(), "a")
    )lua"),
              "");

    // The connection outlives the state that opened it while another state holds it.
    lua_State* c = NewState();
    // ptr is a global of a, so it has to be read, and c has to open its handle, before a is
    // closed.
    lua_getglobal(a, "ptr");
    lua_pushlightuserdata(c, lua_touserdata(a, -1));
    lua_pop(a, 1);
    lua_setglobal(c, "ptr");
    ASSERT_EQ(RunIn(c, "db = sqlite3.open_ptr(ptr)"), "");
    // The script in a did not close db, so a's share is dropped by its finalizer, which must leave
    // the connection open for c. `a` is also L, so neither may be used from here on.
    CloseState(a);
    EXPECT_EQ(RunIn(c, R"lua(
        eq(db:urows("SELECT count(*) FROM t")(), 3)
        local st = db:prepare("SELECT in_a()")
        eq(st, nil, "the closed state's function is gone")
        eq(db:close(), sqlite3.OK)
    )lua"),
              "");
}

// No Lua state is ever used by two threads at once; only the sqlite connection is. Both states run
// the same setup before the worker starts, and `db or` lets a open the connection while b keeps
// the handle it got from open_ptr. `who` must be set before setup runs, as the function names are
// built from it.
TEST_F(LuaSqlite, ASharedConnectionServesTwoThreadsAtOnce) {
    // get_ptr/open_ptr exist to hand a connection to another thread's Lua state. Each state's
    // hooks and functions run only for its own statements, on its own thread. (A connection
    // has one update hook: a's, which b's statements also reach.)
    const char* setup = R"lua(
        db = db or sqlite3.open_memory()
        db:exec("CREATE TABLE IF NOT EXISTS t(who, v)")
        mine = 0
        if who == "a" then db:update_hook(function() mine = mine + 1 end) end
        db:create_function("tag_" .. who, 1, function(ctx, v) ctx:result(who .. v) end)
    )lua";
    // Both threads run this same text. With who = "a" it inserts ("a", "a1") up to ("a", "a300"),
    // calling tag_a once per row, so every step enters the Lua state of the thread that made it.
    const char* work = R"lua(
        local st = db:prepare("INSERT INTO t VALUES(?, tag_" .. who .. "(?))")
        for i = 1, 300 do
          st:bind_values(who, i)
          eq(st:step(), sqlite3.DONE)
          st:reset()
        end
        st:finalize()
    )lua";
    lua_State* a = L;
    lua_State* b = NewState();
    ASSERT_EQ(RunIn(a, "who = 'a'"), "");
    ASSERT_EQ(RunIn(a, setup), "");
    ASSERT_EQ(RunIn(a, "ptr = db:get_ptr()"), "");
    lua_getglobal(a, "ptr");
    lua_pushlightuserdata(b, lua_touserdata(a, -1));
    lua_pop(a, 1);
    lua_setglobal(b, "ptr");
    ASSERT_EQ(RunIn(b, "who = 'b'; db = sqlite3.open_ptr(ptr)"), "");
    ASSERT_EQ(RunIn(b, setup), "");

    std::string fromB;
    // The worker only stores its result. fromB is read after join, so the two threads do not touch
    // the string at the same time, and the EXPECT checks stay on the main thread.
    std::thread worker([&] { fromB = RunIn(b, work); });
    const std::string fromA = RunIn(a, work);
    worker.join();
    EXPECT_EQ(fromA, "");
    EXPECT_EQ(fromB, "");
    // Only a set a hook, so `mine` is 300 there and 0 in b; b's 300 inserts must not have been
    // counted. The first letter of v shows that each row was tagged by its own state's function,
    // and 300 + 300 gives the 600 rows.
    const char* check = R"lua(
        eq(mine, who == "a" and 300 or 0, who .. "'s hook saw only its own rows")
        eq(db:urows("SELECT count(*) FROM t WHERE who = '" .. who .. "' AND substr(v, 1, 1) = who")(), 300)
        eq(db:urows("SELECT count(*) FROM t")(), 600)
    )lua";
    EXPECT_EQ(RunIn(a, check), "");
    EXPECT_EQ(RunIn(b, check), "");
}

// 200 rows of 1000 random bytes fill far more than 10 pages, so step(1) leaves work to do and
// answers OK, while step(-1) copies the rest and answers DONE. pagecount and remaining are read
// after the first step because sqlite sets them during a step. dst is closed before the path is
// opened again, so the 200 rows are counted from the file. When both sides are the same database,
// the error code is left on src, which is the target.
TEST_F(LuaSqlite, BackupCopiesADatabaseStepByStep) {
    EXPECT_EQ(Run(R"lua(
        local src = sqlite3.open_memory()
        src:exec("CREATE TABLE t(x)")
        src:exec("INSERT INTO t WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 200) SELECT randomblob(1000) FROM c")
        local path = tmpdir .. "/copy.db"
        local dst = sqlite3.open(path)
        local bu = sqlite3.backup_init(dst, "main", src, "main")
        assert(tostring(bu):find("sqlite3 backup", 1, true))
        eq(bu:step(1), sqlite3.OK)
        local total = bu:pagecount()
        assert(total > 10, "pages: " .. total)
        eq(bu:remaining(), total - 1)
        eq(bu:step(-1), sqlite3.DONE)
        eq(bu:remaining(), 0)
        eq(bu:finish(), sqlite3.OK)
        raises("attempt to use finished sqlite3 backup", bu.step, bu, 1)
        eq(tostring(bu), "sqlite3 backup (finished)")
        dst:close()
        local copy = sqlite3.open(path)
        eq(copy:urows("SELECT count(*) FROM t")(), 200)

        eq(sqlite3.backup_init(src, "main", src, "main"), nil, "the same database on both sides")
        eq(src:errcode(), sqlite3.ERROR)
        eq(sqlite3.backup_init(copy, "main", src, "nope"), nil, "an unknown schema")

        -- closing either side finishes the backup; the other side stays usable
        local target = sqlite3.open_memory()
        local pending = sqlite3.backup_init(target, "main", src, "main")
        eq(pending:step(1), sqlite3.OK)
        src:close()
        raises("attempt to use finished sqlite3 backup", pending.step, pending, -1)
        eq(target:exec("SELECT 1"), sqlite3.OK)
    )lua"), "");
}

}  // namespace
}  // namespace keel::test
