// keel aot-metadata --out DIR [--names N1,N2,...]: one metadata image per module compiled into
// this program, made for this program's framework ABI, written as DIR/<module name>. The default
// names are the ahead-of-time modules. Exit code 2 on any error; nothing is written then.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "Command.h"
#include "platform/HotUpdate.h"
#include "platform/ModuleImage.h"

namespace keel::app {

namespace {

namespace fs = std::filesystem;

// Writes the metadata images of chosen modules into a directory. The callback hands the directory
// and names to WriteImages, which checks the whole list before it touches the disk and then writes
// one file per name. Errors, including exceptions caught in the callback, end in Fail. It prints
// and sets the exit code but does not stop the work, so its callers return at once.
void Fail(const std::string& message) {
    std::cerr << "keel aot-metadata: " << message << "\n";
    SetExitCode(2);
}

void WriteImages(const std::string& outDir, std::vector<std::string> names) {
    if (names.empty()) names.assign(kAotModuleNames.begin(), kAotModuleNames.end());
    const auto compiled = HotUpdateRuntime::CompiledModuleNames();
    // A separate pass over the names: with "A,B" where B is unknown, A is not written either.
    for (const auto& n : names) {
        if (!IsValidModuleName(n)) return Fail("invalid module name \"" + n + "\"");
        if (std::find(compiled.begin(), compiled.end(), n) == compiled.end())
            return Fail("no module \"" + n + "\" is compiled into this program");
    }
    std::error_code ec;
    fs::create_directories(outDir, ec);
    // An existing directory is no error for create_directories; the second test confirms that the
    // path really is a directory.
    if (ec || !fs::is_directory(outDir)) return Fail("cannot create directory " + outDir);
    for (const auto& n : names) {
        const Bytes image = WriteMetadataImage({n, HotUpdateRuntime::ProgramFingerprint(), {}});
        const fs::path path = fs::path(outDir) / n;
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        f.close();
        // Tested after close, because buffered data may fail to reach the file only then. A failed
        // open or write also leaves the stream in the failed state, so this one test covers all
        // three.
        if (!f) return Fail("cannot write " + path.string());
        std::cout << "wrote " << path.string() << "\n";
    }
}

void Setup(CLI::App& app) {
    struct Options {
        std::string outDir;
        std::vector<std::string> names;
    };
    auto opts = std::make_shared<Options>();
    auto* c = app.add_subcommand("aot-metadata", "write the metadata images of the modules compiled into this program");
    c->add_option("--out", opts->outDir, "output directory")->required();
    // With the delimiter, "--names A,B" arrives as two entries.
    c->add_option("--names", opts->names, "module names, comma-separated (default: the ahead-of-time modules)")
        ->delimiter(',');
    c->callback([opts] {
        try {
            WriteImages(opts->outDir, opts->names);
        } catch (const std::exception& e) {
            Fail(e.what());
        }
    });
}

}  // namespace

KEEL_NAMED_COMMAND("aot-metadata", Setup)

}  // namespace keel::app
