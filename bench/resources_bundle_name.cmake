target_link_libraries(${BENCH_TARGET} PRIVATE keel_resources keel_util OpenSSL::Crypto)
