// keel.ToolExtensions over Lua tables: sequences are array tables (1..#t), a set is a table whose
// keys are its items (set[item] == true), and the map form of KFilter takes any key/value table.
// KFilter picks its form by the test: a function declared with two or more parameters,
// function(key, value), filters the key/value pairs into a new table; any other function
// filters the array items. SubArray's index is an offset from the start (0 is the first item).
// Items compare with Lua's ==, so __eq of values such as vectors is honoured.
//
// These functions work on the Lua stack directly. Nothing here may raise a Lua error while C++
// frames are live, so every call that can fail (a script callback, __eq, __tostring) runs
// protected and fails as a C++ exception.
#include <numeric>

#include "lua/bind/Bind.h"
#include "util/objects/ObjectHelpersLua.h"
#include "util/objects/ToolExtensions.h"

namespace keel::lua {

namespace {

constexpr int kSeq = 1;

void CheckTable(lua_State* L, int idx) {
    if (!lua_istable(L, idx)) throw ArgError{idx, "table", LuaTypeName(L, idx)};
}

void CheckFunction(lua_State* L, int idx) {
    if (!lua_isfunction(L, idx)) throw ArgError{idx, "function", LuaTypeName(L, idx)};
}

lua_Integer Len(lua_State* L, int idx) { return static_cast<lua_Integer>(lua_rawlen(L, idx)); }

lua_Integer IntArg(lua_State* L, int idx) { return Conv<lua_Integer>::Get(L, idx); }

int EqualThunk(lua_State* L) {
    lua_pushboolean(L, lua_compare(L, 1, 2, LUA_OPEQ));
    return 1;
}

int ToStringThunk(lua_State* L) {
    luaL_tolstring(L, 1, nullptr);
    return 1;
}

// Calls the function at fn with the nargs values on top of the stack (which it pops) and answers
// the truth of its first result.
bool CallTest(lua_State* L, int fn, int nargs) {
    const int base = lua_gettop(L) - nargs;
    lua_pushvalue(L, fn);
    lua_insert(L, base + 1);
    ProtectedCall(L, nargs);
    const bool truth = lua_gettop(L) > base && lua_toboolean(L, base + 1);
    lua_settop(L, base);
    return truth;
}

// Lua's == between two stack values.
bool ItemsEqual(lua_State* L, int a, int b) {
    a = lua_absindex(L, a);
    b = lua_absindex(L, b);
    if (lua_rawequal(L, a, b)) return true;
    const int ta = lua_type(L, a);
    if (ta != lua_type(L, b) || (ta != LUA_TTABLE && ta != LUA_TUSERDATA)) return false;
    const int top = lua_gettop(L);
    lua_pushcfunction(L, EqualThunk);
    lua_pushvalue(L, a);
    lua_pushvalue(L, b);
    ProtectedCall(L, 2);
    const bool equal = lua_toboolean(L, top + 1);
    lua_settop(L, top);
    return equal;
}

// The text tostring() gives.
std::string ItemText(lua_State* L, int idx) {
    idx = lua_absindex(L, idx);
    const int top = lua_gettop(L);
    if (lua_type(L, idx) == LUA_TSTRING || lua_type(L, idx) == LUA_TNUMBER) {
        lua_pushvalue(L, idx);  // converting a number in place: work on a copy
    } else {
        lua_pushcfunction(L, ToStringThunk);
        lua_pushvalue(L, idx);
        ProtectedCall(L, 1);
    }
    std::size_t n = 0;
    const char* s = lua_tolstring(L, -1, &n);
    std::string out(s ? s : "", s ? n : 0);
    lua_settop(L, top);
    return out;
}

// Pushes a new array of seq[from..to].
void PushSlice(lua_State* L, int seq, lua_Integer from, lua_Integer to) {
    lua_createtable(L, to >= from ? static_cast<int>(to - from + 1) : 0, 0);
    lua_Integer out = 0;
    for (lua_Integer i = from; i <= to; ++i) {
        lua_rawgeti(L, seq, i);
        lua_rawseti(L, -2, ++out);
    }
}

Pushed AddRange(lua_State* L) {
    constexpr int kSet = 1, kItems = 2;
    CheckTable(L, kSet);
    CheckTable(L, kItems);
    bool allNew = true;
    const lua_Integer n = Len(L, kItems);
    for (lua_Integer i = 1; i <= n; ++i) {
        lua_rawgeti(L, kItems, i);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            continue;
        }
        if (lua_type(L, -1) == LUA_TNUMBER && lua_tonumber(L, -1) != lua_tonumber(L, -1)) {
            lua_pop(L, 1);
            throw ArgumentError("ToolExtensions.AddRange: NaN cannot be an item of a set");
        }
        lua_pushvalue(L, -1);
        lua_rawget(L, kSet);
        const bool isNew = lua_isnil(L, -1);
        lua_pop(L, 1);
        if (isNew) {
            lua_pushboolean(L, 1);
            lua_rawset(L, kSet);
        } else {
            allNew = false;
            lua_pop(L, 1);
        }
    }
    lua_pushboolean(L, allNew);
    return {1};
}

Pushed KContains(lua_State* L) {
    constexpr int kValue = 2;
    CheckTable(L, kSeq);
    lua_settop(L, kValue);
    const lua_Integer n = Len(L, kSeq);
    bool found = false;
    for (lua_Integer i = 1; i <= n && !found; ++i) {
        lua_rawgeti(L, kSeq, i);
        found = ItemsEqual(L, -1, kValue);
        lua_pop(L, 1);
    }
    lua_pushboolean(L, found);
    return {1};
}

Pushed KFilter(lua_State* L) {
    constexpr int kTest = 2;
    CheckFunction(L, kTest);
    lua_settop(L, kTest);
    if (lua_isnil(L, kSeq)) {
        lua_newtable(L);
        return {1};
    }
    CheckTable(L, kSeq);
    lua_Debug ar;
    lua_pushvalue(L, kTest);
    lua_getinfo(L, ">u", &ar);
    const bool pairForm = ar.nparams >= 2;

    lua_newtable(L);
    const int result = lua_gettop(L);
    if (!pairForm) {
        const lua_Integer n = Len(L, kSeq);
        lua_Integer out = 0;
        for (lua_Integer i = 1; i <= n; ++i) {
            lua_rawgeti(L, kSeq, i);
            lua_pushvalue(L, -1);
            if (CallTest(L, kTest, 1))
                lua_rawseti(L, result, ++out);
            else
                lua_pop(L, 1);
        }
        return {1};
    }
    // Snapshot the pairs first: the test may change the table while we walk it.
    lua_newtable(L);
    const int snap = lua_gettop(L);
    lua_Integer count = 0;
    lua_pushnil(L);
    while (lua_next(L, kSeq)) {
        lua_pushvalue(L, -2);
        lua_rawseti(L, snap, 2 * count + 1);
        lua_rawseti(L, snap, 2 * count + 2);
        ++count;
    }
    for (lua_Integer j = 0; j < count; ++j) {
        lua_rawgeti(L, snap, 2 * j + 1);
        lua_rawgeti(L, snap, 2 * j + 2);
        lua_pushvalue(L, -2);
        lua_pushvalue(L, -2);
        if (CallTest(L, kTest, 2))
            lua_rawset(L, result);
        else
            lua_pop(L, 2);
    }
    lua_settop(L, result);
    return {1};
}

Pushed KFirst(lua_State* L) {
    const lua_Integer n = IntArg(L, 2);
    if (lua_isnoneornil(L, kSeq)) {
        lua_newtable(L);
        return {1};
    }
    CheckTable(L, kSeq);
    PushSlice(L, kSeq, 1, std::min(n, Len(L, kSeq)));
    return {1};
}

Pushed KLast(lua_State* L) {
    const lua_Integer n = IntArg(L, 2);
    if (lua_isnoneornil(L, kSeq)) {
        lua_newtable(L);
        return {1};
    }
    CheckTable(L, kSeq);
    const lua_Integer len = Len(L, kSeq);
    if (n <= 0)
        lua_newtable(L);
    else
        PushSlice(L, kSeq, n >= len ? 1 : len - n + 1, len);
    return {1};
}

Pushed KFirstOrDefault(lua_State* L) {
    if (lua_isnoneornil(L, kSeq) || (CheckTable(L, kSeq), Len(L, kSeq) == 0))
        lua_pushnil(L);
    else
        lua_rawgeti(L, kSeq, 1);
    return {1};
}

Pushed KLastOrDefault(lua_State* L) {
    if (lua_isnoneornil(L, kSeq) || (CheckTable(L, kSeq), Len(L, kSeq) == 0))
        lua_pushnil(L);
    else
        lua_rawgeti(L, kSeq, Len(L, kSeq));
    return {1};
}

Pushed KJoin(lua_State* L) {
    CheckTable(L, kSeq);
    const std::string separator = Conv<std::optional<std::string>>::Get(L, 2).value_or("");
    std::string out;
    const lua_Integer n = Len(L, kSeq);
    for (lua_Integer i = 1; i <= n; ++i) {
        lua_rawgeti(L, kSeq, i);
        std::string text = ItemText(L, -1);
        lua_pop(L, 1);
        if (!out.empty()) out += separator;
        out += text;
    }
    lua_pushlstring(L, out.data(), out.size());
    return {1};
}

Pushed Copy(lua_State* L) {
    CheckTable(L, kSeq);
    PushSlice(L, kSeq, 1, Len(L, kSeq));
    return {1};
}

Pushed KUnion(lua_State* L) {
    constexpr int kFirst = 1, kSecond = 2, kComparer = 3;
    CheckTable(L, kFirst);
    CheckTable(L, kSecond);
    const bool custom = !lua_isnoneornil(L, kComparer);
    if (custom) CheckFunction(L, kComparer);
    lua_settop(L, kComparer);
    lua_newtable(L);
    const int result = lua_gettop(L);
    lua_Integer kept = 0;
    for (int source : {kFirst, kSecond}) {
        const lua_Integer n = Len(L, source);
        for (lua_Integer i = 1; i <= n; ++i) {
            lua_rawgeti(L, source, i);
            const int item = lua_gettop(L);
            bool duplicate = false;
            for (lua_Integer k = 1; k <= kept && !duplicate; ++k) {
                lua_rawgeti(L, result, k);
                if (custom) {
                    lua_pushvalue(L, item);
                    duplicate = CallTest(L, kComparer, 2);
                } else {
                    duplicate = ItemsEqual(L, -1, item);
                    lua_pop(L, 1);
                }
            }
            if (duplicate)
                lua_pop(L, 1);
            else
                lua_rawseti(L, result, ++kept);
        }
    }
    return {1};
}

Pushed Shuffle(lua_State* L) {
    CheckTable(L, kSeq);
    const lua_Integer n = Len(L, kSeq);
    if (n < 2) return {0};
    // The same swaps applied to the positions give where each item ends up.
    std::vector<lua_Integer> from(static_cast<std::size_t>(n));
    std::iota(from.begin(), from.end(), lua_Integer{1});
    ToolExtensions::Shuffle(from);
    PushSlice(L, kSeq, 1, n);
    const int copy = lua_gettop(L);
    for (lua_Integer i = 1; i <= n; ++i) {
        lua_rawgeti(L, copy, from[static_cast<std::size_t>(i - 1)]);
        lua_rawseti(L, kSeq, i);
    }
    lua_pop(L, 1);
    return {0};
}

Pushed SubArray(lua_State* L) {
    CheckTable(L, kSeq);
    const lua_Integer index = IntArg(L, 2);
    const lua_Integer length = IntArg(L, 3);
    ToolExtensions::CheckRange(static_cast<std::size_t>(Len(L, kSeq)), index, length);
    PushSlice(L, kSeq, index + 1, index + length);
    return {1};
}

}  // namespace

