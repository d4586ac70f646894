// Online backups between two open databases.
#include <climits>
#include <new>

#include "lua/sqlite/SqliteCore.h"

namespace keel::lsqlite {

namespace {

// A backup sits in the lists of both of its handles, through the links of its side.
Backup*& NextIn(Backup* b, Handle* h) { return b->dst == h ? b->dstNext : b->srcNext; }
// Testing dst alone is enough: a linked backup has two different handles, since init fails when
// both sides share a connection.
Backup*& PrevIn(Backup* b, Handle* h) { return b->dst == h ? b->dstPrev : b->srcPrev; }

// Adds b at the head. The old head may hold h on its other side, so its back link is also picked
// through PrevIn.
void LinkInto(Handle* h, Backup* b) {
    PrevIn(b, h) = nullptr;
    NextIn(b, h) = h->backups;
    if (h->backups) PrevIn(h->backups, h) = b;
    h->backups = b;
}

// A backup with no predecessor is the list head, so h->backups moves on. The links of b itself
// stay as they were until UnlinkBackup clears them.
void UnlinkFrom(Handle* h, Backup* b) {
    Backup* prev = PrevIn(b, h);
    Backup* next = NextIn(b, h);
    if (prev) NextIn(prev, h) = next;
    else h->backups = next;
    if (next) PrevIn(next, h) = prev;
}

Backup* CheckBackup(lua_State* L) {
    auto* b = static_cast<Backup*>(luaL_checkudata(L, 1, kBackupType));
    if (!b->bu) luaL_error(L, "attempt to use finished sqlite3 backup");
    return b;
}

// Step and finish must not be entered again from script code that a callback runs during a step,
// which is when running is nonzero.
Backup* CheckIdleBackup(lua_State* L) {
    Backup* b = CheckBackup(L);
    if (b->running) luaL_error(L, "sqlite3 backup is running");
    return b;
}

// Callers make sure that b->bu is set and no step is running. Clearing bu marks the backup
// finished, so a later __gc does not finish it twice.
int Finish(lua_State* L, Backup* b) {
    // Finishing early rolls the destination back: no script code runs from here.
    Frame f;
    PushFrame2(f, L, b->dst, b->src);
    f.quiet = true;
    const int rc = sqlite3_backup_finish(b->bu);
    b->bu = nullptr;
    PopFrame(f);
    UnlinkBackup(b);
    return rc;
}

int BackupStep(lua_State* L) {
    Backup* b = CheckIdleBackup(L);
    const lua_Integer n = luaL_checkinteger(L, 2);
    // A count below INT_MIN becomes -1, which like any negative count copies all remaining pages;
    // 3000000000 is cut to 2147483647.
    const int pages = n < INT_MIN ? -1 : (n > INT_MAX ? INT_MAX : static_cast<int>(n));
    Frame f;
    PushFrame2(f, L, b->dst, b->src);
    ++b->running;
    const int rc = sqlite3_backup_step(b->bu, pages);
    --b->running;
    PopFrame(f);
    // The SQLite code goes back as a number, so busy or done is the script's to test and raises no
    // Lua error.
    lua_pushinteger(L, rc);
    return 1;
}

int BackupRemaining(lua_State* L) {
    // Needs no idle backup: a callback may read the counts while a step runs.
    lua_pushinteger(L, sqlite3_backup_remaining(CheckBackup(L)->bu));
    return 1;
}

int BackupPageCount(lua_State* L) {
    lua_pushinteger(L, sqlite3_backup_pagecount(CheckBackup(L)->bu));
    return 1;
}

int BackupFinish(lua_State* L) {
    lua_pushinteger(L, Finish(L, CheckIdleBackup(L)));
    return 1;
}

int BackupGc(lua_State* L) {
    auto* b = static_cast<Backup*>(luaL_testudata(L, 1, kBackupType));
    if (b && b->bu && !b->running) Finish(L, b);
    return 0;
}

int BackupToString(lua_State* L) {
    auto* b = static_cast<Backup*>(luaL_checkudata(L, 1, kBackupType));
    if (b->bu) lua_pushfstring(L, "sqlite3 backup (%p)", static_cast<void*>(b));
    else lua_pushliteral(L, "sqlite3 backup (finished)");
    return 1;
}

}  // namespace

// Both lists are left before dst and src are cleared, because NextIn and PrevIn compare dst with
// the handle to choose the links. The null tests make a repeated call do nothing.
void UnlinkBackup(Backup* b) {
    if (b->dst) UnlinkFrom(b->dst, b);
    if (b->src) UnlinkFrom(b->src, b);
    b->dst = b->src = nullptr;
    b->dstPrev = b->dstNext = b->srcPrev = b->srcNext = nullptr;
}

// sqlite3.backup_init(target_db, target_name, source_db, source_name)
int BackupInit(lua_State* L) {
    Handle* dst = CheckDb(L, 1);
    const char* dstName = luaL_checkstring(L, 2);
    Handle* src = CheckDb(L, 3);
    const char* srcName = luaL_checkstring(L, 4);
    void* mem = lua_newuserdatauv(L, sizeof(Backup), 2);
    auto* b = new (mem) Backup();
    luaL_setmetatable(L, kBackupType);
    // The backup keeps both databases alive.
    lua_pushvalue(L, 1);
    lua_setiuservalue(L, -2, 1);
    lua_pushvalue(L, 3);
    lua_setiuservalue(L, -2, 2);
    Frame f;
    PushFrame2(f, L, dst, src);
    f.quiet = true;
    // Fails (error stored in the target) for the same connection on both sides.
    b->bu = sqlite3_backup_init(dst->conn->db, dstName, src->conn->db, srcName);
    PopFrame(f);
    // The unlinked userdata is left to the collector, and its null bu makes __gc skip it.
    if (!b->bu) {
        lua_pushnil(L);
        return 1;
    }
    b->dst = dst;
    b->src = src;
    LinkInto(dst, b);
    LinkInto(src, b);
    return 1;
}

void RegisterBackup(lua_State* L) {
    static const luaL_Reg methods[] = {
        {"step", BackupStep},
        {"remaining", BackupRemaining},
        {"pagecount", BackupPageCount},
        {"finish", BackupFinish},
        {nullptr, nullptr},
    };
    luaL_newmetatable(L, kBackupType);
    luaL_newlib(L, methods);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, BackupGc);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, BackupToString);
    lua_setfield(L, -2, "__tostring");
    lua_pop(L, 1);
}

}  // namespace keel::lsqlite
