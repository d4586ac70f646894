target_link_libraries(${BENCH_TARGET} PRIVATE keel_animation)
target_compile_definitions(${BENCH_TARGET} PRIVATE KEEL_BENCH_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
