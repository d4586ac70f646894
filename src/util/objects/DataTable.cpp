/*
 * Stores a table of text and computes sorted presentations of it on demand. Rows stay in insertion
 * order; the view keeps only a column index, a direction and the sort text, and works out a row
 * order each time it is asked, so it needs no update when rows are added. The view points back at
 * its table, which is why copying and moving a table must re-aim that pointer. Adding rows and
 * columns keeps each row as wide as the column list, and sorting relies on this when it indexes
 * cells unchecked.
 */
#include "util/objects/DataTable.h"

#include <algorithm>
#include <numeric>

#include "platform/Error.h"

namespace keel {

namespace {

// The word must be given in lower case, as only the text's letters are lowered. A space is
// required before it, so a column called "desc" or "mydesc" is not taken for a direction.
bool EndsWithWord(std::string_view text, std::string_view word) {
    if (text.size() < word.size() + 1) return false;
    const std::string_view tail = text.substr(text.size() - word.size());
    if (text[text.size() - word.size() - 1] != ' ') return false;
    return std::equal(tail.begin(), tail.end(), word.begin(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; });
}

// Returns a view into the caller's characters, so the string behind it must outlive the result.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

// ---------------------------------------------------------------- DataView

void DataView::SetSort(std::string sort) {
    // text and name point into sort, so sort may be moved away only once they are no longer
    // needed.
    std::string_view text = Trim(sort);
    if (text.empty()) {
        sort_ = std::move(sort);
        column_ = -1;
        return;
    }
    bool descending = false;
    if (EndsWithWord(text, "desc")) {
        descending = true;
        // Five is "desc" plus the space before it: "name desc" leaves "name".
        text.remove_suffix(5);
    } else if (EndsWithWord(text, "asc")) {
        text.remove_suffix(4);
    }
    std::string_view name = text;
    // The name is first tried exactly as written, so a column whose name really has brackets or
    // outer spaces is found. Only then are these stripped: "[name asc]" has no direction, as it
    // ends in "]", and finds the column "name asc".
    std::ptrdiff_t column = table_->ColumnIndex(name);
    if (column < 0) {
        name = Trim(name);
        if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
        column = table_->ColumnIndex(name);
    }
    if (column < 0) throw ArgumentError("Cannot find column " + std::string(name) + ".");
    SortBy(static_cast<std::size_t>(column), descending, std::move(sort));
}

// Takes an index that is already resolved and does not parse the text, so the caller must pass a
// valid column and a text that agrees with it.
void DataView::SortBy(std::size_t column, bool descending, std::string text) {
    sort_ = std::move(text);
    column_ = static_cast<std::ptrdiff_t>(column);
    descending_ = descending;
}

std::vector<std::size_t> DataView::Order() const {
    const auto& rows = table_->rows();
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (column_ < 0) return order;
    const auto c = static_cast<std::size_t>(column_);
    // Both directions use a strict comparison, so rows with equal values keep table order even
    // when descending. Values are compared as text: "10" comes before "9" when ascending.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int cmp = rows[a][c].compare(rows[b][c]);
        return descending_ ? cmp > 0 : cmp < 0;
    });
    return order;
}

std::vector<std::vector<std::string>> DataView::Rows() const {
    std::vector<std::vector<std::string>> out;
    for (std::size_t i : Order()) out.push_back(table_->rows()[i]);
    return out;
}

// ---------------------------------------------------------------- DataTable

DataTable::DataTable(const DataTable& o) : columns_(o.columns_), rows_(o.rows_), view_(o.view_) { view_.table_ = this; }

DataTable::DataTable(DataTable&& o) noexcept
    : columns_(std::move(o.columns_)), rows_(std::move(o.rows_)), view_(std::move(o.view_)) {
    // The moved view still points at o; without this line it would read the wrong table, or one
    // that is gone.
    view_.table_ = this;
}

DataTable& DataTable::operator=(const DataTable& o) {
    if (this != &o) {
        columns_ = o.columns_;
        rows_ = o.rows_;
        view_ = o.view_;
        // Assigning the view also copied the other table's address, which must be replaced by this
        // one.
        view_.table_ = this;
    }
    return *this;
}

DataTable& DataTable::operator=(DataTable&& o) noexcept {
    if (this != &o) {
        columns_ = std::move(o.columns_);
        rows_ = std::move(o.rows_);
        view_ = std::move(o.view_);
        view_.table_ = this;
    }
    return *this;
}

std::ptrdiff_t DataTable::ColumnIndex(std::string_view name) const {
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i] == name) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

std::size_t DataTable::AddColumn(std::string name) {
    if (ColumnIndex(name) >= 0) throw ArgumentError("A column named '" + name + "' already belongs to this table.");
    columns_.push_back(std::move(name));
    // Widens the existing rows to match. As the new column goes last, the index held by the view
    // stays right.
    for (auto& r : rows_) r.emplace_back();
    return columns_.size() - 1;
}

void DataTable::AddRow(std::vector<std::string> values) {
    if (values.size() > columns_.size())
        throw ArgumentError("The row has " + std::to_string(values.size()) + " values but the table has only " +
                            std::to_string(columns_.size()) + " columns.");
    // Pads only, since longer rows were refused above: with three columns, {"a"} becomes {"a", "",
    // ""}.
    values.resize(columns_.size());
    rows_.push_back(std::move(values));
}

const std::string& DataTable::Get(std::size_t row, std::size_t column) const {
    if (row >= rows_.size() || column >= columns_.size())
        throw KeyError("There is no cell at row " + std::to_string(row) + ", column " + std::to_string(column) + ".");
    return rows_[row][column];
}

}  // namespace keel
