# Spawns the program: build it first and tell the benchmark where it is.
add_dependencies(${BENCH_TARGET} keel)
target_compile_definitions(${BENCH_TARGET} PRIVATE KEEL_PROGRAM="$<TARGET_FILE:keel>")
target_link_libraries(${BENCH_TARGET} PRIVATE keel_assets)
