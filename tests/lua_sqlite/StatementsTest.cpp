// Opening databases, exec, prepared statements, binding, reading columns and the row iterators.
#include "LuaSqliteFixture.h"

namespace keel::test {
namespace {

// Each case pairs open flags with the code that sqlite3.open must answer beside a nil database and
// a text message. OPEN_READONLY does not include the create flag, so a missing file cannot be
// opened. The nil flags fall to the default, which still cannot create a file inside a directory
// that is not there. Flags of 0 name no read or write mode at all, which SQLite reports as MISUSE,
// not as CANTOPEN.
TEST_F(LuaSqlite, OpenAnswersNilCodeAndMessageOnFailure) {
    // The script's checks run inside Lua, and C++ sees only the text that Run answers. Comparing
    // it with an empty text makes GoogleTest print the Lua message, including the case label, when
    // a check fails.
    EXPECT_EQ(Run(R"lua(
        local cases = {
          {tmpdir .. "/missing.db", sqlite3.OPEN_READONLY, sqlite3.CANTOPEN},
          {tmpdir .. "/no/such/dir/x.db", nil, sqlite3.CANTOPEN},
          {tmpdir .. "/x.db", 0, sqlite3.MISUSE},
        }
        for i, c in ipairs(cases) do
          local db, code, msg = sqlite3.open(c[1], c[2])
          eq(db, nil, "case " .. i)
          eq(code, c[3], "code of case " .. i)
          eq(type(msg), "string", "message of case " .. i)
        end
    )lua"), "");
}

// The first handle is closed before the file is opened again, so the value 42 has to come from
// disk and not from a shared connection. An unknown schema makes db_filename return no value at
// all: select("#") counts 0, where a returned nil would count 1. Through the read-only handle a
// query works but an INSERT answers READONLY as a code, not as a raised error. An in-memory
// database does have a "main" schema, but its file name is empty.
TEST_F(LuaSqlite, FileDatabasesPersistAndNameTheirFiles) {
    EXPECT_EQ(Run(R"lua(
        local path = tmpdir .. "/game.db"
        local db = sqlite3.open(path)
        eq(db:exec("CREATE TABLE t(x); INSERT INTO t VALUES(42)"), sqlite3.OK)
        eq(db:db_filename("main"), path)
        eq(select("#", db:db_filename("nope")), 0, "unknown schema")
        eq(db:close(), sqlite3.OK)

        local ro = sqlite3.open(path, sqlite3.OPEN_READONLY)
        eq(ro:urows("SELECT x FROM t")(), 42)
        eq(ro:exec("INSERT INTO t VALUES(1)"), sqlite3.READONLY)
        ro:close()

        local mem = sqlite3.open_memory()
        eq(mem:db_filename("main"), "")
        assert(tostring(mem):match("^sqlite database %(0x%x+%)$"), tostring(mem))
    )lua"), "");
}

// The column is declared without a type, so SQLite applies no conversion and typeof() shows what
// the binding itself stored. Rows are inserted in case order and read by rowid, which lets the
// counter i find the matching case. Lua treats 2 and 2.0 as equal, so math.type is compared too;
// otherwise a 2.0 read back as an integer would pass. math.maxinteger would lose its low digits if
// it went through a double. Booleans come back as 1 and 0, since SQLite has no boolean type. Each
// insert is reset before the next bind, because SQLite refuses to bind a statement that has been
// stepped and not reset.
TEST_F(LuaSqlite, ValuesKeepTheirTypesBothWays) {
    EXPECT_EQ(Run(R"lua(
        local db = sqlite3.open_memory()
        db:exec("CREATE TABLE v(x)")
        local ins = db:prepare("INSERT INTO v VALUES(?)")
        local big = math.maxinteger
        local cases = {
          -- bound value, bind with, value read back, typeof() in SQL
          {big, "bind", big, "integer"},
          {-7, "bind", -7, "integer"},
          {1.5, "bind", 1.5, "real"},
          {2.0, "bind", 2.0, "real"},
          {"h\195\169llo", "bind", "h\195\169llo", "text"},
          {"a\0b", "bind_blob", "a\0b", "blob"},
          {"", "bind_blob", "", "blob"},
          {true, "bind", 1, "integer"},
          {false, "bind", 0, "integer"},
          {nil, "bind", nil, "null"},
        }
        for i, c in ipairs(cases) do
          eq(ins[c[2]](ins, 1, c[1]), sqlite3.OK, "bind of case " .. i)
          eq(ins:step(), sqlite3.DONE)
          ins:reset()
        end
        ins:finalize()
        local i = 0
        -- typeof() first: urows ends a loop at a row whose first value is nil
        for t, x in db:urows("SELECT typeof(x), x FROM v ORDER BY rowid") do
          i = i + 1
          local c = cases[i]
          eq(x, c[3], "value of case " .. i)
          eq(math.type(x), math.type(c[3]), "number kind of case " .. i)
          eq(t, c[4], "SQL type of case " .. i)
        end
        eq(i, #cases)
    )lua"), "");
}

// The callback gets the user value, the column count, the values and the names, and must return 0
// to go on. The same two tables are passed for each row, so the script copies the values while it
// is being called; read later, seen[1].values would hold the second row. In the abort case the
// callback answers 1 on the first of two rows: it runs once, the INSERT after the SELECT is not
// reached, and the count stays 2. The execute, error_code and error_message calls check the second
// names of exec, errcode and errmsg.
TEST_F(LuaSqlite, ExecRunsEachStatementAndCallsBackPerRow) {
    EXPECT_EQ(Run(R"lua(
        local db = sqlite3.open_memory()
        local seen = {}
        local function row(ud, n, values, names)
          seen[#seen + 1] = {ud = ud, n = n, values = values, names = names, copy = {values[1], values[2]}}
          return 0
        end
        eq(db:exec([[
          CREATE TABLE t(a, b);
          INSERT INTO t VALUES(1, 'one');
          INSERT INTO t VALUES(2, NULL);
          SELECT a, b FROM t ORDER BY a;
        ]], row, "ud"), sqlite3.OK)
        eq(#seen, 2)
        eq(seen[1].ud, "ud"); eq(seen[1].n, 2)
        eq(seen[1].copy[1], "1", "values arrive as text"); eq(seen[1].copy[2], "one")
        eq(seen[2].copy[2], nil, "NULL")
        eq(seen[1].names[1], "a"); eq(seen[1].names[2], "b")
        assert(seen[1].values == seen[2].values and seen[1].names == seen[2].names, "one values table, one names table")

        -- a non-zero answer aborts this and every later statement
        local calls = 0
        eq(db:execute("SELECT * FROM t; INSERT INTO t VALUES(3, 'three')",
                      function() calls = calls + 1; return 1 end), sqlite3.ABORT)
        eq(calls, 1)
        eq(db:errcode(), sqlite3.ABORT)
        eq(db:urows("SELECT count(*) FROM t")(), 2)

        eq(db:exec("SELECT * FROM missing"), sqlite3.ERROR)
        eq(db:errcode(), sqlite3.ERROR); eq(db:error_code(), sqlite3.ERROR)
        eq(db:errmsg(), "no such table: missing"); eq(db:error_message(), db:errmsg())
    )lua"), "");
}

// prepare compiles the first statement only and hands back the rest of the text, here " SELECT 1"
// with its leading space. Column arguments count from 0, as in SQLite, while the returned tables
// count from 1, so get_name(3) and get_names()[4] are both "twice". With four columns, 4 and -1
// are out of range and raise. Row i gets the price i * 1.25, so id 2 reads 2.5 and its doubled
// price 5.0. changes() covers the last INSERT only, total_changes() all three. Types come from the
// table declaration, which is why the computed column has none.
TEST_F(LuaSqlite, PreparedStatementsStepAndDescribeTheirColumns) {
    EXPECT_EQ(Run(R"lua(
        local db = sqlite3.open_memory()
        db:exec("CREATE TABLE item(id INTEGER PRIMARY KEY, name TEXT, price REAL)")
        local st, tail = db:prepare("INSERT INTO item(name, price) VALUES(?, ?); SELECT 1")
        eq(tail, " SELECT 1")
        eq(st:bind_parameter_count(), 2)
        eq(st:columns(), 0)
        for i = 1, 3 do
          eq(st:bind_values("n" .. i, i * 1.25), sqlite3.OK)
          eq(st:step(), sqlite3.DONE)
          eq(st:last_insert_rowid(), i)
          eq(st:reset(), sqlite3.OK)
        end
        eq(db:changes(), 1); eq(db:total_changes(), 3); eq(db:last_insert_rowid(), 3)
        eq(st:finalize(), sqlite3.OK)
        eq(st:isopen(), false)

        local q = db:prepare("SELECT id, name, price, price * 2 AS twice FROM item WHERE id = ?")
        eq(q:columns(), 4)
        eq(q:get_name(0), "id"); eq(q:get_name(3), "twice")
        eq(table.concat(q:get_names(), ","), "id,name,price,twice")
        eq(select(4, q:get_unames()), "twice")
        eq(q:get_type(1), "TEXT"); eq(q:get_type(3), nil, "an expression has no declared type")
        eq(q:get_types()[3], "REAL"); eq(select(1, q:get_utypes()), "INTEGER")
        eq(q:get_named_types().name, "TEXT")
        eq(q:bind(1, 2), sqlite3.OK)
        eq(q:step(), sqlite3.ROW)
        eq(q:get_value(1), "n2"); eq(q:get_value(2), 2.5)
        local values = q:get_values(); eq(values[1], 2); eq(values[4], 5.0)
        local a, b = q:get_uvalues(); eq(a, 2); eq(b, "n2")
        eq(q:get_named_values().twice, 5.0)
        -- lsqlite3's other names for the same readers
        eq(q:idata()[1], 2); eq(q:inames()[4], "twice"); eq(q:itypes()[2], "TEXT")
        eq(q:data().twice, 5.0); eq(q:type().name, "TEXT")
        assert(tostring(q):match("^sqlite virtual machine %(0x%x+%)$"), tostring(q))
        raises("out of range", q.get_value, q, 4)
        raises("out of range", q.get_name, q, -1)
        eq(q:step(), sqlite3.DONE)
        -- bindings survive a reset
        q:reset()
        eq(q:step(), sqlite3.ROW); eq(q:get_value(0), 2)
        q:finalize()

        local bad, code = db:prepare("SELECT nope FROM item")
        eq(bad, nil); eq(code, sqlite3.ERROR)
        eq(db:errmsg(), "no such column: nope")
    )lua"), "");
}

// The four parameters take the indexes 1 to 4 in the order they are written. In bind_names, the c
// entry is ignored because @c is the third parameter and takes [3], the value 3.5. A name or
// position without an entry binds NULL instead of keeping its earlier value. bind_values demands
// exactly as many values as there are parameters, while bind accepts a missing value as NULL. bind
// checks the index itself and raises, but bind_blob passes it on and returns SQLite's RANGE code,
// so callers must check that result. A statement needs a reset after step before it can be bound
// again.
TEST_F(LuaSqlite, BindingByNameCountAndRange) {
    EXPECT_EQ(Run(R"lua(
        local db = sqlite3.open_memory()
        local st = db:prepare("SELECT :a, $b, @c, ?4")
        eq(st:bind_parameter_name(1), ":a"); eq(st:bind_parameter_name(3), "@c")
        eq(st:bind_parameter_name(4), "?4")
        raises("bind index out of range [1..4]", st.bind_parameter_name, st, 9)
        raises("bind index out of range [1..4]", st.bind_parameter_name, st, 0)
        -- ":" and "$" names are looked up by name, "@" names by position like "?"
        eq(st:bind_names({a = 1, b = "two", c = "not by name", [3] = 3.5, [4] = "four"}), sqlite3.OK)
        st:step()
        eq(st:get_value(0), 1); eq(st:get_value(1), "two"); eq(st:get_value(2), 3.5); eq(st:get_value(3), "four")
        st:reset()
        eq(st:bind_names({}), sqlite3.OK, "missing names bind NULL")
        st:step(); eq(st:get_value(0), nil)
        st:reset()

        local pos = db:prepare("SELECT ?, ?")
        eq(pos:bind_names({"x", "y"}), sqlite3.OK)
        pos:step(); eq(pos:get_value(1), "y")
        pos:reset()
        raises("incorrect number of parameters to bind (1 given, 2 to bind)", pos.bind_values, pos, 1)
        raises("incorrect number of parameters to bind (3 given, 2 to bind)", pos.bind_values, pos, 1, 2, 3)
        raises("cannot bind a table", pos.bind, pos, 1, {})
        raises("cannot bind a function", pos.bind_values, pos, 1, print)
        raises("bind index out of range [1..2]", pos.bind, pos, 3, 1)
        raises("bind index out of range [1..2]", pos.bind, pos, 0, 1)
        eq(pos:bind_blob(3, "x"), sqlite3.RANGE, "bind_blob leaves the index to SQLite")
        eq(pos:bind(1), sqlite3.OK, "a missing value binds NULL")
        -- binding while the statement has a row pending is SQLite's misuse, not a crash
        pos:step()
        eq(pos:bind(1, 5), sqlite3.MISUSE)
    )lua"), "");
}

// For empty, blank or comment-only text SQLite reports success but gives no statement. The binding
// turns that into a userdata that is already closed, not into nil, so a caller cannot tell this
// case by testing the first result: isopen() tells it. Stepping such a statement raises, yet nrows
// over the same text simply yields no rows.
TEST_F(LuaSqlite, TextWithoutAStatementPreparesAClosedOne) {
    EXPECT_EQ(Run(R"lua(
        local db = sqlite3.open_memory()
        for _, sql in ipairs({"", "  ", "-- only a comment"}) do
          local st, tail = db:prepare(sql)
          eq(type(st), "userdata"); eq(tail, "")
          eq(st:isopen(), false)
          eq(tostring(st), "sqlite virtual machine (closed)")
          raises("attempt to use closed sqlite virtual machine", st.step, st)
          -- an iterator over it ends at once
          for _ in db:nrows(sql) do error("no rows expected") end
        end
    )lua"), "");
}

// rows gives a table by position, nrows a table by column name, and urows the bare values, so the
// three loops must build the same text. The filter b > 15 leaves only the row (2, 22), so each
// pass over the prepared statement yields 2. The second pass depends on two things: the iterator
// resets the statement when it runs out, and the value 15 stays bound through that reset.
TEST_F(LuaSqlite, RowIteratorsOverDatabasesAndStatements) {
    EXPECT_EQ(Run(R"lua(
        local db = sqlite3.open_memory()
        db:exec("CREATE TABLE n(a, b); INSERT INTO n VALUES(1, 11); INSERT INTO n VALUES(2, 22)")
        local got = {}
        for r in db:rows("SELECT a, b FROM n ORDER BY a") do got[#got + 1] = r[1] .. ":" .. r[2] end
        for r in db:nrows("SELECT a, b FROM n ORDER BY a") do got[#got + 1] = r.a .. ":" .. r.b end
        for a, b in db:urows("SELECT a, b FROM n ORDER BY a") do got[#got + 1] = a .. ":" .. b end
        eq(table.concat(got, " "), "1:11 2:22 1:11 2:22 1:11 2:22")
        eq(db:urows("SELECT max(b) FROM n")(), 22, "one row by calling the iterator")

        -- a script's statement is reset at the end, so it can be iterated again
        local st = db:prepare("SELECT a FROM n WHERE b > ? ORDER BY a")
        st:bind(1, 15)
        for _ = 1, 2 do
          local seen = {}
          for r in st:nrows() do seen[#seen + 1] = r.a end
          eq(table.concat(seen, ","), "2")
        end
        local rows = {}
        for r in st:rows() do rows[#rows + 1] = r[1] end
        for a in st:urows() do rows[#rows + 1] = a end
        eq(table.concat(rows, ","), "2,2")
        eq(st:isopen(), true)
    )lua"), "");
}

// The iterator returns the four values of Lua's generic for: function, state, control and a
// closing value, which Lua closes when the loop is left, also by break. They are fetched before
// the loop so that the script still holds the state s and can ask whether it is open afterwards. A
// statement made from SQL text belongs to the loop and is finalized on either way out. One the
// script prepared belongs to the script and outlives the break, and db:close() still answers OK
// while it is open.
TEST_F(LuaSqlite, LeavingALoopFinalizesOnlyTheLoopsOwnStatement) {
    EXPECT_EQ(Run(R"lua(
        local db = sqlite3.open_memory()
        db:exec("CREATE TABLE n(a); INSERT INTO n VALUES(1); INSERT INTO n VALUES(2)")
        for _, name in ipairs({"rows", "nrows", "urows"}) do
          local f, s, c, closing = db[name](db, "SELECT a FROM n")
          for _ in f, s, c, closing do break end
          eq(s:isopen(), false, name .. " after break")
          f, s, c, closing = db[name](db, "SELECT a FROM n")
          for _ in f, s, c, closing do end
          eq(s:isopen(), false, name .. " after the last row")
        end
        local st = db:prepare("SELECT a FROM n")
        for _ in st:nrows() do break end
        eq(st:isopen(), true, "a script's statement stays open")
        -- an unfinished statement does not keep the database from closing
        eq(db:close(), sqlite3.OK)
    )lua"), "");
}

// A bad query raises from nrows or rows itself, before any row is asked for. An error while
// stepping comes later: the table holds 1 and 2, so the first call of f answers 1 and the second
// runs fail_on_2(2), whose message reaches the script as a raised error. No for loop is there to
// close the statement, so the iterator has to finalize it before raising. The last exec shows that
// the connection can still be used.
TEST_F(LuaSqlite, IteratorsRaiseSqliteErrors) {
    EXPECT_EQ(Run(R"lua(
        local db = sqlite3.open_memory()
        db:exec("CREATE TABLE n(a); INSERT INTO n VALUES(1); INSERT INTO n VALUES(2)")
        raises("no such table: missing", db.nrows, db, "SELECT * FROM missing")
        raises("near \"SELEC\": syntax error", db.rows, db, "SELEC 1")
        db:create_function("fail_on_2", 1, function(ctx, a)
          if a == 2 then ctx:result_error("two is not allowed") else ctx:result(a) end
        end)
        local f, s, c, closing = db:urows("SELECT fail_on_2(a) FROM n")
        eq(f(s, c), 1)
        raises("two is not allowed", f, s, c)
        eq(s:isopen(), false, "the failed iterator's statement is finalized")
        eq(db:exec("SELECT 1"), sqlite3.OK)
    )lua"), "");
}

}  // namespace
}  // namespace keel::test
