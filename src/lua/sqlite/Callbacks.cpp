// Lua callbacks called by SQLite: SQL functions, aggregates, collations, hooks and handlers,
// with the function context object and the methods that register them.
//
// Each callback runs its script code through Protected() in the Lua thread of the SQLite call
// in progress (the Frame), never in the thread that registered it: that one may be suspended.
// A callback whose Lua state is not the one calling (a connection shared through open_ptr), or
// whose registering handle is closed, does nothing and answers SQLite neutrally.
//
// A Lua error in a callback is answered as lsqlite3 answers it: a function's result becomes an
// error with the error's text, a progress handler interrupts, a busy handler stops waiting, a
// collation answers "equal", and hooks and the trace go on as if they had returned nothing.
#include <climits>
#include <new>

#include "lua/sqlite/SqliteCore.h"

namespace keel::lsqlite {

namespace {

// ---- registration bookkeeping

struct DbLock {
    // SQLite's connection mutex (null in no-mutex mode, where entering it does nothing).
    explicit DbLock(sqlite3* db) : m(sqlite3_db_mutex(db)) { sqlite3_mutex_enter(m); }
    ~DbLock() { sqlite3_mutex_leave(m); }
    sqlite3_mutex* m;
};

void Unlink(Reg* r) {
    Handle* h = r->owner;
    if (r->prev) r->prev->next = r->next;
    else h->regs = r->next;
    if (r->next) r->next->prev = r->prev;
    r->prev = r->next = nullptr;
}

// The frame to run r's script code in, or null when it must not run now.
Frame* CallableFrame(Reg* r) {
    if (!r->live.load(std::memory_order_acquire)) return nullptr;
    Frame* f = FindFrame(r->conn);
    if (!f || f->quiet || f->state != r->state) return nullptr;
    return f;
}

struct Hold {  // keeps a Reg alive while its callback runs (the script may replace it)
    explicit Hold(Reg* r) : r(r) { r->refs.fetch_add(1, std::memory_order_relaxed); }
    ~Hold() { DropRef(r); }
    Reg* r;
};

// ---- hooks and handlers

struct HookCall {
    Reg* r;
    int op;
    const char* a;
    const char* b;
    sqlite3_int64 rowid;
    int result;
};

// Pushes the hook's function and user data.
void PushHook(lua_State* L, Reg* r) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, r->fn);
    lua_rawgeti(L, LUA_REGISTRYINDEX, r->ud);
}

int CommitTramp(lua_State* L) {
    auto* c = static_cast<HookCall*>(lua_touserdata(L, 1));
    PushHook(L, c->r);
    lua_call(L, 1, 1);
    c->result = lua_toboolean(L, -1) ? 1 : 0;
    return 0;
}

int RollbackTramp(lua_State* L) {
    auto* c = static_cast<HookCall*>(lua_touserdata(L, 1));
    PushHook(L, c->r);
    lua_call(L, 1, 0);
    return 0;
}

int UpdateTramp(lua_State* L) {
    auto* c = static_cast<HookCall*>(lua_touserdata(L, 1));
    PushHook(L, c->r);
    lua_pushinteger(L, c->op);
    lua_pushstring(L, c->a);
    lua_pushstring(L, c->b);
    lua_pushinteger(L, c->rowid);
    lua_call(L, 5, 0);
    return 0;
}

int TraceTramp(lua_State* L) {
    auto* c = static_cast<HookCall*>(lua_touserdata(L, 1));
    PushHook(L, c->r);
    lua_pushstring(L, c->a);
    lua_call(L, 2, 0);
    return 0;
}

int ProgressTramp(lua_State* L) {
    auto* c = static_cast<HookCall*>(lua_touserdata(L, 1));
    PushHook(L, c->r);
    lua_call(L, 1, 1);
    c->result = lua_toboolean(L, -1) ? 1 : 0;  // any true value, 0 included, interrupts
    return 0;
}

