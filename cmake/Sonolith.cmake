# Helpers shared by the folders' CMakeLists. Every folder lists its sources by
# name and registers its own tests and benchmarks through these.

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

# sonolith_test(NAME src... [LIBS lib...] [LABELS label...] [SLOW_CASES filter]
#               [SHARDS n] [ENVIRONMENT var=value...]): a GoogleTest program run
# by CTest.
#
# Every test carries the label `unit` (runs in seconds, the edit-compile-test
# loop of `ctest -L unit`) unless LABELS says otherwise; `slow` marks what the
# full run alone needs. SLOW_CASES is a GoogleTest filter of the program's slow
# cases: they run as a second CTest test, NAME_slow, labelled `slow`, and NAME
# runs the rest. SHARDS splits the rest into n GoogleTest shards, the CTest
# tests NAME_shard0 to NAME_shard<n-1>, which `ctest -j` runs side by side.
# ENVIRONMENT is added to every test of the program.
function(sonolith_test name)
  cmake_parse_arguments(ARG "" "SLOW_CASES;SHARDS" "LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT SONOLITH_TESTS)
    return()
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${SONOLITH_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set(environment
    "SONOLITH_PLUGIN=${SONOLITH_OUTPUT_DIR}/libsonolith.so"
    "SONOLITH_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    "SONOLITH_BUILD_DIR=${CMAKE_BINARY_DIR}"
    ${ARG_ENVIRONMENT})
  set(filter)
  if(ARG_SLOW_CASES)
    set(filter --gtest_filter=-${ARG_SLOW_CASES})
    add_test(NAME ${name}_slow COMMAND ${name} --gtest_filter=${ARG_SLOW_CASES})
    set_tests_properties(${name}_slow PROPERTIES LABELS slow ENVIRONMENT "${environment}")
  endif()
  if(ARG_SHARDS GREATER 1)
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${name}_shard${shard} COMMAND ${name} ${filter})
      set_tests_properties(${name}_shard${shard} PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT
        "${environment};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard}")
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name} ${filter})
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "${environment}")
  endif()
endfunction()

# sonolith_plugin_test(NAME src... [options of sonolith_test]): a test program
# that loads the built plug-in, so the plug-in (and the platform libraries it
# links) is built before it runs. The plug-in's path is compiled in for runs by
# hand; SONOLITH_PLUGIN overrides it.
function(sonolith_plugin_test name)
  sonolith_test(${name} ${ARGN})
  if(TARGET ${name})
    add_dependencies(${name} sonolith)
    target_compile_definitions(${name} PRIVATE SONOLITH_TEST_PLUGIN_PATH="$<TARGET_FILE:sonolith>")
  endif()
endfunction()

# sonolith_bench(NAME src... [LIBS lib...] [PLUGIN] [DEPENDS target...]): a
# Google Benchmark program in build/bench/. PLUGIN: it loads the built plug-in,
# whose path it gets as SONOLITH_BENCH_PLUGIN_PATH. DEPENDS: other targets it
# runs, built before it.
function(sonolith_bench name)
  cmake_parse_arguments(ARG "PLUGIN" "" "LIBS;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${SONOLITH_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  if(ARG_PLUGIN)
    target_compile_definitions(${name} PRIVATE SONOLITH_BENCH_PLUGIN_PATH="$<TARGET_FILE:sonolith>")
    add_dependencies(${name} sonolith)
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
endfunction()
