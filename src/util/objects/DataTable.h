#pragma once
// A table of text: ordered, named columns and ordered rows holding one value per column, with a
// default view that presents the rows sorted by one column. Column names are unique (ordinal
// comparison).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace keel {

class DataTable;

// The rows of a table in a sort order set by a text "<column> asc" or "<column> desc" (the
// direction is case-insensitive and may be left out: ascending; a name may be written in
// [brackets]). The sort is stable and compares values ordinally, byte by byte. An empty sort
// text keeps the table's own order.
class DataView {
public:
    const std::string& sort() const { return sort_; }
    // ArgumentError for a column the table does not have; the previous sort stays then.
    void SetSort(std::string sort);
    // Row indices of the table in view order.
    std::vector<std::size_t> Order() const;
    std::vector<std::vector<std::string>> Rows() const;

private:
    friend class DataTable;
    friend class CSVFileHelper;
    explicit DataView(const DataTable* table) : table_(table) {}
    void SortBy(std::size_t column, bool descending, std::string text);

    const DataTable* table_;
    std::string sort_;
    std::ptrdiff_t column_ = -1;  // -1: unsorted
    bool descending_ = false;
};

class DataTable {
public:
    DataTable() : view_(this) {}
    DataTable(const DataTable& o);
    DataTable(DataTable&& o) noexcept;
    DataTable& operator=(const DataTable& o);
    DataTable& operator=(DataTable&& o) noexcept;

    const std::vector<std::string>& columns() const { return columns_; }
    std::size_t columnCount() const { return columns_.size(); }
    // Index of the column, or -1.
    std::ptrdiff_t ColumnIndex(std::string_view name) const;
    // Appends a column (existing rows get "" in it) and returns its index; ArgumentError for a
    // name already in the table.
    std::size_t AddColumn(std::string name);

    const std::vector<std::vector<std::string>>& rows() const { return rows_; }
    std::size_t rowCount() const { return rows_.size(); }
    // Appends a row; missing trailing values are "". More values than columns is an
    // ArgumentError.
    void AddRow(std::vector<std::string> values);
    // KeyError outside the table.
    const std::string& Get(std::size_t row, std::size_t column) const;

    DataView& defaultView() { return view_; }
    const DataView& defaultView() const { return view_; }

private:
    friend class CSVFileHelper;
    std::vector<std::string> columns_;
    std::vector<std::vector<std::string>> rows_;
    DataView view_;
};

}  // namespace keel