int BusyTramp(lua_State* L) {
    auto* c = static_cast<HookCall*>(lua_touserdata(L, 1));
    PushHook(L, c->r);
    lua_pushinteger(L, c->op);
    lua_call(L, 2, 1);
    c->result = lua_toboolean(L, -1) ? 1 : 0;
    return 0;
}

// A true answer turns the commit into a rollback; a commit hook that fails lets it go on.
int CommitCb(void* p) {
    auto* r = static_cast<Reg*>(p);
    Frame* f = CallableFrame(r);
    if (!f) return 0;
    Hold hold(r);
    HookCall c{r, 0, nullptr, nullptr, 0, 0};
    return Protected(f, CommitTramp, &c) ? c.result : 0;
}

void RollbackCb(void* p) {
    auto* r = static_cast<Reg*>(p);
    Frame* f = CallableFrame(r);
    if (!f) return;
    Hold hold(r);
    HookCall c{r, 0, nullptr, nullptr, 0, 0};
    Protected(f, RollbackTramp, &c);
}

void UpdateCb(void* p, int op, const char* dbName, const char* table, sqlite3_int64 rowid) {
    auto* r = static_cast<Reg*>(p);
    Frame* f = CallableFrame(r);
    if (!f) return;
    Hold hold(r);
    HookCall c{r, op, dbName, table, rowid, 0};
    Protected(f, UpdateTramp, &c);
}

void TraceCb(void* p, const char* sql) {
    auto* r = static_cast<Reg*>(p);
    Frame* f = CallableFrame(r);
    if (!f) return;
    Hold hold(r);
    HookCall c{r, 0, sql, nullptr, 0, 0};
    Protected(f, TraceTramp, &c);
}

int ProgressCb(void* p) {
    auto* r = static_cast<Reg*>(p);
    Frame* f = CallableFrame(r);
    if (!f) return 0;
    Hold hold(r);
    HookCall c{r, 0, nullptr, nullptr, 0, 0};
    return Protected(f, ProgressTramp, &c) ? c.result : 1;
}

int BusyCb(void* p, int tries) {
    auto* r = static_cast<Reg*>(p);
    Frame* f = CallableFrame(r);
    if (!f) return 0;
    Hold hold(r);
    HookCall c{r, tries, nullptr, nullptr, 0, 0};
    return Protected(f, BusyTramp, &c) ? c.result : 0;
}

void InstallHook(sqlite3* db, HookKind kind, Reg* r, int arg) {
    switch (kind) {
        case kCommitHook: sqlite3_commit_hook(db, r ? CommitCb : nullptr, r); break;
        case kRollbackHook: sqlite3_rollback_hook(db, r ? RollbackCb : nullptr, r); break;
        case kUpdateHook: sqlite3_update_hook(db, r ? UpdateCb : nullptr, r); break;
        case kTraceHook: sqlite3_trace(db, r ? TraceCb : nullptr, r); break;
        case kProgressHook: sqlite3_progress_handler(db, r ? arg : 0, r ? ProgressCb : nullptr, r); break;
        case kBusyHook:
            if (r) sqlite3_busy_handler(db, BusyCb, r);
            else sqlite3_busy_timeout(db, arg);  // 0 or less removes every busy handler
            break;
        default: break;
    }
}

// ---- SQL functions and aggregates

struct FuncCall {
    Reg* r;
    sqlite3_context* sctx;
    int argc;
    sqlite3_value** argv;
    AggState* agg;
    bool aggregate;
    bool final;
};

