find_package(OpenAL REQUIRED)
target_link_libraries(${BENCH_TARGET} PRIVATE keel_audio keel_sound keel_assets OpenAL::OpenAL)
target_include_directories(${BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
