find_package(Freetype REQUIRED)
target_link_libraries(${BENCH_TARGET} PRIVATE keel_uikit Freetype::Freetype)