int FuncTramp(lua_State* L) {
    auto* c = static_cast<FuncCall*>(lua_touserdata(L, 1));
    luaL_checkstack(L, c->argc + 4, "too many arguments to sqlite function");
    lua_rawgeti(L, LUA_REGISTRYINDEX, c->final ? c->r->fn2 : c->r->fn);
    lua_rawgeti(L, LUA_REGISTRYINDEX, c->r->ctx);
    auto* ctx = static_cast<Ctx*>(lua_touserdata(L, -1));
    for (int i = 0; i < c->argc; ++i) PushValue(L, c->argv[i]);
    // Calls nest when a function's script runs another query that calls it again.
    const Ctx saved = *ctx;
    ctx->sctx = c->sctx;
    ctx->agg = c->agg;
    ctx->aggregate = c->aggregate;
    const int rc = lua_pcall(L, c->argc + 1, 0, 0);
    *ctx = saved;
    if (rc != LUA_OK) return lua_error(L);
    return 0;
}

void RunFunction(Reg* r, FuncCall& c) {
    Frame* f = CallableFrame(r);
    if (!f) {
        sqlite3_result_error(c.sctx, "sqlite function is not available in this Lua state", -1);
        return;
    }
    Hold hold(r);
    Protected(f, FuncTramp, &c, 0, nullptr, c.sctx);
}

void FuncCb(sqlite3_context* sctx, int argc, sqlite3_value** argv) {
    auto* r = static_cast<Reg*>(sqlite3_user_data(sctx));
    FuncCall c{r, sctx, argc, argv, nullptr, false, false};
    RunFunction(r, c);
}

void StepCb(sqlite3_context* sctx, int argc, sqlite3_value** argv) {
    auto* r = static_cast<Reg*>(sqlite3_user_data(sctx));
    auto* agg = static_cast<AggState*>(sqlite3_aggregate_context(sctx, sizeof(AggState)));
    if (!agg) {
        sqlite3_result_error_nomem(sctx);
        return;
    }
    ++agg->count;
    FuncCall c{r, sctx, argc, argv, agg, true, false};
    RunFunction(r, c);
}

void FinalCb(sqlite3_context* sctx) {
    auto* r = static_cast<Reg*>(sqlite3_user_data(sctx));
    // No state exists when the group had no rows; the final function may still create it.
    auto* agg = static_cast<AggState*>(sqlite3_aggregate_context(sctx, 0));
    FuncCall c{r, sctx, 0, nullptr, agg, true, true};
    if (CallableFrame(r)) RunFunction(r, c);
    agg = static_cast<AggState*>(sqlite3_aggregate_context(sctx, 0));
    if (agg && agg->dataRef > 0) {
        // Also runs while closing or collecting, where the script code is skipped.
        Frame* f = FindFrame(r->conn);
        if (f && f->state == r->state && lua_checkstack(f->L, 2)) luaL_unref(f->L, LUA_REGISTRYINDEX, agg->dataRef);
        agg->dataRef = 0;
    }
}

void DestroyCb(void* p) { OnSqliteRelease(static_cast<Reg*>(p)); }

// ---- collations

struct CollCall {
    Reg* r;
    int n1;
    const void* s1;
    int n2;
    const void* s2;
    int result;
};

int CollTramp(lua_State* L) {
    auto* c = static_cast<CollCall*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, c->r->fn);
    lua_pushlstring(L, static_cast<const char*>(c->s1), static_cast<size_t>(c->n1));
    lua_pushlstring(L, static_cast<const char*>(c->s2), static_cast<size_t>(c->n2));
    lua_call(L, 2, 1);
    // The answer cut to an integer: anything else, or a fraction, is "equal".
    const lua_Number v = lua_tonumber(L, -1);
    c->result = v <= -1 ? -1 : (v >= 1 ? 1 : 0);
    return 0;
}

int CollCb(void* p, int n1, const void* s1, int n2, const void* s2) {
    auto* r = static_cast<Reg*>(p);
    Frame* f = CallableFrame(r);
    if (!f) return 0;
    Hold hold(r);
    CollCall c{r, n1, s1, n2, s2, 0};
    return Protected(f, CollTramp, &c) ? c.result : 0;
}

// ---- the function context object

