/*
 * Resolves the libarchive entry points at run time and hands them out as one table of function
 * pointers. The first call of Archive() opens the library and fills the table by symbol name;
 * later calls return the same table. Callers go through its fields instead of linking to the
 * functions.
 */
#include "util/ArchiveApi.h"

#include "platform/LazyLibrary.h"

namespace keel {

const ArchiveApi& Archive() {
    // Declared before api because api's initializer uses it; being static, it also outlives the
    // call whose pointers are kept.
    static LazyLibrary lib("libarchive.so.13");
    // Initialization of a function-local static is thread-safe and runs once; if it exits by an
    // exception, the next call runs it again.
    static const ArchiveApi api = [] {
        ArchiveApi a{};
// The pointer type comes from the struct field, so a signature is written only in the header. The
// symbol is a plain string that the compiler cannot check against the field.
#define KEEL_BIND(field, symbol) a.field = lib.Function<decltype(a.field)>(symbol)
        KEEL_BIND(read_new, "archive_read_new");
        KEEL_BIND(read_support_format_zip_streamable, "archive_read_support_format_zip_streamable");
        KEEL_BIND(read_open_memory, "archive_read_open_memory");
        KEEL_BIND(read_next_header, "archive_read_next_header");
        KEEL_BIND(read_data, "archive_read_data");
        KEEL_BIND(read_free, "archive_read_free");
        KEEL_BIND(write_new, "archive_write_new");
        KEEL_BIND(write_set_format_zip, "archive_write_set_format_zip");
        KEEL_BIND(write_zip_set_compression_deflate, "archive_write_zip_set_compression_deflate");
        KEEL_BIND(write_open_filename, "archive_write_open_filename");
        KEEL_BIND(write_header, "archive_write_header");
        KEEL_BIND(write_data, "archive_write_data");
        KEEL_BIND(write_finish_entry, "archive_write_finish_entry");
        KEEL_BIND(write_close, "archive_write_close");
        KEEL_BIND(write_free, "archive_write_free");
        KEEL_BIND(entry_new, "archive_entry_new");
        KEEL_BIND(entry_free, "archive_entry_free");
        KEEL_BIND(entry_pathname, "archive_entry_pathname");
        KEEL_BIND(entry_set_pathname_utf8, "archive_entry_set_pathname_utf8");
        KEEL_BIND(entry_set_filetype, "archive_entry_set_filetype");
        KEEL_BIND(entry_set_perm, "archive_entry_set_perm");
        KEEL_BIND(entry_set_size, "archive_entry_set_size");
        KEEL_BIND(entry_set_mtime, "archive_entry_set_mtime");
        KEEL_BIND(entry_size, "archive_entry_size");
        KEEL_BIND(entry_size_is_set, "archive_entry_size_is_set");
        KEEL_BIND(entry_filetype, "archive_entry_filetype");
        KEEL_BIND(error_string, "archive_error_string");
#undef KEEL_BIND
        return a;
    }();
    return api;
}

}  // namespace keel
