# The sample protocol's descriptor set, and the pb library.
set(PB_BENCH_OUT ${CMAKE_CURRENT_BINARY_DIR}/lua_pb_net.pb)
add_custom_command(
  OUTPUT ${PB_BENCH_OUT}
  COMMAND ${Protobuf_PROTOC_EXECUTABLE} -I ${CMAKE_SOURCE_DIR}/sample/protocol --descriptor_set_out=${PB_BENCH_OUT}
          --include_imports net/protocol.proto
  DEPENDS ${CMAKE_SOURCE_DIR}/sample/protocol/net/protocol.proto
  COMMENT "Compiling the sample protocol for the pb benchmark")
add_custom_target(lua_pb_bench_protocol DEPENDS ${PB_BENCH_OUT})
add_dependencies(${BENCH_TARGET} lua_pb_bench_protocol)
target_link_libraries(${BENCH_TARGET} PRIVATE keel_lua_pb)
target_compile_definitions(${BENCH_TARGET} PRIVATE KEEL_PB_BENCH_PROTOCOL="${PB_BENCH_OUT}")
