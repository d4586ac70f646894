/*
 * Defines the lazily bound SQLite functions and looks up the library's temp directory variable
 * once, by symbol.
 */
#include "platform/SqliteApi.h"

namespace keel {

KEEL_LAZY_DEFINE(KEEL_SQLITE_FUNCTIONS, LoadSqlite, "libsqlite3.so.0")

char*& SqliteTempDirectory() {
    static char** variable = [] {
        static LazyLibrary lib("libsqlite3.so.0");
        return static_cast<char**>(lib.Symbol("sqlite3_temp_directory"));
    }();
    return *variable;
}

}  // namespace keel
