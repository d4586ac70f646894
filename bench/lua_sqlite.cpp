// The "sqlite" module's hot paths as scripts use them: inserting many rows through one prepared
// statement inside a transaction, and scanning a table with db:nrows, on an in-memory database.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstdio>

#include "lua/sqlite/lsqlite.h"

namespace {

constexpr int kRows = 100000;

const char* kScript = R"lua(
local sqlite3 = require "sqlite"
local db = sqlite3.open_memory()
local ROWS = ...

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

lua_State* NewState() {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE);
    lua_pushcfunction(L, luaopen_lsqlite3);
    lua_setfield(L, -2, "sqlite");
    lua_pop(L, 1);
    if (luaL_loadstring(L, kScript) != LUA_OK) std::abort();
    lua_pushinteger(L, kRows);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) std::abort();
    return L;
}

void Call(lua_State* L, const char* fn) {
    lua_getglobal(L, fn);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
        std::fprintf(stderr, "%s: %s\n", fn, lua_tostring(L, -1));
        std::abort();
    }
}

void BM_InsertPreparedInTransaction(benchmark::State& state) {
    lua_State* L = NewState();
    for (auto _ : state) {
        state.PauseTiming();
        Call(L, "reset");
        state.ResumeTiming();
        Call(L, "insert");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    lua_close(L);
}
BENCHMARK(BM_InsertPreparedInTransaction)->Unit(benchmark::kMillisecond);

void BM_ScanWithNrows(benchmark::State& state) {
    lua_State* L = NewState();
    Call(L, "reset");
    Call(L, "insert");
    for (auto _ : state) Call(L, "scan");
    state.SetItemsProcessed(state.iterations() * kRows);
    lua_close(L);
}
BENCHMARK(BM_ScanWithNrows)->Unit(benchmark::kMillisecond);

}  // namespace
