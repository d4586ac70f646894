// A bound static operation called from a script: two numbers and a string in, a number out,
// against a hand-written lua_CFunction of the same shape.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <lua.hpp>

#include "lua/bind/Bind.h"
#include "lua/bind/LuaEnv.h"

namespace {

// The scripts below write this count out as 1000, so the two must change together; items processed
// and ns_per_call are both computed from it.
constexpr int kCallsPerLoop = 1000;

double Weigh(double base, double factor, std::string_view unit) { return base * factor + static_cast<double>(unit.size()); }

int WeighRaw(lua_State* L) {
    const double base = luaL_checknumber(L, 1);
    const double factor = luaL_checknumber(L, 2);
    std::size_t n = 0;
    luaL_checklstring(L, 3, &n);
    lua_pushnumber(L, base * factor + static_cast<double>(n));
    return 1;
}

void Describe() {
    KEEL_LUA_ONCE({
        struct BenchOps {};
        keel::lua::Class<BenchOps>("BenchOps").Static("Weigh", &Weigh, "base, factor, unit", "A number from two numbers and a text");
    });
}

// Runs `loop` (a chunk returning a function that makes kCallsPerLoop calls) once per iteration.
void RunLoop(benchmark::State& state, const char* loop) {
    Describe();
    keel::lua::LuaEnv env;
    lua_State* L = env.L();
    lua_pushcfunction(L, WeighRaw);
    lua_setglobal(L, "WeighRaw");
    if (luaL_dostring(L, loop) != LUA_OK) {
        state.SkipWithError(lua_tostring(L, -1));
        return;
    }
    // Pops the function the chunk returned and keeps it in the registry, so it is not collected
    // and each iteration can fetch it by an integer key.
    const int fn = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
        if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
            state.SkipWithError(lua_tostring(L, -1));
            return;
        }
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        // lua_pcall replaced the function with its one result; popping that leaves the stack level
        // the same after each iteration.
        lua_pop(L, 1);
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerLoop);
    // A rate inverted is time per call: 1,000,000 calls in 0.05 s come to 50 ns.
    state.counters["ns_per_call"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kCallsPerLoop), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BoundStaticCall(benchmark::State& state) {
    RunLoop(state, R"(
        local Weigh = keel.BenchOps.Weigh
        return function()
            local s = 0
            for i = 1, 1000 do s = s + Weigh(i, 2.5, "kg") end
            return s
        end)");
}
BENCHMARK(BM_BoundStaticCall);

void BM_BoundStaticCallThroughTheClassTable(benchmark::State& state) {
    // Looks up keel, BenchOps and Weigh again on each call; the time above that of the cached
    // local is the cost of those lookups.
    RunLoop(state, R"(
        return function()
            local s = 0
            for i = 1, 1000 do s = s + keel.BenchOps.Weigh(i, 2.5, "kg") end
            return s
        end)");
}
BENCHMARK(BM_BoundStaticCallThroughTheClassTable);

// The floor: a lua_CFunction written by hand, and the loop alone.
void BM_HandWrittenCFunction(benchmark::State& state) {
    RunLoop(state, R"(
        local Weigh = WeighRaw
        return function()
            local s = 0
            for i = 1, 1000 do s = s + Weigh(i, 2.5, "kg") end
            return s
        end)");
}
BENCHMARK(BM_HandWrittenCFunction);

}  // namespace
