# Helpers shared by the folders' CMakeLists.

# sonolith_component(NAME src... [LIBS lib...]): one static part of the plug-in,
# built with hidden visibility and our warnings.
function(sonolith_component name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${SONOLITH_WARNINGS})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                           VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# sonolith_test(NAME src... [LIBS lib...]): a GoogleTest program run by CTest.
function(sonolith_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(NOT SONOLITH_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${SONOLITH_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
    "SONOLITH_PLUGIN=${SONOLITH_OUTPUT_DIR}/libsonolith.so;SONOLITH_SOURCE_DIR=${PROJECT_SOURCE_DIR};SONOLITH_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()
