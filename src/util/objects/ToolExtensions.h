#pragma once
// Collection helpers over any sequence (anything a range-for walks). Every result keeps the
// source's order. Where a pointer form exists, a null sequence counts as absent and gives the
// empty result; elsewhere a sequence is required.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/Error.h"

namespace keel {

// A test of one item (KFilterAction<T>) or of a key and a value (KFilterAction<K, V>).
template <class... A>
using KFilterAction = std::function<bool(const A&...)>;

namespace tool_detail {

template <class Seq>
using Item = std::remove_cvref_t<std::ranges::range_value_t<const Seq&>>;

template <class P>
concept PairLike = requires(const P& p) {
    p.first;
    p.second;
};

// The map a pair filter answers: a map source gives the same kind of map, a sequence of pairs
// an ordered map.
template <class Seq>
struct MapOf {
    using type = std::map<std::remove_const_t<typename Item<Seq>::first_type>, typename Item<Seq>::second_type>;
};
template <class Seq>
    requires requires { typename Seq::key_type; typename Seq::mapped_type; }
struct MapOf<Seq> {
    using type = std::remove_cvref_t<Seq>;
};

template <class F>
void RequireCallable(const F& f, const char* op) {
    if constexpr (requires { static_cast<bool>(f); })
        if (!static_cast<bool>(f)) throw NullReferenceError(std::string("ToolExtensions.") + op + ": the callback is null");
}

// The text of an item for KJoin.
inline std::string Text(const std::string& s) { return s; }
inline std::string Text(std::string_view s) { return std::string(s); }
inline std::string Text(const char* s) { return s ? s : ""; }
inline std::string Text(char c) { return std::string(1, c); }
inline std::string Text(bool b) { return b ? "True" : "False"; }
template <class T>
    requires std::is_integral_v<T>
std::string Text(T v) {
    return std::to_string(v);
}
template <class T>
    requires std::is_floating_point_v<T>
std::string Text(T v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest text that reads back the same
    return std::string(buf, r.ptr);
}
template <class T>
    requires requires(const T& t) { { t.ToString() } -> std::convertible_to<std::string>; }
std::string Text(const T& v) {
    return v.ToString();
}
template <class T>
std::string Text(const std::shared_ptr<T>& p) {
    return p ? Text(*p) : std::string();
}
template <class T>
std::string Text(const std::optional<T>& o) {
    return o ? Text(*o) : std::string();
}

}  // namespace tool_detail

struct ToolExtensions {
    // Adds every item to the set; true only when every item was new.
    template <class Set, class Seq>
    static bool AddRange(Set& set, const Seq& items) {
        bool allNew = true;
        for (const auto& item : items) allNew = set.insert(item).second && allNew;
        return allNew;
    }

    // Whether an item equals the value (the items' own ==).
    template <class Seq, class V>
    static bool KContains(const Seq& seq, const V& value) {
        for (const auto& item : seq)
            if (item == value) return true;
        return false;
    }

    // The items that pass the test.
    template <class Seq, class Pred>
        requires std::predicate<const Pred&, const tool_detail::Item<Seq>&>
    static std::vector<tool_detail::Item<Seq>> KFilter(const Seq& seq, const Pred& test) {
        tool_detail::RequireCallable(test, "KFilter");
        std::vector<tool_detail::Item<Seq>> out;
        for (const auto& item : seq)
            if (test(item)) out.push_back(item);
        return out;
    }
    template <class Seq, class Pred>
        requires std::predicate<const Pred&, const tool_detail::Item<Seq>&>
    static std::vector<tool_detail::Item<Seq>> KFilter(const Seq* seq, const Pred& test) {
        return seq ? KFilter(*seq, test) : std::vector<tool_detail::Item<Seq>>{};
    }

    // The key-value pairs that pass the test, in a new map. Two passing pairs with the same key
    // (possible only in a sequence of pairs) are an ArgumentError.
    template <class Seq, class Pred>
        requires tool_detail::PairLike<tool_detail::Item<Seq>> &&
                 std::predicate<const Pred&, const typename tool_detail::Item<Seq>::first_type&,
                                const typename tool_detail::Item<Seq>::second_type&>
    static typename tool_detail::MapOf<Seq>::type KFilter(const Seq& seq, const Pred& test) {
        tool_detail::RequireCallable(test, "KFilter");
        typename tool_detail::MapOf<Seq>::type out;
        for (const auto& item : seq)
            if (test(item.first, item.second) && !out.emplace(item.first, item.second).second)
                throw ArgumentError("ToolExtensions.KFilter: an item with the same key has already been added");
        return out;
    }
    template <class Seq, class Pred>
        requires tool_detail::PairLike<tool_detail::Item<Seq>> &&
                 std::predicate<const Pred&, const typename tool_detail::Item<Seq>::first_type&,
                                const typename tool_detail::Item<Seq>::second_type&>
    static typename tool_detail::MapOf<Seq>::type KFilter(const Seq* seq, const Pred& test) {
        return seq ? KFilter(*seq, test) : typename tool_detail::MapOf<Seq>::type{};
    }

