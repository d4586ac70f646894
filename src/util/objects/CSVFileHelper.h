#pragma once
// Writing a DataTable to a CSV file and reading one back.
//
// Writing: UTF-8 with a byte-order mark; the header is the column names joined with "," as they
// are (never quoted); each row's values have every '"' doubled and are then enclosed in '"' when
// they contain ',', '"', CR or LF; every line ends with "\n".
//
// Reading is a plain split, not a CSV parser: a leading byte-order mark is skipped, lines end at
// "\r\n", "\r" or "\n", the first line is split at every "," into the column names and every
// further line at every "," into the values of one row (pieces beyond the column count are
// dropped; fewer pieces than columns is a KeyError). When at least one row was read, the default
// view is sorted by the first column, ascending. So reading does not undo writing: quotes stay in
// the values, doubled quotes stay doubled, and a quoted value with a comma or line break falls
// apart. A file reads back unchanged only when no value holds ',', '"', CR or LF. A header that
// names a column twice is an ArgumentError, as column names are unique.
#include <string>

#include "util/objects/DataTable.h"

namespace keel {

class CSVFileHelper {
public:
    // Creates the file's directory when missing and replaces the file. File-system failures are
    // IoErrors with the system's message.
    static void SaveCSV(const DataTable& dt, const std::string& fullPath);
    // A missing file is an IoError "Could not find file '<absolute path>'".
    static DataTable OpenCSV(const std::string& filePath);
};

}  // namespace keel
