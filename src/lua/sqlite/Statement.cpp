// Prepared statements: binding, stepping, reading columns and the row iterators.
#include <new>

#include "lua/sqlite/SqliteCore.h"

namespace keel::lsqlite {

namespace {

// A null db marks a statement that is finalized or was never linked. luaL_argerror does not
// return, so callers may use s->db without checking; s->vm can still be null when the SQL text
// held no statement.
Stmt* CheckStmt(lua_State* L, int idx) {
    auto* s = static_cast<Stmt*>(luaL_checkudata(L, idx, kStmtType));
    if (!s->db) luaL_argerror(L, idx, "attempt to use closed sqlite virtual machine");
    return s;
}

// A statement whose step is in progress (its callback is running) is left alone.
Stmt* CheckIdleStmt(lua_State* L, int idx) {
    Stmt* s = CheckStmt(L, idx);
    // StepIn raises this count around sqlite3_step, so a callback that reaches its own statement
    // gets an error instead of stepping, resetting or finalizing it in the middle of that step.
    if (s->running) luaL_error(L, "sqlite3 statement is running");
    return s;
}

// Needs s->db still set, because a statement without a prev is the list head and the handle's
// pointer must move on. Removing A from A, B leaves h->stmts at B with a null prev.
void Unlink(Stmt* s) {
    Handle* h = s->db;
    if (s->prev) s->prev->next = s->next;
    else h->stmts = s->next;
    if (s->next) s->next->prev = s->prev;
    s->prev = s->next = nullptr;
}

// Zero without a prepared statement, so the array, named and unpacked readers then give empty
// results.
int ColumnCount(Stmt* s) { return s->vm ? sqlite3_column_count(s->vm) : 0; }

// Column indices from scripts start at 0. The range is checked on the full lua_Integer before
// narrowing; otherwise 4294967296 would turn into column 0.
int CheckColumn(lua_State* L, Stmt* s, int arg) {
    const lua_Integer i = luaL_checkinteger(L, arg);
    const int n = ColumnCount(s);
    if (i < 0 || i >= n) luaL_argerror(L, arg, lua_pushfstring(L, "column index out of range [0..%d)", n));
    return static_cast<int>(i);
}

// Runs one step in a frame.
int StepIn(lua_State* L, Stmt* s) {
    Frame f;
    // Callbacks find their Lua state through this frame. It is not quiet, since functions and
    // hooks must be able to run script code during a step.
    PushFrame(f, L, s->db, /*quiet=*/false);
    // The count and the frame are undone on the straight path only. That suffices because Lua
    // errors in callbacks are stopped by Protected() and do not jump out of sqlite3_step.
    ++s->running;
    const int rc = sqlite3_step(s->vm);
    --s->running;
    PopFrame(f);
    return rc;
}

// Column names for named rows, built once per statement (the shape of a prepared statement
// changes only when SQLite prepares it again after a schema change).
void PushNames(lua_State* L, Stmt* s, int n) {
    // A changed column count discards the cache: if a statement prepared again goes from 3 columns
    // to 4, the list is rebuilt.
    if (s->namesRef != LUA_NOREF && s->namesCount == n) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, s->namesRef);
        return;
    }
    lua_createtable(L, n, 0);
    for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(s->vm, i);
        lua_pushstring(L, name ? name : "");
        lua_rawseti(L, -2, i + 1);
    }
    // luaL_ref pops what it stores, so a second copy is pushed to remain on the stack for the
    // caller.
    lua_pushvalue(L, -1);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    // The old list is released only after the new reference exists. On the first call the old one
    // is LUA_NOREF, which luaL_unref ignores.
    luaL_unref(L, LUA_REGISTRYINDEX, s->namesRef);
    s->namesRef = ref;
    s->namesCount = n;
}

