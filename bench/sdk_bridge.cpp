// The SDK bridge's hot paths. Targets: a facade call through the recording back end under 2 us;
// through JNI within 3x of a bare JNI CallVoidMethod with the same arguments; a message from Java
// reaching its Lua event within the next frame in under 5 us of main-thread work.
//
// Each benchmark measures its floor in the same run, just before its own loop, and reports
// floor_ns and ratio beside its time:
//   - recording: a bound static call of the same shape that does nothing (the binding alone);
//   - JNI: the same Java method called with plain JNI (cached method id, NewString,
//     CallVoidMethod, DeleteLocalRef);
//   - message: the same frame without the message.
// The realistic cases call from a script, and deliver into a scene of 2,000 objects.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "lua/bind/Bind.h"
#include "lua/bind/LuaEnv.h"
#include "platform/Engine.h"
#include "platform/JavaBridge.h"
#include "platform/JniBackend.h"
#include "platform/Log.h"
#include "scripting/CallMethod.h"
#include "scripting/LuaEvent.h"
#include "sdk/SdkLua.h"
#include "sdk/SdkMgr.h"
#include "sdk/VandorSDK.h"

#ifndef KEEL_SAMPLE_JAR
#define KEEL_SAMPLE_JAR ""
#endif

namespace {

namespace fs = std::filesystem;
using namespace keel;
using Clock = std::chrono::steady_clock;

constexpr int kCallsPerLoop = 1000;
constexpr const char* kActivity = "com.keel.sample.SampleActivity";

struct BenchOps {};

void DescribeFloor() {
    KEEL_LUA_ONCE({
        lua::Class<BenchOps>("BenchOps").Static("Nothing", [](const std::string&) {}, "adunitID", "The binding alone");
    });
}

// An engine with the hub on "Root", the SDK's Lua face and `sdk`, over either back end.
struct Fixture {
    fs::path dir = fs::temp_directory_path() / ("keel-bench-sdk-" + std::to_string(::getpid()));
    std::unique_ptr<Engine> engine;
    std::unique_ptr<lua::LuaEnv> env;
    Ref<SceneObject> root;
    std::string error;