void DescribeToolExtensionsLua() {
    KEEL_LUA_ONCE({
        Class<ToolExtensions>("ToolExtensions", "Collection helpers over Lua tables; results keep the source's order.")
            .Static("AddRange", &AddRange, "set, items", "Adds the items as keys of the set; true only when all were new")
            .Static("KContains", &KContains, "seq, value", "Whether an item == value")
            .Static("KFilter", &KFilter, "seq, test",
                    "test(item): the items that pass; test(key, value): the pairs that pass, in a new table; nil seq: {}")
            .Static("KFirst", &KFirst, "seq, n", "The first n items; nil seq: {}")
            .Static("KFirstOrDefault", &KFirstOrDefault, "seq", "The first item, or nil")
            .Static("KLast", &KLast, "seq, n", "The last n items in order; nil seq: {}")
            .Static("KLastOrDefault", &KLastOrDefault, "seq", "The last item, or nil")
            .Static("KJoin", &KJoin, "seq, separator",
                    "The items' texts joined; no separator while the text so far is empty")
            .Static("KToArray", &Copy, "seq", "A copy")
            .Static("KToList", &Copy, "seq", "A copy")
            .Static("KUnion", &KUnion, "first, second, comparer",
                    "Items of both without repeats by comparer(a, b) (nil: ==)")
            .Static("Shuffle", &Shuffle, "list", "Shuffles the list in place")
            .Static("SubArray", &SubArray, "array, index, length",
                    "length items from offset index (0 = first); a range outside the array is an error");
    });
}

}  // namespace keel::lua
