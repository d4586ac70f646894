target_link_libraries(${BENCH_TARGET} PRIVATE keel_sdk)
add_dependencies(${BENCH_TARGET} sample_java)
target_compile_definitions(${BENCH_TARGET} PRIVATE KEEL_SAMPLE_JAR="${CMAKE_BINARY_DIR}/sample/java/keel-sample.jar")