    explicit Fixture(bool jvm, int sceneObjects = 0) {
        fs::create_directories(dir / "app");
        EngineConfig cfg;
        cfg.persistentDataPath = (dir / "data").string();
        cfg.packedFilesPath = (dir / "app").string();
        engine = std::make_unique<Engine>(cfg);
        JavaBridge& bridge = engine->service<JavaBridge>();
        if (jvm) {
            try {
                bridge.StartJvm({KEEL_SAMPLE_JAR, {}, {"-Xmx128m"}});
                // The benchmark's millions of calls are not kept.
                bridge.CallStatic("com.keel.sample.CallLog", "setRecording", JavaType::Of(JavaType::Void), {false});
            } catch (const std::exception& e) {
                error = e.what();
                return;
            }
        } else {
            bridge.SetAnswer(JavaBridge::kPlayerClass, "currentActivity", bridge.MakeObject(kActivity));
        }
        DescribeLuaHostLua();
        DescribeSdkLua();
        DescribeFloor();
        env = std::make_unique<lua::LuaEnv>();
        root = engine->CreateObject("Root");
        root->AddComponent<SdkMgr>();
        for (int i = 0; i < sceneObjects; ++i) {
            auto o = engine->CreateObject("Object" + std::to_string(i));
            engine->CreateObject("Child", &o->transform());
        }
        env->DoString("sdk = keel.VandorSDK.getInstance()");
        engine->Tick(1.0f / 30);
    }
    ~Fixture() {
        env.reset();
        engine.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    JavaBridge& bridge() { return engine->service<JavaBridge>(); }
    // A function that makes kCallsPerLoop calls of `call` (a statement using `i`).
    int Loop(const std::string& call) {
        lua_State* L = env->L();
        const std::string code = "return function() for i = 1, " + std::to_string(kCallsPerLoop) + " do " + call + " end end";
        if (luaL_dostring(L, code.c_str()) != LUA_OK) throw std::runtime_error(lua_tostring(L, -1));
        return luaL_ref(L, LUA_REGISTRYINDEX);
    }
    void Run(int fn) {
        lua_State* L = env->L();
        lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
        if (lua_pcall(L, 0, 0, 0) != LUA_OK) throw std::runtime_error(lua_tostring(L, -1));
    }
    // ns per call of the loop, over enough rounds to settle.
    double Time(int fn, int rounds) {
        Run(fn);
        const auto t0 = Clock::now();
        for (int r = 0; r < rounds; ++r) Run(fn);
        return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / (rounds * kCallsPerLoop);
    }
};

// Runs `loop` (kCallsPerLoop calls) once per iteration and reports ns per call beside the floor
// (ns per call) and their ratio; a floor of 0 reports no ratio.
template <class F>
void Measure(benchmark::State& state, double floorNs, F&& loop) {
    const auto t0 = Clock::now();
    for (auto _ : state) loop();
    const double calls = static_cast<double>(state.iterations()) * kCallsPerLoop;
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / calls;
    state.SetItemsProcessed(static_cast<std::int64_t>(calls));
    state.counters["ns_per_call"] = ns;
    if (floorNs > 0) {
        state.counters["floor_ns"] = floorNs;
        state.counters["ratio"] = ns / floorNs;
    }
}

// ---------------------------------------------------------------- recording back end

// The realistic case: a script calls the facade; the bridge records every call.
void BM_FacadeCallRecordingFromLua(benchmark::State& state) {
    Fixture f(false);
    const int floor = f.Loop("keel.BenchOps.Nothing('ad-1')");
    const int calls = f.Loop("sdk:showAd('ad-1')");
    Measure(state, f.Time(floor, 200), [&] {
        f.Run(calls);
        f.bridge().ClearCalls();
    });
}
BENCHMARK(BM_FacadeCallRecordingFromLua)->Unit(benchmark::kMicrosecond);

// The best case: the hot-update module calls the facade in C++.
void BM_FacadeCallRecordingFromCpp(benchmark::State& state) {
    Fixture f(false);
    VandorSDK& sdk = VandorSDK::getInstance();
    const std::string ad = "ad-1";
    Measure(state, 0, [&] {
        for (int i = 0; i < kCallsPerLoop; ++i) sdk.showAd(ad);
        f.bridge().ClearCalls();
    });
}
BENCHMARK(BM_FacadeCallRecordingFromCpp)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------- JNI back end

// Plain JNI: showAd(String) on the activity with a cached method id, as a hand-written bridge
// would call it.
struct BareJni {
    JNIEnv* env = nullptr;
    JavaObject activity;
    jmethodID m = nullptr;

    explicit BareJni(Fixture& f) {
        JniBackend::vm()->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8);
        activity = std::get<JavaObject>(f.bridge().GetStatic(JavaBridge::kPlayerClass, "currentActivity",
                                                             JavaType::ObjectOf(JavaBridge::kActivityClass)));
        jclass cls = env->GetObjectClass(JniBackend::Raw(activity));
        m = env->GetMethodID(cls, "showAd", "(Ljava/lang/String;)V");
        env->DeleteLocalRef(cls);
    }
    void Call() const {
        static const jchar text[] = {'a', 'd', '-', '1'};
        jstring s = env->NewString(text, 4);
        env->CallVoidMethod(JniBackend::Raw(activity), m, s);
        env->DeleteLocalRef(s);
    }
    // ns per call over n calls, after a warm-up.
    double Time(int n) const {
        for (int i = 0; i < n / 10; ++i) Call();
        const auto t0 = Clock::now();
        for (int i = 0; i < n; ++i) Call();
        return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / n;
    }
};

void BM_BareJniCallVoidMethod(benchmark::State& state) {
    Fixture f(true);
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    const BareJni bare(f);
    Measure(state, 0, [&] {
        for (int i = 0; i < kCallsPerLoop; ++i) bare.Call();
    });
}
BENCHMARK(BM_BareJniCallVoidMethod)->Unit(benchmark::kMicrosecond);

// Batches of kCallsPerLoop facade calls and of as many bare calls, interleaved so that both see
// the same machine; the time is the facade's, the ratio the facade's over the bare calls'.
template <class F>
void AgainstBareJni(benchmark::State& state, Fixture& f, F&& facade) {
    const BareJni bare(f);
    bare.Time(20 * kCallsPerLoop);
    auto timed = [](auto&& batch) {
        const auto t0 = Clock::now();
        batch();
        return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kCallsPerLoop;
    };
    double facadeNs = 0, bareNs = 0, bestFacade = 1e300, bestBare = 1e300;
    for (auto _ : state) {
        const double a = timed(facade);
        const double b = timed([&] {
            for (int i = 0; i < kCallsPerLoop; ++i) bare.Call();
        });
        facadeNs += a, bareNs += b;
        bestFacade = std::min(bestFacade, a), bestBare = std::min(bestBare, b);
        state.SetIterationTime(a * kCallsPerLoop * 1e-9);
    }
    const double n = static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * kCallsPerLoop);
    state.counters["ns_per_call"] = facadeNs / n;
    state.counters["floor_ns"] = bareNs / n;
    state.counters["ratio"] = facadeNs / bareNs;
    state.counters["best_ratio"] = bestFacade / bestBare;
}

