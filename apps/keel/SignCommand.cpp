// keel sign: Ed25519 keys and detached signatures of published files.
//   keel sign keygen --out DIR [--force]   DIR/publisher.key (private, 0600) and DIR/publisher.pub
//   keel sign FILE... --key PRIVATE.pem    FILE.sig beside each file (64 raw bytes)
//   keel sign verify FILE --pub PUBLIC.pem checks FILE against FILE.sig
// Exit codes: 0 success, 1 a signature that does not verify, 2 any other error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "Command.h"
#include "platform/Error.h"
#include "platform/Signature.h"

namespace keel::app {

namespace {

namespace fs = std::filesystem;

// Makes key pairs, signs files and checks signatures, as three modes of one subcommand. Setup
// parses into one shared SignOptions, and the chosen mode's callback runs Keygen, SignFiles or
// VerifyFile inside Guarded. File contents pass through ReadWhole and WriteWhole, which hand back
// a reason for the caller to give to Fail. Exit code 1 is kept for a signature that was checked
// and did not match, so a script can tell it from a file or key that could not be used.
constexpr int kDoesNotVerify = 1;
constexpr int kFailed = 2;

void Fail(const std::string& message) {
    std::cerr << "keel sign: " << message << "\n";
    SetExitCode(kFailed);
}

// Returns the file's bytes, or nothing with the reason in why. An empty file is a valid result
// with no bytes, so callers test the optional and not the size.
std::optional<Bytes> ReadWhole(const std::string& path, std::string& why) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        why = "no such file: " + path;
        return std::nullopt;
    }
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    // Tests the file stream and not the string stream: copying an empty file sets the fail bit on
    // ss, which must not count as a read error.
    if (!f || f.bad()) {
        why = "cannot read " + path;
        return std::nullopt;
    }
    const std::string s = ss.str();
    return Bytes(s.begin(), s.end());
}

