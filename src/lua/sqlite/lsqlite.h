#pragma once
// The built-in Lua module "sqlite": SQLite for the scripts, with the script API of the lsqlite3
// binding (sqlite3.open, db:exec, db:prepare, db:nrows, stmt:bind_values, ...). The same opener
// is exported by the stand-alone Lua C module lsqlite3.so, built into <build>/lib/lua/.
//
// Where this module is stricter than that binding:
//   - db:load_extension raises "load_extension is disabled"; SQL's load_extension() is off too.
//   - A Lua error inside a callback (SQL function, aggregate, collation, hook, busy or progress
//     handler, exec callback) is caught before it can unwind through SQLite. SQLite is told to
//     stop where it can (a function's result becomes an error, a commit becomes a rollback, exec
//     and the handlers abort), no further script callback runs in that call and no further
//     statement of an exec is prepared; then the call that ran SQLite (step, exec, an iterator,
//     ...) raises the original error value.
//   - Closing a database finalizes its statements and finishes its backups; using them
//     afterwards raises an error. Nothing closes, finalizes, resets or steps a statement whose
//     step is still running (from inside its own callback): that raises an error too.
//   - Loops over db:rows/nrows/urows finalize their statement when left early (Lua 5.4's
//     to-be-closed loop value).
//   - open_ptr accepts only a pointer from get_ptr whose connection is still open; each handle
//     shares the connection until it is closed. Callbacks run only for statements run from the
//     Lua state that registered them, and go away with the handle that registered them.
#include <lua.hpp>

extern "C" __attribute__((visibility("default"))) int luaopen_lsqlite3(lua_State* L);
