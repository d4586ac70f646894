// pb.encode and pb.decode of the sample game's LoginReply (20 items, two maps, a packed field;
// about 790 bytes on the wire), called from C the way a script calls them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lua/pb/lpb.h"

namespace {

// Counts the allocations the Lua state makes, to show what a decode allocates.
struct Counter {
    std::size_t allocs = 0;
};

void* CountingAlloc(void* ud, void* ptr, std::size_t, std::size_t nsize) {
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    static_cast<Counter*>(ud)->allocs++;
    return std::realloc(ptr, nsize);
}

const char* kSetup = R"lua(
    local pb = require "pb"
    assert(pb.loadfile(PROTOCOL))
    local reply = {
      code = "OK",
      profile = {uid = 4200000001, nickname = "SwiftFalcon", level = 57, exp = 1234567890123, rank_delta = -12},
      items = {}, attrs = {}, titles = {}, unlocked_stages = {},
      server_time = 1718000000123, session = "3f9a1c2e-77b4-4c1e-9d1a-5b0e2a6c8f10", session_seed = 0x1234567890,
    }
    for i = 1, 20 do
      reply.items[i] = {id = 10000 + i, count = i * 1000003, name = "item_" .. i, tags = {i, i * 7, i * 300}}
    end
    for _, k in ipairs {"hp", "mp", "atk", "def", "spd", "crit", "dodge", "luck"} do reply.attrs[k] = #k * 111 end
    for i = 1, 6 do reply.titles[i * 3] = "title_" .. i end
    for i = 1, 30 do reply.unlocked_stages[i] = i * 37 end
    REPLY = reply
    BYTES = pb.encode("net.LoginReply", reply)
    ENCODE, DECODE = pb.encode, pb.decode
)lua";

struct Fixture {
    Counter counter;
    lua_State* L;
    Fixture() {
        L = lua_newstate(CountingAlloc, &counter);
        luaL_openlibs(L);
        keel_pb_preload(L);
        lua_pushstring(L, KEEL_PB_BENCH_PROTOCOL);
        lua_setglobal(L, "PROTOCOL");
        if (luaL_dostring(L, kSetup) != LUA_OK) {
            std::fprintf(stderr, "setup failed: %s\n", lua_tostring(L, -1));
            std::abort();
        }
    }
    ~Fixture() { lua_close(L); }
};

void BM_EncodeLoginReply(benchmark::State& state) {
    Fixture f;
    lua_State* L = f.L;
    lua_getglobal(L, "ENCODE");
    lua_getglobal(L, "REPLY");
    std::size_t bytes = 0;
    for (auto _ : state) {
        lua_pushvalue(L, 1);
        lua_pushliteral(L, "net.LoginReply");
        lua_pushvalue(L, 2);
        lua_call(L, 2, 1);
        bytes = lua_rawlen(L, -1);
        lua_pop(L, 1);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["wire_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeLoginReply);

void BM_DecodeLoginReply(benchmark::State& state) {
    Fixture f;
    lua_State* L = f.L;
    lua_getglobal(L, "DECODE");
    lua_getglobal(L, "BYTES");
    const std::size_t bytes = lua_rawlen(L, 2);
    std::size_t allocs = 0;
    for (auto _ : state) {
        const std::size_t before = f.counter.allocs;
        lua_pushvalue(L, 1);
        lua_pushliteral(L, "net.LoginReply");
        lua_pushvalue(L, 2);
        lua_call(L, 2, 1);
        allocs = f.counter.allocs - before;
        lua_pop(L, 1);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["wire_bytes"] = static_cast<double>(bytes);
    state.counters["allocs_per_decode"] = static_cast<double>(allocs);
}
BENCHMARK(BM_DecodeLoginReply);

}  // namespace
