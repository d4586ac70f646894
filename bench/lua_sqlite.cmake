target_link_libraries(${BENCH_TARGET} PRIVATE keel_lua_sqlite SQLite::SQLite3)
