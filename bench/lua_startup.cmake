target_link_libraries(${BENCH_TARGET} PRIVATE keel_core)
target_compile_definitions(${BENCH_TARGET} PRIVATE KEEL_BENCH_BUILD_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(${BENCH_TARGET} sample_game keel)