// Called right after a step answered ROW, while the row is still current. Returns how many Lua
// values it pushed: one table, or one value per column when unpacked.
int PushRow(lua_State* L, Stmt* s, int mode) {
    const int n = sqlite3_data_count(s->vm);
    switch (mode) {
        case kRowsArray:
            lua_createtable(L, n, 0);
            for (int i = 0; i < n; ++i) {
                PushColumn(L, s->vm, i);
                // Columns count from 0 and Lua arrays from 1. An SQL NULL leaves a hole: the row
                // 7, NULL, 9 becomes {7, nil, 9}.
                lua_rawseti(L, -2, i + 1);
            }
            return 1;
        case kRowsNamed: {
            PushNames(L, s, n);
            lua_createtable(L, 0, n);
            for (int i = 0; i < n; ++i) {
                // The stack holds the names below the row, so -2 is the names table; once name and
                // value are pushed, the row is at -3. Of two columns with the same name the later
                // one wins, and a NULL column leaves its key absent.
                lua_rawgeti(L, -2, i + 1);
                PushColumn(L, s->vm, i);
                lua_rawset(L, -3);
            }
            // Takes the names list out from under the row, which becomes the single result.
            lua_remove(L, -2);
            return 1;
        }
        default:
            // Lua guarantees a C function only 20 free slots, and a row can be wider.
            luaL_checkstack(L, n, "too many columns");
            for (int i = 0; i < n; ++i) PushColumn(L, s->vm, i);
            return n;
    }
}

// The statement is the iterator's upvalue, so that `db:urows(sql)()` reads a single row too.
// Without a row the iteration ends: a temporary statement is finalized, a script's one is reset
// when it is done; an error of either is raised as SQLite's message.
int Iterate(lua_State* L, int mode) {
    Stmt* s = CheckIdleStmt(L, lua_upvalueindex(1));
    // Text without a statement, such as a lone comment, has no rows: the loop ends at once.
    if (!s->vm) return 0;
    int rc = StepIn(L, s);
    if (rc == SQLITE_ROW) return PushRow(L, s, mode);
    // Kept aside because FinalizeStmt clears s->db, and the handle is still needed for the
    // message.
    Handle* h = s->db;
    Frame f;
    PushFrame(f, L, h, /*quiet=*/true);
    // After DONE, finalize or reset normally answers OK and the loop ends. After a failed step,
    // finalize repeats that step's error, while a script's own statement is not reset and rc keeps
    // the step's code. Either way the failure reaches the raise below.
    if (s->temp)
        rc = FinalizeStmt(L, s);
    else if (rc == SQLITE_DONE)
        rc = sqlite3_reset(s->vm);
    PopFrame(f);
    if (rc == SQLITE_OK) return 0;
    // The frame is popped by now, which it must be before raising.
    lua_pushstring(L, h->conn ? sqlite3_errmsg(h->conn->db) : sqlite3_errstr(rc));
    return lua_error(L);
}

// A lua_CFunction receives only the state, so each row shape needs its own entry point; the
// closure's single upvalue holds the statement.
int IterRows(lua_State* L) { return Iterate(L, kRowsArray); }
int IterNamed(lua_State* L) { return Iterate(L, kRowsNamed); }
int IterUnpacked(lua_State* L) { return Iterate(L, kRowsUnpacked); }

// ---- methods

int StmtStep(lua_State* L) {
    Stmt* s = CheckIdleStmt(L, 1);
    if (!s->vm) {  // an iterator's statement over text without a statement
        lua_pushinteger(L, SQLITE_DONE);
        return 1;
    }
    // Hands every code to the script, errors included; only the iterators raise on a failed step.
    lua_pushinteger(L, StepIn(L, s));
    return 1;
}

// sqlite3_reset repeats the error of the last step, so a code other than OK tells how that step
// ended, not that the reset was refused. A null vm is a no-op that answers OK.
int StmtReset(lua_State* L) {
    Stmt* s = CheckIdleStmt(L, 1);
    Frame f;
    PushFrame(f, L, s->db, /*quiet=*/true);
    const int rc = sqlite3_reset(s->vm);
    PopFrame(f);
    lua_pushinteger(L, rc);
    return 1;
}

// A second call raises, since the first one cleared db and CheckStmt then rejects the statement.
// The returned code can be the last step's error.
int StmtFinalize(lua_State* L) {
    Stmt* s = CheckIdleStmt(L, 1);
    Frame f;
    PushFrame(f, L, s->db, /*quiet=*/true);
    const int rc = FinalizeStmt(L, s);
    PopFrame(f);
    lua_pushinteger(L, rc);
    return 1;
}

int StmtIsOpen(lua_State* L) {
    // Does not go through CheckStmt, which would raise for exactly the closed statement this must
    // answer false for.
    auto* s = static_cast<Stmt*>(luaL_checkudata(L, 1, kStmtType));
    lua_pushboolean(L, s->db != nullptr);
    return 1;
}

int StmtColumns(lua_State* L) {
    lua_pushinteger(L, ColumnCount(CheckStmt(L, 1)));
    return 1;
}

