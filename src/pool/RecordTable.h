#pragma once
// Records by integer id in one open-addressed array (linear probing, no tombstones): finding a
// record costs one cache line where a node-based map costs a bucket and a node or two, which
// matters when the ids a game touches are spread over a hundred thousand objects. The table
// owns its records; their addresses stay put while the table grows.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/SlabHeap.h"

namespace keel {

template <class Record>
class RecordTable {
public:
    RecordTable() = default;
    RecordTable(RecordTable&& o) noexcept { Take(o); }
    RecordTable& operator=(RecordTable&& o) noexcept {
        if (this != &o) {
            Clear();
            Take(o);
        }
        return *this;
    }
    RecordTable(const RecordTable&) = delete;
    RecordTable& operator=(const RecordTable&) = delete;
    ~RecordTable() { Clear(); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Asks for the record's memory on the way, with the memory placed right before it (see
    // Insert): the caller reads the record and what it points to, and both are far away in a
    // big table.
    Record* Find(int id) const {
        if (slots_.empty()) return nullptr;
        for (std::size_t i = Home(id);; i = Next(i)) {
            const Slot& s = slots_[i];
            if (!s.record) return nullptr;
            if (s.id == id) {
                const char* r = reinterpret_cast<const char*>(s.record);
                detail::Prefetch({r - s.before, s.before});
                detail::Prefetch({r, sizeof(Record)});
                return s.record;
            }
        }
    }

    // Adds the record under id; the id must not be in the table. `before` is how many bytes
    // right before the record users of it go on to read (the object tree it was placed behind),
    // 0 for none.
    Record& Insert(int id, std::unique_ptr<Record> record, std::uint32_t before = 0) {
        if ((size_ + 1) * 2 > slots_.size()) Grow();
        std::size_t i = Home(id);
        while (slots_[i].record) i = Next(i);
        slots_[i] = {id, before, record.release()};
        ++size_;
        return *slots_[i].record;
    }

    // Takes the record out (null when the id is not in the table).
    std::unique_ptr<Record> Extract(int id) {
        if (slots_.empty()) return nullptr;
        std::size_t i = Home(id);
        while (slots_[i].record && slots_[i].id != id) i = Next(i);
        if (!slots_[i].record) return nullptr;
        std::unique_ptr<Record> out(slots_[i].record);
        // Backward shift: move later members of the probe run into the gap, so lookups never
        // need a tombstone to keep going.
        std::size_t gap = i;
        for (std::size_t j = Next(i); slots_[j].record; j = Next(j)) {
            const std::size_t home = Home(slots_[j].id);
            // j may fill the gap unless its home lies cyclically in (gap, j].
            const bool stays = gap <= j ? (gap < home && home <= j) : (gap < home || home <= j);
            if (stays) continue;
            slots_[gap] = slots_[j];
            gap = j;
        }
        slots_[gap] = {};
        --size_;
        return out;
    }

    bool Erase(int id) { return Extract(id) != nullptr; }

    void Clear() {
        for (Slot& s : slots_) delete s.record;
        slots_.clear();
        size_ = 0;
    }

    // Calls fn(id, record) for every record, in no particular order. fn must not change the table.
    template <class Fn>
    void ForEach(Fn fn) const {
        for (const Slot& s : slots_)
            if (s.record) fn(s.id, *s.record);
    }

private:
    // 16 bytes: a slot line is the one miss a lookup in a big table pays before the record,
    // so the smaller the table, the more of it the caches keep.
    struct Slot {
        int id = 0;
        std::uint32_t before = 0;
        Record* record = nullptr;
    };
    static_assert(sizeof(Slot) == 16);

    void Take(RecordTable& o) noexcept {
        slots_ = std::move(o.slots_);
        o.slots_.clear();
        size_ = std::exchange(o.size_, 0);
        shift_ = std::exchange(o.shift_, 64);
    }

    std::size_t Home(int id) const {
        // Fibonacci hashing spreads consecutive ids over the whole table.
        const auto h = static_cast<std::uint64_t>(static_cast<std::uint32_t>(id)) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(h >> shift_);
    }
    std::size_t Next(std::size_t i) const { return (i + 1) & (slots_.size() - 1); }

    void Grow() {
        auto old = std::move(slots_);
        const std::size_t n = old.empty() ? 16 : old.size() * 2;
        slots_.assign(n, Slot{});
        shift_ = 64;
        for (std::size_t m = n; m > 1; m >>= 1) --shift_;
        for (const Slot& s : old) {
            if (!s.record) continue;
            std::size_t i = Home(s.id);
            while (slots_[i].record) i = Next(i);
            slots_[i] = s;
        }
    }

    std::vector<Slot, detail::LargePageAllocator<Slot>> slots_;
    std::size_t size_ = 0;
    unsigned shift_ = 64;
};

}  // namespace keel
