// Libraries opened on first use: a missing library or symbol is a clear IoError, every time it is
// asked for, rather than a crash at the first call.
#include <gtest/gtest.h>

#include <string>

#include "platform/Error.h"
#include "platform/LazyLibrary.h"

namespace keel {
namespace {

std::string ErrorOf(LazyLibrary& lib, const char* symbol) {
    try {
        lib.Symbol(symbol);
    } catch (const IoError& e) {
        return e.what();
    }
    return "";
}

TEST(LazyLibrary, MissingLibrariesAndSymbolsAreNamedInTheError) {
    LazyLibrary missing("libkeel-no-such-library.so.7");
    const std::string first = ErrorOf(missing, "anything");
    EXPECT_NE(first.find("The library libkeel-no-such-library.so.7 could not be loaded"), std::string::npos) << first;
    EXPECT_EQ(ErrorOf(missing, "anything"), first);  // asked again: the same answer, no crash

    LazyLibrary own(LazyLibrary::Own{}, "libkeel-no-such-library.so.7");
    EXPECT_NE(ErrorOf(own, "anything").find("could not be loaded"), std::string::npos);
    EXPECT_TRUE(ProgramLibraryPaths("libkeel-no-such-library.so.7").empty());

    LazyLibrary libc("libc.so.6");
    EXPECT_NE(libc.Symbol("strlen"), nullptr);
    EXPECT_EQ(ErrorOf(libc, "keel_no_such_symbol"), "The library libc.so.6 has no symbol keel_no_such_symbol");
}

}  // namespace
}  // namespace keel
