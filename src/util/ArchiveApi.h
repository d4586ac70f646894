/*
 * Declares a table of function pointers through which zip archives are written and read without a
 * link-time dependency on libarchive. The library's own headers supply the types, while Archive()
 * supplies the filled table.
 */
#pragma once
// libarchive, bound on first use (see platform/LazyLibrary.h): zip writing and streamed reading.
#include <archive.h>
#include <archive_entry.h>

namespace keel {

// Each signature must match libarchive's declaration exactly, since symbols are looked up by name
// and a mismatch would go unnoticed until the call.
struct ArchiveApi {
    // reading
    archive* (*read_new)();
    int (*read_support_format_zip_streamable)(archive*);
    // The reader works on the caller's buffer without copying it, so the buffer must outlive the
    // reading.
    int (*read_open_memory)(archive*, const void*, size_t);
    int (*read_next_header)(archive*, archive_entry**);
    la_ssize_t (*read_data)(archive*, void*, size_t);
    int (*read_free)(archive*);
    // writing
    archive* (*write_new)();
    int (*write_set_format_zip)(archive*);
    int (*write_zip_set_compression_deflate)(archive*);
    int (*write_open_filename)(archive*, const char*);
    int (*write_header)(archive*, archive_entry*);
    la_ssize_t (*write_data)(archive*, const void*, size_t);
    int (*write_finish_entry)(archive*);
    int (*write_close)(archive*);
    int (*write_free)(archive*);
    // entries and errors
    archive_entry* (*entry_new)();
    // For entries from entry_new; those delivered by read_next_header belong to the reader.
    void (*entry_free)(archive_entry*);
    const char* (*entry_pathname)(archive_entry*);
    void (*entry_set_pathname_utf8)(archive_entry*, const char*);
    void (*entry_set_filetype)(archive_entry*, unsigned int);
    void (*entry_set_perm)(archive_entry*, __LA_MODE_T);
    void (*entry_set_size)(archive_entry*, la_int64_t);
    void (*entry_set_mtime)(archive_entry*, time_t, long);
    la_int64_t (*entry_size)(archive_entry*);
    int (*entry_size_is_set)(archive_entry*);
    __LA_MODE_T (*entry_filetype)(archive_entry*);
    const char* (*error_string)(archive*);
};

// The bound functions; IoError when libarchive cannot be loaded.
const ArchiveApi& Archive();

}  // namespace keel
