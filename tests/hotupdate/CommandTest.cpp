// The keel program's sign and aot-metadata commands, run as a user runs them.
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hotupdate/HotUpdateTestSupport.h"
#include "platform/HotUpdate.h"
#include "platform/Signature.h"

namespace keel {
namespace {

namespace fs = std::filesystem;
using test::HotUpdateTest;
using test::ReadFile;
using ::testing::HasSubstr;

// Runs the built program through the shell and judges it by its exit code, its two output streams
// and the files it leaves. Each test works in a temporary folder of its own, where the fixture
// also captures the output of every run. What the commands write is then checked with the library
// itself: keys and signatures through Signature, metadata images by loading them into the runtime.
// Exit code 1 stands for a signature that does not verify, 2 for a request that cannot be carried
// out.
struct Outcome {
    int code;
    std::string out;
    std::string err;
};

// Inside single quotes the shell expands nothing, so only a single quote needs care: it closes the
// text, adds an escaped quote and opens it again. For example, it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class KeelCommand : public HotUpdateTest {
protected:
    Outcome Keel(const std::vector<std::string>& args) {
        std::string cmd = Quote(KEEL_PROGRAM);
        for (const auto& a : args) cmd += " " + Quote(a);
        // Every run overwrites the same two files, so their contents are copied into the Outcome
        // before the next run.
        const std::string out = dir("stdout"), err = dir("stderr");
        const int status = std::system((cmd + " >" + Quote(out) + " 2>" + Quote(err)).c_str());
        // A program ended by a signal has no exit code and is reported as -1, which none of the
        // expected codes can match.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
    }
    // Only builds the path and creates nothing, so tests can also use it to name files that must
    // not exist.
    std::string dir(const std::string& rel) const { return (work.path() / rel).string(); }
    test::TempDir work;
};

TEST_F(KeelCommand, KeygenSignAndVerify) {
    const std::string keys = dir("keys");
    auto r = Keel({"sign", "keygen", "--out", keys});
    ASSERT_EQ(r.code, 0) << r.err;
    struct stat st{};
    ASSERT_EQ(::stat((keys + "/publisher.key").c_str(), &st), 0);
    // The mask removes the file type bits, leaving the permissions: 0600 lets only the owner read
    // and write the private key.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string priv = Signature::ReadPrivateKeyFile(keys + "/publisher.key");
    const std::string pub = Signature::ReadPublicKeyFile(keys + "/publisher.pub");

    // A second keygen would orphan everything signed with the first key.
    r = Keel({"sign", "keygen", "--out", keys});
    EXPECT_EQ(r.code, 2);
    EXPECT_THAT(r.err, HasSubstr("already exists"));
    EXPECT_EQ(ReadFile(keys + "/publisher.key"), priv);

    const std::string a = work.Write("GameLogic", std::string("module bytes"));
    // An empty file is a valid input too: it gets a signature and must verify like the other.
    const std::string b = work.Write("empty.txt", std::string());
    r = Keel({"sign", a, b, "--key", keys + "/publisher.key"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string sig = ReadFile(a + ".sig");
    // The size is asserted first: the .sig file holds the bare signature bytes, with no text
    // encoding or line break around them.
    ASSERT_EQ(sig.size(), Signature::kSize);
    EXPECT_TRUE(Signature::Verify(AsSpan("module bytes"), AsSpan(sig), pub));

    r = Keel({"sign", "verify", a, "--pub", keys + "/publisher.pub"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("signature OK"));
    r = Keel({"sign", "verify", b, "--pub", keys + "/publisher.pub"});
    EXPECT_EQ(r.code, 0) << r.err;

    // Changes one letter and keeps the length and the old .sig, so only the content can give the
    // difference away.
    work.Write("GameLogic", std::string("module bytez"));
    r = Keel({"sign", "verify", a, "--pub", keys + "/publisher.pub"});
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.out, HasSubstr("does not verify"));

    r = Keel({"sign", "keygen", "--out", keys, "--force"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(ReadFile(keys + "/publisher.key"), priv);
    // The mode is checked again because replacing an existing key must leave it just as restricted
    // as a new one.
    ASSERT_EQ(::stat((keys + "/publisher.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(KeelCommand, ErrorsAreOneClearLine) {
    const auto pair = Signature::GenerateKeyPair();
    const std::string priv = work.Write("k.key", pair.privatePem);
    const std::string pub = work.Write("k.pub", pair.publicPem);
    const std::string file = work.Write("f.bin", std::string("x"));
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {{"sign", dir("missing.bin"), "--key", priv}, 2, "no such file: " + dir("missing.bin")},
        {{"sign", file, "--key", dir("missing.key")}, 2, "cannot read key file " + dir("missing.key")},
        {{"sign", file, "--key", pub}, 2, "not an Ed25519 private key: " + pub},
        {{"sign", file}, 2, "--key PRIVATE.pem is required"},
        {{"sign", "verify", file, "--pub", priv}, 2, "not an Ed25519 public key: " + priv},
        {{"sign", "verify", file, "--pub", pub}, 2, "no such file: " + file + ".sig"},
        {{"aot-metadata", "--out", dir("meta"), "--names", "KeelJson,NotCompiled"}, 2, "no module \"NotCompiled\""},
        {{"aot-metadata", "--out", dir("meta"), "--names", "../escape"}, 2, "invalid module name"},
    };
    for (const auto& c : cases) {
        // Names the case in a failure message by its second argument, so every case needs at least
        // two.
        SCOPED_TRACE(c.args[1]);
        const Outcome r = Keel(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_THAT(r.err, HasSubstr(c.message));
        // Exactly one line break means that no usage text or second message follows the error.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // One of the refused lists also named KeelJson, which does exist. No folder appears even so,
    // because a list with one bad name must write nothing at all.
    EXPECT_FALSE(fs::exists(dir("meta")));
}

TEST_F(KeelCommand, MetadataImagesLoadIntoTheRuntime) {
    auto r = Keel({"aot-metadata", "--out", dir("meta")});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* name : kAotModuleNames) {
        SCOPED_TRACE(name);
        const std::string image = ReadFile(dir("meta") + "/" + name);
        EXPECT_EQ(runtime().LoadMetadataForAOTAssembly(AsSpan(image), MetadataMode::Consistent), MetadataResult::OK);
    }
    // Counts the files as well, since the loop would not notice extra ones. The number is fixed
    // here and has to change along with the set of images the command writes.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir("meta")), fs::directory_iterator()), 7);

    // With --names the command writes the listed images and leaves out the rest, such as
    // KeelRuntime.
    r = Keel({"aot-metadata", "--out", dir("some"), "--names", "KeelJson,KeelTween"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir("some/KeelJson")));
    EXPECT_TRUE(fs::exists(dir("some/KeelTween")));
    EXPECT_FALSE(fs::exists(dir("some/KeelRuntime")));
}

}  // namespace
}  // namespace keel
