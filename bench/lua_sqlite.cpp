// The "sqlite" module's hot paths as scripts use them, on an in-memory database: inserting
// 100,000 rows through one prepared statement inside a transaction, and scanning them with
// db:nrows. Each reports its time against a floor measured in the same run (x_floor): the same
// work through SQLite's C API, on the same connection, without Lua.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "lua/sqlite/lsqlite.h"

namespace {

// Sets up one Lua state whose script opens the database and leaves three global functions, which
// the benchmarks call by name. The C counterparts run on the connection that the script publishes
// as a pointer, so both sides work on the same table. An insert on either side needs a reset
// before it, and a scan needs a filled table. Script and floor are timed in the same iteration,
// and their totals give the ratio.
constexpr int kRows = 100000;

// The row count arrives as the chunk's argument. The three functions capture the local db, which
// keeps the connection reachable, and so PTR usable, after the chunk has returned.
const char* kScript = R"lua(
local sqlite3 = require "sqlite"
local db = sqlite3.open_memory()
local ROWS = ...
PTR = db:get_ptr()

function reset()
  assert(db:exec("DROP TABLE IF EXISTS t; CREATE TABLE t(id INTEGER, score REAL, name TEXT)") == sqlite3.OK)
end

function insert()
  assert(db:exec("BEGIN") == sqlite3.OK)
  local st = db:prepare("INSERT INTO t VALUES(?, ?, ?)")
  for i = 1, ROWS do
    st:bind_values(i, i * 0.5, "player")
    st:step()
    st:reset()
  end
  st:finalize()
  assert(db:exec("COMMIT") == sqlite3.OK)
end

function scan()
  local n = 0
  for row in db:nrows("SELECT id, score, name FROM t") do
    n = n + row.id
  end
  return n
end
)lua";

struct Fixture {
    lua_State* L;
    // Borrowed from the script's db object, so it is valid only until lua_close and is not closed
    // here.
    sqlite3* db = nullptr;
    Fixture() {
        L = luaL_newstate();
        luaL_openlibs(L);
        // Registering the opener in package.preload lets require "sqlite" find it without
        // searching for a file.
        luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE);
        lua_pushcfunction(L, luaopen_lsqlite3);
        lua_setfield(L, -2, "sqlite");
        lua_pop(L, 1);
        if (luaL_loadstring(L, kScript) != LUA_OK) std::abort();
        lua_pushinteger(L, kRows);
        if (lua_pcall(L, 1, 0, 0) != LUA_OK) std::abort();
        lua_getglobal(L, "PTR");
        db = static_cast<sqlite3*>(lua_touserdata(L, -1));
        lua_pop(L, 1);
    }
    ~Fixture() { lua_close(L); }

    // Results are dropped, including the sum from scan. A script error, such as a failed assert,
    // ends the program, so no time is reported for it.
    void Call(const char* fn) {
        lua_getglobal(L, fn);
        if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
            std::fprintf(stderr, "%s: %s\n", fn, lua_tostring(L, -1));
            std::abort();
        }
    }
    void Exec(const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    }

    // The floors: what the scripts do, through the C API.
    void InsertInC() {
        Exec("BEGIN");
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &st, nullptr);
        for (int i = 1; i <= kRows; ++i) {
            sqlite3_bind_int64(st, 1, i);
            sqlite3_bind_double(st, 2, i * 0.5);
            // 6 is the length of "player" without its terminator; SQLITE_TRANSIENT makes SQLite
            // take its own copy.
            sqlite3_bind_text(st, 3, "player", 6, SQLITE_TRANSIENT);
            sqlite3_step(st);
            // A stepped statement must be reset before new values can be bound to it.
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        Exec("COMMIT");
    }
    long long ScanInC() {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT id, score, name FROM t", -1, &st, nullptr);
        // The ids 1 to 100,000 add up to 5,000,050,000, which does not fit in 32 bits.
        long long n = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            n += sqlite3_column_int64(st, 0);
            benchmark::DoNotOptimize(sqlite3_column_double(st, 1));
            benchmark::DoNotOptimize(sqlite3_column_text(st, 2));
        }
        sqlite3_finalize(st);
        return n;
    }
};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void BM_InsertPreparedInTransaction(benchmark::State& state) {
    Fixture f;
    double script = 0, floor = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.Call("reset");
        state.ResumeTiming();
        const auto start = Clock::now();
        f.Call("insert");
        const auto end = Clock::now();
        state.PauseTiming();
        script += Seconds(start, end);
        // Empties the table again, so the floor inserts into the same starting state as the script
        // did.
        f.Call("reset");
        const auto floorStart = Clock::now();
        f.InsertInC();
        floor += Seconds(floorStart, Clock::now());
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    state.counters["x_floor"] = script / floor;
}
BENCHMARK(BM_InsertPreparedInTransaction)->Unit(benchmark::kMillisecond);

void BM_ScanWithNrows(benchmark::State& state) {
    Fixture f;
    // Filled once, since scanning leaves the rows unchanged.
    f.Call("reset");
    f.Call("insert");
    double script = 0, floor = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        f.Call("scan");
        const auto end = Clock::now();
        // The floor runs with the benchmark's timer paused, so it counts only in its own total.
        state.PauseTiming();
        script += Seconds(start, end);
        const auto floorStart = Clock::now();
        benchmark::DoNotOptimize(f.ScanInC());
        floor += Seconds(floorStart, Clock::now());
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    state.counters["x_floor"] = script / floor;
}
BENCHMARK(BM_ScanWithNrows)->Unit(benchmark::kMillisecond);

}  // namespace
