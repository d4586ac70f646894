/*
 * Runs the file helpers against real files in a temporary directory: writing, reading text,
 * creating, copying and deleting directories, and deciding which files to ignore. Failures of the
 * file system surface as IoError, while deleting something that is not a directory is silently
 * accepted. Several tests compare a full listing of the tree, so a leftover or missing entry shows
 * up as well as wrong content.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "platform/Error.h"
#include "support/TestSupport.h"
#include "util/Util.h"

namespace keel {
namespace {

namespace fs = std::filesystem;

// Lists files and directories at any depth, relative to dir. Sorted because the order of directory
// iteration is unspecified; two trees can then be compared directly.
std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(fs::relative(e.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(UtilFiles, WriteFileCreatesParentsAndReplacesByRename) {
    test::TempDir dir;
    const std::string path = dir.str() + "/a/b/data.bin";
    Util::WriteFile(path, Bytes{1, 2, 3});
    EXPECT_EQ(test::ReadFile(path), std::string("\1\2\3"));

    // A second name for the old file keeps the old bytes: the new content went to a new file that
    // replaced the old one, never into the old one in place.
    const std::string link = dir.str() + "/old-link";
    // A hard link shares the file's data, not its name. Writing in place would change what the
    // link reads; a rename over the path leaves the link with the old data.
    fs::create_hard_link(path, link);
    Util::WriteTextFile(path, "\xE4\xB8\xAD text");
    EXPECT_EQ(test::ReadFile(path), "\xE4\xB8\xAD text") << "UTF-8, no byte-order mark";
    EXPECT_EQ(test::ReadFile(link), std::string("\1\2\3"));
    // Empty content still replaces the file, leaving one of zero length.
    Util::WriteFile(path, Bytes{});
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"a", "a/b", "a/b/data.bin", "old-link"}))
        << "no temporary file is left";

    // A failed write leaves nothing behind either.
    fs::create_directories(dir.path() / "a/b/busy");
    EXPECT_THROW(Util::WriteFile(dir.str() + "/a/b/busy", Bytes{1}), IoError);
    EXPECT_EQ(Listing(dir.path() / "a/b"), (std::vector<std::string>{"busy", "data.bin"}));
}

TEST(UtilFiles, FileSizeAndMissingFiles) {
    test::TempDir dir;
    EXPECT_EQ(Util::fileSize(dir.Write("f", std::string(12345, 'x'))), 12345);
    EXPECT_THROW(Util::fileSize(dir.str() + "/missing"), IoError);
    EXPECT_THROW(Util::GetFileText(dir.str() + "/missing"), IoError);
}

// The mark at the start selects the encoding and is removed; without one the bytes are read as
// UTF-8. Ill-formed input does not fail but yields U+FFFD in place of the bad part.
TEST(UtilFiles, GetFileTextFollowsTheByteOrderMark) {
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes inside the literals, and splitting a literal before "A"
    // keeps it from being read as another hex digit. The UTF-32 LE mark begins with the UTF-16 LE
    // one, so the longer has to be tried first. The surrogate pair D83D DE00 combines to U+1F600.
    const std::pair<std::string, std::string> cases[] = {
        {"plain \xE4\xB8\xAD", "plain \xE4\xB8\xAD"},
        {"\xEF\xBB\xBFwith bom", "with bom"},
        {"\xFF\xFE" "A\0\x2D\x4E"s, "A\xE4\xB8\xAD"},                          // UTF-16 LE
        {"\xFE\xFF\0A\x4E\x2D"s, "A\xE4\xB8\xAD"},                             // UTF-16 BE
        {"\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},                     // a surrogate pair
        {"\xFF\xFE\x00\xDE" "A\0"s, "\xEF\xBF\xBD" "A"},                        // a lone low surrogate
        {"\xFF\xFE" "A\0B"s, "A\xEF\xBF\xBD"},                                  // an odd last byte
        {"\xFF\xFE\0\0" "A\0\0\0\x00\xF6\x01\0"s, "A\xF0\x9F\x98\x80"},         // UTF-32 LE
        {"\0\0\xFE\xFF\0\0\0A"s, "A"},                                          // UTF-32 BE
        {"bad \xC0\x80 byte", "bad \xEF\xBF\xBD\xEF\xBF\xBD byte"},
    };
    test::TempDir dir;
    for (const auto& [raw, want] : cases) {
        EXPECT_EQ(Util::GetFileText(dir.Write("t.txt", raw)), want) << testing::PrintToString(raw);
    }
}

// The last segment of the path is taken as a file name and is not created, even if it has no
// extension.
TEST(UtilFiles, EnsureHaveDirCreatesOnlyTheParent) {
    test::TempDir dir;
    Util::EnsureHaveDir(dir.str() + "/x/y/file.txt");
    EXPECT_TRUE(fs::is_directory(dir.path() / "x/y"));
    EXPECT_FALSE(fs::exists(dir.path() / "x/y/file.txt"));
    Util::EnsureHaveDir(dir.str() + "/x/y/file.txt");  // already there
    Util::EnsureHaveDir("bare-name.txt");              // no parent to make
    EXPECT_FALSE(fs::exists("bare-name.txt"));
    dir.Write("plain", "a file");
    // A regular file stands where a parent directory is needed, and that cannot be resolved by
    // creating anything.
    EXPECT_THROW(Util::EnsureHaveDir(dir.str() + "/plain/sub/f"), IoError);
}

TEST(UtilFiles, DeleteDirRemovesTheTreeOrDoesNothing) {
    test::TempDir dir;
    dir.Write("tree/a/b/c.txt", "c");
    dir.Write("tree/d.txt", "d");
    const std::string file = dir.Write("file.txt", "keep");
    Util::DeleteDir(dir.str() + "/tree");
    EXPECT_FALSE(fs::exists(dir.path() / "tree"));
    // The tree is already gone here; deleting it a second time is no error.
    Util::DeleteDir(dir.str() + "/tree");
    Util::DeleteDir(file);
    EXPECT_TRUE(fs::exists(file)) << "a file is not a directory";
}

// The copy applies no ignore rules: the hidden file, the .meta file and the empty directory all
// arrive.
TEST(UtilFiles, DirectoryCopyCopiesEverythingWithoutOverwriting) {
    test::TempDir dir;
    dir.Write("src/a.txt", "a");
    dir.Write("src/.hidden", "h");
    dir.Write("src/x.meta", "m");
    // The length is given explicitly because the content starts with a zero byte, where a plain C
    // string would end.
    dir.Write("src/sub/deep/b.bin", std::string("\0b", 2));
    fs::create_directories(dir.path() / "src/empty");
    const std::string src = dir.str() + "/src", dst = dir.str() + "/dst";
    Util::DirectoryCopy(src, dst);
    EXPECT_EQ(Listing(dst), Listing(src));
    EXPECT_EQ(test::ReadFile(dst + "/sub/deep/b.bin"), std::string("\0b", 2));

    // Copying again meets the first copy: an error, and the existing file keeps its content.
    dir.Write("dst/a.txt", "changed");
    EXPECT_THROW(Util::DirectoryCopy(src, dst), IoError);
    EXPECT_EQ(test::ReadFile(dst + "/a.txt"), "changed");

    // Written out by hand because the message is checked too; EXPECT_THROW looks only at the type.
    try {
        Util::DirectoryCopy(dir.str() + "/nope", dst);
        FAIL() << "expected IoError";
    } catch (const IoError& e) {
        EXPECT_STREQ(e.what(), ("Source directory does not exist or could not be found: " + dir.str() + "/nope").c_str());
    }
}

// The path text is tested first, and a match answers without touching the disk, so names of files
// that do not exist give true. Only a path without a match leads to a look at the file itself,
// which is why the missing one at the end throws.
TEST(UtilFiles, IsIgnoreFileTestsNamesThenTheHiddenFlag) {
    test::TempDir dir;
    const std::string normal = dir.Write("keep.txt", "x");
    // This full path begins with the directory, not with a dot, so it is recognised by the hidden
    // flag of the existing file and not by the leading "." rule.
    const std::string hidden = dir.Write(".hidden", "x");
    const std::pair<std::string, bool> cases[] = {
        {".gitignore", true},         // leading ".", the file need not exist
        {"a/.idea/x", true},
        {"model.prefab.meta", true},
        {"x/.vscode/y", true},
        {normal, false},
        {hidden, true},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(Util::IsIgnoreFile(path), want) << path;
    EXPECT_THROW(Util::IsIgnoreFile(dir.str() + "/missing.txt"), IoError);
}

}  // namespace
}  // namespace keel
