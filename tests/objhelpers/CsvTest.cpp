/*
 * Pins down how CSVFileHelper writes a DataTable and reads one back, and how the table's default
 * view sorts. Writing quotes the values that need it, while reading splits at commas and line ends
 * without regard to quotes, so a round trip keeps plain values but not quoted ones. Reading a file
 * that has rows also sets the view's sort to the first column; the view orders its own listing and
 * leaves the table's rows in file order.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Error.h"
#include "support/TestSupport.h"
#include "util/objects/CSVFileHelper.h"

namespace keel {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Columns go in first because AddRow refuses more values than there are columns. A shorter row is
// accepted and filled up with empty strings.
DataTable Table(std::vector<std::string> columns, const Rows& rows) {
    DataTable t;
    for (auto& c : columns) t.AddColumn(c);
    for (auto& r : rows) t.AddRow(r);
    return t;
}

TEST(CsvWrite, QuotesOnlyValuesThatNeedItAndNeverTheHeader) {
    test::TempDir tmp;
    // The header is written raw, so these three columns would read back as four: id, na, me and
    // say "x".
    const DataTable t = Table({"id", "na,me", "say \"x\""}, {
        {"1", "plain", ""},
        {"2", "a,b", "he said \"hi\""},
        {"3", "line\nbreak", "cr\rhere"},
        {"4", "\"", "tab\there"},
    });
    const std::string path = (tmp.path() / "new/dir/out.csv").string();  // directories are created
    CSVFileHelper::SaveCSV(t, path);
    // A comma, a quote, a line feed or a carriage return gets a value quoted, and quotes inside it
    // are doubled, so a lone quote becomes four. A tab does not count.
    EXPECT_EQ(test::ReadFile(path),
              "\xEF\xBB\xBF"
              "id,na,me,say \"x\"\n"
              "1,plain,\n"
              "2,\"a,b\",\"he said \"\"hi\"\"\"\n"
              "3,\"line\nbreak\",\"cr\rhere\"\n"
              "4,\"\"\"\",tab\there\n");

    // Writing replaces the file.
    CSVFileHelper::SaveCSV(Table({"only"}, {}), path);
    EXPECT_EQ(test::ReadFile(path), "\xEF\xBB\xBFonly\n");
}

TEST(CsvRead, SplitsAtEveryCommaAndSortsTheDefaultViewByTheFirstColumn) {
    test::TempDir tmp;
    // A byte-order mark, all three line ends, an extra piece, equal keys, ordinal order.
    const std::string path = tmp.Write("in.csv", std::string("\xEF\xBB\xBF") +
                                                     "key,value\r\n"
                                                     "b,first b\n"
                                                     "a,one,extra\r"
                                                     "B,upper\n"
                                                     "b,second b\n"
                                                     "10,ten\n"
                                                     "9,nine");
    const DataTable t = CSVFileHelper::OpenCSV(path);
    EXPECT_EQ(t.columns(), (std::vector<std::string>{"key", "value"}));
    EXPECT_EQ(t.rows(), (Rows{{"b", "first b"}, {"a", "one"}, {"B", "upper"}, {"b", "second b"}, {"10", "ten"}, {"9", "nine"}}));
    EXPECT_EQ(t.defaultView().sort(), "key asc");
    // Keys compare as text by character code: 1 is 0x31, 9 is 0x39, B is 0x42 and a is 0x61. That
    // puts 10 before 9 and B before a, and the two b rows keep their file order.
    EXPECT_EQ(t.defaultView().Rows(),
              (Rows{{"10", "ten"}, {"9", "nine"}, {"B", "upper"}, {"a", "one"}, {"b", "first b"}, {"b", "second b"}}));
}

TEST(CsvRead, ReadingDoesNotUndoWriting) {
    test::TempDir tmp;
    const std::string path = (tmp.path() / "t.csv").string();
    const Rows plain = {{"1", "x y", ""}, {"2", "z", "w"}};
    CSVFileHelper::SaveCSV(Table({"a", "b", "c"}, plain), path);
    EXPECT_EQ(CSVFileHelper::OpenCSV(path).rows(), plain);

    // The line on disk is "say ""hi""","a,b",tail, which cut at each comma gives four pieces for
    // three columns.
    CSVFileHelper::SaveCSV(Table({"a", "b", "c"}, {{"say \"hi\"", "a,b", "tail"}}), path);
    // Quotes stay and stay doubled; the quoted comma splits the value; the last piece is dropped.
    EXPECT_EQ(CSVFileHelper::OpenCSV(path).rows(), (Rows{{"\"say \"\"hi\"\"\"", "\"a", "b\""}}));

    // A quoted line break splits the row: the second half is too short.
    CSVFileHelper::SaveCSV(Table({"a", "b"}, {{"x", "two\nlines"}}), path);
    // The third line of the file is lines" alone, one piece for two columns.
    EXPECT_THROW(CSVFileHelper::OpenCSV(path), KeyError);
}

TEST(CsvRead, EdgesOfTheFile) {
    test::TempDir tmp;
    const DataTable headerOnly = CSVFileHelper::OpenCSV(tmp.Write("h.csv", "a,b,c\n"));
    EXPECT_EQ(headerOnly.columns().size(), 3u);
    EXPECT_EQ(headerOnly.rowCount(), 0u);
    // Without rows the sort stays empty instead of naming the first column.
    EXPECT_EQ(headerOnly.defaultView().sort(), "");

    const DataTable empty = CSVFileHelper::OpenCSV(tmp.Write("e.csv", ""));
    EXPECT_EQ(empty.columnCount(), 0u);

    // A blank line is a row of one empty piece: too short for two columns, fine for one.
    EXPECT_THROW(CSVFileHelper::OpenCSV(tmp.Write("blank.csv", "a,b\n1,2\n\n3,4\n")), KeyError);
    // The line feed that ends the file does not start another row.
    EXPECT_EQ(CSVFileHelper::OpenCSV(tmp.Write("one.csv", "a\n\nx\n")).rows(), (Rows{{""}, {"x"}}));
    try {
        CSVFileHelper::OpenCSV(tmp.Write("short.csv", "a,b,c\n1,2,3\n4,5\n"));
        FAIL();
    } catch (const KeyError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Index was outside the bounds of the array.", 0), 0u) << e.what();
    }

    const std::string missing = (tmp.path() / "nope.csv").string();
    try {
        CSVFileHelper::OpenCSV(missing);
        FAIL();
    } catch (const IoError& e) {
        EXPECT_EQ(std::string(e.what()), "Could not find file '" + missing + "'");
    }
    EXPECT_THROW(CSVFileHelper::OpenCSV(tmp.str()), IoError);
    // A file where the directory should be.
    tmp.Write("blocker", "x");
    EXPECT_THROW(CSVFileHelper::SaveCSV(DataTable(), (tmp.path() / "blocker/x.csv").string()), IoError);
}

TEST(DataTableView, SortTextsAndTableRules) {
    DataTable t = Table({"id", "name"}, {{"1", "b"}, {"2", "a"}, {"3", "c"}, {"4", "a"}});
    auto order = [&](const std::string& sort) {
        t.defaultView().SetSort(sort);
        std::string ids;
        for (const auto& r : t.defaultView().Rows()) ids += r[0];
        return ids;
    };
    // The two a rows are ids 2 and 4, then comes b with 1 and c with 3. Plainly reversing this
    // would give 3142, not the 3124 expected for DESC.
    EXPECT_EQ(order("name asc"), "2413");
    EXPECT_EQ(order("name DESC"), "3124");  // stable: equal names keep table order
    EXPECT_EQ(order("[name] Asc"), "2413");
    EXPECT_EQ(order("name"), "2413");
    EXPECT_EQ(order(""), "1234");
    EXPECT_THROW(t.defaultView().SetSort("nope asc"), ArgumentError);
    EXPECT_EQ(t.defaultView().sort(), "");

    // The view survives copies of the table.
    t.defaultView().SetSort("name desc");
    DataTable copy = t;
    copy.AddRow({"5", "z"});
    EXPECT_EQ(copy.defaultView().Rows().front(), (std::vector<std::string>{"5", "z"}));
    EXPECT_EQ(t.rowCount(), 4u);

    EXPECT_THROW(t.AddColumn("id"), ArgumentError);
    EXPECT_THROW(t.AddRow({"1", "2", "3"}), ArgumentError);
    t.AddRow({"9"});
    EXPECT_EQ(t.Get(4, 1), "");
    t.AddColumn("extra");
    EXPECT_EQ(t.Get(0, 2), "");
    // The table has five rows by now, 0 to 4, so 5 is the first index outside.
    EXPECT_THROW(t.Get(5, 0), KeyError);
}

}  // namespace
}  // namespace keel
