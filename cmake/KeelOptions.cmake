# Compiler warnings and sanitizer switches shared by every target.
add_compile_options(-Wall -Wextra)
include(${CMAKE_CURRENT_LIST_DIR}/KeelLayers.cmake)

if(KEEL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KEEL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_compile_definitions(KEEL_TSAN=1)
  add_link_options(-fsanitize=thread)
endif()

# keel_library(<subsystem> [TOOL] SOURCES ... DEPS ...): one static library per subsystem folder.
# Its layer is the folder of src/ it sits in; keel_check_layers() compares it with its DEPS.
# TOOL marks a library that programs link on their own, outside the framework (keel serve).
function(keel_library name)
  cmake_parse_arguments(KL "TOOL" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(keel_${name} STATIC ${KL_SOURCES})
  target_include_directories(keel_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(keel_${name} PUBLIC ${KL_DEPS} PRIVATE ${KL_PRIVATE_DEPS})
  add_library(keel::${name} ALIAS keel_${name})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" folder "${rel}")
  set_target_properties(keel_${name} PROPERTIES KEEL_FOLDER "${folder}" KEEL_DEPS "${KL_DEPS};${KL_PRIVATE_DEPS}")
  set_property(GLOBAL APPEND PROPERTY KEEL_LIBRARIES keel_${name})
  if(NOT KL_TOOL)
    set_property(GLOBAL APPEND PROPERTY KEEL_FRAMEWORK_LIBRARIES keel_${name})
  endif()
endfunction()

# keel_test(<subsystem> SOURCES ... DEPS ...): one GoogleTest executable per subsystem.
function(keel_test name)
  cmake_parse_arguments(KT "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(test_${name} ${KT_SOURCES})
  target_link_libraries(test_${name} PRIVATE ${KT_DEPS} keel_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  # Hot-update modules loaded by tests resolve the framework's symbols from the executable.
  set_target_properties(test_${name} PROPERTIES ENABLE_EXPORTS ON)
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KEEL_BUILD_DIR=${CMAKE_BINARY_DIR};KEEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
