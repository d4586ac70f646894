#pragma once
// A multi-map from 64-bit hashes to small values in one array (open addressing, linear probing,
// backward-shift removal). The loaded bundles' tables and the engine's objects by id add and
// remove entries all the time; here that takes no allocation of its own, where a node-based map
// takes one or more an entry. The caller keeps the keys: a hash may stand for several keys, so a lookup
// visits every value stored under the hash and the caller checks each. The order in which the
// values of one hash are visited is not kept.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace keel {

template <class V, template <class> class Alloc = std::allocator>
class FlatIndex {
public:
    std::size_t size() const { return size_; }

    void Insert(std::uint64_t hash, V value) {
        if ((size_ + 1) * 2 > cells_.size()) Grow();
        const std::uint64_t h = Stored(hash);
        std::size_t i = Home(h);
        while (cells_[i].hash != kEmpty) i = (i + 1) & mask_;
        cells_[i] = Cell{h, std::move(value)};
        ++size_;
    }

    // Calls f(value) for each value stored under the hash until f returns true; true if it did.
    template <class F>
    bool Find(std::uint64_t hash, F&& f) const {
        if (cells_.empty()) return false;
        const std::uint64_t h = Stored(hash);
        for (std::size_t i = Home(h); cells_[i].hash != kEmpty; i = (i + 1) & mask_)
            if (cells_[i].hash == h && f(cells_[i].value)) return true;
        return false;
    }

    // Removes the first value under the hash for which pred(value) is true; true if one went.
    template <class Pred>
    bool EraseOne(std::uint64_t hash, Pred&& pred) {
        if (cells_.empty()) return false;
        const std::uint64_t h = Stored(hash);
        for (std::size_t i = Home(h); cells_[i].hash != kEmpty; i = (i + 1) & mask_) {
            if (cells_[i].hash == h && pred(cells_[i].value)) {
                // The value goes once the table is whole again: its destructor may use the table.
                [[maybe_unused]] V gone = std::move(cells_[i].value);
                EraseAt(i);
                return true;
            }
        }
        return false;
    }

    void Clear() {
        cells_.clear();
        mask_ = 0;
        size_ = 0;
    }

private:
    static constexpr std::uint64_t kEmpty = 0;
    struct Cell {
        std::uint64_t hash = kEmpty;
        V value{};
    };

    // 0 marks an empty cell, so a hash of 0 is stored as 1 (both are then visited for either).
    static std::uint64_t Stored(std::uint64_t hash) { return hash == kEmpty ? 1 : hash; }
    // The high bits pick the cell: the low bits of some hashes are weak.
    std::size_t Home(std::uint64_t h) const { return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ull) >> shift_); }

    void Grow() {
        const std::size_t n = cells_.empty() ? 16 : cells_.size() * 2;
        Cells old = std::exchange(cells_, Cells(n));
        mask_ = n - 1;
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(n));
        for (Cell& c : old) {
            if (c.hash == kEmpty) continue;
            std::size_t i = Home(c.hash);
            while (cells_[i].hash != kEmpty) i = (i + 1) & mask_;
            cells_[i] = std::move(c);
        }
    }

    // Empties cell i and moves back each later cell of the run that may not stay behind the
    // hole: one whose home lies cyclically after the hole and at or before its own cell stays.
    void EraseAt(std::size_t i) {
        for (std::size_t j = (i + 1) & mask_; cells_[j].hash != kEmpty; j = (j + 1) & mask_) {
            const std::size_t home = Home(cells_[j].hash);
            const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (stays) continue;
            cells_[i] = std::move(cells_[j]);
            i = j;
        }
        cells_[i] = Cell{};
        --size_;
    }

    using Cells = std::vector<Cell, Alloc<Cell>>;
    Cells cells_;
    std::size_t mask_ = 0;
    unsigned shift_ = 64;
    std::size_t size_ = 0;
};

}  // namespace keel
