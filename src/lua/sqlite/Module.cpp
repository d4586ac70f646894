// The module table: functions, constants, and its read-only face.
#include "lua/sqlite/lsqlite.h"

#include "lua/sqlite/SqliteCore.h"

namespace keel::lsqlite {

namespace {

// Version of the lsqlite3 script API this module provides.
constexpr const char* kApiVersion = "0.9.6";

// One exported constant: the field name scripts use and the integer stored under it.
struct Constant {
    const char* name;
    int value;
};

// Stringizing gives the Lua name and pasting gives the value, so BUSY becomes {"BUSY",
// SQLITE_BUSY}. Operands of # and ## are not macro-expanded, which is why NULL works here although
// it is itself a macro.
#define KEEL_SQLITE_CONST(n) {#n, SQLITE_##n}

// Scripts see these names without the SQLITE_ prefix. Values are distinct only within a group:
// INTERRUPT and DELETE are both 9, so a number must be read according to the call that produced
// it.
const Constant kConstants[] = {
    // result codes
    KEEL_SQLITE_CONST(OK), KEEL_SQLITE_CONST(ERROR), KEEL_SQLITE_CONST(INTERNAL), KEEL_SQLITE_CONST(PERM),
    KEEL_SQLITE_CONST(ABORT), KEEL_SQLITE_CONST(BUSY), KEEL_SQLITE_CONST(LOCKED), KEEL_SQLITE_CONST(NOMEM),
    KEEL_SQLITE_CONST(READONLY), KEEL_SQLITE_CONST(INTERRUPT), KEEL_SQLITE_CONST(IOERR), KEEL_SQLITE_CONST(CORRUPT),
    KEEL_SQLITE_CONST(NOTFOUND), KEEL_SQLITE_CONST(FULL), KEEL_SQLITE_CONST(CANTOPEN), KEEL_SQLITE_CONST(PROTOCOL),
    KEEL_SQLITE_CONST(EMPTY), KEEL_SQLITE_CONST(SCHEMA), KEEL_SQLITE_CONST(TOOBIG), KEEL_SQLITE_CONST(CONSTRAINT),
    KEEL_SQLITE_CONST(MISMATCH), KEEL_SQLITE_CONST(MISUSE), KEEL_SQLITE_CONST(NOLFS), KEEL_SQLITE_CONST(FORMAT),
    KEEL_SQLITE_CONST(RANGE), KEEL_SQLITE_CONST(NOTADB), KEEL_SQLITE_CONST(ROW), KEEL_SQLITE_CONST(DONE),
    // column types
    KEEL_SQLITE_CONST(INTEGER), KEEL_SQLITE_CONST(FLOAT), KEEL_SQLITE_CONST(TEXT), KEEL_SQLITE_CONST(BLOB),
    KEEL_SQLITE_CONST(NULL),
    // authorizer action codes (update_hook reports INSERT, UPDATE and DELETE)
    KEEL_SQLITE_CONST(CREATE_INDEX), KEEL_SQLITE_CONST(CREATE_TABLE), KEEL_SQLITE_CONST(CREATE_TEMP_INDEX),
    KEEL_SQLITE_CONST(CREATE_TEMP_TABLE), KEEL_SQLITE_CONST(CREATE_TEMP_TRIGGER), KEEL_SQLITE_CONST(CREATE_TEMP_VIEW),
    KEEL_SQLITE_CONST(CREATE_TRIGGER), KEEL_SQLITE_CONST(CREATE_VIEW), KEEL_SQLITE_CONST(DELETE),
    KEEL_SQLITE_CONST(DROP_INDEX), KEEL_SQLITE_CONST(DROP_TABLE), KEEL_SQLITE_CONST(DROP_TEMP_INDEX),
    KEEL_SQLITE_CONST(DROP_TEMP_TABLE), KEEL_SQLITE_CONST(DROP_TEMP_TRIGGER), KEEL_SQLITE_CONST(DROP_TEMP_VIEW),
    KEEL_SQLITE_CONST(DROP_TRIGGER), KEEL_SQLITE_CONST(DROP_VIEW), KEEL_SQLITE_CONST(INSERT),
    KEEL_SQLITE_CONST(PRAGMA), KEEL_SQLITE_CONST(READ), KEEL_SQLITE_CONST(SELECT), KEEL_SQLITE_CONST(TRANSACTION),
    KEEL_SQLITE_CONST(UPDATE), KEEL_SQLITE_CONST(ATTACH), KEEL_SQLITE_CONST(DETACH), KEEL_SQLITE_CONST(ALTER_TABLE),
    KEEL_SQLITE_CONST(REINDEX), KEEL_SQLITE_CONST(ANALYZE), KEEL_SQLITE_CONST(CREATE_VTABLE),
    KEEL_SQLITE_CONST(DROP_VTABLE), KEEL_SQLITE_CONST(FUNCTION), KEEL_SQLITE_CONST(SAVEPOINT),
    // open flags
    KEEL_SQLITE_CONST(OPEN_READONLY), KEEL_SQLITE_CONST(OPEN_READWRITE), KEEL_SQLITE_CONST(OPEN_CREATE),
    KEEL_SQLITE_CONST(OPEN_URI), KEEL_SQLITE_CONST(OPEN_MEMORY), KEEL_SQLITE_CONST(OPEN_NOMUTEX),
    KEEL_SQLITE_CONST(OPEN_FULLMUTEX), KEEL_SQLITE_CONST(OPEN_SHAREDCACHE), KEEL_SQLITE_CONST(OPEN_PRIVATECACHE),
};

#undef KEEL_SQLITE_CONST

// Looks only at how the text ends, not at its syntax: "nonsense;" counts as complete, while a
// semicolon inside an unfinished string or trigger body does not.
int ModComplete(lua_State* L) {
    lua_pushboolean(L, sqlite3_complete(luaL_checkstring(L, 1)) != 0);
    return 1;
}

// Asks the SQLite library itself, whereas lversion answers the fixed script API version.
int ModVersion(lua_State* L) {
    lua_pushstring(L, sqlite3_libversion());
    return 1;
}

int ModLVersion(lua_State* L) {
    lua_pushstring(L, kApiVersion);
    return 1;
}

// temp_directory([dir]): with an argument (a string or nil) sets SQLite's directory for
// temporary files and answers the old one; without, answers the current one.
int ModTempDirectory(lua_State* L) {
    // A reference to the pointer, so the assignment at the end changes SQLite's own setting and
    // not a local copy.
    char*& dir = SqliteTempDirectory();
    if (dir) lua_pushstring(L, dir);
    else lua_pushnil(L);
    // An explicit nil makes the count 2 and goes on to clear the directory.
    if (lua_gettop(L) == 1) return 1;  // only the answer: no argument given
    char* next = nullptr;
    if (!lua_isnil(L, 1)) {
        // Allocated by SQLite because the next change hands it to sqlite3_free. A wrong argument
        // type or a failed allocation raises here, while the old directory is still in place.
        next = sqlite3_mprintf("%s", luaL_checkstring(L, 1));
        if (!next) return luaL_error(L, "not enough memory");
    }
    // The answer pushed above is Lua's own copy, so the old text can go now.
    sqlite3_free(dir);
    dir = next;
    return 1;
}

// Lua consults __newindex only for keys a table lacks. The face stays empty, so ordinary
// assignments to existing names end up here too.
int ReadOnlyNewIndex(lua_State* L) { return luaL_error(L, "the sqlite module table is read-only"); }

// Works like next(): settop pads a missing key to nil, which starts the walk, and lua_next pushes
// nothing at the end, so one nil is returned to stop the loop.
int ContentsNext(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 2);
    if (lua_next(L, 1)) return 2;
    lua_pushnil(L);
    return 1;
}

// pairs() on the face walks the contents.
int ReadOnlyPairs(lua_State* L) {
    // The face has no entries of its own, so the loop state is the contents table from the
    // upvalue, not the argument.
    lua_pushcfunction(L, ContentsNext);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushnil(L);
    return 3;
}

}  // namespace

}  // namespace keel::lsqlite

