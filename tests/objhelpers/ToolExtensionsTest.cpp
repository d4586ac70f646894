/*
 * Exercises the container helpers of ToolExtensions on plain standard containers, without an
 * engine. The tests pass different container types through the same calls to pin down the result
 * type, the order of the items and the treatment of empty sources. Several helpers also accept a
 * pointer to a container, and a null one counts as an empty source. Bad arguments raise the
 * platform's error types, while counts outside the range in KFirst and KLast are clamped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <list>
#include <map>
#include <numeric>
#include <set>
#include <unordered_map>

#include "platform/Error.h"
#include "util/objects/ToolExtensions.h"

namespace keel {
namespace {

using T = ToolExtensions;
using Ints = std::vector<int>;

TEST(ToolExtensions, AddRangeAddsEveryItemAndTellsWhetherAllWereNew) {
    std::set<int> set{1};
    EXPECT_TRUE(T::AddRange(set, Ints{2, 3}));
    EXPECT_FALSE(T::AddRange(set, Ints{3, 4, 5}));  // keeps adding after the first repeat
    EXPECT_EQ(set, (std::set<int>{1, 2, 3, 4, 5}));
    // With nothing to add there is no repeat, so the answer is true.
    EXPECT_TRUE(T::AddRange(set, Ints{}));
    EXPECT_TRUE(T::KContains(std::list<std::string>{"a", "b"}, "b"));
    EXPECT_FALSE(T::KContains(Ints{1, 2}, 3));
}

TEST(ToolExtensions, KFilterOfItemsAndOfPairs) {
    const Ints v{5, 1, 4, 2, 3};
    const KFilterAction<int> even = [](const int& x) { return x % 2 == 0; };
    // The matches keep the order of the source: 4 stands before 2.
    EXPECT_EQ(T::KFilter(v, even), (Ints{4, 2}));
    const Ints* absent = nullptr;
    EXPECT_TRUE(T::KFilter(absent, even).empty());
    // An empty function is an error, unlike an absent source, which gives an empty result.
    EXPECT_THROW(T::KFilter(v, KFilterAction<int>{}), NullReferenceError);

    const std::map<std::string, int> m{{"a", 1}, {"b", 2}, {"c", 3}};
    const KFilterAction<std::string, int> odd = [](const std::string&, const int& x) { return x % 2 == 1; };
    EXPECT_EQ(T::KFilter(m, odd), (std::map<std::string, int>{{"a", 1}, {"c", 3}}));
    // A map source gives the same kind of map; a sequence of pairs an ordered one.
    const std::unordered_map<int, int> um{{1, 10}, {2, 20}};
    auto big = T::KFilter(um, [](const int&, const int& x) { return x > 15; });
    // Checked at compile time, because comparing contents alone would not state which map type was
    // deduced.
    static_assert(std::is_same_v<decltype(big), std::unordered_map<int, int>>);
    EXPECT_EQ(big, (std::unordered_map<int, int>{{2, 20}}));
    const std::vector<std::pair<std::string, int>> pairs{{"x", 1}, {"y", 2}, {"x", 3}};
    // The key "x" occurs twice in the source, but the filter drops ("x", 1) first, so one entry
    // per key remains.
    EXPECT_EQ(T::KFilter(pairs, [](const std::string&, const int& x) { return x > 1; }),
              (std::map<std::string, int>{{"y", 2}, {"x", 3}}));
    // Here both "x" pairs pass the filter, and a repeated key in the result is an error; neither
    // value silently wins.
    EXPECT_THROW(T::KFilter(pairs, [](const std::string&, const int&) { return true; }), ArgumentError);
}

TEST(ToolExtensions, FirstAndLastItems) {
    const Ints v{1, 2, 3};
    // Negative and zero counts give nothing, and 5 of 3 items gives the whole source. KLast
    // returns its items in source order, so the last two are {2, 3} and not {3, 2}.
    const struct {
        int n;
        Ints first, last;
    } cases[] = {
        {-1, {}, {}}, {0, {}, {}}, {2, {1, 2}, {2, 3}}, {3, {1, 2, 3}, {1, 2, 3}}, {5, {1, 2, 3}, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(T::KFirst(v, c.n), c.first) << c.n;
        EXPECT_EQ(T::KLast(v, c.n), c.last) << c.n;
    }
    const Ints* absent = nullptr;
    EXPECT_TRUE(T::KFirst(absent, 2).empty());
    EXPECT_TRUE(T::KLast(absent, 2).empty());

    EXPECT_EQ(T::KFirstOrDefault(v), 1);
    EXPECT_EQ(T::KLastOrDefault(std::list<int>{4, 5}), 5);
    // The default is the value-initialised item: 0 for int and a null pointer for shared_ptr.
    EXPECT_EQ(T::KFirstOrDefault(Ints{}), 0);
    EXPECT_EQ(T::KLastOrDefault(absent), 0);
    const std::vector<std::shared_ptr<int>> none;
    EXPECT_EQ(T::KFirstOrDefault(none), nullptr);
    EXPECT_EQ(T::KLastOrDefault(&none), nullptr);
}

TEST(ToolExtensions, KJoinSkipsSeparatorsWhileTheTextIsEmpty) {
    // The two leading empty items leave the text empty, so no separator is written before "a".
    // After that each item brings one, even the empty one: "a", "a,", "a,,b".
    EXPECT_EQ(T::KJoin(std::vector<std::string>{"", "", "a", "", "b"}, ","), "a,,b");
    EXPECT_EQ(T::KJoin(std::vector<std::string>{}, ","), "");
    EXPECT_EQ(T::KJoin(std::vector<double>{1, 2.5, 0.1}, "; "), "1; 2.5; 0.1");
    EXPECT_EQ(T::KJoin(std::vector<bool>{true, false}, "|"), "True|False");
    // Null pointers are joined as empty text: the first adds nothing, while the last still brings
    // its separator after "x".
    EXPECT_EQ(T::KJoin(std::vector<std::shared_ptr<std::string>>{nullptr, std::make_shared<std::string>("x"), nullptr},
                       "-"),
              "x-");
}

TEST(ToolExtensions, KUnionKeepsFirstOccurrencesByTheComparer) {
    const std::vector<std::string> a{"a", "B", "A", "c"};
    const std::vector<std::string> b{"C", "d", "b"};
    auto same = [](const std::string& x, const std::string& y) { return x == y; };
    // The comparer decides what counts as a repeat. The four-iterator form of std::equal also
    // compares lengths, so strings of different length are unequal and neither is read past its
    // end.
    auto noCase = [](const std::string& x, const std::string& y) {
        return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                          [](char p, char q) { return std::tolower(p) == std::tolower(q); });
    };
    EXPECT_EQ(T::KUnion(a, a, same), (std::vector<std::string>{"a", "B", "A", "c"}));
    // "A" repeats "a" within the first list; "C" and "b" repeat "c" and "B" across the lists. The
    // spelling met first is the one kept.
    EXPECT_EQ(T::KUnion(a, b, noCase), (std::vector<std::string>{"a", "B", "c", "d"}));
    EXPECT_EQ(T::KUnion(Ints{1, 1, 2}, Ints{2, 3}, std::equal_to<int>{}), (Ints{1, 2, 3}));
    EXPECT_EQ(T::KToArray(std::list<int>{3, 1}), (Ints{3, 1}));
    // A std::set iterates in ascending order, so the list is sorted whatever the order of
    // insertion.
    EXPECT_EQ(T::KToList(std::set<int>{3, 1}), (Ints{1, 3}));
}

TEST(ToolExtensions, ShuffleIsAUniformPermutation) {
    // Every order of three items about equally often: an off-by-one in the pick range would
    // make some orders impossible.
    std::mt19937_64 rng(12345);
    std::map<Ints, int> seen;
    for (int i = 0; i < 6000; ++i) {
        Ints v{1, 2, 3};
        T::Shuffle(v, rng);
        ++seen[v];
    }
    ASSERT_EQ(seen.size(), 6u);
    // 6000 runs over 6 orders average 1000 each with a standard deviation of about 29, so the band
    // of 150 either way is roughly five deviations wide. The fixed seed keeps the counts the same
    // from run to run.
    for (const auto& [order, n] : seen) EXPECT_TRUE(n > 850 && n < 1150) << n;

    Ints one{7};
    T::Shuffle(one);
    EXPECT_EQ(one, (Ints{7}));
    Ints many(50);
    std::iota(many.begin(), many.end(), 0);
    T::Shuffle(many);
    // Sorting has to bring back 0 to 49, which shows that no item was lost or doubled. The
    // shuffled order itself is not checked, since this overload is given no seeded generator.
    std::sort(many.begin(), many.end());
    for (int i = 0; i < 50; ++i) EXPECT_EQ(many[static_cast<std::size_t>(i)], i);
}

TEST(ToolExtensions, SubArrayCopiesARangeInsideTheSource) {
    const Ints v{1, 2, 3};
    EXPECT_EQ(T::SubArray(v, 1, 2), (Ints{2, 3}));
    // An index equal to the size is allowed as long as the length is 0.
    EXPECT_EQ(T::SubArray(v, 3, 0), Ints{});
    EXPECT_EQ(T::SubArray(v, 0, 3), v);
    // In turn: negative index, negative length, end at 4 of 3, start past the end even with
    // nothing to copy, and too long from the start. The signed type lets negative values arrive as
    // such.
    const std::pair<long long, long long> bad[] = {{-1, 1}, {0, -1}, {2, 2}, {4, 0}, {0, 4}};
    for (auto [index, length] : bad) EXPECT_THROW(T::SubArray(v, index, length), ArgumentError) << index << "," << length;
}

}  // namespace
}  // namespace keel
