#pragma once
// The built-in Lua module "sqlite": SQLite for the scripts, with the script API of the lsqlite3
// binding (sqlite3.open, db:exec, db:prepare, db:nrows, stmt:bind_values, ...). The same opener
// is exported by the stand-alone Lua C module lsqlite3.so, built into <build>/lib/lua/.
//
// A Lua error inside a callback never unwinds through SQLite and is not raised to the caller;
// it is answered as that binding answers it: an SQL function's or aggregate's result becomes an
// error with the Lua error's text (the statement fails with sqlite3.ERROR and db:errmsg() gives
// the text), an exec callback aborts exec (sqlite3.ABORT), a progress handler interrupts
// (sqlite3.INTERRUPT), a busy handler stops waiting, a collation answers "equal", and commit,
// rollback and update hooks and the trace go on as if they had returned nothing.
//
// Where this module is stricter than that binding:
//   - db:load_extension raises "load_extension is disabled"; SQL's load_extension() is off too.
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
