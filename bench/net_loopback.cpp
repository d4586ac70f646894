// End to end on loopback: the development server floods pushes as fast as the socket takes
// them, the client splits and decodes on its workers, and the network manager drains each frame
// into a Lua "OnSocket" that counts. Reported: records per second reaching Lua (wall clock) and
// the main thread's drain cost per record. A run that goes past its time limit fails: the
// server then drops its clients, which ends the flood (a frame once drained it for minutes).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "TempDir.h"
#include "lua/bind/LuaEnv.h"
#include "net/NetLua.h"
#include "net/NetworkManager.h"
#include "net/devserver/DevServer.h"
#include "platform/Engine.h"
#include "platform/SceneObject.h"
#include "scripting/LuaModule.h"

namespace keel {
namespace {

// The whole run, connection included, and one frame.
constexpr auto kRunLimit = std::chrono::seconds(30);
constexpr auto kFrameLimit = std::chrono::seconds(1);

// Calls `expire` from a thread of its own once the limit has passed, unless disarmed before.
class Watchdog {
public:
    template <class Fn>
    Watchdog(std::chrono::steady_clock::duration limit, Fn expire)
        : thread_([this, limit, expire] {
              std::unique_lock lock(mutex_);
              if (!cv_.wait_for(lock, limit, [this] { return disarmed_; })) {
                  fired_ = true;
                  expire();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            disarmed_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    bool fired() const { return fired_; }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool disarmed_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

void BM_LoopbackFloodDrainedByLua(benchmark::State& state) {
    const bench::TempDir dir("keel-bench-net");
    EngineConfig cfg;
    cfg.persistentDataPath = dir.path().string();
    cfg.packedFilesPath = dir.path().string();
    auto engine = std::make_unique<Engine>(cfg);
    DescribeNetLua();
    LuaModule::Instance().InitEnv();
    LuaModule::Instance().env().DoString(R"(package.preload["Net/Network"] = function()
        local M = { n = 0, connected = false }
        function M.OnConnect(self) self.connected = true end
        function M.OnSocket(self, packetId, name, reqId, data) self.n = self.n + 1 end
        return M
    end)");

    DevServerOptions o;
    o.host = "127.0.0.1";
    o.http = false;
    o.flood = true;
    o.floodRecordsPerFrame = static_cast<std::size_t>(state.range(0));
    DevServer server(o);
    const auto ports = server.Start();
    auto root = engine->CreateObject("root");
    auto nm = root->AddComponent<NetworkManager>();
    const Watchdog watchdog(kRunLimit, [&server] { server.DropClients(); });
    nm->ConnectServer("127.0.0.1", ports.game);
    const lua::LuaTable table = LuaModule::Instance().Import(NetworkManager::kModuleName).asTable();
    while (!table.Get("connected").asBool() && !watchdog.fired()) {
        engine->Tick(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::int64_t delivered = 0;
    double drainSeconds = 0;
    std::int64_t before = table.Get("n").asInteger();
    for (auto _ : state) {
        if (watchdog.fired()) {
            state.SkipWithError("the run went past its time limit");
            break;
        }
        const auto t0 = std::chrono::steady_clock::now();
        engine->Tick(1.0f / 60);
        const auto frame = std::chrono::steady_clock::now() - t0;
        if (frame > kFrameLimit) {
            state.SkipWithError("one frame drained for more than a second");
            break;
        }
        drainSeconds += std::chrono::duration<double>(frame).count();
        const std::int64_t now = table.Get("n").asInteger();
        delivered += now - before;
        before = now;
        // A frame of the game: the drain runs once per frame, not in a spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
    state.counters["drain_ns_per_record"] = delivered ? drainSeconds * 1e9 / static_cast<double>(delivered) : 0;
    state.counters["records_per_frame"] = static_cast<double>(delivered) / static_cast<double>(state.iterations());

    nm->Close();
    server.Stop();
    nm.reset();
    root.reset();
    // The engine takes the Lua host and the manager with it.
    engine.reset();
}
BENCHMARK(BM_LoopbackFloodDrainedByLua)->Arg(16)->Arg(64)->UseRealTime()->MinTime(3)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace keel
