// keel.CSVFileHelper and keel.DataTable.
//   local dt = keel.CSVFileHelper.OpenCSV(path)
//   dt.columns           -- {"id", "name"}
//   dt.rows              -- {{"1", "a"}, ...} in file order
//   dt:DefaultView()     -- the rows in the default view's order ("id asc" after OpenCSV)
//   dt:DefaultView("name desc"), dt.sort = "name asc"
//   local t = keel.DataTable.New(); t:AddColumn("id"); t:AddRow({1, "x"})
//   keel.CSVFileHelper.SaveCSV(t, path)
#include "lua/bind/Bind.h"
#include "util/objects/CSVFileHelper.h"
#include "util/objects/ObjectHelpersLua.h"

namespace keel::lua {

namespace {

// The text of a script value in a cell: strings as they are, numbers and booleans as Lua writes
// them, nil as "".
std::string CellText(lua_State* L, int idx) {
    // On a failure the error carries the idx it was given. AddRow passes -1, which means nothing
    // to a script, so it catches the error and rewrites it.
    switch (lua_type(L, idx)) {
        case LUA_TNIL: return "";
        case LUA_TBOOLEAN: return lua_toboolean(L, idx) ? "true" : "false";
        case LUA_TNUMBER:
        case LUA_TSTRING: {
            // With idx -1 the copy then becomes the new top, so the read at -1 below hits the copy
            // and leaves the element itself untouched.
            lua_pushvalue(L, idx);  // lua_tolstring converts numbers in place: work on a copy
            std::size_t n = 0;
            const char* s = lua_tolstring(L, -1, &n);
            // Built from pointer and length, so zero bytes inside a Lua string survive. It has to
            // happen before the pop, because the pointer is only good while the string is on the
            // stack.
            std::string out(s, n);
            lua_pop(L, 1);
            return out;
        }
        default: throw ArgError{idx, "string, number, boolean or nil", LuaTypeName(L, idx)};
    }
}

// dt:AddRow(values): values is an array table; its entries 1..#columns become the row.
void AddRow(DataTable& dt, lua_State* L) {
    // Argument 1 is the table that the method is called on, so the array of values is argument 2.
    constexpr int kValues = 2;
    if (!lua_istable(L, kValues)) throw ArgError{kValues, "table", LuaTypeName(L, kValues)};
    // The raw length ignores a __len metamethod. A nil within the counted range becomes "", while
    // a trailing nil may not be counted at all; DataTable::AddRow then fills that cell with "", so
    // both give the same row.
    const auto n = static_cast<lua_Integer>(lua_rawlen(L, kValues));
    // Checked before an element is read, so a row that is too long fails without conversions. With
    // 2 columns, {1, "x"} passes and {1, "x", true} throws.
    if (static_cast<std::size_t>(n) > dt.columnCount())
        throw ArgumentError("DataTable:AddRow: " + std::to_string(n) + " values for " +
                            std::to_string(dt.columnCount()) + " columns");
    std::vector<std::string> values;
    for (lua_Integer i = 1; i <= n; ++i) {
        // Pushes one element, which both the normal path and the catch block must pop, or the
        // stack would grow with each turn.
        lua_rawgeti(L, kValues, i);
        try {
            values.push_back(CellText(L, -1));
        } catch (const ArgError& e) {
            lua_pop(L, 1);
            // Names the argument the script really passed: a nested table is reported as argument
            // 2, expected "table of string, number, boolean or nil".
            throw ArgError{kValues, "table of " + e.expected, "an element that is " + e.got};
        }
        lua_pop(L, 1);
    }
    // The table changes only here, after every value was converted, so a bad element in the middle
    // leaves no partial row.
    dt.AddRow(std::move(values));
}

}  // namespace

// Tables reach scripts through shared_ptr, both from New and from OpenCSV. The properties with
// nullptr in the setter place are read-only; sort is the one that can be assigned, and it goes
// through DataView::SetSort, so an unknown column raises an error and the old sort stays.
void DescribeCSVFileHelperLua() {
    KEEL_LUA_ONCE({
        Class<DataTable>("DataTable", "A table of text: named columns, rows, and a sortable default view.")
            .Static("New", [] { return std::make_shared<DataTable>(); }, "", "An empty table")
            .Property("columns", &DataTable::columns, nullptr, "The column names, in order")
            .Property("rows", &DataTable::rows, nullptr, "The rows in the table's order, each an array of texts")
            .Property("columnCount", [](DataTable& t) { return static_cast<lua_Integer>(t.columnCount()); }, nullptr,
                      "Number of columns")
            .Property("rowCount", [](DataTable& t) { return static_cast<lua_Integer>(t.rowCount()); }, nullptr,
                      "Number of rows")
            .Property("sort", [](DataTable& t) { return t.defaultView().sort(); },
                      [](DataTable& t, std::string s) { t.defaultView().SetSort(std::move(s)); },
                      "The default view's sort: \"<column> asc\" or \"<column> desc\" (\"\": table order)")
            .Method("AddColumn", [](DataTable& t, std::string name) { t.AddColumn(std::move(name)); }, "name",
                    "Appends a column")
            .Method("AddRow", &AddRow, "values", "Appends a row from an array of values (written as text)")
            .Method("Get",
                    [](DataTable& t, lua_Integer row, lua_Integer column) -> std::string {
                        // Has to come before the subtraction: row 0 would turn into -1 and then
                        // into a huge unsigned index. The upper bounds are left to DataTable::Get.
                        // Get(1, 2) reads row 0, column 1 of the C++ table.
                        if (row < 1 || column < 1) throw KeyError("DataTable:Get: rows and columns count from 1");
                        return t.Get(static_cast<std::size_t>(row - 1), static_cast<std::size_t>(column - 1));
                    },
                    "row, column", "The value at a row and column (both from 1)")
            .Method("DefaultView",
                    [](DataTable& t, std::optional<std::string> sort) {
                        // The sort stays on the table, so later calls without an argument use it
                        // too. Passing "" goes back to table order, which is different from
                        // passing nothing.
                        if (sort) t.defaultView().SetSort(std::move(*sort));
                        // A fresh copy sorted on each call, so a script that changes the result
                        // does not change the table.
                        return t.defaultView().Rows();
                    },
                    "[sort]", "The rows in the default view's order, after setting its sort when one is given");

        struct CsvFace {};
        Class<CsvFace>("CSVFileHelper", "Writing a DataTable to a CSV file and reading one back.")
            .Static("SaveCSV", [](const DataTable& dt, const std::string& fullPath) { CSVFileHelper::SaveCSV(dt, fullPath); },
                    "dt, fullPath", "Writes the table as UTF-8 CSV with a byte-order mark")
            .Static("OpenCSV",
                    [](const std::string& filePath) { return std::make_shared<DataTable>(CSVFileHelper::OpenCSV(filePath)); },
                    "filePath", "Reads a CSV file by splitting at every comma (no quote processing)");
    });
}

}  // namespace keel::lua