// The value belongs to the connection, not to this statement: an insert by another statement, even
// through another handle sharing the connection, changes it.
int StmtLastInsertRowid(lua_State* L) {
    Stmt* s = CheckStmt(L, 1);
    lua_pushinteger(L, sqlite3_last_insert_rowid(s->db->conn->db));
    return 1;
}

// SQLite's codes are not negative, so -1 can mark an unbindable type. arg is both the argument
// number in the message and the stack index of the value.
int PushBindResult(lua_State* L, int rc, int arg) {
    if (rc == -1) return luaL_argerror(L, arg, lua_pushfstring(L, "cannot bind a %s", luaL_typename(L, arg)));
    lua_pushinteger(L, rc);
    return 1;
}

int StmtBind(lua_State* L) {
    Stmt* s = CheckStmt(L, 1);
    const lua_Integer n = luaL_checkinteger(L, 2);
    // lsqlite3 checks the index of bind (and raises) but not of bind_blob, which answers SQLite's RANGE.
    const int count = s->vm ? sqlite3_bind_parameter_count(s->vm) : 0;
    if (n < 1 || n > count) return luaL_error(L, "bind index out of range [1..%d]", count);
    // Without a third argument BindValue sees LUA_TNONE and binds NULL.
    return PushBindResult(L, BindValue(L, s->vm, static_cast<int>(n), 3), 3);
}

int StmtBindBlob(lua_State* L) {
    Stmt* s = CheckStmt(L, 1);
    const lua_Integer n = luaL_checkinteger(L, 2);
    size_t len = 0;
    const char* blob = luaL_checklstring(L, 3, &len);
    // The index is tested before the cast to int, so a huge value answers RANGE instead of
    // wrapping to a valid parameter.
    if (!s->vm || n < 1 || n > sqlite3_bind_parameter_count(s->vm)) {
        lua_pushinteger(L, SQLITE_RANGE);
        return 1;
    }
    // Stores the bytes as a BLOB, where BindValue would store the same Lua string as TEXT.
    // SQLITE_TRANSIENT makes SQLite copy them, because Lua may collect the string before the
    // statement runs.
    lua_pushinteger(L, sqlite3_bind_blob64(s->vm, static_cast<int>(n), blob, len, SQLITE_TRANSIENT));
    return 1;
}

