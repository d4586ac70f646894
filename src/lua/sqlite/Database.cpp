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
    int n;
    char** values;
    char** names;
    int abort;
    Frame* frame = nullptr;
};

// The callback gets the same values table for every row, and the names table made at the first.
int ExecTramp(lua_State* L) {
    auto* c = static_cast<ExecCall*>(lua_touserdata(L, 1));
    // 2: the callback, 3: its user data, 4: a table keeping the names [1] and values [2] tables
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_pushinteger(L, c->n);
    lua_rawgeti(L, 4, 2);
    for (int i = 0; i < c->n; ++i) {
        if (c->values[i])
            lua_pushstring(L, c->values[i]);
        else
            lua_pushnil(L);  // NULL leaves a hole
        lua_rawseti(L, -2, i + 1);
    }
    if (lua_rawgeti(L, 4, 1) == LUA_TNIL) {
        lua_pop(L, 1);
        lua_createtable(L, c->n, 0);
        for (int i = 0; i < c->n; ++i) {
            lua_pushstring(L, c->names[i]);
            lua_rawseti(L, -2, i + 1);
        }
        lua_pushvalue(L, -1);
        lua_rawseti(L, 4, 1);
    }
    lua_call(L, 4, 1);
    // Only a number lets exec go on, and only 0.
    int isNum = 0;
    if (lua_isinteger(L, -1))
        c->abort = lua_tointeger(L, -1) != 0;
    else if (const lua_Number v = lua_tonumberx(L, -1, &isNum); isNum)
        c->abort = static_cast<int>(v) != 0;
    return 0;
}

int ExecCb(void* p, int n, char** values, char** names) {
    auto* c = static_cast<ExecCall*>(p);
    c->n = n;
    c->values = values;
    c->names = names;
    c->abort = 1;
    static const int kExtra[] = {3, 4, 5};  // exec's callback, its user data, the row tables
    Protected(c->frame, ExecTramp, c, 3, kExtra);
    return c->abort;
}

int DbExec(lua_State* L) {
    Handle* h = CheckDb(L, 1);
    const char* sql = luaL_checkstring(L, 2);
    const bool hasCallback = !lua_isnoneornil(L, 3);
    if (hasCallback) luaL_checktype(L, 3, LUA_TFUNCTION);
    lua_settop(L, 4);
    lua_createtable(L, 2, 0);
    lua_newtable(L);
    lua_rawseti(L, -2, 2);
    Frame f;
    ExecCall c{0, nullptr, nullptr, 0};
    c.frame = &f;
    PushFrame(f, L, h, /*quiet=*/false);
    const int rc = sqlite3_exec(h->conn->db, sql, hasCallback ? ExecCb : nullptr, &c, nullptr);
    PopFrame(f);
    lua_pushinteger(L, rc);
    return 1;
}

// ---- prepare and the iterators

// Prepares into a new statement userdata left on the stack top; returns SQLite's code. Text
// without a statement gives a statement without a virtual machine, left closed unless `keep`.
int PrepareInto(lua_State* L, Handle* h, Stmt** out, const char** tail, bool keep) {
    size_t len = 0;
    const char* sql = luaL_checklstring(L, 2, &len);
    if (len >= static_cast<size_t>(INT_MAX)) luaL_argerror(L, 2, "SQL text too long");
    Stmt* s = NewStmt(L, 1);
    sqlite3_stmt* vm = nullptr;
    Frame f;
    PushFrame(f, L, h, /*quiet=*/false);
    // The length includes the terminating NUL that Lua strings carry, which saves SQLite a copy.
    const int rc = sqlite3_prepare_v2(h->conn->db, sql, static_cast<int>(len) + 1, &vm, tail);
    PopFrame(f);
    if (vm || (rc == SQLITE_OK && keep)) {
        s->vm = vm;
        LinkStmt(h, s);
    }
    *out = s;
    return rc;
}

// db:prepare(sql): the statement and the text after it, or nil and the error code.
int DbPrepare(lua_State* L) {
    Handle* h = CheckDb(L, 1);
    Stmt* s = nullptr;
    const char* tail = nullptr;
    const int rc = PrepareInto(L, h, &s, &tail, /*keep=*/false);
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
    // An iterator over text without a statement ends at once.
    const int rc = PrepareInto(L, h, &s, &tail, /*keep=*/true);
    if (rc != SQLITE_OK) {
        lua_pushstring(L, sqlite3_errmsg(h->conn->db));
        return lua_error(L);
    }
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
    if (h->conn) lua_pushfstring(L, "sqlite database (%p)", static_cast<void*>(h));
    else lua_pushliteral(L, "sqlite database (closed)");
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
    if (!h->conn) luaL_argerror(L, idx, "attempt to use closed sqlite database");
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
