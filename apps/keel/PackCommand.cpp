// keel pack SRC OUT: builds a script or protocol package.
#include <cstdio>

#include "Command.h"
#include "resources/PackageWriter.h"
#include "util/Util.h"

namespace keel::app {
namespace {

// Turns a directory into a single package file. The callback collects the entries, packs them in
// memory, writes the result and prints the entry and byte counts. An exception from any of these
// steps is reported on stderr with exit code 1.
void Setup(CLI::App& app) {
    auto src = std::make_shared<std::string>();
    auto out = std::make_shared<std::string>();
    auto* c = app.add_subcommand("pack", "Build a script or protocol package from a directory");
    c->add_option("src", *src, "Directory whose files become the package entries")->required();
    c->add_option("out", *out, "The package file")->required();
    c->callback([src, out] {
        try {
            const auto entries = PackageWriter::Collect(*src);
            const Bytes data = PackageWriter::Pack(entries);
            // The package is complete in memory by now, so a failure while collecting or packing
            // leaves an existing output file as it was.
            Util::WriteFile(*out, data);
            std::printf("keel pack: %zu entries, %zu bytes -> %s\n", entries.size(), data.size(), out->c_str());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "keel pack: %s\n", e.what());
            SetExitCode(1);
        }
    });
}

}  // namespace
KEEL_NAMED_COMMAND("pack", Setup)
}  // namespace keel::app
