#include "platform/Statics.h"

#include <utility>

namespace keel {

std::atomic<std::uint64_t> Statics::generation_{1};

namespace {
struct Entry {
    std::type_index type;
    void* ptr;
    void (*destroy)(void*);
};
std::recursive_mutex& Mutex() {
    static std::recursive_mutex m;
    return m;
}
std::vector<Entry>& Entries() {
    static std::vector<Entry> e;
    return e;
}
}  // namespace

void* Statics::Find(std::type_index t) {
    std::lock_guard lock(Mutex());
    for (auto& e : Entries())
        if (e.type == t) return e.ptr;
    return nullptr;
}

void* Statics::GetOrCreate(std::type_index t, Holder (*make)()) {
    std::lock_guard lock(Mutex());
    for (auto& e : Entries())
        if (e.type == t) return e.ptr;
    // The constructor may itself use other statics, which then come first.
    Holder h = make();
    Entries().push_back({t, h.ptr, h.destroy});
    return h.ptr;
}

void Statics::ResetAll() {
    std::lock_guard lock(Mutex());
    generation_.fetch_add(1, std::memory_order_acq_rel);
    // Destructors may touch other statics (and even create new ones); drain until empty.
    while (!Entries().empty()) {
        Entry e = Entries().back();
        Entries().pop_back();
        e.destroy(e.ptr);
    }
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace keel
