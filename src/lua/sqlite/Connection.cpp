// Connections shared between handles, the per-thread stack of SQLite calls in progress, and the
// protected calls through which SQLite reaches Lua.
#include <climits>
#include <mutex>
#include <new>
#include <unordered_map>

#include "lua/sqlite/SqliteCore.h"

namespace keel::lsqlite {

namespace {

// Innermost SQLite call of this thread. Frames live on the C stack of the API functions.
thread_local Frame* tTop = nullptr;

// Every open connection of the process, so that open_ptr accepts only pointers that get_ptr
// handed out and that are still open. It is shared by all Lua states (handing a connection to
// another state is what get_ptr/open_ptr are for) and also serves the stand-alone Lua module,
// which runs without an engine; it only ever holds open connections, so it needs no reset.
struct Connections {
    std::mutex mutex;
    std::unordered_map<sqlite3*, Conn*> map;
};

Connections& AllConnections() {
    static Connections* c = new Connections();  // never destroyed: states may close after exit
    return *c;
}

void LinkFrame(Frame& f) {
    f.prev = tTop;
    tTop = &f;
}

}  // namespace

const void* MainState(lua_State* L) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
    const void* p = lua_topointer(L, -1);
    lua_pop(L, 1);
    return p;
}

void PushFrame(Frame& f, lua_State* L, Handle* h, bool quiet) {
    f.conn = h->conn;
    f.h = h;
    f.L = L;
    f.state = h->state;
    f.quiet = quiet;
    ++h->running;
    LinkFrame(f);
}

void PushFrame2(Frame& f, lua_State* L, Handle* a, Handle* b) {
    f.conn = a->conn;
    f.conn2 = b->conn;
    f.h = a;
    f.h2 = b;
    f.L = L;
    f.state = a->state;
    ++a->running;
    ++b->running;
    LinkFrame(f);
}

void PopFrame(Frame& f) {
    // Frames are strictly nested: nothing raises while one is pushed.
    tTop = f.prev;
    if (f.h) --f.h->running;
    if (f.h2) --f.h2->running;
}

Frame* FindFrame(const Conn* c) {
    for (Frame* f = tTop; f; f = f->prev)
        if (f->conn == c || f->conn2 == c) return f;
    return nullptr;
}

bool Protected(Frame* f, lua_CFunction fn, void* arg, int nExtra, const int* extra, sqlite3_context* errorTo) {
    lua_State* L = f->L;
    // Nothing here may raise: lua_checkstack reports failure, light C functions and light
    // userdata are pushed without allocating.
    if (!lua_checkstack(L, LUA_MINSTACK + nExtra)) {
        if (errorTo) sqlite3_result_error(errorTo, "stack overflow", -1);
        return false;
    }
    const int base = lua_gettop(L);
    lua_pushcfunction(L, fn);
    lua_pushlightuserdata(L, arg);
    for (int i = 0; i < nExtra; ++i) lua_pushvalue(L, extra[i]);
    if (lua_pcall(L, 1 + nExtra, 0, 0) == LUA_OK) return true;
    if (errorTo) {
        // sqlite3_result_error copies the text; lua_tolstring turns a number into its text.
        std::size_t n = 0;
        const char* text = lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER ? lua_tolstring(L, -1, &n) : "";
        sqlite3_result_error(errorTo, text, n > INT_MAX ? INT_MAX : static_cast<int>(n));
    }
    lua_settop(L, base);
    return false;
}

Conn* ConnOpen(sqlite3* db) {
    Conn* c = new (std::nothrow) Conn();
    if (!c) return nullptr;
    c->db = db;
    c->handles = 1;
    auto& all = AllConnections();
    try {
        std::lock_guard lock(all.mutex);
        all.map[db] = c;
    } catch (...) {
        delete c;
        return nullptr;
    }
    return c;
}

Conn* ConnAttach(sqlite3* db) {
    auto& all = AllConnections();
    std::lock_guard lock(all.mutex);
    auto it = all.map.find(db);
    if (it == all.map.end()) return nullptr;
    ++it->second->handles;
    return it->second;
}

namespace {

void UninstallHook(sqlite3* db, int kind) {
    switch (kind) {
        case kCommitHook: sqlite3_commit_hook(db, nullptr, nullptr); break;
        case kRollbackHook: sqlite3_rollback_hook(db, nullptr, nullptr); break;
        case kUpdateHook: sqlite3_update_hook(db, nullptr, nullptr); break;
        case kTraceHook: sqlite3_trace(db, nullptr, nullptr); break;
        case kProgressHook: sqlite3_progress_handler(db, 0, nullptr, nullptr); break;
        case kBusyHook: sqlite3_busy_handler(db, nullptr, nullptr); break;
    }
}

}  // namespace

int ConnDetach(lua_State* L, Handle* h) {
    Conn* c = h->conn;
    // While this handle still holds its share the connection stays open, so its callbacks
    // can be taken out of SQLite safely.
    ReleaseAllRegs(L, h);
    bool last = false;
    {
        auto& all = AllConnections();
        std::lock_guard lock(all.mutex);
        last = --c->handles == 0;
        if (last) all.map.erase(c->db);
    }
    if (!last) return SQLITE_OK;
    for (int k = 0; k < kHookCount; ++k) {
        if (Reg* r = c->hooks[k]) {
            UninstallHook(c->db, k);
            c->hooks[k] = nullptr;
            OnSqliteRelease(r);
        }
    }
    // Every statement of every handle is finalized by now; close_v2 also covers statements a
    // foreign user of get_ptr may have left, by closing when they are gone.
    const int rc = sqlite3_close_v2(c->db);
    delete c;
    return rc;
}

int CloseHandle(lua_State* L, Handle* h) {
    if (!h->conn) return SQLITE_OK;
    Frame f;
    PushFrame(f, L, h, /*quiet=*/true);
    while (h->stmts) FinalizeStmt(L, h->stmts);
    while (Backup* b = h->backups) {
        sqlite3_backup_finish(b->bu);
        b->bu = nullptr;
        UnlinkBackup(b);
    }
    const int rc = ConnDetach(L, h);
    h->conn = nullptr;
    PopFrame(f);
    return rc;
}

}  // namespace keel::lsqlite
