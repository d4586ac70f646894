#pragma once
// Internal state of the "sqlite" Lua module.
//
// Object model:
//   Conn    one SQLite connection; shared by every Handle opened on it (open + open_ptr).
//   Handle  the userdata behind a script's database object. Owns its statements, its backups
//           and the callbacks registered through it; closing it releases all three.
//   Stmt    the userdata behind a prepared statement; keeps its Handle alive (user value 1).
//   Backup  the userdata behind an online backup; keeps both Handles alive.
//   Reg     one Lua callback handed to SQLite (function, aggregate, collation, hook, handler).
//
// Lua is a C library: lua_error longjmps. The Lua-facing functions therefore hold no C++
// object with a destructor, and never raise while a Frame is pushed. SQLite calls back into
// Lua only through a protected call (Protected()); a Lua error there never unwinds through
// SQLite: each kind of callback answers SQLite as lsqlite3 does (see lsqlite.h).
#include <lua.hpp>
#include "platform/SqliteApi.h"

#include <atomic>
#include <string>

namespace keel::lsqlite {

inline constexpr const char* kDbType = "sqlite3 database";
inline constexpr const char* kStmtType = "sqlite3 statement";
inline constexpr const char* kCtxType = "sqlite3 context";
inline constexpr const char* kBackupType = "sqlite3 backup";

struct Handle;
struct Stmt;
struct Backup;
struct Reg;

// Connection-wide callbacks: SQLite keeps one of each per connection.
enum HookKind { kCommitHook, kRollbackHook, kUpdateHook, kTraceHook, kProgressHook, kBusyHook, kHookCount };

struct Conn {
    sqlite3* db = nullptr;
    int handles = 0;          // open Handles on this connection; guarded by the registry mutex
    // Installed hooks. Changed under SQLite's connection mutex, which the thread running a
    // statement already holds, so a callback may change them without deadlock.
    Reg* hooks[kHookCount] = {};
};

enum class RegKind { Function, Aggregate, Collation, Hook };

struct Reg {
    RegKind kind = RegKind::Hook;
    HookKind hook = kCommitHook;
    Conn* conn = nullptr;
    const void* state = nullptr;   // main thread of the Lua state whose registry holds the refs
    Handle* owner = nullptr;       // null once the owner side is released
    Reg* prev = nullptr;           // owner's list
    Reg* next = nullptr;
    std::atomic<bool> live{true};  // false once the owner released it: SQLite may still call it
    std::atomic<int> refs{2};      // one held by SQLite, one by the owner
    bool installed = false;        // functions and collations: still known to SQLite (its mutex)
    int fn = LUA_NOREF;            // function, aggregate step, collation, hook function
    int fn2 = LUA_NOREF;           // aggregate final
    int ud = LUA_NOREF;            // hook user data
    int ctx = LUA_NOREF;           // function context userdata
    int nargs = 0;
    std::string name;
};

struct Handle {
    Conn* conn = nullptr;          // null when closed
    const void* state = nullptr;
    Stmt* stmts = nullptr;
    Backup* backups = nullptr;
    Reg* regs = nullptr;
    int running = 0;               // SQLite calls in progress through this handle
};

struct Stmt {
    sqlite3_stmt* vm = nullptr;
    Handle* db = nullptr;          // null when finalized
    Stmt* prev = nullptr;
    Stmt* next = nullptr;
    bool temp = false;             // made by an iterator: finalized when the iteration ends
    int running = 0;
    int namesRef = LUA_NOREF;      // column names cached for nrows
    int namesCount = -1;
};

struct Backup {
    sqlite3_backup* bu = nullptr;  // null when finished
    Handle* dst = nullptr;
    Handle* src = nullptr;
    Backup* dstPrev = nullptr;
    Backup* dstNext = nullptr;
    Backup* srcPrev = nullptr;
    Backup* srcNext = nullptr;
    int running = 0;
};

// Per-group state of an aggregate, in SQLite's aggregate context (zeroed when created).
struct AggState {
    int dataRef;                   // 0: none
    lua_Integer count;             // step calls so far
};

// Function context handed to scalar and aggregate callbacks; valid only during the call.
struct Ctx {
    sqlite3_context* sctx = nullptr;
    AggState* agg = nullptr;
    bool aggregate = false;
};

// One SQLite call in progress on this thread. Callbacks find the Lua state to run in here.
struct Frame {
    Conn* conn = nullptr;
    Conn* conn2 = nullptr;         // backups touch two connections
    Handle* h = nullptr;
    Handle* h2 = nullptr;
    lua_State* L = nullptr;
    const void* state = nullptr;
    bool quiet = false;            // closing or collecting: run no script code, only release refs
    Frame* prev = nullptr;
};

// ---- frames (Connection.cpp)
void PushFrame(Frame& f, lua_State* L, Handle* h, bool quiet);
void PushFrame2(Frame& f, lua_State* L, Handle* a, Handle* b);
void PopFrame(Frame& f);
Frame* FindFrame(const Conn* c);
// Runs fn(L) with a lightuserdata argument under lua_pcall on the frame's thread; false when it
// raised. Values at the stack indices in `extra` (of the API function running the SQLite call)
// are passed after the lightuserdata. The error is dropped; with `errorTo` it first becomes the
// function result's error (its text, or "" for an error that is not a string or number).
bool Protected(Frame* f, lua_CFunction fn, void* arg, int nExtra = 0, const int* extra = nullptr,
               sqlite3_context* errorTo = nullptr);

const void* MainState(lua_State* L);

// ---- connections (Connection.cpp)
Conn* ConnOpen(sqlite3* db);                 // registers a new connection; null on out of memory
Conn* ConnAttach(sqlite3* db);               // another handle on a registered connection
// Releases the handle's share; closes the connection with the last one. Returns SQLite's code.
int ConnDetach(lua_State* L, Handle* h);
int CloseHandle(lua_State* L, Handle* h);    // quiet close of everything the handle owns

// ---- registrations (Callbacks.cpp)
Reg* NewReg(Handle* h, RegKind kind);        // linked into h's list; null on out of memory
void DropRef(Reg* r);
void ReleaseOwner(lua_State* L, Reg* r);
void OnSqliteRelease(Reg* r);
void ReleaseAllRegs(lua_State* L, Handle* h);   // uninstalls and releases h's callbacks
// Adds create_function, create_aggregate, create_collation and the hook and handler setters
// to the methods table on the stack top.
void AddCallbackMethods(lua_State* L);
void RegisterCtx(lua_State* L);

// ---- statements (Statement.cpp)
Stmt* NewStmt(lua_State* L, int dbIndex);              // pushes the userdata, not yet prepared
void LinkStmt(Handle* h, Stmt* s);                      // once prepared
int FinalizeStmt(lua_State* L, Stmt* s);                // inside a frame
void PushColumn(lua_State* L, sqlite3_stmt* vm, int i);
void PushValue(lua_State* L, sqlite3_value* v);
// Binds the Lua value at idx; returns SQLite's code, or -1 for a type that cannot be bound.
int BindValue(lua_State* L, sqlite3_stmt* vm, int param, int idx);
void PushStmtIterator(lua_State* L, int stmtIndex, int mode, bool closeWithLoop);
void RegisterStmt(lua_State* L);

// ---- backups (Backup.cpp)
void UnlinkBackup(Backup* b);
void RegisterBackup(lua_State* L);
int BackupInit(lua_State* L);

// ---- database (Database.cpp)
Handle* CheckDb(lua_State* L, int idx);       // open database or a Lua error
void RegisterDb(lua_State* L);
void AddModuleOpeners(lua_State* L);          // open, open_memory, open_ptr into the table on top

// Row shapes of the iterators.
enum { kRowsArray = 0, kRowsNamed = 1, kRowsUnpacked = 2 };

}  // namespace keel::lsqlite
