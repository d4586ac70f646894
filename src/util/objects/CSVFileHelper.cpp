/*
 * Saves a table as comma-separated text and loads such text into a table. Saving builds the whole
 * text in memory, with a UTF-8 byte order mark in front, and writes it in one go. Loading reads
 * the whole file, drops the mark if there is one, cuts the text into lines and the lines at their
 * commas. The first line names the columns, later lines become rows, and the table's view is
 * sorted by the first column at the end.
 */
#include "util/objects/CSVFileHelper.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "platform/Error.h"

namespace keel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Doubles the quotes first and adds the outer pair afterwards, so the outer pair is not doubled
// itself. A value of 5,6 becomes "5,6" and a"b becomes "a""b"; plain values stay bare.
std::string Field(const std::string& value) {
    std::string out;
    out.reserve(value.size() + 2);
    for (char c : value) {
        out += c;
        if (c == '"') out += '"';
    }
    if (out.find_first_of(",\"\r\n") != std::string::npos) out = '"' + out + '"';
    return out;
}

// Yields one piece more than there are commas, so there is at least one even for an empty line.
// "a,,b" gives three pieces with an empty one in the middle, and a trailing comma gives an empty
// last piece.
std::vector<std::string> SplitCommas(std::string_view line) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = line.find(',', start);
        if (comma == std::string_view::npos) {
            pieces.emplace_back(line.substr(start));
            return pieces;
        }
        pieces.emplace_back(line.substr(start, comma - start));
        start = comma + 1;
    }
}

// Lines as a text reader sees them: "\r\n", "\r" and "\n" end a line; a final line without a
// terminator counts, an empty remainder after the last terminator does not.
std::vector<std::string_view> Lines(std::string_view text) {
    // The views point into text, so its storage must outlive the result.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.push_back(text.substr(start, i - start));
        // Steps over the second half of "\r\n"; otherwise each such ending would add an empty
        // line.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Used for error messages, so a failure falls back to the path as given instead of hiding the real
// error.
std::string Absolute(const std::string& path) {
    std::error_code ec;
    const fs::path abs = fs::absolute(path, ec);
    return ec ? path : abs.lexically_normal().string();
}

}  // namespace

void CSVFileHelper::SaveCSV(const DataTable& dt, const std::string& fullPath) {
    const fs::path dir = fs::path(fullPath).parent_path();
    // A bare file name has no parent, and there is nothing to create then.
    if (!dir.empty()) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) throw IoError("Could not create the directory '" + dir.string() + "': " + ec.message());
    }
    // Binary mode keeps the line ends as "\n" on every platform; an existing file is emptied.
    std::ofstream out(fullPath, std::ios::binary | std::ios::trunc);
    if (!out) throw IoError("Could not open '" + fullPath + "' for writing: " + std::strerror(errno));

    std::string text(kBom);
    for (std::size_t i = 0; i < dt.columns().size(); ++i) {
        if (i > 0) text += ',';
        text += dt.columns()[i];
    }
    text += '\n';
    for (const auto& row : dt.rows()) {
        // The column count drives the loop, so each row must hold at least that many cells;
        // further cells are not written.
        for (std::size_t j = 0; j < dt.columns().size(); ++j) {
            if (j > 0) text += ',';
            text += Field(row[j]);
        }
        text += '\n';
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so a late failure such as a full disk shows only in the test
    // after it.
    out.close();
    if (!out) throw IoError("Could not write '" + fullPath + "': " + std::strerror(errno));
}

DataTable CSVFileHelper::OpenCSV(const std::string& filePath) {
    std::error_code ec;
    // With an error code these calls do not throw; a path that cannot be examined is reported as
    // not found.
    if (!fs::exists(filePath, ec)) throw IoError("Could not find file '" + Absolute(filePath) + "'");
    if (fs::is_directory(filePath, ec)) throw IoError("Access to the path '" + Absolute(filePath) + "' is denied.");
    std::ifstream in(filePath, std::ios::binary);
    if (!in) throw IoError("Could not open '" + filePath + "': " + std::strerror(errno));
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw IoError("Could not read '" + filePath + "'");

    // A view into content, as are the lines cut from it, so content has to stay alive until the
    // loop ends.
    std::string_view text = content;
    if (text.starts_with(kBom)) text.remove_prefix(kBom.size());

    DataTable dt;
    bool header = true;
    bool anyRow = false;
    std::size_t lineNo = 0;
    for (std::string_view line : Lines(text)) {
        ++lineNo;
        auto pieces = SplitCommas(line);
        if (header) {
            for (auto& name : pieces) dt.AddColumn(std::move(name));
            header = false;
            continue;
        }
        const std::size_t n = dt.columnCount();
        // Too few fields stop the load, while surplus ones are cut off by the resize: with three
        // columns "1,2" throws and "1,2,3,4" keeps three. An empty line counts as one empty field,
        // so it passes only in a table of one column.
        if (pieces.size() < n)
            throw KeyError("Index was outside the bounds of the array. (line " + std::to_string(lineNo) + " of '" +
                           filePath + "' has " + std::to_string(pieces.size()) + " fields for " + std::to_string(n) +
                           " columns)");
        pieces.resize(n);
        dt.rows_.push_back(std::move(pieces));
        anyRow = true;
    }
    // Sorted once, after the last row is in. A row implies a header line, and that gave at least
    // one column, so index 0 exists here.
    if (anyRow) dt.view_.SortBy(0, false, dt.columns()[0] + " asc");
    return dt;
}

}  // namespace keel