int StmtBindNames(lua_State* L) {
    Stmt* s = CheckStmt(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    const int count = s->vm ? sqlite3_bind_parameter_count(s->vm) : 0;
    for (int i = 1; i <= count; ++i) {
        // ":AAA" and "$AAA" are looked up as "AAA"; "@AAA", "?" and "?NNN" by position.
        const char* name = sqlite3_bind_parameter_name(s->vm, i);
        // The prefix is skipped for the lookup: ":id" reads t.id, while "@id" as second parameter
        // reads t[2]. An absent entry is nil and binds NULL.
        if (name && (name[0] == ':' || name[0] == '$')) lua_getfield(L, 2, name + 1);
        else lua_geti(L, 2, i);
        const int rc = BindValue(L, s->vm, i, -1);
        // The value is still on the stack here so that its type can be named; it is popped only
        // afterwards.
        if (rc == -1) return luaL_error(L, "cannot bind a %s to parameter %d", luaL_typename(L, -1), i);
        lua_pop(L, 1);
        // Stops at the first refusal; parameters bound before it keep their new values.
        if (rc != SQLITE_OK) {
            lua_pushinteger(L, rc);
            return 1;
        }
    }
    lua_pushinteger(L, SQLITE_OK);
    return 1;
}

int StmtBindValues(lua_State* L) {
    Stmt* s = CheckStmt(L, 1);
    // Leaves out the statement itself. Explicit nils count: bind_values(1, nil) gives 2 and fits
    // two parameters.
    const int given = lua_gettop(L) - 1;
    const int count = s->vm ? sqlite3_bind_parameter_count(s->vm) : 0;
    if (given != count)
        return luaL_error(L, "incorrect number of parameters to bind (%d given, %d to bind)", given, count);
    for (int i = 1; i <= count; ++i) {
        // The statement occupies slot 1, so parameter i lies in slot i + 1.
        const int rc = BindValue(L, s->vm, i, i + 1);
        if (rc == -1) return PushBindResult(L, rc, i + 1);
        if (rc != SQLITE_OK) {
            lua_pushinteger(L, rc);
            return 1;
        }
    }
    lua_pushinteger(L, SQLITE_OK);
    return 1;
}

int StmtBindParameterCount(lua_State* L) {
    Stmt* s = CheckStmt(L, 1);
    lua_pushinteger(L, s->vm ? sqlite3_bind_parameter_count(s->vm) : 0);
    return 1;
}

int StmtBindParameterName(lua_State* L) {
    Stmt* s = CheckStmt(L, 1);
    const lua_Integer n = luaL_checkinteger(L, 2);
    const int count = s->vm ? sqlite3_bind_parameter_count(s->vm) : 0;
    if (n < 1 || n > count) return luaL_error(L, "bind index out of range [1..%d]", count);
    // The name keeps its prefix, as in ":id"; a plain "?" has none and gives nil.
    const char* name = sqlite3_bind_parameter_name(s->vm, static_cast<int>(n));
    if (name) lua_pushstring(L, name);
    else lua_pushnil(L);
    return 1;
}

// Column readers. `what` picks value, name or declared type.
enum { kValue, kName, kType };

void PushColumnInfo(lua_State* L, Stmt* s, int i, int what) {
    if (what == kValue) {
        PushColumn(L, s->vm, i);
        return;
    }
    // Only a result column taken directly from a table column has a declared type; for an
    // expression such as count(*) SQLite gives null, which becomes nil.
    const char* t = what == kName ? sqlite3_column_name(s->vm, i) : sqlite3_column_decltype(s->vm, i);
    if (t) lua_pushstring(L, t);
    else lua_pushnil(L);
}

// Takes a 0-based column, unlike the 1-based tables of GetArray: get_value(0) reads the same
// column as get_values()[1].
int GetOne(lua_State* L, int what) {
    Stmt* s = CheckStmt(L, 1);
    PushColumnInfo(L, s, CheckColumn(L, s, 2), what);
    return 1;
}

int GetArray(lua_State* L, int what) {
    Stmt* s = CheckStmt(L, 1);
    const int n = ColumnCount(s);
    lua_createtable(L, n, 0);
    for (int i = 0; i < n; ++i) {
        PushColumnInfo(L, s, i, what);
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

int GetUnpacked(lua_State* L, int what) {
    Stmt* s = CheckStmt(L, 1);
    const int n = ColumnCount(s);
    // Every column becomes a separate return value, so room is reserved before the loop.
    luaL_checkstack(L, n, "too many columns");
    for (int i = 0; i < n; ++i) PushColumnInfo(L, s, i, what);
    return n;
}

// Keys are column names, so columns sharing a name collapse into the last one, and a nil value or
// type leaves its key out.
int GetNamed(lua_State* L, int what) {
    Stmt* s = CheckStmt(L, 1);
    const int n = ColumnCount(s);
    lua_createtable(L, 0, n);
    for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(s->vm, i);
        // A null name means SQLite ran out of memory; such a column is skipped.
        if (!name) continue;
        lua_pushstring(L, name);
        PushColumnInfo(L, s, i, what);
        lua_rawset(L, -3);
    }
    return 1;
}

int StmtGetValue(lua_State* L) { return GetOne(L, kValue); }
int StmtGetName(lua_State* L) { return GetOne(L, kName); }
int StmtGetType(lua_State* L) { return GetOne(L, kType); }
int StmtGetValues(lua_State* L) { return GetArray(L, kValue); }
int StmtGetNames(lua_State* L) { return GetArray(L, kName); }
int StmtGetTypes(lua_State* L) { return GetArray(L, kType); }
int StmtGetUValues(lua_State* L) { return GetUnpacked(L, kValue); }
int StmtGetUNames(lua_State* L) { return GetUnpacked(L, kName); }
int StmtGetUTypes(lua_State* L) { return GetUnpacked(L, kType); }
int StmtGetNamedValues(lua_State* L) { return GetNamed(L, kValue); }
int StmtGetNamedTypes(lua_State* L) { return GetNamed(L, kType); }

int StmtRows(lua_State* L) {
    CheckStmt(L, 1);
    // The statement belongs to the script, so no closing value is returned: leaving the loop early
    // keeps it open, and a later loop goes on from the next row.
    PushStmtIterator(L, 1, kRowsArray, false);
    return 3;
}

int StmtNRows(lua_State* L) {
    CheckStmt(L, 1);
    PushStmtIterator(L, 1, kRowsNamed, false);
    return 3;
}

int StmtURows(lua_State* L) {
    CheckStmt(L, 1);
    PushStmtIterator(L, 1, kRowsUnpacked, false);
    return 3;
}

// Finalizes quietly: no script code runs from a finalizer.
void QuietFinalize(lua_State* L, Stmt* s) {
    // A null db covers statements already finalized, so collection after an explicit finalize or a
    // closed loop does nothing.
    if (!s->db || s->running) return;
    Frame f;
    PushFrame(f, L, s->db, /*quiet=*/true);
    FinalizeStmt(L, s);
    PopFrame(f);
}

int StmtGc(lua_State* L) {
    // Tests the type without raising, so a call with some other value is ignored.
    if (auto* s = static_cast<Stmt*>(luaL_testudata(L, 1, kStmtType))) QuietFinalize(L, s);
    return 0;
}

// A generic for loop over db:rows(), db:nrows() or db:urows() closes its statement on break.
int StmtClose(lua_State* L) {
    auto* s = static_cast<Stmt*>(luaL_testudata(L, 1, kStmtType));
    // Only an iterator's temporary statement ends with its scope; one prepared by the script stays
    // open.
    if (s && s->temp) QuietFinalize(L, s);
    return 0;
}

int StmtToString(lua_State* L) {
    auto* s = static_cast<Stmt*>(luaL_checkudata(L, 1, kStmtType));
    if (s->db) lua_pushfstring(L, "sqlite virtual machine (%p)", static_cast<void*>(s));
    else lua_pushliteral(L, "sqlite virtual machine (closed)");
    return 1;
}

}  // namespace

Stmt* NewStmt(lua_State* L, int dbIndex) {
    // Pushing the userdata would shift a relative index: -1 would then mean the new statement
    // instead of the database.
    dbIndex = lua_absindex(L, dbIndex);
    void* mem = lua_newuserdatauv(L, sizeof(Stmt), 1);
    // The fields are set before the metatable is attached, so __gc never sees raw memory. db stays
    // null until LinkStmt, so a statement that failed to prepare is collected without any SQLite
    // call.
    auto* s = new (mem) Stmt();
    luaL_setmetatable(L, kStmtType);
    lua_pushvalue(L, dbIndex);  // the statement keeps its database alive
    lua_setiuservalue(L, -2, 1);
    return s;
}

// Inserts at the head of the handle's list. Setting db is also what makes CheckStmt accept the
// statement.
void LinkStmt(Handle* h, Stmt* s) {
    s->db = h;
    s->prev = nullptr;
    s->next = h->stmts;
    if (h->stmts) h->stmts->prev = s;
    h->stmts = s;
}

int FinalizeStmt(lua_State* L, Stmt* s) {
    // Must come first: it finds the list through s->db, which is cleared below.
    Unlink(s);
    const int rc = sqlite3_finalize(s->vm);
    s->vm = nullptr;
    s->db = nullptr;
    // Uses lua_checkstack, which reports failure instead of raising, because no error may be
    // raised while the caller's frame is pushed.
    if (s->namesRef != LUA_NOREF && lua_checkstack(L, 2)) luaL_unref(L, LUA_REGISTRYINDEX, s->namesRef);
    s->namesRef = LUA_NOREF;
    return rc;
}

void PushColumn(lua_State* L, sqlite3_stmt* vm, int i) {
    // The type is asked before any value is read, since reading can convert the column and leave
    // its type undefined.
    switch (sqlite3_column_type(vm, i)) {
        case SQLITE_INTEGER: lua_pushinteger(L, sqlite3_column_int64(vm, i)); break;
        case SQLITE_FLOAT: lua_pushnumber(L, sqlite3_column_double(vm, i)); break;
        case SQLITE_TEXT: {
            // The text is fetched before its size, so the byte count belongs to the UTF-8 form.
            // Passing that count keeps embedded zero bytes.
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(vm, i));
            lua_pushlstring(L, t ? t : "", static_cast<size_t>(sqlite3_column_bytes(vm, i)));
            break;
        }
        case SQLITE_BLOB: {
            // SQLite gives a null pointer for an empty blob; it becomes an empty string, distinct
            // from the nil of an SQL NULL.
            const auto* b = static_cast<const char*>(sqlite3_column_blob(vm, i));
            lua_pushlstring(L, b ? b : "", static_cast<size_t>(sqlite3_column_bytes(vm, i)));
            break;
        }
        default: lua_pushnil(L); break;
    }
}