// The realistic case: a script calls the facade, down the three layers, into the JVM.
void BM_FacadeCallJniFromLua(benchmark::State& state) {
    Fixture f(true);
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    const int calls = f.Loop("sdk:showAd('ad-1')");
    AgainstBareJni(state, f, [&] { f.Run(calls); });
}
BENCHMARK(BM_FacadeCallJniFromLua)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The best case: the facade called from C++.
void BM_FacadeCallJniFromCpp(benchmark::State& state) {
    Fixture f(true);
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    VandorSDK& sdk = VandorSDK::getInstance();
    const std::string ad = "ad-1";
    AgainstBareJni(state, f, [&] {
        for (int i = 0; i < kCallsPerLoop; ++i) sdk.showAd(ad);
    });
}
BENCHMARK(BM_FacadeCallJniFromCpp)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------- Java -> Lua

// One frame's main-thread work for one message sent by Java through the native method: the
// delivery to the hub's object, "ZephNativeBack" logging its text, and the Lua event. Timed per
// frame with the clock (the sending is Java's work, outside the time).
void MessageReachesLua(benchmark::State& state, int sceneObjects) {
    Fixture f(true, sceneObjects);
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    f.env->DoString("GOT = 0 keel.LuaEvent.AddEvent('ZephNativeBack', function(s) GOT = GOT + #s end)");
    // A log console is listening, as in a running client.
    std::size_t logged = 0;
    LogSubscription console([&logged](const std::string& m, const std::string&, LogType) { logged += m.size(); });
    JNIEnv* env = nullptr;
    JniBackend::vm()->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8);
    jclass cls = env->FindClass("com/keel/framework/NativeBridge");
    jmethodID send = env->GetStaticMethodID(cls, "sendMessage", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V");
    jstring object = env->NewStringUTF("Root");
    jstring method = env->NewStringUTF("ZephNativeBack");
    jstring arg = env->NewStringUTF("{\"event\":\"onZephLoginSuccess\",\"channel\":\"google\",\"userId\":\"u-1001\"}");
    auto frame = [&](bool message) {
        if (message) env->CallStaticVoidMethod(cls, send, object, method, arg);
        const auto t0 = Clock::now();
        f.engine->Tick(1.0f / 30);
        return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    };
    double floorNs = 0;
    for (int i = 0; i < 200; ++i) frame(false);
    for (int i = 0; i < 2000; ++i) floorNs += frame(false);
    floorNs /= 2000;
    double total = 0;
    for (auto _ : state) {
        const double ns = frame(true);
        total += ns;
        state.SetIterationTime(ns * 1e-9);
    }
    const double got = f.env->DoString("return GOT")[0].asNumber();
    if (got <= 0) state.SkipWithError("no message reached Lua");
    const double ns = total / static_cast<double>(state.iterations());
    state.counters["floor_ns"] = floorNs;
    state.counters["ratio"] = ns / floorNs;
    state.counters["message_ns"] = ns - floorNs;
    for (jobject o : {static_cast<jobject>(object), static_cast<jobject>(method), static_cast<jobject>(arg),
                      static_cast<jobject>(cls)})
        env->DeleteLocalRef(o);
}

void BM_JavaMessageReachesLuaEventBigScene(benchmark::State& state) { MessageReachesLua(state, 2000); }
BENCHMARK(BM_JavaMessageReachesLuaEventBigScene)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_JavaMessageReachesLuaEventSmallScene(benchmark::State& state) { MessageReachesLua(state, 0); }
BENCHMARK(BM_JavaMessageReachesLuaEventSmallScene)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
