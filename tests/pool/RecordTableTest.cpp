/*
 * Checks RecordTable by applying the same random inserts and removals to it and to a std::map,
 * comparing sizes after each applied step and the full contents at the end. The same run is
 * repeated for several id patterns, then the surviving table is grown and moved.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>

#include "pool/RecordTable.h"

namespace keel {
namespace {

struct Rec {
    int value;
};

// Against a std::map through a long run of inserts and removals whose ids collide in the table
// (removals must move later members of a probe run back, wrapping around the end).
TEST(RecordTable, AgreesWithAMapThroughInsertsAndRemovals) {
    for (const char* shape : {"consecutive", "random", "negative and spread"}) {
        SCOPED_TRACE(shape);
        RecordTable<Rec> table;
        std::map<int, int> model;
        // The fixed seed makes a failing run repeat exactly.
        std::mt19937 rng(7);
        int next = 1;
        // The first letter of the shape picks the pattern. The last one yields multiples of 4096
        // of either sign, so the low twelve bits of its ids are all zero; the largest, 199999 *
        // 4096, still fits an int.
        auto newId = [&]() -> int {
            if (shape[0] == 'c') return next++;
            if (shape[0] == 'r') return static_cast<int>(rng() % 5000);
            return static_cast<int>(rng() % 200000) * (rng() % 2 ? -1 : 1) * 4096;
        };
        for (int step = 0; step < 20000; ++step) {
            // About two steps in three insert, so the table keeps growing while members are taken
            // out of it.
            if (rng() % 3 != 0 || model.empty()) {
                const int id = newId();
                if (model.count(id)) continue;
                model[id] = step;
                table.Insert(id, std::make_unique<Rec>(Rec{step}));
            } else {
                auto it = model.begin();
                std::advance(it, static_cast<long>(rng() % model.size()));
                auto out = table.Extract(it->first);
                ASSERT_TRUE(out);
                EXPECT_EQ(out->value, it->second);
                model.erase(it);
                // None of the patterns can produce -7: the first two are never negative and the
                // third gives multiples of 4096.
                EXPECT_FALSE(table.Extract(-7)) << "an absent id";
            }
            ASSERT_EQ(table.size(), model.size());
        }
        for (auto& [id, value] : model) {
            ASSERT_NE(table.Find(id), nullptr) << id;
            EXPECT_EQ(table.Find(id)->value, value);
        }
        std::size_t seen = 0;
        table.ForEach([&](int id, Rec& r) {
            ++seen;
            EXPECT_EQ(model.at(id), r.value);
        });
        EXPECT_EQ(seen, model.size());
        // Records keep their addresses while the table grows.
        Rec* first = table.Find(model.begin()->first);
        for (int i = 0; i < 5000; ++i) table.Insert(1000000 + i, std::make_unique<Rec>(Rec{i}));
        EXPECT_EQ(table.Find(model.begin()->first), first);
        RecordTable<Rec> moved = std::move(table);
        EXPECT_TRUE(table.empty());
        EXPECT_EQ(table.Find(model.begin()->first), nullptr);
        EXPECT_EQ(moved.Find(model.begin()->first), first);
    }
}

}  // namespace
}  // namespace keel
