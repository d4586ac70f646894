// Text bytes, data tables, the protocol package and the Lua chunk lookup.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Error.h"
#include "resources/AllocProbe.h"
#include "resources/PackageWriter.h"
#include "resources/ResFixture.h"
#include "util/Util.h"

namespace keel {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using test::StoredZip;

class Packages : public test::ResTest {
protected:
    // Writes a package to the document directory below "Lua/" and reads it.
    void Read(const std::string& prefix, const std::string& name, const Bytes& content) {
        tmp.Write("data/Lua/" + name, content);
        ResMgr::doPreloadLua(prefix, name);
    }
    static std::string Pb() {
        const OptBytes pb = ResMgr::GetPbFile();
        return pb ? ToString(*pb) : "(null)";
    }
    std::string FailLine(const std::string& prefix, const std::string& name) const {
        return "load zip fail: " + prefix + " " + docDir() + "Lua/" + name;
    }
};

TEST_F(Packages, TextBytesAreEmptyForMissingAssets) {
    EXPECT_EQ(ToString(ResMgr::LoadGameData("items.txt")), "id,name\n1,sword\n");
    EXPECT_EQ(ToString(ResMgr::LoadTextBytes("Data/items.txt")), "id,name\n1,sword\n");
    // The asset's short name and the path's lookup lower-case letters beyond ASCII alike.
    EXPECT_EQ(ToString(ResMgr::LoadGameData("Ärger.txt")), "capitals beyond ASCII\n");
    EXPECT_TRUE(ResMgr::LoadGameData("absent.txt").empty());  // the bundle exists, the asset does not
    EXPECT_TRUE(log.messages(LogType::Warning).empty());
    EXPECT_TRUE(ResMgr::LoadGameData("Sub/absent.txt").empty());  // no such bundle
    EXPECT_EQ(log.Count(LogType::Warning, "load Text fail: Data/Sub/absent.txt"), 1);
}

TEST_F(Packages, LuaChunksByModuleName) {
    EXPECT_EQ(ToString(ResMgr::GetLuaFile("Game/Main")), "return {name = 'main'}");
    EXPECT_EQ(ToString(ResMgr::GetLuaFile("Init")), "return 'init chunk'");
    EXPECT_TRUE(ResMgr::GetLuaFile("Game.Main").empty());  // dots are not separators
    EXPECT_TRUE(ResMgr::GetLuaFile("Game/Absent").empty());
    // The binding's own module never reaches the resources.
    ResMgr::DisposeAll();
    EXPECT_TRUE(ResMgr::GetLuaFile(ResMgr::kBindingUtilityModule).empty());
    EXPECT_TRUE(ResMgr::LoadedBundles().empty());
    EXPECT_TRUE(BundleRef::BundleRefInfos().empty());
}

TEST_F(Packages, UpdateNetStoresTheDecodedPackage) {
    const Bytes pkg = PackageWriter::Pack({{"gen/net/protocol.pb", ToBytes("descriptor v1")}});
    ResMgr::Instance().UpdateNet(Util::ToBase64String(pkg));
    EXPECT_EQ(test::ReadFile(docDir() + "Lua/clientNet.zip"), ToString(pkg));
    EXPECT_EQ(ResMgr::GetPbFile(), std::nullopt);  // takes effect when the scripts read it
    ResMgr::doPreloadLua("Lua/", "clientNet.zip");
    EXPECT_EQ(Pb(), "descriptor v1");

    // Bad text raises and leaves the stored package alone.
    EXPECT_THROW(ResMgr::Instance().UpdateNet("not base64 at all!"), FormatError);
    EXPECT_EQ(test::ReadFile(docDir() + "Lua/clientNet.zip"), ToString(pkg));
}

TEST_F(Packages, EntryKeysAndWhichPackageWins) {
    const struct {
        const char* what;
        std::string prefix;
        std::string entry;
        bool matches;
    } cases[] = {
        {"forward slashes", "Lua/", "gen/net/protocol.pb", true},
        {"back-slashes", "Lua/", "gen\\net\\protocol.pb", true},
        {"empty prefix, full name", "", "Lua/gen/net/protocol.pb", true},
        {"empty prefix, short name", "", "gen/net/protocol.pb", false},
        {"letter case", "Lua/", "Gen/Net/Protocol.pb", false},
        {"other prefix", "Lua/x/", "gen/net/protocol.pb", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = Pb();
        const std::string content = std::string("pb ") + c.what;
        for (bool obscured : {false, true}) {
            const std::vector<PackageEntry> entries = {{"a.txt", ToBytes("other")}, {c.entry, ToBytes(content)}};
            Read(c.prefix, "p" + std::to_string(n++) + ".zip",
                 obscured ? PackageWriter::Pack(entries) : PackageWriter::Zip(entries));
            EXPECT_EQ(Pb(), c.matches ? content : before) << (obscured ? "obscured" : "plain");
        }
    }
    EXPECT_FALSE(log.Contains("load zip fail"));

    // The later package wins; one without the entry changes nothing.
    Read("Lua/", "first.zip", PackageWriter::Pack({{"gen/net/protocol.pb", ToBytes("first")}}));
    Read("Lua/", "second.zip", PackageWriter::Pack({{"gen/net/protocol.pb", ToBytes("second")}}));
    EXPECT_EQ(Pb(), "second");
    Read("Lua/", "none.zip", PackageWriter::Pack({{"gen/net/other.pb", ToBytes("x")}}));
    EXPECT_EQ(Pb(), "second");
    // The protocol description outlives DisposeAll.
    ResMgr::DisposeAll();
    EXPECT_EQ(Pb(), "second");
}

TEST_F(Packages, WhereThePackageIsFound) {
    // Absent everywhere: skipped, with only the resource-path service's line.
    ResMgr::doPreloadLua("Lua/", "absent.zip");
    EXPECT_EQ(log.Count(LogType::Warning, "resource not found: Lua/absent.zip"), 1);
    EXPECT_FALSE(log.Contains("load zip fail"));

    // In the application only; then the document copy wins.
    tmp.Write("app/Lua/clientNet.zip", PackageWriter::Pack({{"gen/net/protocol.pb", ToBytes("packed")}}));
    ResMgr::doPreloadLua("Lua/", "clientNet.zip");
    EXPECT_EQ(Pb(), "packed");
    Read("Lua/", "clientNet.zip", PackageWriter::Pack({{"gen/net/protocol.pb", ToBytes("downloaded")}}));
    EXPECT_EQ(Pb(), "downloaded");
}

TEST_F(Packages, AndroidReadsOnlyDocumentCopies) {
    Restart(PlatformKind::Android);
    tmp.Write("app/Lua/clientNet.zip", PackageWriter::Pack({{"gen/net/protocol.pb", ToBytes("packed")}}));
    log.Clear();
    ResMgr::doPreloadLua("Lua/", "clientNet.zip");
    EXPECT_EQ(ResMgr::GetPbFile(), std::nullopt);
    EXPECT_TRUE(log.Contains("load zip fail: Lua/ jar:file://"));
    Read("Lua/", "clientNet.zip", PackageWriter::Pack({{"gen/net/protocol.pb", ToBytes("downloaded")}}));
    EXPECT_EQ(Pb(), "downloaded");
}

TEST_F(Packages, DamagedPackagesAreReportedAndKeepWhatWasRead) {
    const Bytes good = PackageWriter::Zip({{"gen/net/protocol.pb", ToBytes("good")}, {"b.txt", ToBytes("bbbb")}});
    // A stored entry whose local header says its size comes after the data.
    Bytes lengthAtEnd = StoredZip({{"gen/net/protocol.pb", "late"}});
    lengthAtEnd[6] = 0x08;
    for (int i = 18; i < 26; ++i) lengthAtEnd[static_cast<std::size_t>(i)] = 0;
    Bytes obscured = PackageWriter::Pack({{"gen/net/protocol.pb", ToBytes("obscured")}});
    obscured[obscured.size() / 2] ^= 0x40;
    const struct {
        const char* what;
        Bytes content;
    } cases[] = {
        {"empty file", {}},
        {"foreign bytes", ToBytes("this is not an archive of any kind, just text")},
        {"gzip", Util::Zip("a gzip stream is not a zip archive")},
        {"truncated in the header", Bytes(good.begin(), good.begin() + 20)},
        {"truncated in the data", Bytes(good.begin(), good.begin() + 45)},
        {"no recorded size", lengthAtEnd},
        {"damaged obscured package", obscured},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.Clear();
        const std::string name = "bad" + std::to_string(n++) + ".zip";
        Read("Lua/", name, c.content);
        EXPECT_EQ(log.Count(LogType::Warning, FailLine("Lua/", name)), 1);
        EXPECT_EQ(ResMgr::GetPbFile(), std::nullopt);
    }

    // The protocol entry first, a damaged one after: the warning, and the entry stays read.
    Bytes second = StoredZip({{"gen/net/protocol.pb", "kept"}, {"b.txt", "0123456789"}});
    const std::size_t secondData = 30 + std::string("gen/net/protocol.pb").size() + 4 + 30 + 5;
    second[secondData + 3] ^= 0xFF;  // the CRC of b.txt no longer matches
    Read("Lua/", "half.zip", second);
    EXPECT_EQ(log.Count(LogType::Warning, FailLine("Lua/", "half.zip")), 1);
    EXPECT_EQ(Pb(), "kept");
}

// A damaged size field must not make the reader allocate what the package cannot hold.
TEST_F(Packages, DeclaredSizesAreNotTrusted) {
    Bytes pkg = StoredZip({{"gen/net/protocol.pb", "tiny"}});
    const std::uint32_t huge = 0x7FFFFF00u;  // just under 2 GiB
    for (int at : {18, 22})
        for (int k = 0; k < 4; ++k) pkg[static_cast<std::size_t>(at + k)] = static_cast<std::uint8_t>(huge >> (8 * k));
    test::AllocProbe probe;
    Read("Lua/", "huge.zip", pkg);
    EXPECT_LT(probe.largest(), std::size_t{64} << 20);
    EXPECT_EQ(log.Count(LogType::Warning, FailLine("Lua/", "huge.zip")), 1);
    EXPECT_EQ(ResMgr::GetPbFile(), std::nullopt);

    // A large entry that is really there still reads whole.
    const std::string big(3u << 20, 'p');
    Read("Lua/", "big.zip", PackageWriter::Pack({{"gen/net/protocol.pb", ToBytes(big)}}));
    EXPECT_EQ(Pb(), big);
}

}  // namespace
}  // namespace keel