    // The first n items (fewer when the sequence is shorter; none for n <= 0).
    template <class Seq>
    static std::vector<tool_detail::Item<Seq>> KFirst(const Seq& seq, int n) {
        std::vector<tool_detail::Item<Seq>> out;
        for (const auto& item : seq) {
            if (static_cast<int>(out.size()) >= n) break;
            out.push_back(item);
        }
        return out;
    }
    template <class Seq>
    static std::vector<tool_detail::Item<Seq>> KFirst(const Seq* seq, int n) {
        return seq ? KFirst(*seq, n) : std::vector<tool_detail::Item<Seq>>{};
    }

    // The first item, or the empty value (T{}) for an empty or absent sequence.
    template <class Seq>
    static tool_detail::Item<Seq> KFirstOrDefault(const Seq& seq) {
        for (const auto& item : seq) return item;
        return {};
    }
    template <class Seq>
    static tool_detail::Item<Seq> KFirstOrDefault(const Seq* seq) {
        return seq ? KFirstOrDefault(*seq) : tool_detail::Item<Seq>{};
    }

    // The last n items in order (every item when there are n or fewer; none for n <= 0).
    template <class Seq>
    static std::vector<tool_detail::Item<Seq>> KLast(const Seq& seq, int n) {
        std::vector<tool_detail::Item<Seq>> all = KToList(seq);
        if (n <= 0) return {};
        if (static_cast<std::size_t>(n) >= all.size()) return all;
        all.erase(all.begin(), all.end() - n);
        return all;
    }
    template <class Seq>
    static std::vector<tool_detail::Item<Seq>> KLast(const Seq* seq, int n) {
        return seq ? KLast(*seq, n) : std::vector<tool_detail::Item<Seq>>{};
    }

    // The last item, or the empty value.
    template <class Seq>
    static tool_detail::Item<Seq> KLastOrDefault(const Seq& seq) {
        std::optional<tool_detail::Item<Seq>> last;
        for (const auto& item : seq) last = item;
        return last ? *last : tool_detail::Item<Seq>{};
    }
    template <class Seq>
    static tool_detail::Item<Seq> KLastOrDefault(const Seq* seq) {
        return seq ? KLastOrDefault(*seq) : tool_detail::Item<Seq>{};
    }

    // The items' texts joined. The separator goes before an item only when the text so far is
    // not empty, so leading items with empty text add no separators.
    template <class Seq>
    static std::string KJoin(const Seq& seq, std::string_view separator) {
        std::string out;
        for (const auto& item : seq) {
            if (!out.empty()) out += separator;
            out += tool_detail::Text(item);
        }
        return out;
    }

    template <class Seq>
    static std::vector<tool_detail::Item<Seq>> KToArray(const Seq& seq) {
        return KToList(seq);
    }
    template <class Seq>
    static std::vector<tool_detail::Item<Seq>> KToList(const Seq& seq) {
        std::vector<tool_detail::Item<Seq>> out;
        for (const auto& item : seq) out.push_back(item);
        return out;
    }

    // The items of `first` followed by those of `second`, each kept only when no item kept
    // before is equal to it by `equal(kept, item)` (so duplicates inside `first` go too).
    template <class SeqA, class SeqB, class Eq>
    static std::vector<tool_detail::Item<SeqA>> KUnion(const SeqA& first, const SeqB& second, const Eq& equal) {
        tool_detail::RequireCallable(equal, "KUnion");
        std::vector<tool_detail::Item<SeqA>> kept;
        auto add = [&](const auto& item) {
            for (const auto& k : kept)
                if (equal(k, item)) return;
            kept.push_back(item);
        };
        for (const auto& item : first) add(item);
        for (const auto& item : second) add(item);
        return kept;
    }

    // Shuffles in place: for n from the count down to 2, swaps the item at a k picked uniformly
    // in [0, n) with the item at n - 1. Without a generator, a new one with a random seed.
    template <class List, class Rng>
    static void Shuffle(List& list, Rng& rng) {
        using std::swap;
        for (std::size_t n = std::size(list); n > 1; --n) {
            std::uniform_int_distribution<std::size_t> pick(0, n - 1);
            const std::size_t k = pick(rng);
            swap(list[k], list[n - 1]);
        }
    }
    template <class List>
    static void Shuffle(List& list) {
        std::mt19937_64 rng(std::random_device{}());
        Shuffle(list, rng);
    }

    // ArgumentError unless [index, index + length) lies inside a source of `size` items.
    static void CheckRange(std::size_t size, long long index, long long length) {
        if (index < 0 || length < 0 || static_cast<unsigned long long>(index) > size ||
            static_cast<unsigned long long>(length) > size - static_cast<std::size_t>(index))
            throw ArgumentError("ToolExtensions.SubArray: index " + std::to_string(index) + " and length " +
                                std::to_string(length) + " lie outside the source of " + std::to_string(size) +
                                " items");
    }

    // A new array of `length` items copied from `index` (0-based) on.
    template <class Array>
    static std::vector<tool_detail::Item<Array>> SubArray(const Array& data, long long index, long long length) {
        CheckRange(std::size(data), index, length);
        auto begin = std::begin(data) + index;
        return std::vector<tool_detail::Item<Array>>(begin, begin + length);
    }
};

}  // namespace keel
