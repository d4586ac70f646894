target_link_libraries(${BENCH_TARGET} PRIVATE keel_ui keel_core)