Ctx* CheckCtx(lua_State* L) {
    auto* c = static_cast<Ctx*>(luaL_checkudata(L, 1, kCtxType));
    if (!c->sctx) luaL_error(L, "sqlite3 context used outside its callback");
    return c;
}

Ctx* CheckAggCtx(lua_State* L) {
    Ctx* c = CheckCtx(L);
    if (!c->aggregate) luaL_error(L, "sqlite3 context is not an aggregate's");
    return c;
}

int CtxUserData(lua_State* L) {
    luaL_checkudata(L, 1, kCtxType);
    lua_getiuservalue(L, 1, 1);
    return 1;
}

int CtxAggregateCount(lua_State* L) {
    Ctx* c = CheckAggCtx(L);
    lua_pushinteger(L, c->agg ? c->agg->count : 0);
    return 1;
}

int CtxGetAggregateData(lua_State* L) {
    Ctx* c = CheckAggCtx(L);
    if (c->agg && c->agg->dataRef > 0) lua_rawgeti(L, LUA_REGISTRYINDEX, c->agg->dataRef);
    else lua_pushnil(L);
    return 1;
}

int CtxSetAggregateData(lua_State* L) {
    Ctx* c = CheckAggCtx(L);
    lua_settop(L, 2);
    if (!c->agg) {
        c->agg = static_cast<AggState*>(sqlite3_aggregate_context(c->sctx, sizeof(AggState)));
        if (!c->agg) return luaL_error(L, "not enough memory");
    }
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);  // LUA_REFNIL for nil
    if (c->agg->dataRef > 0) luaL_unref(L, LUA_REGISTRYINDEX, c->agg->dataRef);
    c->agg->dataRef = ref > 0 ? ref : 0;
    return 0;
}