extern "C" int luaopen_lsqlite3(lua_State* L) {
    using namespace keel::lsqlite;
    // The library is loaded with the module; every call below and in the module comes after.
    try {
        keel::LoadSqlite();
    } catch (const std::exception& e) {
        return luaL_error(L, "module 'sqlite': %s", e.what());
    }
    RegisterDb(L);
    RegisterStmt(L);
    RegisterCtx(L);
    RegisterBackup(L);

    static const luaL_Reg funcs[] = {
        {"backup_init", BackupInit},
        {"complete", ModComplete},
        {"version", ModVersion},
        {"lversion", ModLVersion},
        {"temp_directory", ModTempDirectory},
        {nullptr, nullptr},
    };
    lua_newtable(L);  // the face scripts get
    // Absolute indices stay valid while values are pushed on top; contents is simply the next
    // slot.
    const int face = lua_gettop(L);
    // 96 only reserves room; the table grows if more is added.
    lua_createtable(L, 0, 96);  // the contents
    const int contents = face + 1;
    luaL_setfuncs(L, funcs, 0);
    // Needs the contents table on the stack top, so it comes before anything else is pushed.
    AddModuleOpeners(L);
    for (const Constant& c : kConstants) {
        lua_pushinteger(L, c.value);
        lua_setfield(L, contents, c.name);
    }
    // Reads missing from the face fall through __index to the contents; the closure for __pairs
    // carries the same table.
    lua_createtable(L, 0, 4);
    lua_pushvalue(L, contents);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, ReadOnlyNewIndex);
    lua_setfield(L, -2, "__newindex");
    lua_pushvalue(L, contents);
    lua_pushcclosure(L, ReadOnlyPairs, 1);
    lua_setfield(L, -2, "__pairs");
    // With __metatable set, getmetatable answers false and setmetatable raises, so a script cannot
    // swap the metatable through them.
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_setmetatable(L, face);
    // Drops the contents from the stack; the face's metatable still refers to them and keeps them
    // alive.
    lua_settop(L, face);
    return 1;
}
