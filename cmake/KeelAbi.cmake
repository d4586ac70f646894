# The ABI fingerprint: a digest of every public framework header. Hot-update modules and
# metadata images record the fingerprint they were built against; the runtime refuses others.
file(GLOB_RECURSE KEEL_PUBLIC_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.h)
set(KEEL_ABI_HEADER ${CMAKE_BINARY_DIR}/generated/keel/AbiFingerprint.h)
add_custom_command(
  OUTPUT ${KEEL_ABI_HEADER}
  COMMAND ${CMAKE_COMMAND} -DOUT=${KEEL_ABI_HEADER} -DSRC=${CMAKE_SOURCE_DIR}/src
          -DVERSION=${PROJECT_VERSION} -P ${CMAKE_SOURCE_DIR}/cmake/abi_fingerprint.cmake
  DEPENDS ${KEEL_PUBLIC_HEADERS} ${CMAKE_SOURCE_DIR}/cmake/abi_fingerprint.cmake
  COMMENT "Computing the framework ABI fingerprint")
add_custom_target(keel_abi DEPENDS ${KEEL_ABI_HEADER})
