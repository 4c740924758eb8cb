# The host author's kit, as a C11 host and a C++ host use it: built against
# the public header and libsonolith_kit.a alone, run against this tree's
# plug-in. The install test builds the same two sources against the installed
# kit and runs them against the installed plug-in.
add_executable(kit_test_c kit_test.c)
target_compile_options(kit_test_c PRIVATE ${SONOLITH_WARNINGS} -pedantic-errors)
target_link_libraries(kit_test_c PRIVATE sonolith_kit ${CMAKE_DL_LIBS})
set_target_properties(kit_test_c PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
                                            LINKER_LANGUAGE CXX)
add_dependencies(kit_test_c sonolith)
add_test(NAME kit_test_c COMMAND kit_test_c)
set_tests_properties(kit_test_c PROPERTIES LABELS unit ENVIRONMENT
  "SONOLITH_PLUGIN=${SONOLITH_OUTPUT_DIR}/libsonolith.so;SONOLITH_SOURCE_DIR=${PROJECT_SOURCE_DIR}")

sonolith_plugin_test(kit_test kit_test.cpp LIBS sonolith_kit ${CMAKE_DL_LIBS})
target_compile_definitions(kit_test PRIVATE SONOLITH_BUILD_VERSION="${PROJECT_VERSION}")
