// keel bundle SRC OUT: builds every bundle of a resource tree.
#include <chrono>
#include <cstdio>

#include "Command.h"
#include "platform/assets/BundleBuilder.h"
#include "resources/ResMgr.h"
#include "util/Util.h"

namespace keel::app {
namespace {

// Builds all bundles of a source tree from the command line. Setup fills one shared BundleOptions,
// and its callback passes it to Build, which turns it into BuildOptions, runs the builder and
// returns the exit code. Build failures come back in the result and give 1; exceptions are caught
// in the callback and give 1 too.
struct BundleOptions {
    std::string src, out;
    std::string platform = "Linux";
    // Drops the progress lines as well as the summary; warnings and errors are still printed.
    bool quiet = false;
};

int Build(const BundleOptions& o) {
    BuildOptions opts;
    opts.sourceRoot = o.src;
    opts.outputDir = o.out;
    opts.platformBundleName = o.platform;
    // The same naming and offsets the runtime uses.
    opts.bundleNameOf = [](const std::string& path) { return ResMgr::GetBundleName(path); };
    opts.bundleOffsetOf = [](const std::string& name) { return Util::BundleOffset(name); };
    const auto start = std::chrono::steady_clock::now();
    // Starting from the build's start means a build that ends within a second prints no progress
    // at all.
    auto lastReport = start;
    opts.progress = [&](const BuildProgress& p) {
        const auto now = std::chrono::steady_clock::now();
        // Long builds report progress about once a second.
        if (o.quiet || now - lastReport < std::chrono::seconds(1)) return;
        lastReport = now;
        // The phase is printed by pointer and length, so it needs no terminating zero.
        std::fprintf(stderr, "keel bundle: %.*s %zu/%zu\n", static_cast<int>(p.phase.size()), p.phase.data(), p.done, p.total);
    };
    BundleBuilder builder;
    const BuildResult r = builder.Build(opts);
    // Warnings are shown before the result is checked, so a failed build lists them too.
    for (const auto& w : r.warnings) std::fprintf(stderr, "keel bundle: warning: %s\n", w.c_str());
    if (!r.ok) {
        for (const auto& e : r.errors) std::fprintf(stderr, "keel bundle: error: %s\n", e.c_str());
        return 1;
    }
    if (!o.quiet) std::printf("%s\n", r.Summary().c_str());
    return 0;
}

void Setup(CLI::App& app) {
    // The parser keeps references to these fields until parsing, so the callback's copy of the
    // pointer must keep them alive.
    auto o = std::make_shared<BundleOptions>();
    auto* c = app.add_subcommand("bundle", "Build the bundles of a resource tree (SRC holds Assets/BundleResources/)");
    c->add_option("src", o->src, "Source root")->required();
    c->add_option("out", o->out, "Output directory")->required();
    c->add_option("--platform", o->platform, "Name of the platform bundle that holds the manifest (default Linux)");
    c->add_flag("--quiet", o->quiet, "No summary");
    c->callback([o] {
        try {
            SetExitCode(Build(*o));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "keel bundle: %s\n", e.what());
            SetExitCode(1);
        }
    });
}

}  // namespace
KEEL_COMMAND(Setup)
}  // namespace keel::app