int CtxResult(lua_State* L) {
    Ctx* c = CheckCtx(L);
    switch (lua_type(L, 2)) {
        case LUA_TNONE:
        case LUA_TNIL: sqlite3_result_null(c->sctx); break;
        case LUA_TNUMBER:
            if (lua_isinteger(L, 2)) sqlite3_result_int64(c->sctx, lua_tointeger(L, 2));
            else sqlite3_result_double(c->sctx, lua_tonumber(L, 2));
            break;
        case LUA_TSTRING: {
            size_t n = 0;
            const char* s = lua_tolstring(L, 2, &n);
            sqlite3_result_text64(c->sctx, s, n, SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        default: return luaL_argerror(L, 2, "number, string or nil expected");
    }
    return 0;
}

int CtxResultNull(lua_State* L) {
    sqlite3_result_null(CheckCtx(L)->sctx);
    return 0;
}

int CtxResultNumber(lua_State* L) {
    Ctx* c = CheckCtx(L);
    sqlite3_result_double(c->sctx, luaL_checknumber(L, 2));
    return 0;
}

int CtxResultInt(lua_State* L) {
    Ctx* c = CheckCtx(L);
    sqlite3_result_int64(c->sctx, luaL_checkinteger(L, 2));
    return 0;
}

int CtxResultText(lua_State* L) {
    Ctx* c = CheckCtx(L);
    size_t n = 0;
    const char* s = luaL_checklstring(L, 2, &n);
    sqlite3_result_text64(c->sctx, s, n, SQLITE_TRANSIENT, SQLITE_UTF8);
    return 0;
}

int CtxResultBlob(lua_State* L) {
    Ctx* c = CheckCtx(L);
    size_t n = 0;
    const char* s = luaL_checklstring(L, 2, &n);
    sqlite3_result_blob64(c->sctx, s, n, SQLITE_TRANSIENT);
    return 0;
}

int CtxResultError(lua_State* L) {
    Ctx* c = CheckCtx(L);
    size_t n = 0;
    const char* s = luaL_checklstring(L, 2, &n);
    sqlite3_result_error(c->sctx, s, n > INT_MAX ? INT_MAX : static_cast<int>(n));
    return 0;
}

int CtxToString(lua_State* L) {
    auto* c = static_cast<Ctx*>(luaL_checkudata(L, 1, kCtxType));
    if (c->sctx)
        lua_pushfstring(L, "sqlite function context (%p)", static_cast<void*>(c->sctx));
    else
        lua_pushliteral(L, "sqlite function context (closed)");
    return 1;
}

// ---- registering callbacks from scripts

// Pushes a new function context whose user data is the value at udIdx.
int RefNewCtx(lua_State* L, int udIdx) {
    void* mem = lua_newuserdatauv(L, sizeof(Ctx), 1);
    new (mem) Ctx();
    luaL_setmetatable(L, kCtxType);
    lua_pushvalue(L, udIdx);
    lua_setiuservalue(L, -2, 1);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

int RefValue(lua_State* L, int idx) {
    lua_pushvalue(L, idx);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

bool SetName(Reg* r, const char* name) {
    try {
        r->name = name;
        return true;
    } catch (...) {
        return false;
    }
}

void FreeRefs(lua_State* L, int a, int b, int c) {
    luaL_unref(L, LUA_REGISTRYINDEX, a);
    luaL_unref(L, LUA_REGISTRYINDEX, b);
    luaL_unref(L, LUA_REGISTRYINDEX, c);
}

// Shared by create_function and create_aggregate.
int CreateFunction(lua_State* L, bool aggregate) {
    Handle* h = CheckDb(L, 1);
    const char* name = luaL_checkstring(L, 2);
    const lua_Integer nargs = luaL_checkinteger(L, 3);
    luaL_checktype(L, 4, LUA_TFUNCTION);
    if (aggregate) luaL_checktype(L, 5, LUA_TFUNCTION);
    const int udIdx = aggregate ? 6 : 5;
    lua_settop(L, udIdx);
    const int ctxRef = RefNewCtx(L, udIdx);
    const int fnRef = RefValue(L, 4);
    const int finalRef = aggregate ? RefValue(L, 5) : LUA_NOREF;
    Reg* r = NewReg(h, aggregate ? RegKind::Aggregate : RegKind::Function);
    if (!r || !SetName(r, name)) {
        if (r) {
            ReleaseOwner(L, r);
            DropRef(r);  // SQLite never saw it
        }
        FreeRefs(L, ctxRef, fnRef, finalRef);
        return luaL_error(L, "not enough memory");
    }
    r->fn = fnRef;
    r->fn2 = finalRef;
    r->ctx = ctxRef;
    r->nargs = nargs < INT_MIN ? INT_MIN : (nargs > INT_MAX ? INT_MAX : static_cast<int>(nargs));
    Frame f;
    PushFrame(f, L, h, /*quiet=*/true);
    int rc;
    {
        DbLock lock(h->conn->db);
        r->installed = true;
        // On failure SQLite calls DestroyCb, which releases r.
        rc = sqlite3_create_function_v2(h->conn->db, r->name.c_str(), r->nargs, SQLITE_UTF8, r,
                                        aggregate ? nullptr : FuncCb, aggregate ? StepCb : nullptr,
                                        aggregate ? FinalCb : nullptr, DestroyCb);
    }
    PopFrame(f);
    lua_pushboolean(L, rc == SQLITE_OK);
    return 1;
}

int DbCreateFunction(lua_State* L) { return CreateFunction(L, false); }
int DbCreateAggregate(lua_State* L) { return CreateFunction(L, true); }

int DbCreateCollation(lua_State* L) {
    Handle* h = CheckDb(L, 1);
    const char* name = luaL_checkstring(L, 2);
    Reg* r = nullptr;
    if (!lua_isnoneornil(L, 3)) {
        luaL_checktype(L, 3, LUA_TFUNCTION);
        const int fnRef = RefValue(L, 3);
        r = NewReg(h, RegKind::Collation);
        if (!r || !SetName(r, name)) {
            if (r) {
                ReleaseOwner(L, r);
                DropRef(r);
            }
            luaL_unref(L, LUA_REGISTRYINDEX, fnRef);
            return luaL_error(L, "not enough memory");
        }
        r->fn = fnRef;
    }
    Frame f;
    PushFrame(f, L, h, /*quiet=*/true);
    {
        DbLock lock(h->conn->db);
        if (r) r->installed = true;
        const int rc = sqlite3_create_collation_v2(h->conn->db, name, SQLITE_UTF8, r, r ? CollCb : nullptr,
                                                   r ? DestroyCb : nullptr);
        // Unlike every other registration, a failed collation is not destroyed by SQLite.
        if (rc != SQLITE_OK && r) OnSqliteRelease(r);
    }
    PopFrame(f);
    return 0;
}

// A hook registration for the function at fnIdx, or null when it is nil (remove the hook).
Reg* MakeHookReg(lua_State* L, Handle* h, HookKind kind, int fnIdx, int udIdx) {
    if (lua_isnoneornil(L, fnIdx)) return nullptr;
    luaL_checktype(L, fnIdx, LUA_TFUNCTION);
    const int fnRef = RefValue(L, fnIdx);
    const int udRef = RefValue(L, udIdx);
    Reg* r = NewReg(h, RegKind::Hook);
    if (!r) {
        FreeRefs(L, fnRef, udRef, LUA_NOREF);
        luaL_error(L, "not enough memory");
        return nullptr;
    }
    r->hook = kind;
    r->fn = fnRef;
    r->ud = udRef;
    return r;
}

void SetHook(lua_State* L, Handle* h, HookKind kind, Reg* r, int arg) {
    Frame f;
    PushFrame(f, L, h, /*quiet=*/true);
    Reg* old = nullptr;
    {
        DbLock lock(h->conn->db);
        old = h->conn->hooks[kind];
        h->conn->hooks[kind] = r;
        InstallHook(h->conn->db, kind, r, arg);
    }
    if (old) OnSqliteRelease(old);
    PopFrame(f);
}

int ClampInt(lua_Integer v) { return v < INT_MIN ? INT_MIN : (v > INT_MAX ? INT_MAX : static_cast<int>(v)); }

int DbSimpleHook(lua_State* L, HookKind kind) {
    Handle* h = CheckDb(L, 1);
    lua_settop(L, 3);
    SetHook(L, h, kind, MakeHookReg(L, h, kind, 2, 3), 0);
    return 0;
}

int DbCommitHook(lua_State* L) { return DbSimpleHook(L, kCommitHook); }
int DbRollbackHook(lua_State* L) { return DbSimpleHook(L, kRollbackHook); }
int DbUpdateHook(lua_State* L) { return DbSimpleHook(L, kUpdateHook); }
int DbTrace(lua_State* L) { return DbSimpleHook(L, kTraceHook); }
int DbBusyHandler(lua_State* L) { return DbSimpleHook(L, kBusyHook); }

int DbProgressHandler(lua_State* L) {
    Handle* h = CheckDb(L, 1);
    const int ops = ClampInt(luaL_optinteger(L, 2, 0));
    lua_settop(L, 4);
    SetHook(L, h, kProgressHook, MakeHookReg(L, h, kProgressHook, 3, 4), ops);
    return 0;
}

int DbBusyTimeout(lua_State* L) {
    Handle* h = CheckDb(L, 1);
    SetHook(L, h, kBusyHook, nullptr, ClampInt(luaL_checkinteger(L, 2)));
    return 0;
}

}  // namespace

Reg* NewReg(Handle* h, RegKind kind) {
    Reg* r = new (std::nothrow) Reg();
    if (!r) return nullptr;
    r->kind = kind;
    r->conn = h->conn;
    r->state = h->state;
    r->owner = h;
    r->next = h->regs;
    if (h->regs) h->regs->prev = r;
    h->regs = r;
    return r;
}

void DropRef(Reg* r) {
    if (r->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete r;
}

void ReleaseOwner(lua_State* L, Reg* r) {
    if (!r->owner) return;
    Unlink(r);
    r->owner = nullptr;
    r->live.store(false, std::memory_order_release);
    // luaL_unref only overwrites existing registry slots: it neither allocates nor raises.
    if (lua_checkstack(L, 4)) {
        luaL_unref(L, LUA_REGISTRYINDEX, r->fn);
        luaL_unref(L, LUA_REGISTRYINDEX, r->fn2);
        luaL_unref(L, LUA_REGISTRYINDEX, r->ud);
        luaL_unref(L, LUA_REGISTRYINDEX, r->ctx);
    }
    r->fn = r->fn2 = r->ud = r->ctx = LUA_NOREF;
    DropRef(r);
}

void OnSqliteRelease(Reg* r) {
    r->installed = false;
    // When the owner's Lua state is the one replacing or deleting r, let go of the script
    // side now; otherwise the owner does it when its handle closes.
    Frame* f = FindFrame(r->conn);
    if (f && f->state == r->state && r->owner) ReleaseOwner(f->L, r);
    DropRef(r);
}

void ReleaseAllRegs(lua_State* L, Handle* h) {
    sqlite3* db = h->conn->db;
    while (Reg* r = h->regs) {
        r->refs.fetch_add(1, std::memory_order_relaxed);
        {
            DbLock lock(db);
            if (r->kind == RegKind::Hook) {
                if (h->conn->hooks[r->hook] == r) {
                    h->conn->hooks[r->hook] = nullptr;
                    InstallHook(db, r->hook, nullptr, 0);
                    OnSqliteRelease(r);
                }
            } else if (r->installed) {
                // Fails (and leaves r to SQLite, dead) while statements of other handles run.
                if (r->kind == RegKind::Collation)
                    sqlite3_create_collation_v2(db, r->name.c_str(), SQLITE_UTF8, nullptr, nullptr, nullptr);
                else
                    sqlite3_create_function_v2(db, r->name.c_str(), r->nargs, SQLITE_UTF8, nullptr, nullptr, nullptr,
                                               nullptr, nullptr);
            }
        }
        ReleaseOwner(L, r);
        DropRef(r);
    }
}

void AddCallbackMethods(lua_State* L) {
    static const luaL_Reg methods[] = {
        {"create_function", DbCreateFunction},
        {"create_aggregate", DbCreateAggregate},
        {"create_collation", DbCreateCollation},
        {"commit_hook", DbCommitHook},
        {"rollback_hook", DbRollbackHook},
        {"update_hook", DbUpdateHook},
        {"trace", DbTrace},
        {"progress_handler", DbProgressHandler},
        {"busy_handler", DbBusyHandler},
        {"busy_timeout", DbBusyTimeout},
        {nullptr, nullptr},
    };
    luaL_setfuncs(L, methods, 0);
}

void RegisterCtx(lua_State* L) {
    static const luaL_Reg methods[] = {
        {"user_data", CtxUserData},
        {"aggregate_count", CtxAggregateCount},
        {"get_aggregate_data", CtxGetAggregateData},
        {"set_aggregate_data", CtxSetAggregateData},
        {"result", CtxResult},
        {"result_null", CtxResultNull},
        {"result_number", CtxResultNumber},
        {"result_double", CtxResultNumber},
        {"result_int", CtxResultInt},
        {"result_text", CtxResultText},
        {"result_blob", CtxResultBlob},
        {"result_error", CtxResultError},
        {nullptr, nullptr},
    };
    luaL_newmetatable(L, kCtxType);
    luaL_newlib(L, methods);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, CtxToString);
    lua_setfield(L, -2, "__tostring");
    lua_pop(L, 1);
}

}  // namespace keel::lsqlite
