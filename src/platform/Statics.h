#pragma once
// Process-wide state of the framework's singletons and static tables. Every such piece of state
// lives in one object created on first use through Statics::Get<T>(); ResetAll() destroys them
// all (newest first), so a test can tear one engine down and build another in the same process.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <typeindex>
#include <vector>

namespace keel {

class Statics {
public:
    template <class T>
    static T& Get() {
        static std::atomic<T*> cached{nullptr};
        static std::atomic<std::uint64_t> cachedGen{0};
        const auto gen = generation_.load(std::memory_order_acquire);
        T* p = cached.load(std::memory_order_acquire);
        if (p && cachedGen.load(std::memory_order_acquire) == gen) return *p;
        p = static_cast<T*>(GetOrCreate(typeid(T), [] { return Holder{new T(), [](void* v) { delete static_cast<T*>(v); }}; }));
        cached.store(p, std::memory_order_release);
        cachedGen.store(gen, std::memory_order_release);
        return *p;
    }

    // True when the state of T exists (without creating it).
    template <class T>
    static bool Exists() { return Find(typeid(T)) != nullptr; }

    static void ResetAll();

private:
    struct Holder {
        void* ptr;
        void (*destroy)(void*);
    };
    static void* GetOrCreate(std::type_index t, Holder (*make)());
    static void* Find(std::type_index t);
    static std::atomic<std::uint64_t> generation_;
};

}  // namespace keel
