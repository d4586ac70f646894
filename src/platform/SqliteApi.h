#pragma once
// SQLite, opened on first use: the settings file and the "sqlite" Lua module are the only users,
// so a run that touches neither never loads the library. Code in namespace keel (and the
// namespaces inside it) that includes this header calls the library by its own function names
// through pointers that hide its prototypes there; LoadSqlite() sets them, and every call must come
// after it.
#include <sqlite3.h>

#include "platform/LazyLibrary.h"

// Every library function the framework calls.
#define KEEL_SQLITE_FUNCTIONS(X) X(sqlite3_aggregate_context) X(sqlite3_backup_finish) \
    X(sqlite3_backup_init) X(sqlite3_backup_pagecount) X(sqlite3_backup_remaining) X(sqlite3_backup_step) \
    X(sqlite3_bind_blob64) X(sqlite3_bind_double) X(sqlite3_bind_int) X(sqlite3_bind_int64) \
    X(sqlite3_bind_null) X(sqlite3_bind_parameter_count) X(sqlite3_bind_parameter_name) X(sqlite3_bind_text) \
    X(sqlite3_bind_text64) X(sqlite3_busy_handler) X(sqlite3_busy_timeout) X(sqlite3_changes64) \
    X(sqlite3_clear_bindings) X(sqlite3_close_v2) X(sqlite3_column_blob) X(sqlite3_column_bytes) \
    X(sqlite3_column_count) X(sqlite3_column_decltype) X(sqlite3_column_double) X(sqlite3_column_int) \
    X(sqlite3_column_int64) X(sqlite3_column_name) X(sqlite3_column_text) X(sqlite3_column_type) \
    X(sqlite3_commit_hook) X(sqlite3_complete) X(sqlite3_create_collation_v2) X(sqlite3_create_function_v2) \
    X(sqlite3_data_count) X(sqlite3_db_config) X(sqlite3_db_filename) X(sqlite3_db_mutex) X(sqlite3_errcode) \
    X(sqlite3_errmsg) X(sqlite3_errstr) X(sqlite3_exec) X(sqlite3_finalize) X(sqlite3_free) \
    X(sqlite3_interrupt) X(sqlite3_last_insert_rowid) X(sqlite3_libversion) X(sqlite3_mprintf) \
    X(sqlite3_mutex_enter) X(sqlite3_mutex_leave) X(sqlite3_open_v2) X(sqlite3_prepare_v2) \
    X(sqlite3_progress_handler) X(sqlite3_reset) X(sqlite3_result_blob64) X(sqlite3_result_double) \
    X(sqlite3_result_error) X(sqlite3_result_error_nomem) X(sqlite3_result_int64) X(sqlite3_result_null) \
    X(sqlite3_result_text64) X(sqlite3_rollback_hook) X(sqlite3_step) X(sqlite3_total_changes64) \
    X(sqlite3_trace) X(sqlite3_update_hook) X(sqlite3_user_data) X(sqlite3_value_blob) \
    X(sqlite3_value_bytes) X(sqlite3_value_double) X(sqlite3_value_int64) X(sqlite3_value_text) \
    X(sqlite3_value_type) X(sqlite3_wal_checkpoint_v2)

namespace keel {

KEEL_LAZY_DECLARE(KEEL_SQLITE_FUNCTIONS, LoadSqlite)

// The library's sqlite3_temp_directory (after LoadSqlite).
char*& SqliteTempDirectory();

}  // namespace keel