// Creates or replaces a file with exactly these bytes and this mode. On failure it returns false
// and puts the reason in why.
bool WriteWhole(const std::string& path, ByteSpan data, mode_t mode, bool replace, std::string& why) {
    // Without replace, O_EXCL makes the open fail if the path exists, even if it appeared after
    // the caller's own check. O_NOFOLLOW refuses a symbolic link as the last part of the path, so
    // a replacement cannot land in the link's target.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL);
    const int fd = ::open(path.c_str(), flags, mode);
    if (fd < 0) {
        why = errno == EEXIST ? path + " already exists (use --force to replace it)"
                              : "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // Set before the first byte is written, so a private key is never stored under a wider old
    // mode. It also undoes what the umask removed at open.
    bool ok = ::fchmod(fd, mode) == 0;  // an existing file keeps its old mode otherwise
    // A write may take only part of the data: if 40 of 64 bytes go out, the next call starts at
    // byte 40 and asks for 24.
    for (std::size_t done = 0; ok && done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        // Interrupted by a signal before anything was written; the same range is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    // Some write errors show only at close, so its result counts as well.
    if (::close(fd) != 0) ok = false;
    if (!ok) why = "cannot write " + path + ": " + std::strerror(errno);
    return ok;
}

// Writes both key files. Without force, both paths are checked before a pair is generated, so one
// existing file stops the command with neither written. The check looks at the link itself, so a
// dangling symbolic link counts as existing.
void Keygen(const std::string& outDir, bool force) {
    std::error_code ec;
    fs::create_directories(outDir, ec);
    if (ec || !fs::is_directory(outDir)) return Fail("cannot create directory " + outDir);
    const std::string keyPath = (fs::path(outDir) / "publisher.key").string();
    const std::string pubPath = (fs::path(outDir) / "publisher.pub").string();
    // Replacing a publisher key by accident would leave every signed release unverifiable.
    if (!force)
        for (const auto& p : {keyPath, pubPath})
            if (fs::exists(fs::symlink_status(p, ec))) return Fail(p + " already exists (use --force to replace it)");
    const auto pair = Signature::GenerateKeyPair();
    std::string why;
    // The public key is written only once the private key has been stored.
    if (!WriteWhole(keyPath, AsSpan(pair.privatePem), 0600, force, why) ||
        !WriteWhole(pubPath, AsSpan(pair.publicPem), 0644, force, why))
        return Fail(why);
    std::cout << "wrote " << keyPath << " and " << pubPath << "\n";
}

// Signs each file on its own: one that cannot be read or written is reported and the rest still
// get signatures. Success sets no exit code, so an earlier failure's code stays in place.
void SignFiles(const std::vector<std::string>& files, const std::string& keyPath) {
    if (files.empty()) return Fail("nothing to sign: give FILE... --key PRIVATE.pem, or keygen / verify");
    if (keyPath.empty()) return Fail("--key PRIVATE.pem is required to sign");
    std::string pem;
    try {
        // Read once before the loop, so an unusable key fails before any .sig file is touched.
        pem = Signature::ReadPrivateKeyFile(keyPath);
    } catch (const Error& e) {
        return Fail(e.what());
    }
    for (const auto& file : files) {
        std::string why;
        auto data = ReadWhole(file, why);
        if (!data) {
            Fail(why);
            continue;
        }
        const Bytes sig = Signature::Sign(*data, pem);
        // Always replaces, since signing a changed file again has to overwrite its old signature.
        if (!WriteWhole(file + ".sig", sig, 0644, true, why)) {
            Fail(why);
            continue;
        }
        std::cout << "signed " << file << " -> " << file << ".sig\n";
    }
}

void VerifyFile(const std::string& file, const std::string& pubPath) {
    std::string pem;
    try {
        pem = Signature::ReadPublicKeyFile(pubPath);
    } catch (const Error& e) {
        return Fail(e.what());
    }
    std::string why;
    auto data = ReadWhole(file, why);
    if (!data) return Fail(why);
    // A missing .sig file is a failure with code 2, not a mismatch with code 1.
    auto sig = ReadWhole(file + ".sig", why);
    if (!sig) return Fail(why);
    if (Signature::Verify(*data, *sig, pem)) {
        std::cout << file << ": signature OK\n";
    } else {
        std::cout << file << ": signature does not verify\n";
        SetExitCode(kDoesNotVerify);
    }
}

// An unexpected failure still ends in one line and a non-zero exit, not an abort.
template <class F>
void Guarded(F fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        Fail(e.what());
    }
}

struct SignOptions {
    std::vector<std::string> files;
    std::string key;
    std::string outDir;
    bool force = false;
    std::string verifyFile;
    std::string pub;
};

void Setup(CLI::App& app) {
    // Shared by all three callbacks, which run after Setup has returned.
    auto opts = std::make_shared<SignOptions>();
    auto* sign = app.add_subcommand("sign", "Ed25519 keys and detached signatures (FILE.sig) of published files");
    sign->add_option("files", opts->files, "files to sign; each gets FILE.sig beside it");
    sign->add_option("--key", opts->key, "the publisher's private key (PEM)");

    auto* keygen = sign->add_subcommand("keygen", "write a new key pair: DIR/publisher.key and DIR/publisher.pub");
    keygen->add_option("--out", opts->outDir, "directory for the key files")->required();
    keygen->add_flag("--force", opts->force, "replace existing key files");
    keygen->callback([opts] { Guarded([&] { Keygen(opts->outDir, opts->force); }); });

    auto* verify = sign->add_subcommand("verify", "check FILE against FILE.sig; exit 0 when it verifies, 1 when not");
    verify->add_option("file", opts->verifyFile, "the signed file")->required();
    verify->add_option("--pub", opts->pub, "the publisher's public key (PEM)")->required();
    verify->callback([opts] { Guarded([&] { VerifyFile(opts->verifyFile, opts->pub); }); });

    // The parent's callback also runs when keygen or verify was parsed. It must return in that
    // case, or SignFiles would report that there is nothing to sign and set the failure code.
    sign->callback([opts, keygen, verify] {
        if (keygen->parsed() || verify->parsed()) {
            if (!opts->files.empty() || !opts->key.empty())
                Fail("FILE... --key cannot be combined with keygen or verify");
            return;
        }
        Guarded([&] { SignFiles(opts->files, opts->key); });
    });
}

}  // namespace

KEEL_NAMED_COMMAND("sign", Setup)

}  // namespace keel::app