// The counterpart of PushColumn for sqlite3_value, with the same mapping to Lua types.
void PushValue(lua_State* L, sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
        case SQLITE_INTEGER: lua_pushinteger(L, sqlite3_value_int64(v)); break;
        case SQLITE_FLOAT: lua_pushnumber(L, sqlite3_value_double(v)); break;
        case SQLITE_TEXT: {
            const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
            lua_pushlstring(L, t ? t : "", static_cast<size_t>(sqlite3_value_bytes(v)));
            break;
        }
        case SQLITE_BLOB: {
            const auto* b = static_cast<const char*>(sqlite3_value_blob(v));
            lua_pushlstring(L, b ? b : "", static_cast<size_t>(sqlite3_value_bytes(v)));
            break;
        }
        default: lua_pushnil(L); break;
    }
}

int BindValue(lua_State* L, sqlite3_stmt* vm, int param, int idx) {
    switch (lua_type(L, idx)) {
        case LUA_TNONE:
        case LUA_TNIL: return sqlite3_bind_null(vm, param);
        // SQLite has no boolean type, so true is stored as 1 and reads back as an integer.
        case LUA_TBOOLEAN: return sqlite3_bind_int(vm, param, lua_toboolean(L, idx) ? 1 : 0);
        case LUA_TNUMBER:
            // Keeps Lua's number subtype: 3 is bound as an integer and 3.0 as a double.
            if (lua_isinteger(L, idx)) return sqlite3_bind_int64(vm, param, lua_tointeger(L, idx));
            return sqlite3_bind_double(vm, param, lua_tonumber(L, idx));
        case LUA_TSTRING: {
            size_t n = 0;
            const char* s = lua_tolstring(L, idx, &n);
            // The explicit length keeps embedded zeros, and SQLite takes its own copy because the
            // Lua string may be collected first.
            return sqlite3_bind_text64(vm, param, s, n, SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        default: return -1;
    }
}

void PushStmtIterator(lua_State* L, int stmtIndex, int mode, bool closeWithLoop) {
    stmtIndex = lua_absindex(L, stmtIndex);
    lua_pushvalue(L, stmtIndex);
    lua_pushcclosure(L, mode == kRowsArray ? IterRows : (mode == kRowsNamed ? IterNamed : IterUnpacked), 1);
    // Iterate reads only its upvalue; this copy merely fills the state slot of the generic for.
    lua_pushvalue(L, stmtIndex);
    lua_pushnil(L);
    // The fourth value is Lua 5.4's closing value: leaving the loop calls __close, and so
    // StmtClose. The caller must then return 4 values instead of 3.
    if (closeWithLoop) lua_pushvalue(L, stmtIndex);
}

void RegisterStmt(lua_State* L) {
    static const luaL_Reg methods[] = {
        {"step", StmtStep},
        {"reset", StmtReset},
        {"finalize", StmtFinalize},
        {"isopen", StmtIsOpen},
        {"columns", StmtColumns},
        {"last_insert_rowid", StmtLastInsertRowid},
        {"bind", StmtBind},
        {"bind_blob", StmtBindBlob},
        {"bind_names", StmtBindNames},
        {"bind_values", StmtBindValues},
        {"bind_parameter_count", StmtBindParameterCount},
        {"bind_parameter_name", StmtBindParameterName},
        {"get_value", StmtGetValue},
        {"get_values", StmtGetValues},
        {"get_uvalues", StmtGetUValues},
        {"get_named_values", StmtGetNamedValues},
        {"get_name", StmtGetName},
        {"get_names", StmtGetNames},
        {"get_unames", StmtGetUNames},
        {"get_type", StmtGetType},
        {"get_types", StmtGetTypes},
        {"get_utypes", StmtGetUTypes},
        {"get_named_types", StmtGetNamedTypes},
        {"rows", StmtRows},
        {"nrows", StmtNRows},
        {"urows", StmtURows},
        // lsqlite3's other names
        {"idata", StmtGetValues},
        {"inames", StmtGetNames},
        {"itypes", StmtGetTypes},
        {"data", StmtGetNamedValues},
        {"type", StmtGetNamedTypes},
        {nullptr, nullptr},
    };
    // The registry keeps this table under kStmtType, where NewStmt and the type checks look it up,
    // so it can be popped at the end.
    luaL_newmetatable(L, kStmtType);
    luaL_newlib(L, methods);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, StmtGc);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, StmtClose);
    lua_setfield(L, -2, "__close");
    lua_pushcfunction(L, StmtToString);
    lua_setfield(L, -2, "__tostring");
    lua_pop(L, 1);
}

}  // namespace keel::lsqlite
