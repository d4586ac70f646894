/*
 * Tests Util's gzip, stream copy and zip packing calls, and ReadZipEntry, by round trips and
 * against the system gzip program and libarchive. Sample supplies repeatable text and Cat joins
 * gzip members into one stream. ReadZip unpacks what PackZip wrote, while WriteZip builds the
 * archives that ReadZipEntry must read. Damaged input has to raise FormatError, too much output
 * OverflowError, and a failed write or missing source IoError.
 */
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>

#include "platform/Error.h"
#include "resources/AllocProbe.h"
#include "support/TestSupport.h"
#include "util/Util.h"
#include "util/ZipReader.h"

namespace keel {
namespace {

namespace fs = std::filesystem;

std::string Sample(std::size_t n, unsigned seed) {
    // Compressible but not trivial: words drawn at random.
    static const char* words[] = {"alpha ", "beta ", "gamma ", "\xE4\xB8\xAD\xE6\x96\x87 ", "delta\n", "x"};
    // The standard fixes the output of mt19937, so equal arguments give equal text on every
    // platform.
    std::mt19937 gen(seed);
    std::string s;
    while (s.size() < n) s += words[gen() % 6];
    // The loop can overshoot by part of a word. The cut may split a multi-byte character, and
    // Unzip replaces malformed UTF-8, so a new length or seed compared through Unzip must end on a
    // whole character.
    s.resize(n);
    return s;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

bool HaveGzip() { return std::system("gzip --version >/dev/null 2>&1") == 0; }

TEST(UtilGzip, ZipThenUnzipRoundTrips) {
    for (std::size_t n : {0u, 1u, 511u, 512u, 513u, 100000u}) {
        SCOPED_TRACE(n);
        const std::string text = Sample(n, static_cast<unsigned>(n));
        const Bytes z = Util::Zip(text);
        // A gzip member has at least a 10-byte header and an 8-byte trailer, 18 in all. A shorter
        // result stops here, before the indexing below.
        ASSERT_GE(z.size(), 18u);
        EXPECT_EQ(z[0], 0x1F);
        EXPECT_EQ(z[1], 0x8B);
        EXPECT_EQ(z[2], 8) << "deflate";
        EXPECT_EQ(Util::Unzip(z), text);
    }
}

TEST(UtilGzip, InteroperatesWithTheSystemGzip) {
    if (!HaveGzip()) GTEST_SKIP() << "no gzip program";
    test::TempDir dir;
    const std::string first = Sample(300000, 1), second = Sample(1000, 2);
    dir.Write("first.txt", first);
    dir.Write("second.txt", second);
    const std::string d = dir.str();
    // -9 with the file name in the header; two members concatenated.
    ASSERT_EQ(std::system(("cd " + d + " && gzip -9 -k first.txt && gzip -n -1 -k second.txt && "
                           "cat first.txt.gz second.txt.gz > both.gz").c_str()), 0);
    EXPECT_EQ(Util::Unzip(ToBytes(test::ReadFile(d + "/first.txt.gz"))), first);
    EXPECT_EQ(Util::Unzip(ToBytes(test::ReadFile(d + "/both.gz"))), first + second);

    // And the system decompresses ours.
    dir.Write("ours.gz", Util::Zip(first));
    ASSERT_EQ(std::system(("gzip -t " + d + "/ours.gz && gzip -dc " + d + "/ours.gz > " + d + "/ours.txt").c_str()), 0);
    EXPECT_EQ(test::ReadFile(d + "/ours.txt"), first);
}

TEST(UtilGzip, GrowsPastAMisleadingSizeHint) {
    // The trailer of the last member only knows that member's size.
    const std::string big = Sample(3'000'000, 3);
    // The final trailer will say 3 bytes while the whole output is 3,000,003, so a buffer sized
    // from it has to grow.
    Bytes joined = Util::Zip(big);
    const Bytes tail = Util::Zip("end");
    joined.insert(joined.end(), tail.begin(), tail.end());
    EXPECT_EQ(Util::Unzip(joined), big + "end");
}

TEST(UtilGzip, RejectsDataThatIsNotAWholeGzipStream) {
    const Bytes good = Util::Zip(Sample(5000, 4));
    std::vector<std::pair<std::string, Bytes>> bad = {
        {"empty", {}},
        {"text", ToBytes("hello world, not compressed")},
        {"zlib stream", {0x78, 0x9C, 0x4B, 0x04, 0x00, 0x00, 0x62, 0x00, 0x62}},
        {"magic only", {0x1F, 0x8B}},
    };
    // A cut at 3 falls inside the fixed 10-byte header, 10 leaves nothing after it, 11 leaves one
    // byte more, and 40 ends within the compressed data.
    for (std::size_t cut : {3u, 10u, 11u, 40u}) bad.push_back({"cut to " + std::to_string(cut), Bytes(good.begin(), good.begin() + static_cast<long>(cut))});
    bad.push_back({"trailer cut", Bytes(good.begin(), good.end() - 1)});
    Bytes crc = good;
    // The trailer is a four-byte CRC followed by a four-byte length. Six from the end lies inside
    // the CRC.
    crc[crc.size() - 6] ^= 0x40;
    bad.push_back({"crc", crc});
    Bytes length = good;
    // The length is little-endian, so its last byte is the highest: this flip turns 5000 into 5000
    // + 16777216 while data and CRC stay good.
    length[length.size() - 1] ^= 0x01;
    bad.push_back({"length", length});
    Bytes body = good;
    body[body.size() / 2] ^= 0xFF;
    bad.push_back({"body", body});
    // Zero bytes alone may follow a member, but {0, 0, 1} shows that padding must be zero to the
    // end. The last two tails begin a member that never completes.
    for (const Bytes& tail : {Bytes{'x'}, Bytes{0, 0, 1}, Bytes{0x1F}, Bytes{0x1F, 0x8B}}) {
        Bytes trailing = good;
        trailing.insert(trailing.end(), tail.begin(), tail.end());
        bad.push_back({"trailing garbage of " + std::to_string(tail.size()) + " bytes", trailing});
    }
    for (const auto& [what, data] : bad) EXPECT_THROW(Util::UnzipBytes(data), FormatError) << what;
}

TEST(UtilGzip, AcceptsWhatGzipAccepts) {
    const std::string a = Sample(5000, 6), b = Sample(70, 7);
    const Bytes za = Util::Zip(a), zb = Util::Zip(b), empty = Util::Zip("");
    const struct {
        const char* what;
        Bytes data;
        std::string content;
    } cases[] = {
        {"one member", za, a},
        {"two members", Cat({za, zb}), a + b},
        {"an empty member between", Cat({za, empty, zb}), a + b},
        {"zero padding", Cat({za, Bytes(1, 0)}), a},
        {"long zero padding after two members", Cat({za, zb, Bytes(4096, 0)}), a + b},
    };
    for (const auto& c : cases) EXPECT_EQ(Util::Unzip(c.data), c.content) << c.what;
    if (!HaveGzip()) return;
    // The system's gzip agrees on the padded stream.
    test::TempDir dir;
    dir.Write("padded.gz", Cat({za, zb, Bytes(16, 0)}));
    EXPECT_EQ(std::system(("gzip -dc " + dir.str() + "/padded.gz > " + dir.str() + "/out 2>/dev/null").c_str()), 0);
    EXPECT_EQ(test::ReadFile(dir.str() + "/out"), a + b);
}

TEST(UtilGzip, InflationStopsAtItsLimit) {
    // 16 MiB of zeros deflate to about 16 KiB.
    const Bytes bomb = Util::Zip(std::string(16u << 20, '\0'));
    ASSERT_LT(bomb.size(), 50'000u);
    {
        // The probe starts once the compressed input exists, so it watches the inflation alone.
        // Its bound shows that the output is not first grown to 16 MiB and then rejected.
        test::AllocProbe probe;
        EXPECT_THROW(Util::UnzipBytes(bomb, 1u << 20), OverflowError);
        EXPECT_LE(probe.largest(), 1u << 20);
    }
    EXPECT_EQ(Util::UnzipBytes(bomb).size(), 16u << 20);  // within the default limit
    // Exactly the limit is fine, one byte less is not; several members count together.
    const std::string text = Sample(10000, 8);
    const Bytes z = Util::Zip(text);
    EXPECT_EQ(Util::UnzipBytes(z, text.size()).size(), text.size());
    EXPECT_THROW(Util::UnzipBytes(z, text.size() - 1), OverflowError);
    const Bytes two = Cat({z, z});
    EXPECT_EQ(Util::UnzipBytes(two, 2 * text.size()).size(), 2 * text.size());
    EXPECT_THROW(Util::UnzipBytes(two, 2 * text.size() - 1), OverflowError);
    // A limit of 0 means no output at all, not unlimited: one byte overflows, while an empty
    // member passes.
    EXPECT_THROW(Util::UnzipBytes(Util::Zip("a"), 0), OverflowError);
    EXPECT_TRUE(Util::UnzipBytes(Util::Zip(""), 0).empty());
}

TEST(UtilGzip, UnzipDecodesMalformedUtf8AsReplacement) {
    // The literal is split because a hex escape takes every hex digit after it, and b is one. EF
    // BF BD is U+FFFD in UTF-8; UnzipBytes keeps the raw FF.
    EXPECT_EQ(Util::Unzip(Util::Zip("a\xFF" "b")), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(Util::UnzipBytes(Util::Zip("a\xFF" "b")), ToBytes("a\xFF" "b"));
}

TEST(UtilStreams, CopyToCopiesEverythingAndReportsAFailedWrite) {
    const std::string data = Sample(10000, 5);
    std::istringstream in(data);
    std::ostringstream out;
    Util::CopyTo(in, out);
    EXPECT_EQ(out.str(), data);

    std::istringstream again(data);
    std::ostream broken(nullptr);  // no buffer: every write fails
    EXPECT_THROW(Util::CopyTo(again, broken), IoError);
}

// Entry name -> content, read back with libarchive; also checks that entries are deflated.
std::map<std::string, std::string> ReadZip(const std::string& path) {
    std::map<std::string, std::string> entries;
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    EXPECT_EQ(archive_read_open_filename(a, path.c_str(), 10240), ARCHIVE_OK) << archive_error_string(a);
    archive_entry* e;
    // Anything but ARCHIVE_OK ends the loop, an error as well as the end of the archive, so
    // entries lost to damage show up in the caller's comparison.
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
        std::string content;
        char buf[4096];
        la_ssize_t n;
        while ((n = archive_read_data(a, buf, sizeof buf)) > 0) content.append(buf, static_cast<std::size_t>(n));
        entries[archive_entry_pathname(e)] = content;
    }
    archive_read_free(a);
    const std::string raw = test::ReadFile(path);
    // A local file header holds its method at offset 8, where the value 8 is deflate. Only the
    // first entry is looked at.
    EXPECT_TRUE(raw.empty() || (raw.compare(0, 4, "PK\x03\x04") == 0 && raw[8] == 8)) << "deflate method";
    return entries;
}

TEST(UtilPackZip, NamesEntriesRelativeToSourceAndFiltersIgnoredFiles) {
    test::TempDir dir;
    // The source sits below a folder whose name the filter would match: only the path below the
    // source is filtered.
    const std::string src = dir.str() + "/.vscode-server/game";
    // This map is both the input and the expected archive, so equality also proves that no ignored
    // file got in. The binary content passes its length because it begins with a zero byte.
    const std::map<std::string, std::string> kept = {
        {"a.txt", "first"}, {"sub/b.txt", Sample(70000, 6)}, {"sub/deep/c.bin", std::string("\0\1\2", 3)},
    };
    for (const auto& [name, content] : kept) dir.Write(".vscode-server/game/" + name, content);
    for (const char* ignored : {"x.meta", "sub/y.png.meta", ".hidden", "sub/.DS_Store", ".idea/workspace.xml",
                                ".vscode/settings.json", "sub/my.vscode.txt"})
        dir.Write(std::string(".vscode-server/game/") + ignored, "ignored");

    const std::string zip = dir.str() + "/out.zip";
    dir.Write("out.zip", "an old archive to be replaced");
    Util::PackZip(src, zip);
    EXPECT_EQ(ReadZip(zip), kept);

    Util::PackZip(src + "/", zip);
    EXPECT_EQ(ReadZip(zip), kept) << "a trailing separator loses no characters";

    // The archive may be written into the tree it packs.
    Util::PackZip(src, src + "/self.zip");
    // Equality also means that self.zip has no entry for itself.
    EXPECT_EQ(ReadZip(src + "/self.zip"), kept);

    EXPECT_THROW(Util::PackZip(dir.str() + "/missing", zip), IoError);
}

// Writes entries with libarchive, deflated or stored.
Bytes WriteZip(const std::map<std::string, std::string>& entries, bool store) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    if (store) archive_write_zip_set_compression_store(a);
    // The whole archive, headers included, must fit in this fixed 1 MiB buffer.
    std::vector<unsigned char> buf(1 << 20);
    std::size_t used = 0;
    archive_write_open_memory(a, buf.data(), buf.size(), &used);
    for (const auto& [name, content] : entries) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
        archive_write_header(a, e);
        archive_write_data(a, content.data(), content.size());
        archive_entry_free(e);
    }
    // Closing writes the central directory, so used is final only after this call.
    archive_write_close(a);
    archive_write_free(a);
    return Bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(used));
}

TEST(ZipReader, ReadsDeflatedAndStoredEntriesAndRefusesDamage) {
    // The map sorts names by byte, so Init.txt and empty.txt come first and the 70000-byte entry
    // takes up most of the archive. The damage below relies on that layout.
    const std::map<std::string, std::string> entries = {
        {"gen/net/protocol.pb", Sample(70000, 3)}, {"empty.txt", ""}, {"Init.txt", "return {}"}};
    for (bool store : {false, true}) {
        SCOPED_TRACE(store ? "stored" : "deflated");
        const Bytes zip = WriteZip(entries, store);
        for (const auto& [name, content] : entries) {
            const OptBytes got = ReadZipEntry(zip, name);
            // An empty entry must come back as a value holding no bytes, distinct from the nullopt
            // of a missing name.
            ASSERT_TRUE(got) << name;
            EXPECT_EQ(ToString(*got), content) << name;
        }
        EXPECT_EQ(ReadZipEntry(zip, "gen/net/PROTOCOL.pb"), std::nullopt) << "names are compared exactly";
        EXPECT_EQ(ReadZipEntry(zip, "missing"), std::nullopt);

        // The entry's data changed in place, the archive cut short, or no archive at all.
        Bytes flipped = zip;
        // A quarter of the way in lies within the data of protocol.pb, whether stored or deflated.
        flipped[flipped.size() / 4] ^= 0x5A;
        EXPECT_THROW(ReadZipEntry(flipped, "gen/net/protocol.pb"), FormatError);
        // The end record of a zip takes 22 bytes without a comment, so losing 30 removes it and
        // part of the central directory. Init.txt is still whole at the front, yet must be
        // refused.
        const Bytes cut(zip.begin(), zip.begin() + static_cast<std::ptrdiff_t>(zip.size() - 30));
        EXPECT_THROW(ReadZipEntry(cut, "Init.txt"), FormatError);
        EXPECT_THROW(ReadZipEntry(ToBytes("not a zip archive at all"), "Init.txt"), FormatError);
        EXPECT_THROW(ReadZipEntry({}, "Init.txt"), FormatError);
    }
}

}  // namespace
}  // namespace keel
