// keel api: the scripts' API reference, generated from the binding's own class descriptions.
#include <cstdio>

#include "Command.h"
#include "core/FrameworkLua.h"
#include "lua/bind/ApiDoc.h"
#include "util/Util.h"

namespace keel::app {
namespace {

// Registers a subcommand that renders the reference text and writes it to standard output or a
// file. The options live in a shared string because the callback runs during parsing, after this
// function has returned. An exception becomes one line on stderr and exit code 1.
void Setup(CLI::App& app) {
    auto out = std::make_shared<std::string>();
    auto* c = app.add_subcommand("api", "Write the scripts' API reference (Markdown)");
    c->add_option("--out", *out, "Output file (default: standard output)");
    c->callback([out] {
        try {
            // Comes before ApiReference, so the framework's descriptions exist when the text is
            // made.
            DescribeFrameworkLua();
            const std::string md = lua::ApiReference();
            if (out->empty())
                std::fwrite(md.data(), 1, md.size(), stdout);
            else
                Util::WriteTextFile(*out, md);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "keel api: %s\n", e.what());
            SetExitCode(1);
        }
    });
}

}  // namespace
KEEL_NAMED_COMMAND("api", Setup)
}  // namespace keel::app
