// Database objects: opening, closing, exec, prepare and the query iterators.
#include <climits>
#include <cstring>
#include <new>

#include "lua/sqlite/SqliteCore.h"

namespace keel::lsqlite {

namespace {

Handle* NewHandleUd(lua_State* L) {
    void* mem = lua_newuserdatauv(L, sizeof(Handle), 0);
    auto* h = new (mem) Handle();
    h->state = MainState(L);
    luaL_setmetatable(L, kDbType);
    return h;
}

int DbClose(lua_State* L) {
    Handle* h = CheckDb(L, 1);
    if (h->running) return luaL_error(L, "cannot close a sqlite3 database while it runs a statement");
    lua_pushinteger(L, CloseHandle(L, h));
    return 1;
}

int DbCloseVm(lua_State* L) {
    Handle* h = CheckDb(L, 1);
    const bool tempOnly = lua_toboolean(L, 2);
    for (Stmt* s = h->stmts; s; s = s->next)
        if (s->running && (s->temp || !tempOnly)) return luaL_error(L, "sqlite3 statement is running");
    Frame f;
    PushFrame(f, L, h, /*quiet=*/true);
    for (Stmt* s = h->stmts; s;) {
        Stmt* next = s->next;
        if (s->temp || !tempOnly) FinalizeStmt(L, s);
        s = next;
    }
    PopFrame(f);
    return 0;
}

int DbIsOpen(lua_State* L) {
    auto* h = static_cast<Handle*>(luaL_checkudata(L, 1, kDbType));
    lua_pushboolean(L, h->conn != nullptr);
    return 1;
}

int DbErrcode(lua_State* L) {
    lua_pushinteger(L, sqlite3_errcode(CheckDb(L, 1)->conn->db));
    return 1;
}

int DbErrmsg(lua_State* L) {
    lua_pushstring(L, sqlite3_errmsg(CheckDb(L, 1)->conn->db));
    return 1;
}

int DbLastInsertRowid(lua_State* L) {
    lua_pushinteger(L, sqlite3_last_insert_rowid(CheckDb(L, 1)->conn->db));
    return 1;
}

int DbChanges(lua_State* L) {
    lua_pushinteger(L, sqlite3_changes64(CheckDb(L, 1)->conn->db));
    return 1;
}

int DbTotalChanges(lua_State* L) {
    lua_pushinteger(L, sqlite3_total_changes64(CheckDb(L, 1)->conn->db));
    return 1;
}

int DbInterrupt(lua_State* L) {
    sqlite3_interrupt(CheckDb(L, 1)->conn->db);
    return 0;
}

int DbFilename(lua_State* L) {
    Handle* h = CheckDb(L, 1);
    const char* name = sqlite3_db_filename(h->conn->db, luaL_checkstring(L, 2));
    if (!name) return 0;
    lua_pushstring(L, name);
    return 1;
}

int DbGetPtr(lua_State* L) {
    lua_pushlightuserdata(L, CheckDb(L, 1)->conn->db);
    return 1;
}

// Loading native code from a path named by a script is not allowed.
int DbLoadExtension(lua_State* L) { return luaL_error(L, "load_extension is disabled"); }

// ---- exec

struct ExecCall {
    Frame* f;
    int n;
    char** values;
    char** names;
    int abort;
};

int ExecTramp(lua_State* L) {
    auto* c = static_cast<ExecCall*>(lua_touserdata(L, 1));
    // 2: the callback, 3: its user data
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_pushinteger(L, c->n);
    lua_createtable(L, c->n, 0);
    lua_createtable(L, c->n, 0);
    for (int i = 0; i < c->n; ++i) {
        if (c->values[i]) {  // NULL leaves a hole
            lua_pushstring(L, c->values[i]);
            lua_rawseti(L, -3, i + 1);
        }
        lua_pushstring(L, c->names[i]);
        lua_rawseti(L, -2, i + 1);
    }
    lua_call(L, 4, 1);
    int isNum = 0;
    const lua_Number v = lua_tonumberx(L, -1, &isNum);
    c->abort = isNum && v != 0;
    return 0;
}

int ExecCb(void* p, int n, char** values, char** names) {
    auto* c = static_cast<ExecCall*>(p);
    if (c->f->hasError || c->f->lostError) return 1;
    c->n = n;
    c->values = values;
    c->names = names;
    c->abort = 0;
    static const int kExtra[] = {3, 4};  // exec's own arguments
    if (!Protected(c->f, ExecTramp, c, 2, kExtra)) return 1;
    return c->abort;
}

int DbExec(lua_State* L) {
    Handle* h = CheckDb(L, 1);
    const char* sql = luaL_checkstring(L, 2);
    const bool hasCallback = !lua_isnoneornil(L, 3);
    if (hasCallback) luaL_checktype(L, 3, LUA_TFUNCTION);
    lua_settop(L, 4);
    Frame f;
    ExecCall c{&f, 0, nullptr, nullptr, 0};
    PushFrame(f, L, h, /*quiet=*/false);
    const int rc = sqlite3_exec(h->conn->db, sql, hasCallback ? ExecCb : nullptr, &c, nullptr);
    PopFrame(f);
    if (f.hasError || f.lostError) return RaiseFrameError(L, f);
    lua_pushinteger(L, rc);
    return 1;
}

// Once a callback failed, no further statement of the same call may be prepared: this keeps
// exec from running the statements after the one whose hook or collation failed.
int Authorizer(void* p, int, const char*, const char*, const char*, const char*) {
    const Frame* f = FindFrame(static_cast<Conn*>(p));
    return f && (f->hasError || f->lostError) ? SQLITE_DENY : SQLITE_OK;
}

// ---- prepare and the iterators

// Prepares into a new statement userdata left on the stack top. Returns SQLite's code; on a
// callback error the frame says so and nothing was prepared.
int PrepareInto(lua_State* L, Handle* h, Stmt** out, const char** tail, Frame& f) {
    size_t len = 0;
    const char* sql = luaL_checklstring(L, 2, &len);
    if (len >= static_cast<size_t>(INT_MAX)) luaL_argerror(L, 2, "SQL text too long");
    Stmt* s = NewStmt(L, 1);
    sqlite3_stmt* vm = nullptr;
    PushFrame(f, L, h, /*quiet=*/false);
    // The length includes the terminating NUL that Lua strings carry, which saves SQLite a copy.
    const int rc = sqlite3_prepare_v2(h->conn->db, sql, static_cast<int>(len) + 1, &vm, tail);
    if ((f.hasError || f.lostError) && vm) {
        sqlite3_finalize(vm);
        vm = nullptr;
    }
    PopFrame(f);
    if (rc == SQLITE_OK && vm == nullptr && !(f.hasError || f.lostError)) {
        LinkStmt(h, s);  // text without a statement: steps straight to DONE
    } else if (vm) {
        s->vm = vm;
        LinkStmt(h, s);
    }
    *out = s;
    return rc;
}

int DbPrepare(lua_State* L) {
    Handle* h = CheckDb(L, 1);
    Stmt* s = nullptr;
    const char* tail = nullptr;
    Frame f;
    const int rc = PrepareInto(L, h, &s, &tail, f);
    if (f.hasError || f.lostError) return RaiseFrameError(L, f);
    if (rc != SQLITE_OK) {
        lua_pushnil(L);
        lua_pushinteger(L, rc);
        return 2;
    }
    lua_pushstring(L, tail ? tail : "");
    return 2;
}

int DbIterate(lua_State* L, int mode) {
    Handle* h = CheckDb(L, 1);
    Stmt* s = nullptr;
    const char* tail = nullptr;
    Frame f;
    const int rc = PrepareInto(L, h, &s, &tail, f);
    if (f.hasError || f.lostError) return RaiseFrameError(L, f);
    if (rc != SQLITE_OK) return luaL_error(L, "%s", sqlite3_errmsg(h->conn->db));
    s->temp = true;
    PushStmtIterator(L, -1, mode, /*closeWithLoop=*/true);
    return 4;
}

int DbRows(lua_State* L) { return DbIterate(L, kRowsArray); }
int DbNRows(lua_State* L) { return DbIterate(L, kRowsNamed); }
int DbURows(lua_State* L) { return DbIterate(L, kRowsUnpacked); }

int DbGc(lua_State* L) {
    if (auto* h = static_cast<Handle*>(luaL_testudata(L, 1, kDbType))) CloseHandle(L, h);
    return 0;
}

int DbToString(lua_State* L) {
    auto* h = static_cast<Handle*>(luaL_checkudata(L, 1, kDbType));
    if (h->conn) lua_pushfstring(L, "sqlite3 database (%p)", static_cast<void*>(h));
    else lua_pushliteral(L, "sqlite3 database (closed)");
    return 1;
}

// Copies SQLite's message so that the connection can be closed before it reaches Lua.
void CopyMessage(char* out, size_t size, const char* msg) {
    std::strncpy(out, msg ? msg : "", size - 1);
    out[size - 1] = '\0';
}

int OpenWith(lua_State* L, const char* filename, int flags) {
    Handle* h = NewHandleUd(L);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(filename, &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        char msg[512];
        CopyMessage(msg, sizeof msg, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        if (db) rc = sqlite3_errcode(db);
        sqlite3_close_v2(db);
        lua_pushnil(L);
        lua_pushinteger(L, rc);
        lua_pushstring(L, msg);
        return 3;
    }
    // Extensions are never loaded, neither through the C API nor by SQL.
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    Conn* c = ConnOpen(db);
    if (!c) {
        sqlite3_close_v2(db);
        return luaL_error(L, "not enough memory");
    }
    sqlite3_set_authorizer(db, Authorizer, c);
    h->conn = c;
    return 1;
}

int ModOpen(lua_State* L) {
    const char* filename = luaL_checkstring(L, 1);
    const lua_Integer flags = luaL_optinteger(L, 2, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (flags < INT_MIN || flags > INT_MAX) return luaL_argerror(L, 2, "invalid flags");
    return OpenWith(L, filename, static_cast<int>(flags));
}

int ModOpenMemory(lua_State* L) { return OpenWith(L, ":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE); }

// Only pointers that get_ptr handed out for a connection that is still open are accepted.
int ModOpenPtr(lua_State* L) {
    luaL_checktype(L, 1, LUA_TLIGHTUSERDATA);
    auto* db = static_cast<sqlite3*>(lua_touserdata(L, 1));
    Handle* h = NewHandleUd(L);
    Conn* c = ConnAttach(db);
    if (!c) return luaL_argerror(L, 1, "not an open sqlite3 database pointer");
    h->conn = c;
    return 1;
}

}  // namespace

Handle* CheckDb(lua_State* L, int idx) {
    auto* h = static_cast<Handle*>(luaL_checkudata(L, idx, kDbType));
    if (!h->conn) luaL_error(L, "attempt to use closed sqlite3 database");
    return h;
}

void RegisterDb(lua_State* L) {
    static const luaL_Reg methods[] = {
        {"close", DbClose},
        {"close_vm", DbCloseVm},
        {"isopen", DbIsOpen},
        {"errcode", DbErrcode},
        {"error_code", DbErrcode},
        {"errmsg", DbErrmsg},
        {"error_message", DbErrmsg},
        {"last_insert_rowid", DbLastInsertRowid},
        {"changes", DbChanges},
        {"total_changes", DbTotalChanges},
        {"interrupt", DbInterrupt},
        {"db_filename", DbFilename},
        {"get_ptr", DbGetPtr},
        {"load_extension", DbLoadExtension},
        {"exec", DbExec},
        {"execute", DbExec},
        {"prepare", DbPrepare},
        {"rows", DbRows},
        {"nrows", DbNRows},
        {"urows", DbURows},
        {nullptr, nullptr},
    };
    luaL_newmetatable(L, kDbType);
    luaL_newlib(L, methods);
    AddCallbackMethods(L);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, DbGc);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, DbToString);
    lua_setfield(L, -2, "__tostring");
    lua_pop(L, 1);
}

void AddModuleOpeners(lua_State* L) {
    static const luaL_Reg funcs[] = {
        {"open", ModOpen},
        {"open_memory", ModOpenMemory},
        {"open_ptr", ModOpenPtr},
        {nullptr, nullptr},
    };
    luaL_setfuncs(L, funcs, 0);
}

}  // namespace keel::lsqlite
