// pb.encode and pb.decode called from C the way a script calls them. The headline is the sample
// game's LoginReply (20 items, two maps, a packed field; about 790 bytes on the wire); beside it
// the best case, a Push of three scalars. Each reports its time against a floor measured in the
// same run (x_floor): for a decode, copying the decoded table with the Lua C API (the tables and
// values any decoder must make); for an encode, walking the table with lua_next (the reads any
// encoder must do).
#include <benchmark/benchmark.h>

#include <chrono>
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
    PUSH = {kind = 3, text = "event", time = 1718000000}
    PUSH_BYTES = pb.encode("net.Push", PUSH)
    ENCODE, DECODE = pb.encode, pb.decode
    DECODED = pb.decode("net.LoginReply", BYTES)
    DECODED_PUSH = pb.decode("net.Push", PUSH_BYTES)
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

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// A copy of the table at idx, made as a decoder makes tables: sized, then filled.
void Copy(lua_State* L, int idx) {
    idx = lua_absindex(L, idx);
    lua_createtable(L, static_cast<int>(lua_rawlen(L, idx)), 4);
    lua_pushnil(L);
    while (lua_next(L, idx)) {
        lua_pushvalue(L, -2);
        if (lua_istable(L, -2))
            Copy(L, -2);
        else
            lua_pushvalue(L, -2);
        lua_rawset(L, -5);
        lua_pop(L, 1);
    }
}

// Reads every value of the table at idx, as an encoder reads a message.
std::size_t Walk(lua_State* L, int idx) {
    idx = lua_absindex(L, idx);
    std::size_t n = 0;
    lua_pushnil(L);
    while (lua_next(L, idx)) {
        n += lua_istable(L, -1) ? Walk(L, -1) : 1;
        lua_pop(L, 1);
    }
    return n;
}

// Seconds per call of the floor, over a fixed number of calls.
template <class F>
double FloorSeconds(F&& floor) {
    constexpr int kCalls = 20000;
    const auto start = Clock::now();
    for (int i = 0; i < kCalls; ++i) floor();
    return Seconds(start, Clock::now()) / kCalls;
}

void Encode(benchmark::State& state, const char* type, const char* value) {
    Fixture f;
    lua_State* L = f.L;
    lua_getglobal(L, "ENCODE");
    lua_getglobal(L, value);
    const double floor = FloorSeconds([&] { benchmark::DoNotOptimize(Walk(L, 2)); });
    std::size_t bytes = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        lua_pushvalue(L, 1);
        lua_pushstring(L, type);
        lua_pushvalue(L, 2);
        lua_call(L, 2, 1);
        bytes = lua_rawlen(L, -1);
        lua_pop(L, 1);
    }
    const double each = Seconds(start, Clock::now()) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["wire_bytes"] = static_cast<double>(bytes);
    state.counters["x_floor"] = each / floor;
}

void Decode(benchmark::State& state, const char* type, const char* bytesName, const char* decodedName) {
    Fixture f;
    lua_State* L = f.L;
    lua_getglobal(L, "DECODE");
    lua_getglobal(L, bytesName);
    lua_getglobal(L, decodedName);
    const double floor = FloorSeconds([&] {
        Copy(L, 3);
        lua_pop(L, 1);
    });
    const std::size_t bytes = lua_rawlen(L, 2);
    std::size_t allocs = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        const std::size_t before = f.counter.allocs;
        lua_pushvalue(L, 1);
        lua_pushstring(L, type);
        lua_pushvalue(L, 2);
        lua_call(L, 2, 1);
        allocs = f.counter.allocs - before;
        lua_pop(L, 1);
    }
    const double each = Seconds(start, Clock::now()) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["wire_bytes"] = static_cast<double>(bytes);
    state.counters["allocs_per_decode"] = static_cast<double>(allocs);
    state.counters["x_floor"] = each / floor;
}

void BM_EncodeLoginReply(benchmark::State& state) { Encode(state, "net.LoginReply", "REPLY"); }
BENCHMARK(BM_EncodeLoginReply);

void BM_EncodePush(benchmark::State& state) { Encode(state, "net.Push", "PUSH"); }
BENCHMARK(BM_EncodePush);

void BM_DecodeLoginReply(benchmark::State& state) { Decode(state, "net.LoginReply", "BYTES", "DECODED"); }
BENCHMARK(BM_DecodeLoginReply);

void BM_DecodePush(benchmark::State& state) { Decode(state, "net.Push", "PUSH_BYTES", "DECODED_PUSH"); }
BENCHMARK(BM_DecodePush);

}  // namespace
