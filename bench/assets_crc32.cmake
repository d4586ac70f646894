target_link_libraries(${BENCH_TARGET} PRIVATE keel_assets ZLIB::ZLIB)
