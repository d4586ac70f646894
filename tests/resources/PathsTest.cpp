// Where bundle files are found, and the document file operations.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "launcher/EntranceDefine.h"
#include "launcher/EntranceUtil.h"
#include "platform/Error.h"
#include "platform/assets/AppArchive.h"
#include "platform/assets/Bundle.h"
#include "platform/assets/ObjectTemplate.h"
#include "platform/assets/TextAsset.h"
#include "resources/ResFixture.h"
#include "resources/ResMgrState.h"
#include "resources/ResourcePaths.h"
#include "util/Util.h"

namespace keel {
namespace {

namespace fs = std::filesystem;

// Checks which copy of a bundle file is used, and how files in the document directory are written,
// moved, copied and deleted. A bundle is looked for in cur/bundle/, then in dynamic/, then in the
// application, and the Trees tests put copies into these places and compare the resolved path, the
// loaded content or the source of the loaded bundle. Loaded bundles must be unloaded between
// steps, or a later load would not show a change on disk. The DocFiles tests call the file
// operations and then look at the disk directly.
class Trees : public test::ResTest {
protected:
    // The data bundle built from a tree whose Data/items.txt holds `text`.
    std::string DataBundleWith(const std::string& text) {
        // The text is part of both folder names, so variants do not overwrite each other; it must
        // therefore be usable in a file name.
        const fs::path root = tmp.path() / ("variant-" + text);
        const fs::path out = tmp.path() / ("variant-out-" + text);
        tmp.Write("variant-" + text + "/Assets/BundleResources/Data/items.txt", text);
        Build(root, out, ResMgr::GetBuildPlatformName());
        return (out / b.data).string();
    }
    void Place(const std::string& file, const std::string& tree) {
        fs::create_directories(docDir() + tree);
        // The tree is joined by plain concatenation and has to end in "/". Without
        // overwrite_existing a second copy to the same place would throw.
        fs::copy_file(file, docDir() + tree + b.data, fs::copy_options::overwrite_existing);
    }
    static std::string Text(const OptBytes& b) { return b ? ToString(*b) : "(null)"; }
};

TEST_F(Trees, CurrentThenDynamicThenInApp) {
    const std::string inApp = test::ReadFile(bundlesDir() + "/" + b.data);
    const std::string cur = DataBundleWith("cur"), dyn = DataBundleWith("dyn");
    // A copy in cur/bundle/ beats one in dynamic/, and either beats the application. With
    // innerOnly set, both document copies are passed over even though they exist.
    const struct {
        bool cur, dyn, innerOnly;
        const char* text;  // what the data table reads
        const char* tree;  // where GetResPath points
    } cases[] = {
        {false, false, false, "id,name\n1,sword\n", "app"},
        {true, false, false, "cur", "cur/bundle/"},
        {false, true, false, "dyn", "dynamic/"},
        {true, true, false, "cur", "cur/bundle/"},
        {true, true, true, "id,name\n1,sword\n", "app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cur ? "cur " : "") + (c.dyn ? "dyn " : "") + (c.innerOnly ? "inner-only" : ""));
        // Each row starts without document trees, so a copy placed for an earlier row cannot
        // answer for this one.
        fs::remove_all(docDir() + "cur");
        fs::remove_all(docDir() + "dynamic");
        if (c.cur) Place(cur, "cur/bundle/");
        if (c.dyn) Place(dyn, "dynamic/");
        EntranceDefine::ReadInnerOnly = c.innerOnly;

        const std::string where = ResMgr::GetResPath(b.data);
        if (std::string(c.tree) == "app")
            EXPECT_EQ(where, appDir() + "/Bundles/" + b.data);
        else
            EXPECT_EQ(where, docDir() + c.tree + b.data);
        EXPECT_EQ(ToString(ResMgr::LoadGameData("items.txt")), c.text);
        const OptBytes whole = ResMgr::LoadBundleBytes(b.data);
        EXPECT_EQ(Text(whole), test::ReadFile(where));
        EXPECT_EQ(Text(ResMgr::ReadFile(b.data)), Text(whole));
        // The next row must open its own file and not reuse the bundle loaded here.
        ResMgr::UnloadBundle(b.data);
    }
    // The last row left ReadInnerOnly set and both document copies in place, so the bytes still
    // have to be those read from the application at the start.
    EXPECT_EQ(ToString(*ResMgr::LoadBundleBytes(b.data)), inApp);
}

TEST_F(Trees, MissingFiles) {
    // Off Android the in-app location is answered without looking; the engine refuses the load.
    EXPECT_EQ(ResMgr::GetResPath("nope"), appDir() + "/Bundles/nope");
    EXPECT_EQ(ResMgr::LoadBundleSync("nope", "x", false), nullptr);
    EXPECT_TRUE(log.Contains("Failed to load bundle '" + appDir() + "/Bundles/nope'"));
    // Reading the bytes of a missing bundle gives no value and one warning, which names the path
    // relative to the application.
    EXPECT_EQ(ResMgr::LoadBundleBytes("nope"), std::nullopt);
    EXPECT_EQ(log.Count(LogType::Warning, "LoadInAppFileBytes not exists: Bundles/nope"), 1);
    // Backslashes in the relative part are separators, as everywhere in the packed files.
    EXPECT_EQ(ResMgr::GetResPath("ui\\bag"), appDir() + "/Bundles/ui/bag");
    EXPECT_EQ(ResourcePaths::Instance().InAppLocation("Lua\\a\\b.zip"), EntranceUtil::InAppPath("Lua\\a\\b.zip"));
}

TEST_F(Trees, DynamicExistenceLooksOnlyAtTheDynamicTree) {
    EXPECT_FALSE(ResMgr::ExistsBundle(b.data));  // in the application only
    // A copy in cur/bundle/ would win a load, yet neither existence check counts it.
    CopyToDoc(b.data, "cur/bundle/");
    EXPECT_FALSE(ResMgr::ExistsBundle(b.data));
    EXPECT_FALSE(ResMgr::ExistDynaBundle(b.data));
    CopyToDoc(b.data, "dynamic/");
    EXPECT_TRUE(ResMgr::ExistsBundle(b.data));
    EXPECT_TRUE(ResMgr::ExistDynaBundle(b.data));
    EXPECT_FALSE(ResMgr::DynaResInApp());
}

// A counted load looks at each document tree once for itself and its dependencies: copies there
// still win, and a tree made between two loads is seen by the second.
TEST_F(Trees, CountedLoadsTakeDependenciesFromTheDocumentTrees) {
    CopyToDoc(b.textures, "dynamic/");
    ASSERT_NE(ResMgr::LoadBundleSync(b.hero, "hero", false), nullptr);
    // at() throws for a bundle that is not loaded, so asking for the source also proves that the
    // dependency came in with the hero bundle.
    auto source = [](const std::string& name) { return ResMgr::LoadedBundles().at(name)->source(); };
    EXPECT_EQ(source(b.hero), appDir() + "/Bundles/" + b.hero);
    EXPECT_EQ(source(b.materials), appDir() + "/Bundles/" + b.materials);
    EXPECT_EQ(source(b.textures), docDir() + "dynamic/" + b.textures);
    // All three are unloaded so that the second load resolves every file again.
    for (const std::string& n : {b.hero, b.materials, b.textures}) ResMgr::UnloadBundle(n, true);

    CopyToDoc(b.materials, "cur/bundle/");
    // The textures now lie in both document trees, and the copy in cur/bundle/ has to win over the
    // older one in dynamic/.
    CopyToDoc(b.textures, "cur/bundle/");
    ASSERT_NE(ResMgr::LoadBundleSync(b.hero, "hero", false), nullptr);
    EXPECT_EQ(source(b.materials), docDir() + "cur/bundle/" + b.materials);
    EXPECT_EQ(source(b.textures), docDir() + "cur/bundle/" + b.textures);
}

// Counted loads keep their look at the document trees while nothing reports a change to them, so
// each way a tree can appear or go between two loads must be seen by the next one: before the
// engine watches the trees and after.
TEST_F(Trees, CountedLoadsSeeEveryChangeOfTheTreesBetweenLoads) {
    // Loads the hero bundle with its dependencies, notes where the named one came from, and
    // unloads all three. Without the unload the next call would report the old source whatever had
    // changed on disk.
    auto where = [&](const std::string& name) {
        EXPECT_NE(ResMgr::LoadBundleSync(b.hero, "hero", false), nullptr);
        const std::string source = ResMgr::LoadedBundles().at(name)->source();
        for (const std::string& n : {b.hero, b.materials, b.textures}) ResMgr::UnloadBundle(n, true);
        return source;
    };
    const std::string app = appDir() + "/Bundles/" + b.textures;
    const std::string dyn = docDir() + "dynamic/" + b.textures;
    const std::string cur = docDir() + "cur/bundle/" + b.textures;
    // One full round of changes to the trees. It begins by removing the data directory, so it can
    // run twice with the same expectations.
    auto changes = [&](const char* when) {
        SCOPED_TRACE(when);
        fs::remove_all(dataDir());
        EXPECT_EQ(where(b.textures), app);
        EXPECT_EQ(where(b.textures), app);  // nothing changed
        CopyToDoc(b.textures, "dynamic/");
        EXPECT_EQ(where(b.textures), dyn);
        fs::remove_all(docDir() + "dynamic");
        EXPECT_EQ(where(b.textures), app);

        // "cur" first, its "bundle" folder later.
        fs::create_directories(docDir() + "cur");
        // A "cur" folder without "bundle" in it offers no copy, so the application still answers.
        // The step matters because the tree below appears only later, inside a folder that already
        // exists.
        EXPECT_EQ(where(b.textures), app);
        CopyToDoc(b.textures, "cur/bundle/");
        EXPECT_EQ(where(b.textures), cur);
        fs::remove_all(docDir() + "cur/bundle");
        EXPECT_EQ(where(b.textures), app);

        // Other entries of the document folder change nothing.
        std::ofstream(docDir() + "other.txt") << "x";
        fs::create_directories(docDir() + "other");
        EXPECT_EQ(where(b.textures), app);

        // A tree renamed into place, as a finished download is.
        fs::create_directories(docDir() + "staging");
        fs::copy_file(app, docDir() + "staging/" + b.textures);
        // The rename makes the tree appear with its content already inside; no file is created
        // under its final name.
        fs::rename(docDir() + "staging", docDir() + "dynamic");
        EXPECT_EQ(where(b.textures), dyn);
        fs::rename(docDir() + "dynamic", docDir() + "gone");
        EXPECT_EQ(where(b.textures), app);

        // The whole document folder removed, and made again with a tree in it.
        fs::remove_all(dataDir());
        EXPECT_EQ(where(b.textures), app);
        // The parent folder is new here too, so a look or a watch tied to the removed folder would
        // miss this tree.
        CopyToDoc(b.textures, "cur/bundle/");
        EXPECT_EQ(where(b.textures), cur);
    };
    changes("looked at on every load");
    // The loop runs once more than the constant says: a value of 3 would give four loads, k = 0 to
    // 3. The sources are dropped, but the helper still expects each load to succeed.
    for (int k = 0; k <= kLooksBeforeTreeWatch; ++k) where(b.textures);
    changes("watched");
}

TEST_F(Trees, AndroidReadsPackedBundlesThroughArchiveUrls) {
    Restart(PlatformKind::Android);
    EXPECT_EQ(ResMgr::GetBuildPlatformName(), "Android");
    ASSERT_NE(ResMgr::Manifest(), nullptr);
    const std::string where = ResMgr::GetResPath(b.item);
    // On Android the in-app location is a URL into the application archive, not a plain file path.
    EXPECT_EQ(where, AppArchiveUrl(*engine, "Bundles/" + b.item));
    EXPECT_TRUE(IsAppArchiveUrl(where));

    // Loads, dependencies included, come from the archive.
    Ref<ObjectTemplate> cell = ResMgr::Instance().LoadTemplateSync("Model/UI/Item/Cell.obj");
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->name(), "cell");
    // The atlas was not asked for; it is loaded because the item bundle depends on it.
    EXPECT_TRUE(Loaded(b.atlas));
    EXPECT_EQ(ToString(*ResMgr::LoadBundleBytes(b.data)), test::ReadFile(bundlesDir() + "/" + b.data));

    // A missing entry is "" and the counted load says so.
    EXPECT_EQ(ResMgr::GetResPath("nope"), "");
    // Off Android a missing bundle still gets a path and the engine refuses it. Here the empty
    // path is noticed earlier, which is why the warning differs.
    EXPECT_EQ(ResMgr::LoadBundleSync("nope", "x", false), nullptr);
    EXPECT_EQ(log.Count(LogType::Warning, "bundle not exist!!! nope"), 1);

    // Document copies still come first.
    CopyToDoc(b.data, "cur/bundle/");
    EXPECT_EQ(ResMgr::GetResPath(b.data), docDir() + "cur/bundle/" + b.data);
}

class DocFiles : public test::ResTest {
protected:
    // Both helpers go to the file system and not through ResMgr, so a fault shared by its reading
    // and writing could not hide.
    std::string Doc(const std::string& rel) const { return test::ReadFile(docDir() + rel); }
    bool DocExists(const std::string& rel) const { return fs::exists(docDir() + rel); }
};

TEST_F(DocFiles, WriteReadDelete) {
    EXPECT_EQ(ResMgr::GetDocPath(), dataDir() + "/");
    EXPECT_EQ(CoreUtil::DocumentPath(), dataDir() + "/");
    ResMgr::WriteDocFile("a/b/c.txt", ToBytes("one"));
    // The second write replaces the content and does not append. The folders a and a/b were made
    // by the first.
    ResMgr::WriteDocFile("a/b/c.txt", ToBytes("two"));
    EXPECT_EQ(ToString(*ResMgr::ReadDocFile("a/b/c.txt")), "two");
    EXPECT_EQ(ResMgr::ReadDocFile("a/none.txt"), std::nullopt);
    EXPECT_EQ(log.Count(LogType::Warning, "ReadDocFile not exists: a/none.txt"), 1);

    ResMgr::DeleteDocDir("a");
    EXPECT_FALSE(DocExists("a"));
    // Deleting a folder that is already gone is not an error.
    EXPECT_NO_THROW(ResMgr::DeleteDocDir("a"));
    // File-system errors reach the caller: a parent that is a file.
    ResMgr::WriteDocFile("f", ToBytes("x"));
    // "f" is a file, so the folder needed for "f/g.txt" cannot be made.
    EXPECT_THROW(ResMgr::WriteDocFile("f/g.txt", ToBytes("y")), IoError);
}

TEST_F(DocFiles, MoveAndCopy) {
    // Move and copy share one signature, so the same steps run for both; they differ only in
    // whether the source survives and in the text of the warning.
    const struct {
        const char* name;
        void (*op)(std::string_view, std::string_view);
        bool keepsSource;
        const char* warning;
    } ops[] = {
        {"move", &ResMgr::MoveDocFile, false, "MoveDocFile: file_not_exist"},
        {"copy", &ResMgr::CopyDocFile, true, "CopyDocFile: file_not_exist"},
    };
    for (const auto& o : ops) {
        SCOPED_TRACE(o.name);
        // The second operation must not find files left by the first.
        ResMgr::DeleteDocDir("m");
        ResMgr::WriteDocFile("m/src.txt", ToBytes("new"));
        ResMgr::WriteDocFile("m/to/dst.txt", ToBytes("old"));
        // The target exists with "old" in it, so this also checks that it is overwritten.
        o.op("m/src.txt", "m/to/dst.txt");
        EXPECT_EQ(Doc("m/to/dst.txt"), "new");
        EXPECT_EQ(DocExists("m/src.txt"), o.keepsSource);
        // Into a folder that does not exist yet.
        ResMgr::WriteDocFile("m/src.txt", ToBytes("again"));
        o.op("m/src.txt", "m/deep/er/x.txt");
        EXPECT_EQ(Doc("m/deep/er/x.txt"), "again");
        // A missing source warns and leaves the target alone.
        log.Clear();
        o.op("m/absent.txt", "m/to/dst.txt");
        EXPECT_EQ(log.Count(LogType::Warning, o.warning), 1);
        // The target is looked at again because an operation that cleared it before checking the
        // source would lose the file.
        EXPECT_EQ(Doc("m/to/dst.txt"), "new");
    }
}

TEST_F(DocFiles, MovingAFileOntoItselfKeepsIt) {
    ResMgr::WriteDocFile("self.txt", ToBytes("keep me"));
    // A move that removes the target first would delete its own source here.
    ResMgr::MoveDocFile("self.txt", "self.txt");
    EXPECT_EQ(Doc("self.txt"), "keep me");
    // The same file under another spelling, so comparing the two path strings is not enough to
    // notice it.
    ResMgr::MoveDocFile("self.txt", "./self.txt");
    EXPECT_EQ(Doc("self.txt"), "keep me");
}

TEST_F(DocFiles, CopiesFromTheApplication) {
    tmp.Write("app/conf/a.json", "{\"a\": 1}");
    // CopyFileToDoc takes separate source and target paths, while CopyFile uses one relative path
    // for both sides.
    ResMgr::CopyFileToDoc("conf/a.json", "x/b.json");
    EXPECT_EQ(Doc("x/b.json"), "{\"a\": 1}");
    ResMgr::CopyFile("conf/a.json");
    EXPECT_EQ(Doc("conf/a.json"), "{\"a\": 1}");

    ResMgr::CopyFileToDoc("conf/none.json", "x/none.json");
    EXPECT_EQ(log.Count(LogType::Warning, "CopyFileToDoc: file_not_exist"), 1);
    EXPECT_FALSE(DocExists("x/none.json"));
    // For a missing source CopyFile throws, whereas CopyFileToDoc only warns. Neither leaves a
    // file behind.
    EXPECT_THROW(ResMgr::CopyFile("conf/none.json"), Error);
    EXPECT_FALSE(DocExists("conf/none.json"));
}

TEST_F(DocFiles, CoreUtilFilesAndGzip) {
    // WriteFile takes a full path and WriteDocFile one relative to the document directory; both
    // make the missing folders.
    CoreUtil::WriteFile(docDir() + "g/h/i.bin", ToBytes("abc"));
    EXPECT_EQ(Doc("g/h/i.bin"), "abc");
    CoreUtil::WriteDocFile("g/j.bin", ToBytes("def"));
    EXPECT_EQ(Doc("g/j.bin"), "def");
    // The last component counts as a file name: k and k/l are made, file.txt is not.
    CoreUtil::EnsureHaveDir(docDir() + "k/l/file.txt");
    EXPECT_TRUE(fs::is_directory(docDir() + "k/l"));
    EXPECT_FALSE(fs::exists(docDir() + "k/l/file.txt"));
    CoreUtil::DeleteDir(docDir() + "k");
    EXPECT_FALSE(DocExists("k"));

    EXPECT_EQ(CoreUtil::Unzip(Util::Zip("zipped text ü")), "zipped text ü");
    // Zipped empty text is still a complete gzip stream, so it unpacks to nothing without an
    // error.
    EXPECT_EQ(ToString(CoreUtil::UnzipBytes(Util::Zip(""))), "");
    EXPECT_THROW(CoreUtil::UnzipBytes(ToBytes("not gzip")), Error);
    Bytes cut = Util::Zip(std::string(1000, 'x'));
    // Half the stream is missing, its end included. Unpacking must throw and not return the part
    // it could decode.
    cut.resize(cut.size() / 2);
    EXPECT_THROW(CoreUtil::UnzipBytes(cut), Error);
}

}  // namespace
}  // namespace keel
